// QM Greyforge through the built plug-in: identity and parameters, the grey-point, unit and contrast
// tables at both depths (through grey ramps, whose hue and saturation drop out), hue turns on pure
// primaries, the saturation scale, the blend, and the host's errors.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/support/effect_test.h"

namespace {

enum { kToneShift = 1, kToneShiftIntensity, kContrastSpread, kGrayShift, kBlendWithOriginal };

struct Setting {
    double toneShift = 0;       // degrees
    double intensity = 85;      // per cent
    double spread = 0;          // per cent
    double grayShift = 50;      // per cent
    double blend = 0;           // per cent
};

// Every grey once: 0..255, or 0..32768 at 16 bits, each pixel's alpha a different value.
host::Image GreyRamp(bool deep)
{
    const int32_t max = deep ? 32768 : 255;
    const int32_t width = 256;
    const int32_t height = (max + width) / width;
    host::Image image(width, height, deep);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const int32_t k = std::min(y * width + x, max);
            const int32_t a = (k * 5 + 3) % (max + 1);
            if (deep) {
                const uint16_t v = static_cast<uint16_t>(k);
                image.At16(x, y) = PF_Pixel16{static_cast<uint16_t>(a), v, v, v};
            } else {
                const uint8_t v = static_cast<uint8_t>(k);
                image.At8(x, y) = PF_Pixel{static_cast<uint8_t>(a), v, v, v};
            }
        }
    }
    return image;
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

// The output of a grey input v: remapped through the grey point, taken as a fraction, weighed back to
// a grey (a grey keeps no hue and no saturation), then the contrast curve and the blend.
int32_t ExpectedGrey(const Setting& s, bool deep, int32_t v)
{
    const int32_t max = deep ? 32768 : 255;
    float c = static_cast<float>((static_cast<float>(s.grayShift) - 0.0) * -0.6 + 80.0);
    c = static_cast<float>(c * (deep ? 327.68 : 2.55));
    const double low = deep ? 16384.0 : 127.0;
    const double highBase = deep ? 16384.0 : 128.0;
    const int32_t grey = v <= c ? static_cast<int32_t>(std::trunc(v * (low / c)))
                                : static_cast<int32_t>(std::trunc((v - static_cast<double>(c)) *
                                                                      (low / (max - static_cast<double>(c))) +
                                                                  highBase));
    const float u = static_cast<float>(grey * (deep ? 0.0000305175781 : 0.00392156862745098));
    const double w[3] = {deep ? 9830.4 : 76.5, deep ? 19333.12 : 150.45, deep ? 3604.48 : 28.05};
    const float y = static_cast<float>(static_cast<double>(u) * w[0] + static_cast<double>(u) * w[1] +
                                       static_cast<double>(u) * w[2]);
    const int32_t index = static_cast<int32_t>(std::trunc(y));
    const int32_t e =
        static_cast<int32_t>(std::trunc((SmoothStepTo(max, index) * max - index) * (s.spread * 0.01) + index));
    const float b = static_cast<float>(s.blend * 0.01);
    if (b == 0.0f) {
        return e;
    }
    return static_cast<int32_t>(std::trunc(e + static_cast<double>(b) * (v - e)));
}

class GreyforgeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plugin_ = test::LoadPlugin("Greyforge");
        ASSERT_TRUE(plugin_);
        fx_ = std::make_unique<host::Effect>(test::TestHost(), *plugin_);
        ASSERT_EQ(fx_->setupError(), PF_Err_NONE);
    }
    void TearDown() override
    {
        test::TestHost().ClearFaults();
        test::TestHost().Record(false);
        test::TestHost().ClearRecord();
    }

    void Apply(const Setting& s)
    {
        std::string err;
        ASSERT_TRUE(fx_->SetAngle(kToneShift, s.toneShift, &err)) << err;
        ASSERT_TRUE(fx_->SetFixed(kToneShiftIntensity, s.intensity, &err)) << err;
        ASSERT_TRUE(fx_->SetFixed(kContrastSpread, s.spread, &err)) << err;
        ASSERT_TRUE(fx_->SetFixed(kGrayShift, s.grayShift, &err)) << err;
        ASSERT_TRUE(fx_->SetFixed(kBlendWithOriginal, s.blend, &err)) << err;
    }

    // The setting as the effect receives it: every value rounded to 16.16.
    Setting Received() const
    {
        const auto& p = fx_->params();
        return {p[kToneShift].def.u.ad.value / 65536.0, p[kToneShiftIntensity].def.u.fd.value / 65536.0,
                p[kContrastSpread].def.u.fd.value / 65536.0, p[kGrayShift].def.u.fd.value / 65536.0,
                p[kBlendWithOriginal].def.u.fd.value / 65536.0};
    }

    std::unique_ptr<host::Plugin> plugin_;
    std::unique_ptr<host::Effect> fx_;
};

TEST_F(GreyforgeTest, IdentityAndAbout)
{
    EXPECT_EQ(plugin_->pipl().name, "QM Greyforge");
    EXPECT_EQ(plugin_->pipl().matchName, "ADBE Greyforge");
    EXPECT_EQ(plugin_->pipl().globalFlags, 0x02000000u);
    EXPECT_EQ(fx_->globalFlags(), 0x02000000);
    EXPECT_EQ(fx_->version(), 0x00200601u);
    EXPECT_EQ(fx_->about(), "QM Greyforge, v4.0.0\r\nGreyforge conversion tool.");
    EXPECT_TRUE(fx_->warnings().empty());
}

TEST_F(GreyforgeTest, ParameterTable)
{
    const auto& p = fx_->params();
    ASSERT_EQ(p.size(), 6u);

    EXPECT_EQ(p[kToneShift].name(), "Tone Shift");
    EXPECT_EQ(p[kToneShift].def.param_type, PF_Param_ANGLE);
    EXPECT_EQ(p[kToneShift].def.uu.id, 1);
    EXPECT_EQ(p[kToneShift].def.u.ad.dephault, 0);
    EXPECT_EQ(p[kToneShift].def.u.ad.value, 0);

    // "Gray Shift" shares its identifier with "Contrast Spread"; none has 4.
    const struct {
        int index;
        const char* name;
        int32_t id;
        int32_t dephault;
    } sliders[] = {
        {kToneShiftIntensity, "Tone Shift Intensity", 2, 85},
        {kContrastSpread, "Contrast Spread", 3, 0},
        {kGrayShift, "Gray Shift", 3, 50},
        {kBlendWithOriginal, "Blend with Original", 5, 0},
    };
    for (const auto& row : sliders) {
        const PF_ParamDef& d = p[row.index].def;
        EXPECT_EQ(p[row.index].name(), row.name);
        EXPECT_EQ(d.param_type, PF_Param_FIX_SLIDER) << row.name;
        EXPECT_EQ(d.uu.id, row.id) << row.name;
        EXPECT_EQ(d.u.fd.valid_min, 0) << row.name;
        EXPECT_EQ(d.u.fd.slider_min, 0) << row.name;
        EXPECT_EQ(d.u.fd.valid_max, 100 << 16) << row.name;
        EXPECT_EQ(d.u.fd.slider_max, 100 << 16) << row.name;
        EXPECT_EQ(d.u.fd.dephault, row.dephault << 16) << row.name;
        EXPECT_EQ(d.u.fd.value, row.dephault << 16) << row.name;
        EXPECT_EQ(d.u.fd.precision, 1) << row.name;
        EXPECT_EQ(d.u.fd.display_flags, PF_ValueDisplayFlag_PERCENT) << row.name;
    }
    for (size_t i = 1; i < p.size(); ++i) {
        EXPECT_EQ(p[i].def.flags, 0) << i;
        EXPECT_EQ(p[i].def.ui_flags, 0) << i;
    }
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
TEST_F(GreyforgeTest, GreyRampsAtBothDepths)
{
    const Setting cases[] = {
        {},                                                     // the defaults
        {.spread = 100},                                        // the full smooth step
        {.spread = 37.5, .grayShift = 0},                       // grey point 80 %
        {.spread = 62.1, .grayShift = 100},                     // grey point 20 %
        {.toneShift = 123, .intensity = 0, .spread = 15, .grayShift = 71.3},
        {.toneShift = -40, .intensity = 100, .grayShift = 33, .blend = 45.5},
        {.spread = 80, .blend = 100},                           // the input comes back
    };
    for (const Setting& s : cases) {
        Apply(s);
        for (bool deep : {false, true}) {
            const host::Image in = GreyRamp(deep);
            const host::RenderResult r = test::RenderStill(*fx_, in);
            ASSERT_TRUE(r.ok()) << host::ErrorName(r.err);
            int bad = 0;
            for (int32_t y = 0; y < in.height() && bad < 5; ++y) {
                for (int32_t x = 0; x < in.width() && bad < 5; ++x) {
                    int32_t v, a, outR, outG, outB, outA;
                    if (deep) {
                        v = in.At16(x, y).red, a = in.At16(x, y).alpha;
                        const PF_Pixel16& o = r.output.At16(x, y);
                        outR = o.red, outG = o.green, outB = o.blue, outA = o.alpha;
                    } else {
                        v = in.At8(x, y).red, a = in.At8(x, y).alpha;
                        const PF_Pixel& o = r.output.At8(x, y);
                        outR = o.red, outG = o.green, outB = o.blue, outA = o.alpha;
                    }
                    const int32_t want = ExpectedGrey(Received(), deep, v);
                    if (outR != want || outG != want || outB != want || outA != a) {
                        ++bad;
                        ADD_FAILURE() << "deep " << deep << " grey " << v << " gave " << outR << "," << outG << ","
                                      << outB << " alpha " << outA << ", expected " << want << " alpha " << a;
                    }
                }
            }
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
        {0, {32768, 32768, 0, 0}, 76, 9830},
        {360, {32768, 32768, 0, 0}, 76, 9830},
        {120, {32768, 32768, 0, 0}, 150, 19333},
        {240, {32768, 32768, 0, 0}, 28, 3604},
        {-120, {32768, 32768, 0, 0}, 28, 3604},
        {0, {32768, 0, 32768, 0}, 150, 19333},
        {120, {32768, 0, 32768, 0}, 28, 3604},
        {0, {32768, 0, 0, 32768}, 28, 3604},
        {120, {32768, 0, 0, 32768}, 76, 9830},
    };
    for (const auto& c : cases) {
        Apply({.toneShift = c.toneShift});
        for (bool deep : {false, true}) {
            const host::Image in = test::MakeImage(3, 2, deep, [&](int32_t, int32_t) { return c.colour; });
            const host::RenderResult r = test::RenderStill(*fx_, in);
            ASSERT_TRUE(r.ok());
            const int32_t want = deep ? c.grey16 : c.grey8;
            if (deep) {
                const PF_Pixel16& o = r.output.At16(2, 1);
                EXPECT_EQ(o.red, want) << c.toneShift;
                EXPECT_EQ(o.green, want);
                EXPECT_EQ(o.blue, want);
                EXPECT_EQ(o.alpha, 32768);
            } else {
                const PF_Pixel& o = r.output.At8(2, 1);
                EXPECT_EQ(o.red, want) << c.toneShift;
                EXPECT_EQ(o.green, want);
                EXPECT_EQ(o.blue, want);
                EXPECT_EQ(o.alpha, 255);
            }
        }
    }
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
            const host::Image in =
                test::MakeImage(1, 1, deep, [](int32_t, int32_t) { return PF_Pixel16{32768, 32768, 0, 0}; });
            const host::RenderResult r = test::RenderStill(*fx_, in);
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
        const host::RenderResult r = test::RenderStill(*fx_, in);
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
    const host::RenderResult r = test::RenderStill(*fx_, in);
    ASSERT_TRUE(r.ok());
    const int32_t want = ExpectedGrey({.spread = 30}, true, 32768);
    for (int x = 0; x < 2; ++x) {
        EXPECT_EQ(r.output.At16(x, 0).red, want);
        EXPECT_EQ(r.output.At16(x, 0).green, want);
        EXPECT_EQ(r.output.At16(x, 0).blue, want);
        EXPECT_EQ(r.output.At16(x, 0).alpha, 100);
    }
}

TEST_F(GreyforgeTest, AddParamFailureStopsTheTable)
{
    for (int n = 1; n <= 5; ++n) {
        test::TestHost().FailNth(host::Service::kAddParam, n, PF_Err_OUT_OF_MEMORY);
        host::Effect fx(test::TestHost(), *plugin_);
        test::TestHost().ClearFaults();
        EXPECT_EQ(fx.setupError(), PF_Err_OUT_OF_MEMORY) << n;
    }
}

TEST_F(GreyforgeTest, IterateErrorIsReturned)
{
    for (bool deep : {false, true}) {
        test::TestHost().FailNth(host::Service::kIterate, 1, PF_Interrupt_CANCEL);
        const host::RenderResult r = test::RenderStill(*fx_, GreyRamp(deep));
        test::TestHost().ClearFaults();
        EXPECT_EQ(r.err, PF_Interrupt_CANCEL);
        EXPECT_TRUE(r.leaks.empty());
    }
}

} // namespace
