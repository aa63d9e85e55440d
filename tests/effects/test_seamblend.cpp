// QM Seamblend through the stand-in host: the bands and their weights worked by hand, the mirrored
// whole-pixel samples, the corner where four pixels mix, both depths, the pass-through, tiny layers
// and the failure paths.
#include <cmath>
#include <string>
#include <vector>

#include "effects/transform/seamblend/seamblend.h"
#include "tests/support/effect_fixture.h"

namespace {

using namespace Seamblend;
using test::PixelAt;
using test::Px;

// trunc(a + (b - a) w), the blend of one channel.
int32_t Mix(int32_t a, int32_t b, double w) { return static_cast<int32_t>(std::trunc(a + (b - a) * w)); }

// Red = x, green = y, blue = (x + y) mod 256, opaque; at 16 bits each times 128.
host::Image Grid(int32_t width, int32_t height, bool deep)
{
    const int32_t scale = deep ? 128 : 1;
    host::Image image(width, height, deep);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            test::Put(image, x, y, Px{deep ? 32768 : 255, x * scale, y * scale, ((x + y) % 256) * scale});
        }
    }
    return image;
}

class SeamblendTest : public test::EffectTest {
protected:
    SeamblendTest() : EffectTest("Seamblend") { }
};

TEST_F(SeamblendTest, DeclaresItsIdentityAndParameters)
{
    ExpectIdentity(
        {"QM Seamblend", "ADBE Seamblend", "QM Seamblend, v4.0.0\r\nBlend the edges of a layer for tiling."});
    ExpectParams({
        test::PercentSlider("Horizontal Blend", 1, 0),
        test::PercentSlider("Vertical Blend", 2, 0),
        test::Popup("Blend Horizontal From", 3, {"Left", "Right"}, 1),
        test::Popup("Blend Vertical From", 4, {"Top", "Bottom"}, 1),
        test::FixedSlider("Horizontal Blend Compression", 5, 0, 10, 0, 10, 1, 2),
        test::FixedSlider("Vertical Blend Compression", 6, 0, 10, 0, 10, 1, 2),
    });
}

TEST_F(SeamblendTest, ParameterSetupStopsAtTheFailingAddParam) { ExpectAddParamFailuresStop(test::Range(1, 6)); }

TEST_F(SeamblendTest, NoBlendIsTheHostsCopy)
{
    for (bool deep : {false, true}) {
        const host::Image input = test::TranslucentCard(30, 20, deep);
        const host::RenderResult r = Recorded(input);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        EXPECT_EQ(r.output, input);
        EXPECT_EQ(Services(), (std::vector<std::string>{"copy"}));
        ExpectFailureReturned({host::Service::kCopy, 1, PF_Err_OUT_OF_MEMORY}, input);
    }
}

TEST_F(SeamblendTest, LeftBandFadesTowardTheMirroredColumn)
{
    // 10 % of 100 columns from Left, compression 1 (exponent 2): columns 0..9 blend with column 99 - x;
    // column 0 by 1, column 5 by (1 - 5 / 10)^2 = 0.25; column 10 on is untouched.
    SetFixed(kHorizontalBlend, 10);
    for (bool deep : {false, true}) {
        const int32_t k = deep ? 128 : 1;
        const host::Image input = Grid(100, 8, deep);
        const host::RenderResult r = Recorded(input);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        EXPECT_EQ(PixelAt(r.output, 0, 3), PixelAt(input, 99, 3));
        EXPECT_EQ(PixelAt(r.output, 5, 3),
                  (Px{deep ? 32768 : 255, Mix(5 * k, 94 * k, 0.25), 3 * k, Mix(8 * k, 97 * k, 0.25)}));
        EXPECT_EQ(PixelAt(r.output, 5, 3).r, deep ? 3488 : 27); // 5 + 89 x 0.25 = 27.25; 640 + 11392 x 0.25
        for (int32_t x = 10; x < 100; ++x) {
            EXPECT_EQ(PixelAt(r.output, x, 6), PixelAt(input, x, 6)) << "column " << x;
        }
        // Band pixels sample the mirrored column at whole pixels; the rest sample nothing.
        ExpectSampled(5, 3, 94 << 16, 3 << 16);
        ExpectSampled(9, 7, 90 << 16, 7 << 16);
        ExpectUnsampled(10, 3);
    }
}

TEST_F(SeamblendTest, CompressionShapesTheFallOff)
{
    // Exponent 1 (compression 0): column 5 of a 10-column band takes half of column 94.
    SetFixed(kHorizontalBlend, 10);
    SetFixed(kHorizontalBlendCompression, 0);
    const host::Image input = Grid(100, 4, false);
    host::RenderResult r = test::RenderStill(*fx, input);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(PixelAt(r.output, 5, 1).r, 49); // 5 + 89 x 0.5
    // Exponent 3: (0.5)^3 = 0.125.
    SetFixed(kHorizontalBlendCompression, 2);
    r = test::RenderStill(*fx, input);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(PixelAt(r.output, 5, 1).r, 16); // 5 + 89 x 0.125 = 16.125
}

TEST_F(SeamblendTest, RightAndBottomBandsStartPastTheirLimit)
{
    // From Right, 10 % of 100: the limit is 90, columns 91..99 blend by (x - 90) / 9 squared; column 99
    // becomes column 0, column 90 stays.
    SetFixed(kHorizontalBlend, 10);
    SetPopup(kBlendHorizontalFrom, kRight);
    const host::Image input = Grid(100, 100, false);
    host::RenderResult r = Recorded(input);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(PixelAt(r.output, 99, 40), PixelAt(input, 0, 40));
    EXPECT_EQ(PixelAt(r.output, 90, 40), PixelAt(input, 90, 40));
    ExpectUnsampled(90, 40);
    EXPECT_EQ(PixelAt(r.output, 91, 40).r, 89); // 91 + (8 - 91) / 81 = 89.98
    EXPECT_EQ(PixelAt(r.output, 96, 40).r, 54); // 96 + (3 - 96) x (6 / 9)^2 = 54.67

    // From Bottom, 20 % of 100 rows, compression 0: rows 81..99 by (y - 80) / 19.
    SetFixed(kHorizontalBlend, 0);
    SetFixed(kVerticalBlend, 20);
    SetPopup(kBlendVerticalFrom, kBottom);
    SetFixed(kVerticalBlendCompression, 0);
    r = Recorded(input);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(PixelAt(r.output, 7, 99), PixelAt(input, 7, 0));
    EXPECT_EQ(PixelAt(r.output, 7, 80), PixelAt(input, 7, 80));
    ExpectSampled(7, 81, 7 << 16, 18 << 16);
}

TEST_F(SeamblendTest, WhereTheBandsCrossFourPixelsMix)
{
    // 10 % both ways from Left and Top, compression 0: at (5, 5) both weights are 0.5. T1 mixes (5, 5)
    // with (94, 5), T2 mixes (5, 94) with (94, 94), and the result mixes T1 with T2.
    SetFixed(kHorizontalBlend, 10);
    SetFixed(kVerticalBlend, 10);
    SetFixed(kHorizontalBlendCompression, 0);
    SetFixed(kVerticalBlendCompression, 0);
    for (bool deep : {false, true}) {
        const int32_t k = deep ? 128 : 1;
        const int32_t opaque = deep ? 32768 : 255;
        const host::Image input = Grid(100, 100, deep);
        const host::RenderResult r = Recorded(input);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        // Red: T1 49.5 -> 49, T2 49; green: 5 and 94 -> 49.5 -> 49; blue: T1 54, T2 143 -> 98.5 -> 98.
        const Px corner = deep ? Px{opaque, Mix(5 * k, 94 * k, 0.5), Mix(5 * k, 94 * k, 0.5),
                                    Mix(Mix(10 * k, 99 * k, 0.5), Mix(99 * k, 188 * k, 0.5), 0.5)}
                               : Px{opaque, 49, 49, 98};
        EXPECT_EQ(PixelAt(r.output, 5, 5), corner);
        const std::vector<host::SampleCall> taken = SamplesAt(5, 5);
        ASSERT_EQ(taken.size(), 3u);
        EXPECT_EQ(std::vector<PF_Fixed>({taken[0].x, taken[0].y, taken[1].x, taken[1].y, taken[2].x, taken[2].y}),
                  std::vector<PF_Fixed>({94 << 16, 5 << 16, 5 << 16, 94 << 16, 94 << 16, 94 << 16}));
        // Inside one band only, a pixel blends on that axis alone.
        EXPECT_EQ(PixelAt(r.output, 5, 50), (Px{opaque, Mix(5 * k, 94 * k, 0.5), 50 * k, Mix(55 * k, 144 * k, 0.5)}));
        EXPECT_EQ(PixelAt(r.output, 50, 5), (Px{opaque, 50 * k, Mix(5 * k, 94 * k, 0.5), Mix(55 * k, 144 * k, 0.5)}));
        ExpectSampled(5, 50, 94 << 16, 50 << 16);
        ExpectSampled(50, 5, 50 << 16, 94 << 16);
        EXPECT_EQ(PixelAt(r.output, 50, 50), PixelAt(input, 50, 50));
    }
}

TEST_F(SeamblendTest, AlphaBlendsLikeTheColours)
{
    // A transparent last column spreads into the first.
    SetFixed(kHorizontalBlend, 10);
    for (bool deep : {false, true}) {
        const host::Image input = test::MakeImage(50, 3, deep, [](int32_t x, int32_t) {
            return PF_Pixel16{static_cast<uint16_t>(x == 49 ? 0 : 32768), 32768, 0, 0};
        });
        const host::RenderResult r = test::RenderStill(*fx, input);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(PixelAt(r.output, 0, 1).a, 0);
        EXPECT_EQ(PixelAt(r.output, 1, 1).a, PixelAt(input, 1, 1).a);
    }
}

TEST_F(SeamblendTest, WholeLayerBands)
{
    const host::Image input = Grid(100, 4, false);
    // 100 % from Left: every column blends, the last by 1 / 100 (compression 0): 99 - 99 / 100 = 98.01.
    SetFixed(kHorizontalBlend, 100);
    SetFixed(kHorizontalBlendCompression, 0);
    host::RenderResult r = test::RenderStill(*fx, input);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(PixelAt(r.output, 99, 2).r, 98);
    EXPECT_EQ(PixelAt(r.output, 0, 2), PixelAt(input, 99, 2));
    // 100 % from Right: the limit is 0 and column 0 stays out of the band.
    SetPopup(kBlendHorizontalFrom, kRight);
    r = test::RenderStill(*fx, input);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(PixelAt(r.output, 0, 2), PixelAt(input, 0, 2));
    EXPECT_EQ(PixelAt(r.output, 99, 2), PixelAt(input, 0, 2));
    // 1 % from Right on 100 columns puts the limit on the last column: the band is empty.
    SetFixed(kHorizontalBlend, 1);
    r = Recorded(input);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.output, input);
    EXPECT_TRUE(samples.empty());
}

TEST_F(SeamblendTest, TinyLayers)
{
    SetFixed(kHorizontalBlend, 100);
    SetFixed(kVerticalBlend, 100);
    for (bool deep : {false, true}) {
        // One pixel mirrors onto itself.
        const host::Image one = test::TranslucentCard(1, 1, deep);
        host::RenderResult r = test::RenderStill(*fx, one);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        EXPECT_EQ(r.output, one);
        for (int32_t from : {1, 2}) {
            SetPopup(kBlendHorizontalFrom, from);
            SetPopup(kBlendVerticalFrom, from);
            for (auto [w, h] : {std::pair{1, 5}, std::pair{4, 1}, std::pair{2, 2}}) {
                r = test::RenderStill(*fx, test::TranslucentCard(w, h, deep));
                EXPECT_TRUE(r.ok()) << w << "x" << h << ": " << test::Describe(r);
            }
        }
    }
}

TEST_F(SeamblendTest, IteratesTheOutputHeightAndReturnsItsResult)
{
    SetFixed(kVerticalBlend, 30);
    host::RenderRequest request;
    request.extentHint = PF_Rect{2, 0, 7, 12};
    ASSERT_TRUE(Recorded(test::Card(12, 9, false), request).ok());
    const std::vector<host::HostCall> passes = CallsOf("iterate");
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_EQ(passes[0].args[1], 9) << "progress runs to the output's height";
    for (bool deep : {false, true}) {
        ExpectFailureReturned({host::Service::kIterate, 1, PF_Interrupt_CANCEL}, test::Card(12, 9, deep));
    }
}

} // namespace
