// QM Texgrille through the stand-in host: identity and parameters, the line samples (positions, radii,
// order, the Source Point kept inside the frame), every style and mode worked out by hand at both
// depths, the blend and the layer's alpha, smoothed lines on layers whose means are known, the handles'
// calls and every failure path, and the iterate error.
#include <string>
#include <vector>

#include "effects/generate/texgrille/texgrille.h"
#include "tests/support/effect_fixture.h"

namespace {

using namespace Texgrille;
using test::PixelAt;
using test::Px;

// A 4 x 3 layer sampled through the Source Point (1, 2): the row R is y = 2, the column C is x = 1.
//   R = (255,200,40,90) (128,10,250,60) (255,100,100,100) (60,0,255,30)
//   C = (200,30,60,240) (255,180,20,130) (128,10,250,60)
// The pixels checked: (0, 0) combines R0 with C0 over the input (255,70,140,210); (3, 1) combines R3
// with C1 over (100,250,5,128).
const PF_Pixel kGrid[3][4] = {
    {{255, 70, 140, 210}, {200, 30, 60, 240}, {255, 128, 128, 128}, {255, 1, 2, 3}},
    {{255, 9, 9, 9}, {255, 180, 20, 130}, {77, 77, 77, 77}, {100, 250, 5, 128}},
    {{255, 200, 40, 90}, {128, 10, 250, 60}, {255, 100, 100, 100}, {60, 0, 255, 30}},
};

// The grid at 8 bits, or at 16 bits with every value times 128.
host::Image Grid(bool deep)
{
    host::Image image(4, 3, deep);
    for (int32_t y = 0; y < 3; ++y) {
        for (int32_t x = 0; x < 4; ++x) {
            const PF_Pixel& p = kGrid[y][x];
            if (deep) {
                const auto scaled = [](uint8_t v) { return static_cast<uint16_t>(v * 128); };
                image.At16(x, y) = PF_Pixel16{scaled(p.alpha), scaled(p.red), scaled(p.green), scaled(p.blue)};
            } else {
                image.At8(x, y) = p;
            }
        }
    }
    return image;
}

// What pixels (0, 0) and (3, 1) become, at 8 bits and at 16 (from the grid times 128).
struct Expected {
    Px at00_8, at31_8, at00_16, at31_16;
};

Px Times128(const Px& p) { return {p.a * 128, p.r * 128, p.g * 128, p.b * 128}; }

// The same numbers at both depths, the 16-bit ones times 128.
Expected Scaled(const Px& at00, const Px& at31) { return {at00, at31, Times128(at00), Times128(at31)}; }

class TexgrilleTest : public test::EffectTest {
protected:
    TexgrilleTest() : EffectTest("Texgrille") { }

    void Apply(int32_t style, int32_t mode, double blend, bool layerAlpha)
    {
        SetPopup(kStyle, style);
        SetPopup(kMode, mode);
        SetPoint(kSourcePoint, 1, 2);
        SetFixed(kBlendWithOriginal, blend);
        SetCheckbox(kUseLayerAlpha, layerAlpha);
    }

    void ExpectGrid(const Expected& e)
    {
        for (bool deep : {false, true}) {
            SCOPED_TRACE(deep ? "16 bits" : "8 bits");
            const host::RenderResult r = test::RenderStill(*fx, Grid(deep));
            ASSERT_TRUE(r.ok()) << test::Describe(r);
            EXPECT_EQ(PixelAt(r.output, 0, 0), deep ? e.at00_16 : e.at00_8) << "pixel 0,0";
            EXPECT_EQ(PixelAt(r.output, 3, 1), deep ? e.at31_16 : e.at31_8) << "pixel 3,1";
        }
    }
};

TEST_F(TexgrilleTest, IdentityParametersAndAbout)
{
    ExpectIdentity(
        {"QM Texgrille", "ADBE Texgrille", "QM Texgrille, v4.0.0\r\nCreates grid textures from source video."});
    ExpectParams({
        test::Popup("Style", 1, {"Horizontal", "Vertical", "Rubber Stamp", "Pipes", "Beads", "Plaid", "Bright"}, 3),
        test::Popup("Mode", 6, {"Normal", "Add", "Multiply", "Lighten", "Darken"}, 1),
        test::Point("Source Point", 2, 50, 50, true),
        test::PercentSlider("Grid Smoothing", 5, 0),
        test::PercentSlider("Blend with Original", 3, 0),
        test::Checkbox("Use Layer Alpha", 4, " ", true),
    });
    ExpectAddParamFailuresStop(test::Range(1, 6));
}

// Every style on all four channels, Mode Normal, the layer's alpha not used: per channel C, R, min, max,
// |R - C|, (R + C) >> 1 and min(R + C, full scale).
TEST_F(TexgrilleTest, Styles)
{
    const struct {
        int32_t style;
        Expected want;
    } cases[] = {
        {kHorizontal, Scaled({200, 30, 60, 240}, {255, 180, 20, 130})},
        {kVertical, Scaled({255, 200, 40, 90}, {60, 0, 255, 30})},
        {kRubberStamp, Scaled({200, 30, 40, 90}, {60, 0, 20, 30})},
        {kPipes, Scaled({255, 200, 60, 240}, {255, 180, 255, 130})},
        {kBeads, Scaled({55, 170, 20, 150}, {195, 180, 235, 100})},
        // 455 >> 1 = 227 at 8 bits; 455 x 128 >> 1 = 29120 at 16.
        {kPlaid, {{227, 115, 50, 165}, {157, 90, 137, 80}, {29120, 14720, 6400, 21120}, {20160, 11520, 17600, 10240}}},
        {kBright,
         {{255, 230, 100, 255}, {255, 180, 255, 160}, {32768, 29440, 12800, 32768}, {32768, 23040, 32768, 20480}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "style " << c.style);
        Apply(c.style, kNormal, 0, false);
        ExpectGrid(c.want);
    }
}

// The modes lay the Vertical style's R over the input's red, green and blue; the alpha stays R's. At
// (0, 0) R0 = (255,200,40,90) over (255,70,140,210); at (3, 1) R3 = (60,0,255,30) over (100,250,5,128).
TEST_F(TexgrilleTest, Modes)
{
    const struct {
        int32_t mode;
        Expected want;
    } cases[] = {
        {kAdd, {{255, 255, 180, 255}, {60, 250, 255, 158}, {32640, 32768, 23040, 32768}, {7680, 32000, 32768, 20224}}},
        // trunc(i x o x a hair under 1 / 255): 70 x 200 gives 54, 5 x 255 gives 4; at 16 bits a hair over
        // 1 / 32768: 8960 x 25600 gives 7000.
        {kMultiply, {{255, 54, 21, 74}, {60, 0, 4, 15}, {32640, 7000, 2800, 9450}, {7680, 0, 637, 1920}}},
        {kLighten, Scaled({255, 200, 140, 210}, {60, 250, 255, 128})},
        {kDarken, Scaled({255, 70, 40, 90}, {60, 0, 5, 30})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode);
        Apply(kVertical, c.mode, 0, false);
        ExpectGrid(c.want);
    }
}

// Multiply of white over white: 255 x 255 x 0.003921568627449 lies just under 255 at 8 bits; the 16-bit
// product just over 32768 is clamped.
TEST_F(TexgrilleTest, MultiplyOfWhiteOverWhite)
{
    Apply(kPipes, kMultiply, 0, true);
    for (bool deep : {false, true}) {
        const int32_t full = deep ? 32768 : 255;
        const host::Image white = test::MakeImage(3, 3, deep, [](int32_t, int32_t) {
            return PF_Pixel16{32768, 32768, 32768, 32768};
        });
        const host::RenderResult r = test::RenderStill(*fx, white);
        ASSERT_TRUE(r.ok());
        const int32_t v = deep ? 32768 : 254;
        EXPECT_EQ(PixelAt(r.output, 1, 1), (Px{full, v, v, v}));
    }
}

// The blend moves every channel of the styled and moded pixel toward the input, alpha included; then
// "Use Layer Alpha" puts the input's alpha back. At 100 % the output is the input.
TEST_F(TexgrilleTest, BlendAndLayerAlpha)
{
    // (0, 0): R0 = (255,200,40,90) toward (255,70,140,210) by a quarter: 200 - 32.5 is 167.
    // (3, 1): R3 = (60,0,255,30) toward (100,250,5,128): alpha 70, red 62, green 192, blue 54.
    Apply(kVertical, kNormal, 25, false);
    ExpectGrid({{255, 167, 65, 120}, {70, 62, 192, 54}, {32640, 21440, 8320, 15360}, {8960, 8000, 24640, 6976}});
    Apply(kVertical, kNormal, 25, true);
    ExpectGrid({{255, 167, 65, 120}, {100, 62, 192, 54}, {32640, 21440, 8320, 15360}, {12800, 8000, 24640, 6976}});
    Apply(kVertical, kNormal, 0, true);
    ExpectGrid(Scaled({255, 200, 40, 90}, {100, 0, 255, 30}));

    for (int32_t style : {kHorizontal, kBeads, kBright}) {
        Apply(style, kAdd, 100, false);
        for (bool deep : {false, true}) {
            const host::Image input = test::TranslucentCard(9, 7, deep);
            const host::RenderResult r = test::RenderStill(*fx, input);
            ASSERT_TRUE(r.ok());
            EXPECT_TRUE(test::SameImage(r.output, input)) << "style " << style;
        }
    }
}

// Values the pop-ups cannot give: an unknown style leaves the pixel the input's, an unknown mode lays
// the style on unchanged; 65538 and 65539 are no items, whatever their low 16 bits say.
TEST_F(TexgrilleTest, UnknownPopupValues)
{
    Apply(kVertical, kNormal, 0, false);
    for (int32_t raw : {0, 8, -3, 65538}) {
        fx->RawParam(kStyle).u.pd.value = raw;
        for (bool deep : {false, true}) {
            const host::RenderResult r = test::RenderStill(*fx, Grid(deep));
            ASSERT_TRUE(r.ok());
            EXPECT_TRUE(test::SameImage(r.output, Grid(deep))) << "style " << raw;
        }
    }
    SetPopup(kStyle, kRubberStamp);
    for (int32_t raw : {0, 6, 100, 65539}) {
        fx->RawParam(kMode).u.pd.value = raw;
        ExpectGrid(Scaled({200, 30, 40, 90}, {60, 0, 20, 30}));
    }
}

// The lines are sampled once per render, before the pass: the row through the Source Point at every
// column, then the column at every row, at whole pixels. A point outside the layer samples the nearest
// edge row or column.
TEST_F(TexgrilleTest, LinesSampledThroughTheSourcePoint)
{
    const struct {
        double x, y;
        int32_t column, row;
    } cases[] = {{6.7, 3.2, 6, 3}, {0, 0, 0, 0}, {500, -30, 9, 0}, {-1, 999, 0, 4}, {9.99, 4.5, 9, 4}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "Source Point " << c.x << "," << c.y);
        SetPoint(kSourcePoint, c.x, c.y);
        for (bool deep : {false, true}) {
            ASSERT_TRUE(Recorded(test::Card(10, 5, deep)).ok());
            ASSERT_EQ(samples.size(), 15u);
            for (size_t k = 0; k < samples.size(); ++k) {
                const host::SampleCall& s = samples[k];
                const bool onRow = k < 10;
                EXPECT_FALSE(s.area);
                EXPECT_EQ(s.deep, deep);
                EXPECT_EQ(s.pixelX, -1) << "sampled inside the pass";
                EXPECT_EQ(s.x, onRow ? static_cast<PF_Fixed>(k) << 16 : c.column << 16) << "sample " << k;
                EXPECT_EQ(s.y, onRow ? c.row << 16 : static_cast<PF_Fixed>(k - 10) << 16) << "sample " << k;
            }
        }
    }
}

// With smoothing the row is averaged across (x radius 1, y radius the smoothing) and the column across
// the other way, 16 pixels at 100 %. Down-sampling moves the Source Point but keeps the radius.
TEST_F(TexgrilleTest, SmoothedLinesTakeAreaSamples)
{
    const struct {
        double smoothing;
        PF_Fixed across;
        uint32_t downsample;
        int32_t width, height, column, row;
    } cases[] = {
        {100, 16 << 16, 1, 24, 20, 12, 10},
        {37.5, 6 << 16, 1, 24, 20, 12, 10},
        {0.1, 1049, 1, 24, 20, 12, 10}, // 0.016 pixels
        {50, 8 << 16, 2, 12, 10, 6, 5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "smoothing " << c.smoothing << ", down-sampled by " << c.downsample);
        SetFixed(kGridSmoothing, c.smoothing);
        SetPoint(kSourcePoint, 12.5, 10.5);
        host::RenderRequest request;
        request.downsampleX = request.downsampleY = c.downsample;
        ASSERT_TRUE(Recorded(test::Card(24, 20, true), request).ok());
        ASSERT_EQ(samples.size(), static_cast<size_t>(c.width + c.height));
        for (int32_t k = 0; k < c.width + c.height; ++k) {
            const host::SampleCall& s = samples[static_cast<size_t>(k)];
            const bool onRow = k < c.width;
            EXPECT_TRUE(s.area && s.deep);
            EXPECT_EQ(s.x, onRow ? k << 16 : c.column << 16) << "sample " << k;
            EXPECT_EQ(s.y, onRow ? c.row << 16 : (k - c.width) << 16) << "sample " << k;
            EXPECT_EQ(s.xRadius, onRow ? 65536 : c.across) << "sample " << k;
            EXPECT_EQ(s.yRadius, onRow ? c.across : 65536) << "sample " << k;
        }
    }
}

// Opaque grey stripes k v², k 2 at 8 bits and 256 at 16, v the row (across) or the column (down) modulo
// 12.
host::Image Stripes(int32_t width, int32_t height, bool deep, bool across)
{
    host::Image image(width, height, deep);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const int32_t v = (across ? y : x) % 12;
            if (deep) {
                const uint16_t g = static_cast<uint16_t>(256 * v * v);
                image.At16(x, y) = PF_Pixel16{32768, g, g, g};
            } else {
                const uint8_t g = static_cast<uint8_t>(2 * v * v);
                image.At8(x, y) = PF_Pixel{255, g, g, g};
            }
        }
    }
    return image;
}

// Smoothed lines on layers whose means are known. Each line's box reaches one pixel along it with half
// weights at its ends: on stripes k v² along that line, (k (v-1)² / 2 + k v² + k (v+1)² / 2) / 2 =
// k v² + k / 2; across, the band of 8 pixels stays within one stripe.
TEST_F(TexgrilleTest, SmoothedLineValues)
{
    SetFixed(kGridSmoothing, 50);
    SetCheckbox(kUseLayerAlpha, false);
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "16 bits" : "8 bits");
        const int32_t k = deep ? 256 : 2;
        const int32_t full = deep ? 32768 : 255;
        // Horizontal stripes: style Horizontal shows the column through x = 12 at each row.
        SetPopup(kStyle, kHorizontal);
        SetPoint(kSourcePoint, 12, 6);
        host::RenderResult r = test::RenderStill(*fx, Stripes(24, 12, deep, true));
        ASSERT_TRUE(r.ok());
        for (int32_t y = 1; y <= 10; ++y) {
            const int32_t v = k * y * y + k / 2;
            EXPECT_EQ(PixelAt(r.output, 5, y), (Px{full, v, v, v})) << "row " << y;
        }
        // Vertical stripes: style Vertical shows the row through y = 10 at each column.
        SetPopup(kStyle, kVertical);
        SetPoint(kSourcePoint, 3, 10);
        r = test::RenderStill(*fx, Stripes(24, 20, deep, false));
        ASSERT_TRUE(r.ok());
        for (int32_t x = 1; x <= 10; ++x) {
            const int32_t v = k * x * x + k / 2;
            EXPECT_EQ(PixelAt(r.output, x, 17), (Px{full, v, v, v})) << "column " << x;
        }
    }
}

// Two handles, a pixel per column and a pixel per row, both taken before either is locked; the lines are
// sampled into them, and both are given back after the pass. A 1 x 1 layer combines its one pixel with
// itself.
TEST_F(TexgrilleTest, HandlesAndTinyLayers)
{
    for (bool deep : {false, true}) {
        ASSERT_TRUE(Recorded(test::Card(7, 5, deep)).ok());
        EXPECT_EQ(Services(),
                  (std::vector<std::string>{"host_new_handle", "host_new_handle", "host_lock_handle",
                                            "host_lock_handle", deep ? "iterate16" : "iterate", "host_unlock_handle",
                                            "host_dispose_handle", "host_unlock_handle", "host_dispose_handle"}));
        ASSERT_EQ(Count("host_new_handle"), 2);
        EXPECT_EQ(CallsOf("host_new_handle")[0].args[0], deep ? 7 * 8 : 7 * 4);
        EXPECT_EQ(CallsOf("host_new_handle")[1].args[0], deep ? 5 * 8 : 5 * 4);
    }

    Apply(kBright, kNormal, 0, false);
    for (bool deep : {false, true}) {
        const host::Image one = test::MakeImage(1, 1, deep, [](int32_t, int32_t) {
            return PF_Pixel16{12800, 3200, 6400, 9600};
        });
        const host::RenderResult r = test::RenderStill(*fx, one);
        ASSERT_TRUE(r.ok());
        const Px p = PixelAt(one, 0, 0);
        EXPECT_EQ(PixelAt(r.output, 0, 0), (Px{2 * p.a, 2 * p.r, 2 * p.g, 2 * p.b}));
    }
}

// Every handle and every lock is checked: an empty one gives back what was taken and returns 4 before
// anything is sampled or drawn.
TEST_F(TexgrilleTest, HandleFailuresReturnOutOfMemory)
{
    for (bool deep : {false, true}) {
        for (host::Service service : {host::Service::kNewHandle, host::Service::kLockHandle}) {
            for (int n : {1, 2}) {
                ExpectFailureReturned({service, n, PF_Err_OUT_OF_MEMORY}, test::Card(6, 4, deep));
                EXPECT_TRUE(samples.empty());
                EXPECT_FALSE(Called("iterate"));
            }
        }
    }
}

TEST_F(TexgrilleTest, IterateErrorIsReturned)
{
    for (bool deep : {false, true}) {
        ExpectFailureReturned({host::Service::kIterate, 1, PF_Interrupt_CANCEL}, test::Card(6, 4, deep));
    }
}

} // namespace
