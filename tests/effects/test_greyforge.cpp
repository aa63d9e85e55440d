// QM Greyforge through the built plug-in: identity and parameters, the grey-point, unit and contrast
// tables at both depths (through grey ramps, whose hue and saturation drop out), hue turns on pure
// primaries, the saturation scale, the blend, and the host's errors.
#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "effects/color/greyforge/greyforge.h"
#include "framework/color.h"
#include "tests/support/effect_fixture.h"

namespace {

using namespace Greyforge;

struct Setting {
    double toneShift = 0;  // degrees
    double intensity = 85; // per cent
    double spread = 0;     // per cent
    double grayShift = 50; // per cent
    double blend = 0;      // per cent
};

// Every grey once: 0..255, or 0..32768 at 16 bits, each pixel's alpha a different value.
host::Image GreyRamp(bool deep)
{
    return test::EveryValue(deep, [](int32_t k, int32_t max) {
        const uint16_t v = static_cast<uint16_t>(k);
        return PF_Pixel16{static_cast<uint16_t>((k * 5 + 3) % (max + 1)), v, v, v};
    });
}

// The smooth step from 0 to max at x, as the curve library forms it.
double SmoothStepTo(int32_t max, int32_t x)
{
    if (x >= max) {
        return 1.0;
    }
    const float u = static_cast<float>(static_cast<double>(x) / max);
    return static_cast<double>(u) * u * (3.0 - 2.0 * static_cast<double>(u));
}

// The grey-point table's entry for channel v.
int32_t GreyPoint(const Setting& s, bool deep, int32_t v)
{
    const int32_t max = deep ? 32768 : 255;
    float c = static_cast<float>((static_cast<float>(s.grayShift) - 0.0) * -0.6 + 80.0);
    c = static_cast<float>(c * (deep ? 327.68 : 2.55));
    const double low = deep ? 16384.0 : 127.0;
    const double highBase = deep ? 16384.0 : 128.0;
    return v <= c ? static_cast<int32_t>(std::trunc(v * (low / c)))
                  : static_cast<int32_t>(
                        std::trunc((v - static_cast<double>(c)) * (low / (max - static_cast<double>(c))) + highBase));
}

float Unit(bool deep, int32_t i) { return static_cast<float>(i * (deep ? 0.0000305175781 : 0.00392156862745098)); }

// The grey Y as an index through the contrast curve, then the blend toward the input channel v.
int32_t ContrastAndBlend(const Setting& s, bool deep, float y, int32_t v)
{
    const int32_t max = deep ? 32768 : 255;
    const int32_t index = std::clamp(static_cast<int32_t>(std::trunc(y)), 0, max);
    const int32_t e =
        static_cast<int32_t>(std::trunc((SmoothStepTo(max, index) * max - index) * (s.spread * 0.01) + index));
    const float b = static_cast<float>(s.blend * 0.01);
    if (b == 0.0f) {
        return e;
    }
    return std::clamp(static_cast<int32_t>(std::trunc(e + static_cast<double>(b) * (v - e))), 0, deep ? 65535 : 255);
}

const double kWeights8[3] = {76.5, 150.45, 28.05};
const double kWeights16[3] = {9830.4, 19333.12, 3604.48};

// The output of a grey input v: remapped through the grey point, taken as a fraction, weighed back to
// a grey (a grey keeps no hue and no saturation), then the contrast curve and the blend.
int32_t ExpectedGrey(const Setting& s, bool deep, int32_t v)
{
    const float u = Unit(deep, GreyPoint(s, deep, v));
    const double* w = deep ? kWeights16 : kWeights8;
    const float y = static_cast<float>(static_cast<double>(u) * w[0] + static_cast<double>(u) * w[1] +
                                       static_cast<double>(u) * w[2]);
    return ContrastAndBlend(s, deep, y, v);
}

// The output channels of any colour, one step after the other: the grey point, RgbToHsl, the hue turned
// and folded by floor, the saturation scaled, HslToRgb, the weights, the contrast curve and the blend.
test::Px ExpectedColour(const Setting& s, bool deep, const test::Px& in)
{
    const float r = Unit(deep, GreyPoint(s, deep, in.r));
    const float g = Unit(deep, GreyPoint(s, deep, in.g));
    const float b = Unit(deep, GreyPoint(s, deep, in.b));
    const HslTriple hsl = RgbToHsl(r, g, b);
    float h = static_cast<float>(hsl.hue + s.toneShift / 360.0);
    h = static_cast<float>(h - std::floor(h));
    const float satFactor = static_cast<float>(s.intensity * 0.02);
    const float sat = std::clamp(static_cast<float>(static_cast<double>(hsl.saturation) * satFactor), 0.0f, 1.0f);
    const RgbTriple rgb = HslToRgb(h, sat, hsl.lightness);
    const double* w = deep ? kWeights16 : kWeights8;
    const float y = static_cast<float>(rgb.red * w[0] + rgb.green * w[1] + rgb.blue * w[2]);
    return {in.a, ContrastAndBlend(s, deep, y, in.r), ContrastAndBlend(s, deep, y, in.g),
            ContrastAndBlend(s, deep, y, in.b)};
}

class GreyforgeTest : public test::EffectTest {
protected:
    GreyforgeTest() : EffectTest("Greyforge") { }

    void Apply(const Setting& s)
    {
        SetAngle(kToneShift, s.toneShift);
        SetFixed(kToneShiftIntensity, s.intensity);
        SetFixed(kContrastSpread, s.spread);
        SetFixed(kGrayShift, s.grayShift);
        SetFixed(kBlendWithOriginal, s.blend);
    }

    // The setting as the effect receives it: every value rounded to 16.16.
    Setting Received() const
    {
        return {AngleValue(kToneShift), FixedValue(kToneShiftIntensity), FixedValue(kContrastSpread),
                FixedValue(kGrayShift), FixedValue(kBlendWithOriginal)};
    }
};

TEST_F(GreyforgeTest, IdentityAndAbout)
{
    ExpectIdentity({"QM Greyforge", "ADBE Greyforge", "QM Greyforge, v4.0.0\r\nGreyforge conversion tool."});
}

TEST_F(GreyforgeTest, ParameterTable)
{
    // "Gray Shift" shares its identifier with "Contrast Spread"; none has 4.
    ExpectParams({
        test::Angle("Tone Shift", 1),
        test::PercentSlider("Tone Shift Intensity", 2, 85),
        test::PercentSlider("Contrast Spread", 3, 0),
        test::PercentSlider("Gray Shift", 3, 50),
        test::PercentSlider("Blend with Original", 5, 0),
    });
}

// The grey-point table's two pieces: the lower spans 0..127 (0..16384), the upper starts at 128
// (16384), so on 8 bits the grey point itself lands on 127 and 128 is skipped over.
TEST(GreyforgeFormula, GreyPointPieces)
{
    const Setting middle{.spread = 0, .grayShift = 50};
    EXPECT_EQ(ExpectedGrey(middle, false, 127), 126);
    EXPECT_EQ(ExpectedGrey(middle, false, 128), 128);
    EXPECT_EQ(ExpectedGrey(middle, false, 255), 255);
    EXPECT_EQ(ExpectedGrey(middle, true, 16384), 16384);
    EXPECT_EQ(ExpectedGrey(middle, true, 32768), 32768);
    const Setting dark{.spread = 0, .grayShift = 0}; // grey point 204: darkens
    EXPECT_EQ(ExpectedGrey(dark, false, 204), 127);
    EXPECT_EQ(ExpectedGrey(dark, false, 205), 130);
    EXPECT_EQ(ExpectedGrey(dark, false, 255), 255);
}

// Greys through every table at both depths: the hue turn and the saturation scale leave a grey alone.
// Greys through every table at both depths: the hue turn and the saturation scale leave a grey alone.
TEST_F(GreyforgeTest, GreyRampsAtBothDepths)
{
    const Setting cases[] = {
        {},                                 // the defaults
        {.spread = 100},                    // the full smooth step
        {.spread = 37.5, .grayShift = 0},   // grey point 80 %
        {.spread = 62.1, .grayShift = 100}, // grey point 20 %
        {.toneShift = 123, .intensity = 0, .spread = 15, .grayShift = 71.3},
        {.toneShift = -40, .intensity = 100, .grayShift = 33, .blend = 45.5},
        {.spread = 80, .blend = 100}, // the input comes back
    };
    for (const Setting& s : cases) {
        Apply(s);
        const Setting received = Received();
        for (bool deep : {false, true}) {
            const host::Image in = GreyRamp(deep);
            const host::RenderResult r = test::RenderStill(*fx, in);
            ASSERT_TRUE(r.ok()) << test::Describe(r);
            // Red, green and blue are the same grey in; each comes out as its grey's value.
            EXPECT_TRUE(test::EachChannelMaps(
                in, r.output,
                [&](int c, int32_t v) { return c == test::kAlphaChannel ? v : ExpectedGrey(received, deep, v); }))
                << "deep " << deep;
            if (s.blend == 100) {
                EXPECT_TRUE(r.output == in);
            }
        }
    }
}

// Pure primaries through hue turns. Grey shift 50 % keeps 0 and full scale, so red is (1, 0, 0) with
// hue 1; its saturation 1 stays 1 after any scale above 1, and the turned colour's grey is the weight
// of the primary it lands on (a few units of float error below the next integer are truncated away).
TEST_F(GreyforgeTest, HueTurnsMovePrimariesOntoOtherWeights)
{
    const struct {
        double toneShift;
        PF_Pixel16 colour; // red, green or blue at full scale
        int32_t grey8, grey16;
    } cases[] = {
        {0, {32768, 32768, 0, 0}, 76, 9830},     {360, {32768, 32768, 0, 0}, 76, 9830},
        {120, {32768, 32768, 0, 0}, 150, 19333}, {240, {32768, 32768, 0, 0}, 28, 3604},
        {-120, {32768, 32768, 0, 0}, 28, 3604},  {0, {32768, 0, 32768, 0}, 150, 19333},
        {120, {32768, 0, 32768, 0}, 28, 3604},   {0, {32768, 0, 0, 32768}, 28, 3604},
        {120, {32768, 0, 0, 32768}, 76, 9830},
    };
    for (const auto& c : cases) {
        Apply({.toneShift = c.toneShift});
        for (bool deep : {false, true}) {
            const host::Image in = test::MakeImage(3, 2, deep, [&](int32_t, int32_t) { return c.colour; });
            const host::RenderResult r = test::RenderStill(*fx, in);
            ASSERT_TRUE(r.ok());
            const int32_t want = deep ? c.grey16 : c.grey8;
            EXPECT_EQ(test::PixelAt(r.output, 2, 1), (test::Px{deep ? 32768 : 255, want, want, want}))
                << c.toneShift << " deep " << deep;
        }
    }
}
// Colours of every hue, saturation and lightness: at 8 bits every pair of values on two channels with the
// third at a few levels, in each order of the channels (so every largest and smallest channel meets every
// other), at 16 bits a spread of the same and scattered colours; each output is the steps of the rule taken one by one.
TEST_F(GreyforgeTest, ColoursFollowTheRoundTripStepByStep)
{
    const Setting cases[] = {
        {},
        {.toneShift = -400, .intensity = 100, .spread = 60, .grayShift = 10},
        {.toneShift = 725.5, .intensity = 37, .grayShift = 100, .blend = 30},
        {.toneShift = -0.01, .intensity = 0, .grayShift = 90},
    };
    for (const Setting& s : cases) {
        Apply(s);
        const Setting received = Received();
        for (bool deep : {false, true}) {
            const int32_t max = deep ? 32768 : 255;
            const int32_t step = deep ? 128 : 1; // 257 values a channel at 16 bits
            const int32_t n = max / step + 1;
            const int32_t thirds[] = {0, max / 3, max / 2 + 1, max};
            // Column: the pair; row: the third channel's level and the order of the channels.
            auto colour = [&](int32_t x, int32_t y) {
                const uint16_t a = static_cast<uint16_t>(x / n * step), b = static_cast<uint16_t>(x % n * step);
                const uint16_t c = static_cast<uint16_t>(thirds[y / 3]);
                const uint16_t alpha = static_cast<uint16_t>(x % (max + 1));
                switch (y % 3) {
                case 0: return PF_Pixel16{alpha, a, b, c};
                case 1: return PF_Pixel16{alpha, c, a, b};
                default: return PF_Pixel16{alpha, b, c, a};
                }
            };
            // Column: the pair; row: the third channel's level and the order of the channels.
            const host::Image in =
                deep ? test::MakeImage(n * n, 4 * 3, true, colour)
                     : test::MakeImage8(n * n, 4 * 3, [&](int32_t x, int32_t y) {
                           const PF_Pixel16 p = colour(x, y);
                           return PF_Pixel{static_cast<uint8_t>(p.alpha), static_cast<uint8_t>(p.red),
                                           static_cast<uint8_t>(p.green), static_cast<uint8_t>(p.blue)};
                       });
            // At 16 bits also colours off the grid: any channel values, some above full scale.
            std::mt19937 random(7);
            const host::Image scattered = test::MakeImage(256, 64, true, [&](int32_t, int32_t) {
                auto channel = [&]() { return static_cast<uint16_t>(random() % 33000); };
                return PF_Pixel16{channel(), channel(), channel(), channel()};
            });
            for (const host::Image* image : {&in, &scattered}) {
                if (!deep && image == &scattered) {
                    continue;
                }
                const host::RenderResult r = test::RenderStill(*fx, *image);
                ASSERT_TRUE(r.ok()) << test::Describe(r);
                int wrong = 0;
                for (int32_t y = 0; y < image->height() && wrong < 5; ++y) {
                    for (int32_t x = 0; x < image->width() && wrong < 5; ++x) {
                        const test::Px p = test::PixelAt(*image, x, y);
                        const test::Px want = ExpectedColour(received, deep, p);
                        if (test::PixelAt(r.output, x, y) != want) {
                            ++wrong;
                            ADD_FAILURE() << "tone " << s.toneShift << " deep " << deep << " at " << x << "," << y;
                        }
                    }
                }
            }
        }
    }
}

// The 16-bit path divides sums and differences of two fractions in single precision: exact only because
// every deep fraction is i / 32768, which this checks.
TEST(GreyforgeFormula, DeepFractionsAreExactBinaryFractions)
{
    int wrong = 0;
    for (int32_t i = 0; i <= 32768; ++i) {
        wrong += Unit(true, i) != static_cast<float>(std::ldexp(i, -15));
    }
    EXPECT_EQ(wrong, 0);
}

// "Tone Shift Intensity" scales the saturation: 0 leaves the lightness, 25 % halves red's saturation
// to (0.75, 0.25, 0.25).
TEST_F(GreyforgeTest, IntensityScalesSaturation)
{
    const float half = static_cast<float>(0.75 * 76.5 + 0.25 * 150.45 + 0.25 * 28.05);
    const struct {
        double intensity;
        int32_t grey8, grey16;
    } cases[] = {
        {0, 127, 16384},
        {25, static_cast<int32_t>(half), 16384},
    };
    EXPECT_EQ(static_cast<int32_t>(half), 102);
    for (const auto& c : cases) {
        Apply({.intensity = c.intensity});
        for (bool deep : {false, true}) {
            const host::Image in = test::MakeImage(1, 1, deep, [](int32_t, int32_t) {
                return PF_Pixel16{32768, 32768, 0, 0};
            });
            const host::RenderResult r = test::RenderStill(*fx, in);
            ASSERT_TRUE(r.ok());
            if (deep) {
                if (c.intensity == 0) {
                    EXPECT_EQ(r.output.At16(0, 0).red, c.grey16);
                } else {
                    const float y = static_cast<float>(0.75 * 9830.4 + 0.25 * 19333.12 + 0.25 * 3604.48);
                    EXPECT_EQ(r.output.At16(0, 0).red, static_cast<int32_t>(y));
                }
            } else {
                EXPECT_EQ(r.output.At8(0, 0).red, c.grey8) << c.intensity;
            }
        }
    }
}

// Blending all the way back gives every input colour exactly; alpha is never touched.
TEST_F(GreyforgeTest, FullBlendReturnsTheInput)
{
    Apply({.toneShift = 77, .intensity = 60, .spread = 40, .grayShift = 20, .blend = 100});
    for (bool deep : {false, true}) {
        const host::Image in = test::MakeImage(64, 16, deep, [](int32_t x, int32_t y) {
            return PF_Pixel16{static_cast<uint16_t>(x * 512), static_cast<uint16_t>((x * 977 + y * 131) % 32769),
                              static_cast<uint16_t>((y * 2048) % 32769), static_cast<uint16_t>(32768 - x * 300)};
        });
        const host::RenderResult r = test::RenderStill(*fx, in);
        ASSERT_TRUE(r.ok());
        EXPECT_TRUE(r.output == in) << deep;
    }
}

// A 16-bit channel above full scale reads the last entries, as full scale does.
TEST_F(GreyforgeTest, ChannelsAboveFullScaleReadTheLastEntry)
{
    Apply({.spread = 30});
    host::Image in(2, 1, true);
    in.At16(0, 0) = PF_Pixel16{100, 65535, 40000, 32769};
    in.At16(1, 0) = PF_Pixel16{100, 32768, 32768, 32768};
    const host::RenderResult r = test::RenderStill(*fx, in);
    ASSERT_TRUE(r.ok());
    const int32_t want = ExpectedGrey({.spread = 30}, true, 32768);
    for (int x = 0; x < 2; ++x) {
        EXPECT_EQ(test::PixelAt(r.output, x, 0), (test::Px{100, want, want, want})) << x;
    }
}

TEST_F(GreyforgeTest, AddParamFailureStopsTheTable) { ExpectAddParamFailuresStop(test::Range(1, 5)); }

TEST_F(GreyforgeTest, IterateErrorIsReturned)
{
    for (bool deep : {false, true}) {
        ExpectFailureReturned({host::Service::kIterate, 1, PF_Interrupt_CANCEL}, GreyRamp(deep));
    }
}

TEST_F(GreyforgeTest, TheContextLivesInMemoryFromTheHost)
{
    for (bool deep : {false, true}) {
        ExpectContextInRenderMemory(GreyRamp(deep), sizeof(Context));
    }
}

} // namespace
