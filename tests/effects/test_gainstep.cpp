// QM Gainstep through the built plug-in: identity and parameters, the offsets at both depths (the
// 8-bit path truncates master and channel apart, the 16-bit path adds them first), the clamps, and the
// host's errors.
#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <string>
#include <vector>

#include "tests/support/effect_test.h"

namespace {

enum { kMaster = 1, kRed, kGreen, kBlue, kAlpha };

// Every channel value once, in a different order per channel.
host::Image Ramp(bool deep)
{
    const int32_t max = deep ? 32768 : 255;
    const int32_t width = 256;
    const int32_t height = (max + width) / width;
    host::Image image(width, height, deep);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const int32_t k = std::min(y * width + x, max);
            const int32_t r = k, g = max - k, b = (k * 7) % (max + 1), a = (k * 3 + 1) % (max + 1);
            if (deep) {
                image.At16(x, y) = PF_Pixel16{static_cast<uint16_t>(a), static_cast<uint16_t>(r),
                                              static_cast<uint16_t>(g), static_cast<uint16_t>(b)};
            } else {
                image.At8(x, y) = PF_Pixel{static_cast<uint8_t>(a), static_cast<uint8_t>(r), static_cast<uint8_t>(g),
                                           static_cast<uint8_t>(b)};
            }
        }
    }
    return image;
}

struct Setting {
    double master, red, green, blue, alpha;
};

// Offsets of red, green, blue and alpha in channel units.
std::array<int64_t, 4> ExpectedOffsets(const Setting& s, bool deep)
{
    const float v[4] = {static_cast<float>(s.red), static_cast<float>(s.green), static_cast<float>(s.blue),
                        static_cast<float>(s.alpha)};
    const float master = static_cast<float>(s.master);
    std::array<int64_t, 4> o;
    if (deep) {
        const float mf = static_cast<float>(master * 32768.0);
        for (int c = 0; c < 3; ++c) {
            o[c] = static_cast<int64_t>(std::trunc(v[c] * 32768.0 + mf));
        }
        o[3] = static_cast<int64_t>(std::trunc(v[3] * 32768.0));
    } else {
        const int64_t m = static_cast<int64_t>(std::trunc(master * 255.0));
        for (int c = 0; c < 4; ++c) {
            o[c] = static_cast<int64_t>(std::trunc(v[c] * 255.0)) + (c < 3 ? m : 0);
        }
    }
    return o;
}

int32_t Clamped(int64_t v, int32_t max) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, max)); }

class GainstepTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plugin_ = test::LoadPlugin("Gainstep");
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
        ASSERT_TRUE(fx_->SetFixed(kMaster, s.master, &err)) << err;
        ASSERT_TRUE(fx_->SetFixed(kRed, s.red, &err)) << err;
        ASSERT_TRUE(fx_->SetFixed(kGreen, s.green, &err)) << err;
        ASSERT_TRUE(fx_->SetFixed(kBlue, s.blue, &err)) << err;
        ASSERT_TRUE(fx_->SetFixed(kAlpha, s.alpha, &err)) << err;
    }

    // The setting as the effect receives it: every value rounded to 16.16.
    Setting Received() const
    {
        const auto& p = fx_->params();
        return {p[kMaster].def.u.fd.value / 65536.0, p[kRed].def.u.fd.value / 65536.0,
                p[kGreen].def.u.fd.value / 65536.0, p[kBlue].def.u.fd.value / 65536.0,
                p[kAlpha].def.u.fd.value / 65536.0};
    }

    // Renders the ramp and checks every channel: input plus its offset, clamped.
    void ExpectOffsets(const std::array<int64_t, 4>& o, bool deep)
    {
        const host::Image in = Ramp(deep);
        const host::RenderResult r = test::RenderStill(*fx_, in);
        ASSERT_TRUE(r.ok()) << host::ErrorName(r.err);
        const int32_t max = deep ? 32768 : 255;
        int bad = 0;
        for (int32_t y = 0; y < in.height() && bad < 5; ++y) {
            for (int32_t x = 0; x < in.width() && bad < 5; ++x) {
                int32_t inCh[4], outCh[4];
                if (deep) {
                    const PF_Pixel16 &a = in.At16(x, y), &b = r.output.At16(x, y);
                    inCh[0] = a.red, inCh[1] = a.green, inCh[2] = a.blue, inCh[3] = a.alpha;
                    outCh[0] = b.red, outCh[1] = b.green, outCh[2] = b.blue, outCh[3] = b.alpha;
                } else {
                    const PF_Pixel &a = in.At8(x, y), &b = r.output.At8(x, y);
                    inCh[0] = a.red, inCh[1] = a.green, inCh[2] = a.blue, inCh[3] = a.alpha;
                    outCh[0] = b.red, outCh[1] = b.green, outCh[2] = b.blue, outCh[3] = b.alpha;
                }
                for (int c = 0; c < 4; ++c) {
                    const int32_t want = Clamped(inCh[c] + o[c], max);
                    if (outCh[c] != want) {
                        ++bad;
                        ADD_FAILURE() << "deep " << deep << " channel " << c << " value " << inCh[c] << ": "
                                      << outCh[c] << " instead of " << want;
                    }
                }
            }
        }
    }

    std::unique_ptr<host::Plugin> plugin_;
    std::unique_ptr<host::Effect> fx_;
};

TEST_F(GainstepTest, IdentityAndAbout)
{
    EXPECT_EQ(plugin_->pipl().name, "QM Gainstep");
    EXPECT_EQ(plugin_->pipl().matchName, "ADBE Gainstep");
    EXPECT_EQ(plugin_->pipl().globalFlags, 0x02000000u);
    EXPECT_EQ(fx_->globalFlags(), 0x02000000);
    EXPECT_EQ(fx_->version(), 0x00200601u);
    EXPECT_EQ(fx_->about(), "QM Gainstep, v4.0.0\r\nFast Color Correction Filter.");
    EXPECT_TRUE(fx_->warnings().empty());
}

TEST_F(GainstepTest, ParameterTable)
{
    const auto& p = fx_->params();
    ASSERT_EQ(p.size(), 6u);
    const struct {
        const char* name;
        int32_t validRange;
    } rows[] = {{"Master", 2}, {"Red", 1}, {"Green", 1}, {"Blue", 1}, {"Alpha", 1}};
    for (int i = 0; i < 5; ++i) {
        const PF_ParamDef& d = p[kMaster + i].def;
        EXPECT_EQ(p[kMaster + i].name(), rows[i].name);
        EXPECT_EQ(d.param_type, PF_Param_FIX_SLIDER) << rows[i].name;
        EXPECT_EQ(d.uu.id, 1 + i) << rows[i].name;
        EXPECT_EQ(d.u.fd.valid_min, -rows[i].validRange * 65536) << rows[i].name;
        EXPECT_EQ(d.u.fd.valid_max, rows[i].validRange * 65536) << rows[i].name;
        EXPECT_EQ(d.u.fd.slider_min, -65536) << rows[i].name;
        EXPECT_EQ(d.u.fd.slider_max, 65536) << rows[i].name;
        EXPECT_EQ(d.u.fd.dephault, 0) << rows[i].name;
        EXPECT_EQ(d.u.fd.value, 0) << rows[i].name;
        EXPECT_EQ(d.u.fd.precision, 0) << rows[i].name;
        EXPECT_EQ(d.u.fd.display_flags, PF_ValueDisplayFlag_PIXEL) << rows[i].name;
        EXPECT_EQ(d.flags, 0);
        EXPECT_EQ(d.ui_flags, 0);
    }
}

TEST(GainstepFormula, PathsTruncateDifferently)
{
    // Master and red a half each: 127 + 127 at 8 bits, 32768 at 16.
    EXPECT_EQ(ExpectedOffsets({0.5, 0.5, 0, 0, 0}, false)[0], 254);
    EXPECT_EQ(ExpectedOffsets({0.5, 0.5, 0, 0, 0}, true)[0], 32768);
    EXPECT_EQ(ExpectedOffsets({0, 0.5, 0, 0, 0}, false)[0], 127);
    EXPECT_EQ(ExpectedOffsets({0, 0.5, 0, 0, 0}, true)[0], 16384);
    // The master never reaches alpha.
    EXPECT_EQ(ExpectedOffsets({2, -1, 0, 0, 0}, false), (std::array<int64_t, 4>{255, 510, 510, 0}));
}

TEST_F(GainstepTest, OffsetsAndClampsAtBothDepths)
{
    const Setting cases[] = {
        {0, 0, 0, 0, 0},        // the defaults: every channel passes unchanged
        {1, 0, 0, 0, 0},        // red, green and blue to full scale, alpha kept
        {-1, 0, 0, 0, 0},       // to 0
        {2, -1, 0, 0, 0},       // red +1, the others +2, all clamped
        {0, 0, 0, 0, -1},       // fully transparent
        {0.5, 0.5, 0, 0, 0},    // the paths' different truncation
        {0.3, 0.1, -0.7, 0.123, 0.45},
        {-1.37, 0.99, 0.5, -0.01, -0.333},
    };
    for (const Setting& s : cases) {
        Apply(s);
        for (bool deep : {false, true}) {
            ExpectOffsets(ExpectedOffsets(Received(), deep), deep);
        }
    }
}

// The 16-bit path clamps the sum, so a channel above full scale comes out at full scale.
TEST_F(GainstepTest, ChannelsAboveFullScaleClampToFullScale)
{
    Apply({0, 0, 0, 0, 0});
    host::Image in(1, 1, true);
    in.At16(0, 0) = PF_Pixel16{40000, 65535, 32769, 100};
    const host::RenderResult r = test::RenderStill(*fx_, in);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.output.At16(0, 0).alpha, 32768);
    EXPECT_EQ(r.output.At16(0, 0).red, 32768);
    EXPECT_EQ(r.output.At16(0, 0).green, 32768);
    EXPECT_EQ(r.output.At16(0, 0).blue, 100);
}

// Values far outside the sliders' range (a host that does not enforce them) saturate instead of
// overflowing: the sums are formed wide and clamped.
TEST_F(GainstepTest, ExtremeValuesSaturate)
{
    for (PF_Fixed v : {INT32_MAX, INT32_MIN}) {
        for (int i = kMaster; i <= kAlpha; ++i) {
            fx_->RawParam(i).u.fd.value = v;
        }
        for (bool deep : {false, true}) {
            const host::Image in = Ramp(deep);
            const host::RenderResult r = test::RenderStill(*fx_, in);
            ASSERT_TRUE(r.ok());
            const int32_t want = v > 0 ? (deep ? 32768 : 255) : 0;
            if (deep) {
                const PF_Pixel16& o = r.output.At16(17, 3);
                EXPECT_EQ(o.red, want);
                EXPECT_EQ(o.green, want);
                EXPECT_EQ(o.blue, want);
                EXPECT_EQ(o.alpha, want);
            } else {
                const PF_Pixel& o = r.output.At8(17, 0);
                EXPECT_EQ(o.red, want);
                EXPECT_EQ(o.green, want);
                EXPECT_EQ(o.blue, want);
                EXPECT_EQ(o.alpha, want);
            }
        }
    }
}

TEST_F(GainstepTest, AddParamFailureStopsTheTable)
{
    for (int n = 1; n <= 5; ++n) {
        test::TestHost().FailNth(host::Service::kAddParam, n, PF_Err_OUT_OF_MEMORY);
        host::Effect fx(test::TestHost(), *plugin_);
        test::TestHost().ClearFaults();
        EXPECT_EQ(fx.setupError(), PF_Err_OUT_OF_MEMORY) << n;
    }
}

TEST_F(GainstepTest, IterateErrorIsReturned)
{
    for (bool deep : {false, true}) {
        test::TestHost().FailNth(host::Service::kIterate, 1, PF_Interrupt_CANCEL);
        const host::RenderResult r = test::RenderStill(*fx_, Ramp(deep));
        test::TestHost().ClearFaults();
        EXPECT_EQ(r.err, PF_Interrupt_CANCEL);
        EXPECT_TRUE(r.leaks.empty());
    }
}

} // namespace
