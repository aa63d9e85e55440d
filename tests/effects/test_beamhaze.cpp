// QM Beamhaze through the stand-in host: identity and parameters, the beam's pixels at both depths
// against values worked from its rules (ramps, fall-off, focus, Extend, aspect and down-sampling, the
// colours taken from the layer, fog, the shadow march through the obscuration layer), the composite
// over the layer as the host records it, the process-wide shadow table under two renders at once, and
// every failure path.
//
// Most cases use a 20 x 20 layer with Start (10, 5) and End (10, 15): a beam 10 pixels long pointing
// down column 10. With the default Focus 64 and Falloff 50 % a pixel on the axis at distance d has the
// brightness I = 1 - (d / 10)^5.05 (exponent 10 - 0.099 x 50), the ramp index k = trunc(255 I), and the
// colour trunc(S + (E - S) w) of the two ramps' entries k at w = d / 10.
#include <atomic>
#include <thread>
#include <vector>

#include "effects/generate/beamhaze/beamhaze.h"
#include "tests/support/effect_fixture.h"

namespace {

using namespace Beamhaze;
using test::PixelAt;
using test::Px;

constexpr int32_t kTransferNone = 1;
constexpr int32_t kTransferAdd = 2;

class BeamhazeTest : public test::EffectTest {
protected:
    BeamhazeTest() : EffectTest("Beamhaze") { }

    void SetUp() override
    {
        EffectTest::SetUp();
        SetPoint(kStart, 10, 5);
        SetPoint(kEnd, 10, 15);
    }

    void SetColor(int index, uint8_t r, uint8_t g, uint8_t b)
    {
        std::string error;
        ASSERT_TRUE(fx->SetColor(index, PF_Pixel{255, r, g, b}, &error)) << error;
    }

    // The beam drawn straight into the output (no composite).
    void DrawStraight() { SetPopup(kTransferMode, kTransferNone); }

    // Shadows on, through `layer`, by `source`, at the given Quality and Strength.
    void Shadows(host::LayerSource layer, int32_t source, double quality, double strength)
    {
        SetCheckbox(kShadows, true);
        SetLayer(kObscurationLayer, std::move(layer));
        SetPopup(kShadowSource, source);
        SetFixed(kQuality, quality);
        SetFixed(kStrength, strength);
    }

    // Pixel (x, y)'s colour with the input's alpha.
    static Px Lit(const host::Image& input, int32_t x, int32_t y, int32_t r, int32_t g, int32_t b)
    {
        return Px{PixelAt(input, x, y).a, r, g, b};
    }

    // The render succeeded and left nothing behind.
    host::Image Render(const host::Image& input, host::RenderRequest request = {})
    {
        const host::RenderResult r = Recorded(input, request);
        EXPECT_TRUE(r.ok()) << test::Describe(r);
        return r.output;
    }
};

host::Image Uniform(int32_t w, int32_t h, bool deep, PF_Pixel16 p)
{
    return test::MakeImage(w, h, deep, [p](int32_t, int32_t) { return p; });
}

// An 8-bit or a 16-bit image whose every pixel is `p8` or `p16`, taken as they are.
host::Image Uniform(int32_t w, int32_t h, bool deep, PF_Pixel p8, PF_Pixel16 p16)
{
    if (deep) {
        return Uniform(w, h, true, p16);
    }
    return test::MakeImage8(w, h, [p8](int32_t, int32_t) { return p8; });
}

TEST_F(BeamhazeTest, IdentityAndParameters)
{
    ExpectIdentity({"QM Beamhaze", "ADBE Beamhaze", "QM Beamhaze, v4.0.0\rRender a Beamhaze with Fog & Shadows"});
    ExpectParams({
        test::Point("Start", 1, 50, 25, false),
        test::Point("End", 2, 50, 85, false),
        test::FixedSlider("Extend", 11, -5000, 5000, -100, 100, 0, 2),
        test::FixedSlider("Focus", 3, 0, 10000, 0, 200, 64, 2),
        test::PercentSlider("Falloff", 4, 50),
        test::GroupStart("Color", 12),
        test::Popup("Beamhaze Color", 8, {"Manual", "From Start Point", "From End Point", "Blend Start to End"}, 1),
        test::PercentSlider("Color Smoothing", 9, 5),
        test::Color("Start Color (Manual)", 5, 255, 255, 255),
        test::Color("End Color (Manual)", 32, 255, 255, 255),
        test::Color("Background Color", 10, 0, 0, 0),
        test::GroupEnd(13),
        test::GroupStart("Fog", 14),
        test::Checkbox("Fog", 15, "Enable", false),
        test::Popup("Fog Type", 16, {"Normal", "Streaks"}, 1),
        test::PercentSlider("Fog Thickness", 17, 30),
        test::FixedSlider("X Scale", 18, 1, 500, 35, 75, 50, 2),
        test::FixedSlider("Y Scale", 19, 1, 500, 35, 75, 50, 2),
        test::Checkbox("Scaling", 20, "Link Y to X", true),
        test::FixedSlider("Detail", 21, 1, 16, 1, 5, 4, 2),
        test::Point("Offset", 22, 0, 0, false),
        test::FixedSlider("Z-Offset", 23, -10000, 10000, -10, 10, 0, 5),
        test::GroupEnd(24),
        test::GroupStart("Shadows", 25),
        test::Checkbox("Shadows", 26, "Enable", false),
        test::Layer("Obscuration Layer", 27, 0),
        test::Popup("Source", 28, {"Alpha-Weighted Luminance", "Luminance", "Alpha"}, 1),
        test::PercentSlider("Strength", 29, 25),
        test::PercentSlider("Quality", 30, 30),
        test::GroupEnd(31),
        test::Popup("Transfer Mode", 6,
                    {"None",        "Add",          "Multiply",    "Screen",     "Overlay",   "Soft Light",
                     "Hard Light",  "Darken",       "Lighten",     "Difference", "Hue",       "Saturation",
                     "Color",       "Luminosity",   "Color Dodge", "Color Burn", "Exclusion", "Linear Dodge",
                     "Linear Burn", "Linear Light", "Vivid Light", "Pin Light"},
                    2),
        test::PercentSlider("Transfer Opacity", 7, 100),
    });
    ExpectAddParamFailuresStop({1, 6, 12, 26, 32});
}

TEST_F(BeamhazeTest, BeamRampsBetweenBackgroundStartAndEndColours)
{
    DrawStraight();
    SetColor(kStartColor, 200, 100, 50);
    SetColor(kEndColor, 20, 40, 250);
    SetColor(kBackgroundColor, 5, 6, 7);
    // (10, 10): d 5, w 0.5, I = 1 - 0.5^5.05 = 0.96981, k 247 at t = 247 x 0.0039215689 (rounded to
    // float): start ramp red trunc(5 + 195 t) = 193, end ramp red trunc(5 + 15 t) = 19, so
    // trunc(193 + (19 - 193) / 2) = 106; green 97 and 38 give 67; blue 48 and 242 give 145.
    // (10, 3) and Start itself: the ray away from End has no brightness, the ramps' first entry is the
    // background. Below the beam's end and in the corner: the background.
    const struct {
        int32_t x, y;
        Px p8, p16;
    } cases[] = {
        {10, 10, {0, 106, 67, 145}, {0, 13673, 8712, 18646}},
        {10, 14, {0, 18, 22, 98}, {0, 2382, 2879, 12672}},
        {12, 12, {0, 18, 16, 47}, {0, 2418, 2167, 6142}},
        {8, 9, {0, 7, 7, 9}, {0, 1020, 991, 1335}},
        {10, 3, {0, 5, 6, 7}, {0, 640, 768, 896}},
        {10, 5, {0, 5, 6, 7}, {0, 640, 768, 896}},
        {10, 16, {0, 5, 6, 7}, {0, 640, 768, 896}},
        {0, 19, {0, 5, 6, 7}, {0, 640, 768, 896}},
    };
    for (bool deep : {false, true}) {
        const host::Image input = test::TranslucentCard(20, 20, deep);
        const host::Image out = Render(input);
        EXPECT_EQ(Count(deep ? "iterate16" : "iterate"), 1);
        EXPECT_EQ(Count("new_world"), 0);
        for (const auto& c : cases) {
            const Px want = deep ? c.p16 : c.p8;
            EXPECT_EQ(PixelAt(out, c.x, c.y), Lit(input, c.x, c.y, want.r, want.g, want.b))
                << c.x << "," << c.y << (deep ? " at 16 bits" : " at 8 bits");
        }
    }
}

TEST_F(BeamhazeTest, ExtendFalloffAndTheLengthFloor)
{
    DrawStraight();
    const host::Image input = test::Card(20, 20, false);
    const auto grey = [&](const host::Image& out, int32_t x, int32_t y) {
        const Px p = PixelAt(out, x, y);
        EXPECT_TRUE(p.r == p.g && p.g == p.b) << x << "," << y;
        return p.r;
    };
    host::Image out = Render(input);
    EXPECT_EQ(grey(out, 10, 10), 247);
    EXPECT_EQ(grey(out, 10, 14), 105);

    // Extend 5: 15 pixels long, so (10, 19) is lit and (10, 14) brighter.
    SetFixed(kExtend, 5);
    out = Render(input);
    EXPECT_EQ(grey(out, 10, 19), 75);
    EXPECT_EQ(grey(out, 10, 14), 235);

    // Extend past the length: the beam is 0.01 long, every pixel but Start lies beyond it, and Start
    // has no brightness.
    SetFixed(kExtend, -20);
    out = Render(input);
    for (int32_t y = 0; y < 20; ++y) {
        for (int32_t x = 0; x < 20; ++x) {
            ASSERT_EQ(PixelAt(out, x, y), (Px{255, 0, 0, 0})) << x << "," << y;
        }
    }

    // Falloff 0: exponent 10, a long flat beam; 100: exponent 0.1, a fast fall.
    SetFixed(kExtend, 0);
    SetFixed(kFalloff, 0);
    out = Render(input);
    EXPECT_EQ(grey(out, 10, 10), 254);
    EXPECT_EQ(grey(out, 10, 14), 166);
    SetFixed(kFalloff, 100);
    out = Render(input);
    EXPECT_EQ(grey(out, 10, 7), 37);
    EXPECT_EQ(grey(out, 10, 10), 17);
    EXPECT_EQ(grey(out, 10, 14), 2);
}

TEST_F(BeamhazeTest, StartOnEndPointsTheBeamDown)
{
    // No direction between the two points: the beam points down, like one to a point below Start.
    DrawStraight();
    const host::Image input = test::Card(20, 20, true);
    SetPoint(kStart, 10, 10);
    SetPoint(kEnd, 10, 18);
    const host::Image down = Render(input);
    SetPoint(kEnd, 10, 10);
    SetFixed(kExtend, 8);
    const host::Image same = Render(input);
    EXPECT_TRUE(test::SameImage(same, down));
    EXPECT_EQ(PixelAt(same, 10, 14).r, 31653); // lit below Start: 16-bit ramp entry 31778 at w 0.5
    EXPECT_EQ(PixelAt(same, 10, 6).r, 0);      // nothing above

    // Without Extend the beam is 0.01 long: all background.
    SetFixed(kExtend, 0);
    const host::Image dark = Render(input);
    EXPECT_EQ(PixelAt(dark, 10, 11), (Px{32768, 0, 0, 0}));
}

TEST_F(BeamhazeTest, PixelAspectAndDownSamplingScaleTheHorizontalOffsets)
{
    DrawStraight();
    // Pixel aspect 2: horizontal offsets count double; End keeps its column.
    host::RenderRequest wide;
    wide.pixelAspect = PF_RationalScale{2, 1};
    host::Image out = Render(test::Card(20, 20, false), wide);
    EXPECT_EQ(PixelAt(out, 10, 10).r, 247);
    EXPECT_EQ(PixelAt(out, 11, 10).r, 21);
    EXPECT_EQ(PixelAt(out, 9, 14).r, 38);

    // Down-sampled by 2 across: a 40 x 20 layer renders 20 x 20, the points and Extend 10 are halved
    // (the beam is 15 long) and the aspect is 2 / 1.
    SetPoint(kStart, 20, 5);
    SetPoint(kEnd, 20, 15);
    SetFixed(kExtend, 10);
    host::RenderRequest half;
    half.downsampleX = 2;
    out = Render(test::Card(40, 20, false), half);
    ASSERT_EQ(out.width(), 20);
    EXPECT_EQ(PixelAt(out, 10, 10).r, 254);
    EXPECT_EQ(PixelAt(out, 11, 10).r, 22);
    EXPECT_EQ(PixelAt(out, 10, 19).r, 75);
    // Both ways: the aspect is 1 again.
    half.downsampleY = 2;
    SetPoint(kStart, 20, 10);
    SetPoint(kEnd, 20, 30);
    out = Render(test::Card(40, 40, false), half);
    EXPECT_EQ(PixelAt(out, 11, 10).r, 132);
    EXPECT_EQ(PixelAt(out, 10, 19).r, 75);
}

TEST_F(BeamhazeTest, ColoursFromTheLayerAreAreaSamplesAtTheClippedPoints)
{
    DrawStraight();
    // The top half one colour, the bottom half another: Start samples the top, End the bottom.
    const auto layer = [](bool deep) {
        return test::MakeImage(20, 20, deep, [deep](int32_t, int32_t y) {
            if (deep) {
                return y < 10 ? PF_Pixel16{32768, 1000, 2000, 3000} : PF_Pixel16{32768, 20000, 15000, 10000};
            }
            return y < 10 ? PF_Pixel16{32768, host::To16(30), host::To16(60), host::To16(90)}
                          : PF_Pixel16{32768, host::To16(200), host::To16(150), host::To16(100)};
        });
    };
    const struct {
        int32_t mode;
        std::vector<PF_Fixed> sampledY; // the area samples' rows, in order (column 10)
        Px at10[2], at14[2];            // pixels (10, 10) and (10, 14), 8 and 16 bits
    } cases[] = {
        // (10, 14) lies 9 from Start, so w = 9 / 10 = 0.9 exactly as a double (a float would hold
        // 0.89999998), and k = trunc(32768 x (1 - 0.9^5.05)) = 13520 (105 at 8 bits).
        // From Start Point: the start colour from the top, the manual (white) end colour. Blue at 16
        // bits: ramps trunc(3000 k / 32768) = 1237 and trunc(32640 k / 32768) = 13467, and
        // trunc(1237 + 12230 x 0.9) = 12244.
        {2, {5 << 16}, {{0, 138, 152, 167}, {0, 16311, 16796, 17281}}, {{0, 95, 96, 98}, {0, 12161, 12202, 12244}}},
        // From End Point: the start colour from the bottom.
        {3, {15 << 16}, {{0, 220, 196, 171}, {0, 25524, 23099, 20675}}, {{0, 102, 100, 98}, {0, 12945, 12739, 12532}}},
        // Blend: the start colour from the top, the end colour from the bottom. Red at 8 bits: ramps
        // trunc(30 x 105 x 0.0039215689) = 12 and trunc(200 x 105 x 0.0039215689) = 82, and
        // trunc(12 + 70 x 0.9) = 75.
        {4, {5 << 16, 15 << 16}, {{0, 111, 101, 91}, {0, 10182, 8242, 6303}}, {{0, 75, 57, 40}, {0, 7467, 5651, 3836}}},
    };
    for (const auto& c : cases) {
        SetPopup(kBeamColor, c.mode);
        for (bool deep : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "mode " << c.mode << (deep ? " at 16 bits" : " at 8 bits"));
            const host::Image input = layer(deep);
            const host::Image out = Render(input);
            std::vector<PF_Fixed> ys;
            for (const host::SampleCall& s : samples) {
                ASSERT_TRUE(s.area);
                EXPECT_EQ(s.deep, deep);
                EXPECT_EQ(s.x, 10 << 16);
                EXPECT_EQ(s.xRadius, 2 << 16); // Color Smoothing 5 % of 20 pixels is below the 2-pixel floor
                EXPECT_EQ(s.yRadius, 2 << 16);
                ys.push_back(s.y);
            }
            EXPECT_EQ(ys, c.sampledY);
            EXPECT_EQ(PixelAt(out, 10, 10), Lit(input, 10, 10, c.at10[deep].r, c.at10[deep].g, c.at10[deep].b));
            EXPECT_EQ(PixelAt(out, 10, 14), Lit(input, 10, 14, c.at14[deep].r, c.at14[deep].g, c.at14[deep].b));
        }
    }

    // The segment between the points is clipped to the layer before sampling.
    SetPoint(kStart, -10, 5);
    SetPoint(kEnd, 30, 5);
    Render(layer(false));
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples[0].x, 0);
    EXPECT_EQ(samples[1].x, 19 << 16);
    EXPECT_EQ(samples[1].y, 5 << 16);

    // Manual colours sample nothing; at 100 % smoothing the radius is 0.0005 of the longer side per
    // per cent: 96 pixels on a 1920-pixel line.
    SetPopup(kBeamColor, 1);
    Render(layer(false));
    EXPECT_TRUE(samples.empty());
    SetPopup(kBeamColor, 2);
    SetFixed(kColorSmoothing, 100);
    Render(test::Card(1920, 1, false));
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].xRadius, 96 << 16);
    // 74 % on 128 pixels: r = 74 x 128 x 0.0005 = 4.736, trunc(4.736 x 65536 + 0.5) = 310378 (the
    // float nearest 4.736, 4.7360001, would give 310379).
    SetFixed(kColorSmoothing, 74);
    Render(test::Card(128, 1, false));
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].xRadius, 310378);
}

TEST_F(BeamhazeTest, ValuesNoFloatHoldsKeepTheirPrecision)
{
    // Only what the effect stores into a float is rounded to one: the pixel's offsets from Start, its
    // distance, its place along the beam w, the fall-off, the angle and the brightness I, and the
    // beam's End, Extend, length and direction are doubles. Each case is a pixel that one of them,
    // rounded to a float, would move by a level.
    DrawStraight();
    const PF_Pixel white{255, 255, 255, 255}, black{255, 0, 0, 0};
    const struct {
        double startX, startY, endX, endY, extend, focus, falloff;
        int32_t parNum;
        uint32_t parDen;
        PF_Pixel background, start, end;
        int32_t x, y;
        Px want; // 16 bits
    } cases[] = {
        // 16 from Start on a beam 24 long: w = 2/3. Square to the beam I = 0.5^13 x (1 - (2/3)^5.05),
        // k = 3; red ramps trunc(1280 + 31360 x 3 / 32768) = 1282 and trunc(1280 - 1280 x 3 / 32768)
        // = 1279, trunc(1282 - 3 x 2/3) = 1280 (w as a float, 0.66666669, gives 1279; green and blue
        // likewise 2559 and 3839).
        {2, 5, 2, 29, 0, 10, 50, 1, 1, {255, 10, 20, 30}, white, black, 18, 5, {0, 1280, 2560, 3840}},
        // I x 32768 = 30388.99998, k = 30388; green trunc(2370 + 30270 w) at w = 0.08716498 is 5008.
        // The offsets, the fall-off or I as floats give k = 30389 and 5007.
        {-118.5,
         -250.8,
         1822.5,
         2519.7,
         0,
         10,
         75,
         10,
         11,
         {255, 20, 255, 10},
         black,
         white,
         9,
         11,
         {0, 2823, 5008, 2730}},
        // I x 32768 = 25672.00007, k = 25672; red trunc(26126 - 25572 w) at w = 0.06005719 is 24590.
        // The horizontal offset, the angle, End's x, the direction or the length as floats give 24589.
        {73.14,
         120.38,
         -1726.29,
         -839.65,
         0,
         0,
         0,
         10,
         11,
         {255, 20, 200, 200},
         white,
         black,
         16,
         19,
         {0, 24590, 29579, 29579}},
        // k = 32242; red trunc(32116 w) at w = 0.13634948 is trunc(4378.99986) = 4378. The distance, w,
        // End's y or the length before Extend as floats give 4379.
        {-151.3,
         287.3,
         915.1,
         -2335.4,
         -484.8,
         2,
         25,
         10,
         11,
         {255, 0, 10, 10},
         black,
         white,
         5,
         6,
         {0, 4378, 4398, 4398}},
        // I x 32768 = 32575.9984, k = 32575; red trunc(32447 w) at w = 0.50235041 is 16299. Extend, the
        // direction or the length as floats give 16300.
        {154.8,
         297,
         -1305.6,
         -2731.6,
         -2714.4,
         64,
         10,
         1,
         1,
         {255, 0, 64, 30},
         black,
         white,
         9,
         6,
         {0, 16299, 16348, 16322}},
    };
    const host::Image input = test::Card(20, 20, true);
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "Start " << c.startX << "," << c.startY);
        SetPoint(kStart, c.startX, c.startY);
        SetPoint(kEnd, c.endX, c.endY);
        SetFixed(kExtend, c.extend);
        SetFixed(kFocus, c.focus);
        SetFixed(kFalloff, c.falloff);
        SetColor(kBackgroundColor, c.background.red, c.background.green, c.background.blue);
        SetColor(kStartColor, c.start.red, c.start.green, c.start.blue);
        SetColor(kEndColor, c.end.red, c.end.green, c.end.blue);
        host::RenderRequest request;
        request.pixelAspect = PF_RationalScale{c.parNum, c.parDen};
        const host::Image out = Render(input, request);
        EXPECT_EQ(PixelAt(out, c.x, c.y), Lit(input, c.x, c.y, c.want.r, c.want.g, c.want.b));
    }

    // The 8-bit ramps' fractions i x 0.0039215689: the last, 1.0000000591, lies just past the colour.
    // On a beam 1000 long to the right, Focus 0 and Falloff 0, (15, 5) has I = 1 and k = 255:
    // trunc(250 - 150 x 1.0000000591) = 99 (the fraction as a float, 1.0, gives 100).
    SetPoint(kStart, 5, 5);
    SetPoint(kEnd, 1005, 5);
    SetFixed(kExtend, 0);
    SetFixed(kFocus, 0);
    SetFixed(kFalloff, 0);
    SetColor(kBackgroundColor, 250, 250, 250);
    SetColor(kStartColor, 100, 150, 200);
    SetColor(kEndColor, 100, 150, 200);
    const host::Image input8 = test::Card(20, 20, false);
    EXPECT_EQ(PixelAt(Render(input8), 15, 5), Lit(input8, 15, 5, 99, 149, 199));

    // Fog: the amount n x thickness x I. On the beam of 10 down from (10, 5), white on black, 16 bits,
    // (9, 8) has colour 5702 and I = 0.17472589; Normal fog at Thickness 75 % (6144), X Scale 10,
    // Detail 3, Offset (13, -11), Z-Offset 2.5 gives n = -0.12109742: the amount is -130.0000035 and
    // trunc(5702 - 130.0000035) = 5571 (as a float, -130, it would give 5572).
    SetPoint(kStart, 10, 5);
    SetPoint(kEnd, 10, 15);
    SetFixed(kFocus, 64);
    SetFixed(kFalloff, 50);
    SetColor(kBackgroundColor, 0, 0, 0);
    SetColor(kStartColor, 255, 255, 255);
    SetColor(kEndColor, 255, 255, 255);
    SetCheckbox(kFog, true);
    SetFixed(kFogThickness, 75);
    SetFixed(kXScale, 10);
    SetFixed(kDetail, 3);
    SetPoint(kOffset, 13, -11);
    SetFixed(kZOffset, 2.5);
    EXPECT_EQ(PixelAt(Render(input), 9, 8), Lit(input, 9, 8, 5571, 5571, 5571));
    SetCheckbox(kFog, false);

    // The shadow scale S = strength / q: 1.45 / 0.03 (q the float 0.029999999329) = 48.3333344. A
    // colour of 43 everywhere, 10 from Start at Quality 3 % (n = 0.3: one step), through a layer of
    // alpha 153: the amount is the float of 153 / 255 x 48.3333344 = 29.0000006, which is 29, and
    // 43 - 29 = 14 (S or the strength as a float gives 48.3333359, an amount of 29.0000019 and 13).
    SetPoint(kEnd, 10, 25);
    SetColor(kBackgroundColor, 43, 43, 43);
    SetColor(kStartColor, 43, 43, 43);
    SetColor(kEndColor, 43, 43, 43);
    Shadows(host::LayerSource::Still(Uniform(20, 20, false, PF_Pixel{153, 0, 0, 0}, PF_Pixel16{})), kAlpha, 3, 14.5);
    EXPECT_EQ(PixelAt(Render(input8), 10, 15), Lit(input8, 10, 15, 14, 14, 14));
}

TEST_F(BeamhazeTest, FogBrightensOrDimsLitPixelsOnly)
{
    DrawStraight();
    const host::Image input8 = test::TranslucentCard(20, 20, false);
    const host::Image input16 = test::TranslucentCard(20, 20, true);
    const host::Image plain8 = Render(input8);

    // Normal fog: the noise at ((x - 3) / 5, (y + 7) / 5, 0.45), 2.5 octaves, times 64 (or 8192) and the
    // brightness; the sum comes from the octave rules (-13.73 at (10, 10) on 8 bits).
    SetCheckbox(kFog, true);
    SetFixed(kFogThickness, 100);
    SetFixed(kXScale, 5);
    SetFixed(kDetail, 2.5);
    SetPoint(kOffset, 3, -7);
    SetFixed(kZOffset, 4.5);
    host::Image out = Render(input8);
    EXPECT_EQ(PixelAt(out, 10, 10), Lit(input8, 10, 10, 233, 233, 233));
    EXPECT_EQ(PixelAt(out, 10, 14), Lit(input8, 10, 14, 104, 104, 104));
    EXPECT_EQ(PixelAt(out, 12, 12), Lit(input8, 12, 12, 54, 54, 54));
    EXPECT_EQ(PixelAt(out, 8, 9), Lit(input8, 8, 9, 6, 6, 6));
    // Black pixels of the beam and the background stay as they were.
    EXPECT_EQ(PixelAt(out, 10, 3), PixelAt(plain8, 10, 3));
    EXPECT_EQ(PixelAt(out, 10, 17), PixelAt(plain8, 10, 17));
    out = Render(input16);
    EXPECT_EQ(PixelAt(out, 10, 10), Lit(input16, 10, 10, 29895, 29895, 29895));
    EXPECT_EQ(PixelAt(out, 8, 9), Lit(input16, 8, 9, 888, 888, 888));

    // Streaks: the noise along the angle and the distance, Y Scale on its own.
    SetPopup(kFogType, kStreaks);
    SetFixed(kYScale, 2);
    SetCheckbox(kScaling, false);
    SetFixed(kDetail, 3);
    SetPoint(kOffset, 0, 0);
    SetFixed(kZOffset, 0);
    out = Render(input8);
    EXPECT_EQ(PixelAt(out, 10, 10), Lit(input8, 10, 10, 235, 235, 235));
    EXPECT_EQ(PixelAt(out, 12, 12), Lit(input8, 12, 12, 56, 56, 56));
    out = Render(input16);
    EXPECT_EQ(PixelAt(out, 10, 14), Lit(input16, 10, 14, 12806, 12806, 12806));

    // A scale of 0, which no user can set, would divide by zero: it acts as the default 50.
    SetFixed(kXScale, 50);
    SetFixed(kYScale, 50);
    const host::Image fifty = Render(input8);
    fx->RawParam(kXScale).u.fd.value = 0;
    fx->RawParam(kYScale).u.fd.value = 0;
    EXPECT_TRUE(test::SameImage(Render(input8), fifty));

    // No thickness: no fog.
    SetFixed(kFogThickness, 0);
    EXPECT_TRUE(test::SameImage(Render(input8), plain8));
}

TEST_F(BeamhazeTest, ShadowsMarchTowardStartThroughTheObscurationLayer)
{
    DrawStraight();
    SetPoint(kEnd, 10, 25); // 20 long: (10, 15) has w 0.5, colour 247 (31653 at 16 bits)
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "16 bits" : "8 bits");
        const int32_t full = deep ? 32768 : 255;
        const host::Image input = test::Card(20, 20, deep);
        const host::Image opaque = Uniform(20, 20, deep, PF_Pixel{255, 0, 0, 0}, PF_Pixel16{32768, 0, 0, 0});
        // Alpha, Quality 50 %, Strength 25 %: n = 10 x 0.5 = 5 steps of S = 2.5 / 0.5 = 5 (x 128 at 16
        // bits), from (10, 15) toward Start by trunc(-2 x 65536 + 0.5) = -131071 each.
        Shadows(host::LayerSource::Still(opaque), kAlpha, 50, 25);
        host::Image out = Render(input);
        EXPECT_EQ(PixelAt(out, 10, 15).r, deep ? 31653 - 5 * 640 : 247 - 5 * 5);
        const std::vector<host::SampleCall> march = SamplesAt(10, 15);
        ASSERT_EQ(march.size(), 5u);
        for (size_t i = 0; i < march.size(); ++i) {
            EXPECT_EQ(march[i].x, 10 << 16);
            EXPECT_EQ(march[i].y, (15 << 16) - static_cast<PF_Fixed>(i) * 131071);
            EXPECT_FALSE(march[i].area);
            EXPECT_EQ(march[i].deep, deep);
        }
        if (deep) {
            // 16-bit channels above full scale read as full scale: the same shadow, by alpha and by
            // luminance (whose table ends at 25500).
            const host::Image over = Uniform(20, 20, true, PF_Pixel{}, PF_Pixel16{65535, 65535, 65535, 65535});
            const host::Image full = Uniform(20, 20, true, PF_Pixel{}, PF_Pixel16{32768, 32768, 32768, 32768});
            for (int32_t source : {kAlpha, kLuminance, kAlphaWeightedLuminance}) {
                Shadows(host::LayerSource::Still(full), source, 50, 1);
                const host::Image want = Render(input);
                Shadows(host::LayerSource::Still(over), source, 50, 1);
                EXPECT_TRUE(test::SameImage(Render(input), want)) << "source " << source;
            }
        }

        // By luminance: grey 100 (12800 at 16 bits) at half alpha. Luminance x 100 is 10000 (9960 from
        // the 16-bit channels), each step takes 10000 x 1.53787e-7 x 5 of it (x 1.1968e-9 x 640 at 16
        // bits): times the alpha, times full scale, or the alpha's own share of S.
        const host::Image grey =
            Uniform(20, 20, deep, PF_Pixel{128, 100, 100, 100}, PF_Pixel16{16384, 12800, 12800, 12800});
        const struct {
            int32_t source;
            int32_t want8, want16;
        } sources[] = {
            {kAlphaWeightedLuminance, 242, 31028}, // 247 - 5 x 128 x 0.00768935
            {kLuminance, 237, 30403},              // 247 - 5 x 255 x 0.00768935
            {kAlpha, 234, 30053},                  // 247 - 5 x 128 / 255 x 5
        };
        for (const auto& s : sources) {
            Shadows(host::LayerSource::Still(grey), s.source, 50, 25);
            out = Render(input);
            EXPECT_EQ(PixelAt(out, 10, 15),
                      (Px{full, deep ? s.want16 : s.want8, deep ? s.want16 : s.want8, deep ? s.want16 : s.want8}))
                << "source " << s.source;
        }

        // A clear layer casts no shadow, and pixels the beam leaves black are not marched.
        Shadows(host::LayerSource::Still(Uniform(20, 20, deep, PF_Pixel{0, 0, 0, 0}, PF_Pixel16{0, 0, 0, 0})), kAlpha,
                50, 25);
        out = Render(input);
        EXPECT_EQ(PixelAt(out, 10, 15).r, deep ? 31653 : 247);
        EXPECT_TRUE(SamplesAt(10, 3).empty());
        EXPECT_TRUE(SamplesAt(0, 5).empty()); // square to the beam: no brightness
    }
}

TEST_F(BeamhazeTest, MarchStopsAtBlackAndNeverStepsFromStartItself)
{
    DrawStraight();
    // 60 from Start on an 80-long beam: colour 137; Quality 4 % gives 2.4, so three steps, but the
    // first takes S = 10 / 0.04 = 250 and the march ends there, black.
    SetPoint(kEnd, 10, 75);
    const host::Image opaque = Uniform(20, 80, false, PF_Pixel{255, 0, 0, 0}, PF_Pixel16{});
    Shadows(host::LayerSource::Still(opaque), kAlpha, 4, 100);
    host::Image out = Render(test::Card(20, 80, false));
    EXPECT_EQ(PixelAt(out, 10, 65), (Px{255, 0, 0, 0}));
    EXPECT_EQ(SamplesAt(10, 65).size(), 1u);

    // Quality 0 acts as 1 %: Strength 1 % gives S = 0.1 / 0.01 = 10 in a single step.
    SetPoint(kEnd, 10, 25);
    const host::Image small = Uniform(20, 20, false, PF_Pixel{255, 0, 0, 0}, PF_Pixel16{});
    const host::Image input = test::Card(20, 20, false);
    Shadows(host::LayerSource::Still(small), kAlpha, 0, 1);
    out = Render(input);
    EXPECT_EQ(PixelAt(out, 10, 15).r, 237);
    SetFixed(kQuality, 1);
    EXPECT_TRUE(test::SameImage(Render(input), out));

    // Start itself, lit by a grey background: no distance, no march, no darkening.
    SetColor(kBackgroundColor, 50, 50, 50);
    out = Render(input);
    EXPECT_EQ(PixelAt(out, 10, 5).r, 50);
    EXPECT_TRUE(SamplesAt(10, 5).empty());
}

TEST_F(BeamhazeTest, MarchFromFarOffTheLayerSamplesOnlyWhereTheLayerCanShow)
{
    // Start 5000 pixels off one side of a 20 x 20 layer, End as far off the other: the march from
    // (10, 10) has n = 4990 x 0.3 = 1497 steps (5010 x 0.3 = 1503 toward the far side) of about 3.33
    // pixels (218453 or -218452 in 16.16). Only the first four can reach a pixel of the layer (the
    // fourth blends pixel 19 or 0 with its outside neighbour); every later sample would be transparent
    // black and take nothing away. Through an opaque layer by alpha each sample takes
    // S = 2.5 / 0.3 = 8.333333 from the colour 247: 247 - 4 x 8.333333 = 213.67, or 222.00 where the
    // fourth sample lies 65535/65536 past pixel 19 and its alpha rounds to 0.
    DrawStraight();
    const host::Image input = test::Card(20, 20, false);
    const host::Image opaque = Uniform(20, 20, false, PF_Pixel{255, 0, 0, 0}, PF_Pixel16{});
    using Positions = std::vector<std::pair<PF_Fixed, PF_Fixed>>;
    const auto positions = [](const std::vector<host::SampleCall>& calls) {
        Positions p;
        for (const host::SampleCall& s : calls) {
            p.emplace_back(s.x, s.y);
        }
        return p;
    };
    const PF_Fixed c = 10 << 16;
    const struct {
        int32_t startX, startY, endX, endY;
        Positions march;
        int32_t shaded;
    } sides[] = {
        {5000, 10, -5000, 10, {{c, c}, {c + 218453, c}, {c + 2 * 218453, c}, {c + 3 * 218453, c}}, 222},
        {-5000, 10, 5000, 10, {{c, c}, {c - 218452, c}, {c - 2 * 218452, c}, {c - 3 * 218452, c}}, 213},
        {10, 5000, 10, -5000, {{c, c}, {c, c + 218453}, {c, c + 2 * 218453}, {c, c + 3 * 218453}}, 222},
        {10, -5000, 10, 5000, {{c, c}, {c, c - 218452}, {c, c - 2 * 218452}, {c, c - 3 * 218452}}, 213},
    };
    for (const auto& side : sides) {
        SCOPED_TRACE(::testing::Message() << "Start " << side.startX << "," << side.startY);
        SetPoint(kStart, side.startX, side.startY);
        SetPoint(kEnd, side.endX, side.endY);
        Shadows(host::LayerSource::Still(opaque), kAlpha, 30, 25);
        const host::Image out = Render(input);
        EXPECT_EQ(PixelAt(out, 10, 10), (Px{255, side.shaded, side.shaded, side.shaded}));
        EXPECT_EQ(positions(SamplesAt(10, 10)), side.march);
        for (const host::SampleCall& s : samples) {
            ASSERT_TRUE(s.x >= -65536 && (s.x >> 16) < 20 && s.y >= -65536 && (s.y >> 16) < 20)
                << "pixel " << s.pixelX << "," << s.pixelY << " samples " << s.x << "," << s.y;
        }
    }

    // An obscuration layer narrower than the output: the march from (15, 10) toward Start 5000 off the
    // left (1504.5 steps of -218452) meets the 8-pixel-wide layer at its fourth and fifth samples
    // (5.0 and 1.67 pixels), the only two of the march that can take anything: 247 - 2 x 8.333333.
    SetPoint(kStart, -5000, 10);
    SetPoint(kEnd, 5000, 10);
    Shadows(host::LayerSource::Still(Uniform(8, 20, false, PF_Pixel{255, 0, 0, 0}, PF_Pixel16{})), kAlpha, 30, 25);
    const host::Image out = Render(input);
    EXPECT_EQ(PixelAt(out, 15, 10), (Px{255, 230, 230, 230}));
    const PF_Fixed x = 15 << 16;
    EXPECT_EQ(positions(SamplesAt(15, 10)), (Positions{{x - 3 * 218452, c}, {x - 4 * 218452, c}}));
}

TEST_F(BeamhazeTest, ObscurationLayerIsTakenAtTheCurrentTimeAndGivenBack)
{
    DrawStraight();
    SetPoint(kEnd, 10, 25);
    // A sequence whose frame 3 is opaque and every other frame clear.
    const auto frames = [](int frame, host::Image* image, std::string*) {
        *image = Uniform(20, 20, false, PF_Pixel{static_cast<uint8_t>(frame == 3 ? 255 : 0), 0, 0, 0}, PF_Pixel16{});
        return true;
    };
    const host::LayerSource sequence = host::LayerSource::Sequence(0, 9, frames);
    Shadows(sequence, kAlpha, 50, 25);
    host::RenderRequest request;
    request.frame = 3;
    request.fps = 25;
    request.totalFrames = 10;
    host::Image out = Render(test::Card(20, 20, false), request);
    EXPECT_EQ(PixelAt(out, 10, 15).r, 222);
    const std::vector<host::HostCall> checkouts = CallsOf("checkout_param");
    ASSERT_EQ(checkouts.size(), 1u);
    EXPECT_EQ(checkouts[0].args, (std::vector<int64_t>{kObscurationLayer, 300, 100, 2500, 0}));
    EXPECT_EQ(Services(), (std::vector<std::string>{"host_new_handle", "host_lock_handle", "checkout_param", "iterate",
                                                    "checkin_param", "host_unlock_handle", "host_dispose_handle"}));
    request.frame = 4;
    out = Render(test::Card(20, 20, false), request);
    EXPECT_EQ(PixelAt(out, 10, 15).r, 247);

    // No layer, or an empty one: the layer itself obscures; the checkout is still given back.
    const host::Image opaqueInput = Uniform(20, 20, false, PF_Pixel{255, 9, 9, 9}, PF_Pixel16{});
    for (host::LayerSource layer : {host::LayerSource::None(), host::LayerSource::Self(),
                                    host::LayerSource::Sequence(5, 6, [](int, host::Image*image, std::string*) {
                                        *image = Uniform(20, 20, false, PF_Pixel{}, PF_Pixel16{});
                                        return true;
                                    })}) {
        SetLayer(kObscurationLayer, layer);
        out = Render(opaqueInput);
        EXPECT_EQ(PixelAt(out, 10, 15).r, 222);
        EXPECT_EQ(Count("checkin_param"), 1);
    }

    // Shadows off: no checkout.
    SetCheckbox(kShadows, false);
    Render(opaqueInput);
    EXPECT_EQ(Count("checkout_param"), 0);
}

TEST_F(BeamhazeTest, TwoRendersWithShadowsAtOnceKeepTheirOwnShadowAmounts)
{
    // Two instances with different strengths render side by side, again and again: each must draw
    // what it draws alone.
    auto second = std::make_unique<host::Effect>(test::TestHost(), *plugin);
    const host::Image input = test::Card(48, 48, false);
    const host::Image opaque = Uniform(48, 48, false, PF_Pixel{255, 0, 0, 0}, PF_Pixel16{});
    std::string error;
    for (host::Effect* e : {fx.get(), second.get()}) {
        ASSERT_TRUE(e->SetPopup(kTransferMode, kTransferNone, &error));
        ASSERT_TRUE(e->SetCheckbox(kShadows, true, &error));
        ASSERT_TRUE(e->SetLayer(kObscurationLayer, host::LayerSource::Still(opaque), &error));
        ASSERT_TRUE(e->SetPopup(kShadowSource, kAlpha, &error));
        ASSERT_TRUE(e->SetPoint(kStart, 24, 2, &error));
        ASSERT_TRUE(e->SetPoint(kEnd, 24, 60, &error));
        ASSERT_TRUE(e->SetFixed(kFocus, 2, &error));
    }
    ASSERT_TRUE(fx->SetFixed(kStrength, 3, &error));
    ASSERT_TRUE(second->SetFixed(kStrength, 40, &error));
    const host::Image alone[2] = {test::RenderStill(*fx, input).output, test::RenderStill(*second, input).output};
    ASSERT_FALSE(test::SameImage(alone[0], alone[1]));

    std::atomic<int> wrong{0};
    const auto run = [&](host::Effect* e, const host::Image& want) {
        for (int i = 0; i < 12; ++i) {
            const host::RenderResult r = test::RenderStill(*e, input);
            if (!r.ok() || !test::SameImage(r.output, want)) {
                ++wrong;
            }
        }
    };
    std::thread a(run, fx.get(), std::cref(alone[0]));
    std::thread b(run, second.get(), std::cref(alone[1]));
    a.join();
    b.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(BeamhazeTest, CompositeLaysTheBeamOverTheLayer)
{
    // Add (the default) over an opaque layer: the beam's channels added, the last row and column too.
    SetColor(kBackgroundColor, 40, 40, 40);
    const host::Image input = Uniform(20, 20, false, PF_Pixel{255, 10, 20, 30}, PF_Pixel16{});
    host::Image out = Render(input);
    EXPECT_EQ(Services(), (std::vector<std::string>{"host_new_handle", "host_lock_handle", "new_world", "iterate",
                                                    "copy", "transfer_rect", "dispose_world", "host_unlock_handle",
                                                    "host_dispose_handle"}));
    EXPECT_EQ(CallsOf("new_world")[0].args, (std::vector<int64_t>{20, 20, 0, 0}));
    EXPECT_EQ(CallsOf("iterate")[0].args.back(), 0); // into the temporary world
    EXPECT_EQ(CallsOf("transfer_rect")[0].args,
              (std::vector<int64_t>{PF_Quality_HI, 0, 0, 0, 0, 20, 20, PF_Xfer_ADD, 0, 255, 1, 32768, 0, 0, 0}));
    // (10, 10) of a white beam with background 40: the ramp entry 247 of 40..255 is trunc(40 + 215 t) = 248.
    EXPECT_EQ(PixelAt(out, 10, 10), (Px{255, 255, 255, 255}));
    EXPECT_EQ(PixelAt(out, 10, 3), (Px{255, 50, 60, 70}));
    EXPECT_EQ(PixelAt(out, 19, 19), (Px{255, 50, 60, 70}));
    EXPECT_EQ(PixelAt(out, 19, 0), (Px{255, 50, 60, 70}));

    // Half opacity: 127 and 16384; Multiply at 16 bits: a deep world and the deep pass.
    SetPopup(kTransferMode, 3);
    SetFixed(kTransferOpacity, 50);
    Render(Uniform(20, 20, true, PF_Pixel{}, PF_Pixel16{32768, 100, 200, 300}));
    EXPECT_EQ(CallsOf("new_world")[0].args, (std::vector<int64_t>{20, 20, PF_NewWorldFlag_DEEP_PIXELS, 0}));
    EXPECT_EQ(Count("iterate16"), 1);
    const std::vector<int64_t> t = CallsOf("transfer_rect")[0].args;
    EXPECT_EQ(t[7], PF_Xfer_MULTIPLY);
    EXPECT_EQ(t[9], 127);
    EXPECT_EQ(t[11], 16384);

    // With shadows the obscuration layer goes back right after the pass.
    SetCheckbox(kShadows, true);
    Render(input);
    EXPECT_EQ(Services(), (std::vector<std::string>{"host_new_handle", "host_lock_handle", "checkout_param",
                                                    "new_world", "iterate", "checkin_param", "copy", "transfer_rect",
                                                    "dispose_world", "host_unlock_handle", "host_dispose_handle"}));
}

TEST_F(BeamhazeTest, OpacityZeroWithAModePassesTheLayerThrough)
{
    const host::Image input = test::TranslucentCard(20, 20, true);
    SetFixed(kTransferOpacity, 0);
    host::Image out = Render(input);
    EXPECT_EQ(Services(), (std::vector<std::string>{"copy"}));
    EXPECT_TRUE(test::SameImage(out, input));
    // With None the opacity plays no part.
    DrawStraight();
    out = Render(input);
    EXPECT_EQ(Count("copy"), 0);
    EXPECT_EQ(PixelAt(out, 10, 10).r, 31653);
}

TEST_F(BeamhazeTest, PopupValuesOutsideTheirItems)
{
    // Colour source, fog type and shadow source act as their defaults; a transfer mode no item has draws
    // straight into the output.
    const host::Image input = test::Card(20, 20, false);
    DrawStraight();
    SetCheckbox(kFog, true);
    SetCheckbox(kShadows, true);
    const host::Image want = Render(input);
    fx->RawParam(kBeamColor).u.pd.value = 9;
    fx->RawParam(kFogType).u.pd.value = 0;
    fx->RawParam(kShadowSource).u.pd.value = -3;
    fx->RawParam(kTransferMode).u.pd.value = 23;
    const host::Image got = Render(input);
    EXPECT_TRUE(test::SameImage(got, want));
    EXPECT_EQ(Count("new_world"), 0);
    EXPECT_TRUE(samples.size() > 0 && !samples[0].area); // no colour was sampled
}

TEST_F(BeamhazeTest, OtherHostsGetOpaqueBlue) { ExpectOtherHostsGetOpaqueBlue(); }

TEST_F(BeamhazeTest, EveryFailureIsReturnedAndEverythingGivenBack)
{
    const host::Image input = test::Card(12, 12, false);
    const host::Image deepInput = test::Card(12, 12, true);
    host::RenderRequest marked;
    marked.outputFill = PF_Pixel16{32768, 32768, 0, 0};

    // The ramps' memory: nothing else is asked for.
    for (host::Service s : {host::Service::kNewHandle, host::Service::kLockHandle}) {
        ExpectFailureReturned({s, 1, PF_Err_OUT_OF_MEMORY}, deepInput, marked);
        EXPECT_EQ(Count("iterate16") + Count("new_world") + Count("checkout_param"), 0);
    }

    // Shadows on, composite (Add): a failed checkout falls back on the layer and is reported; the
    // temporary world failing hands the layer back at once; later failures still run every step.
    SetCheckbox(kShadows, true);
    SetLayer(kObscurationLayer, host::LayerSource::Self());
    host::RenderResult r = ExpectFailureReturned({host::Service::kCheckoutParam, 1, 513}, input);
    EXPECT_EQ(Count("checkin_param"), 0);
    EXPECT_EQ(Count("transfer_rect"), 1);

    r = ExpectFailureReturned({host::Service::kNewWorld, 1, PF_Err_OUT_OF_MEMORY}, input, marked);
    EXPECT_EQ(Services(),
              (std::vector<std::string>{"host_new_handle", "host_lock_handle", "checkout_param", "new_world",
                                        "checkin_param", "host_unlock_handle", "host_dispose_handle"}));
    EXPECT_EQ(PixelAt(r.output, 4, 4), (Px{255, 255, 0, 0}));

    for (const test::Fault& f : {test::Fault{host::Service::kIterate, 1, PF_Interrupt_CANCEL},
                                 test::Fault{host::Service::kCopy, 1, PF_Err_OUT_OF_MEMORY},
                                 test::Fault{host::Service::kTransferRect, 1, PF_Err_BAD_CALLBACK_PARAM}}) {
        ExpectFailureReturned(f, deepInput);
        EXPECT_EQ(Count("dispose_world"), 1);
        EXPECT_EQ(Count("checkin_param"), 1);
        EXPECT_EQ(Count("transfer_rect"), 1);
    }

    // Drawn straight: the pass's error, with the layer given back.
    DrawStraight();
    ExpectFailureReturned({host::Service::kIterate, 1, PF_Interrupt_CANCEL}, input);
    EXPECT_EQ(Count("checkin_param"), 1);

    // Passed through: the copy's error.
    SetPopup(kTransferMode, kTransferAdd);
    SetFixed(kTransferOpacity, 0);
    ExpectFailureReturned({host::Service::kCopy, 1, PF_Err_OUT_OF_MEMORY}, input);
}

TEST_F(BeamhazeTest, OneAndFewPixelLayers)
{
    DrawStraight();
    SetPoint(kStart, 0, 0);
    SetPoint(kEnd, 0, 0);
    SetCheckbox(kFog, true);
    SetCheckbox(kShadows, true);
    SetPopup(kBeamColor, 4);
    for (bool deep : {false, true}) {
        for (const auto& size : {std::pair<int32_t, int32_t>{1, 1}, {1, 3}, {3, 1}, {2, 2}}) {
            const host::Image input = test::TranslucentCard(size.first, size.second, deep);
            const host::RenderResult r = test::RenderStill(*fx, input);
            EXPECT_TRUE(r.ok()) << test::Describe(r);
            EXPECT_EQ(r.output.width(), size.first);
        }
    }
}

} // namespace
