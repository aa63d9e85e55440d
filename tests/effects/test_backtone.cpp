// QM Backtone through the built plug-in: identity and parameters, the five curves faded by Power at
// both depths, an unknown style, and the host's errors.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/support/effect_test.h"

namespace {

enum { kStyle = 1, kPower };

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

// The entry of value i for a style and Power (per cent), each with its own order of operations.
int32_t Entry(int style, double power, bool deep, int32_t i)
{
    const double m = deep ? 32768 : 255;
    const double p = power * 0.01;
    const double d = i / m * 3.141592653589793;
    double v = 0;
    switch (style) {
    case 1: v = i + (m - 2 * i) * p; break;
    case 2: v = (std::sin(d) * m - i) * p + i; break;
    case 3: v = i + p * (m - std::sin(d) * m - i); break;
    case 4: v = ((std::cos(d) * 0.5 + 0.5) * m - i) * p + i; break;
    case 5: v = (std::pow(1 - i / m, 4) * m - i) * p + i; break;
    }
    return static_cast<int32_t>(std::trunc(v));
}

class BacktoneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plugin_ = test::LoadPlugin("Backtone");
        ASSERT_TRUE(plugin_);
        fx_ = std::make_unique<host::Effect>(test::TestHost(), *plugin_);
        ASSERT_EQ(fx_->setupError(), PF_Err_NONE);
    }
    void TearDown() override { test::TestHost().ClearFaults(); }

    // Renders the ramp and checks red, green and blue through `entry`, alpha against the input.
    template <typename F>
    void ExpectCurve(bool deep, F entry, const std::string& what)
    {
        const host::Image in = Ramp(deep);
        const host::RenderResult r = test::RenderStill(*fx_, in);
        ASSERT_TRUE(r.ok()) << host::ErrorName(r.err);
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
                    const int32_t want = c < 3 ? entry(inCh[c]) : inCh[3];
                    if (outCh[c] != want) {
                        ++bad;
                        ADD_FAILURE() << what << " deep " << deep << " channel " << c << " value " << inCh[c]
                                      << ": " << outCh[c] << " instead of " << want;
                    }
                }
            }
        }
    }

    std::unique_ptr<host::Plugin> plugin_;
    std::unique_ptr<host::Effect> fx_;
};

TEST_F(BacktoneTest, IdentityAndAbout)
{
    EXPECT_EQ(plugin_->pipl().name, "QM Backtone");
    EXPECT_EQ(plugin_->pipl().matchName, "ADBE Backtone");
    EXPECT_EQ(plugin_->pipl().globalFlags, 0x02000000u);
    EXPECT_EQ(fx_->globalFlags(), 0x02000000);
    EXPECT_EQ(fx_->version(), 0x00200601u);
    EXPECT_EQ(fx_->about(), "QM Backtone, v4.0.0\r\nGradually applies unusual inversions.");
    EXPECT_TRUE(fx_->warnings().empty());
}

TEST_F(BacktoneTest, ParameterTable)
{
    const auto& p = fx_->params();
    ASSERT_EQ(p.size(), 3u);
    EXPECT_EQ(p[kStyle].name(), "Style");
    EXPECT_EQ(p[kStyle].def.param_type, PF_Param_POPUP);
    EXPECT_EQ(p[kStyle].def.uu.id, 1);
    EXPECT_EQ(p[kStyle].def.u.pd.num_choices, 5);
    EXPECT_EQ(p[kStyle].def.u.pd.dephault, 5);
    EXPECT_EQ(p[kStyle].def.u.pd.value, 5);
    EXPECT_EQ(p[kStyle].popupItems, (std::vector<std::string>{"1", "2", "3", "4", "5"}));

    const PF_ParamDef& power = p[kPower].def;
    EXPECT_EQ(p[kPower].name(), "Power");
    EXPECT_EQ(power.param_type, PF_Param_FIX_SLIDER);
    EXPECT_EQ(power.uu.id, 2);
    EXPECT_EQ(power.u.fd.valid_min, 0);
    EXPECT_EQ(power.u.fd.slider_min, 0);
    EXPECT_EQ(power.u.fd.valid_max, 100 << 16);
    EXPECT_EQ(power.u.fd.slider_max, 100 << 16);
    EXPECT_EQ(power.u.fd.dephault, 100 << 16);
    EXPECT_EQ(power.u.fd.value, 100 << 16);
    EXPECT_EQ(power.u.fd.precision, 1);
    EXPECT_EQ(power.u.fd.display_flags, PF_ValueDisplayFlag_PERCENT);
    for (size_t i = 1; i < p.size(); ++i) {
        EXPECT_EQ(p[i].def.flags, 0) << i;
        EXPECT_EQ(p[i].def.ui_flags, 0) << i;
    }
}

// Values the curves take at their ends and middles, from the formulas. Style 3 at full scale gives
// M - 1, not M: sin(pi) is a little above 0 and the entry is truncated.
TEST(BacktoneFormula, Anchors)
{
    const struct {
        int style;
        double power;
        bool deep;
        int32_t i, entry;
    } cases[] = {
        {5, 100, false, 0, 255},       {5, 100, false, 255, 0},       {5, 100, true, 16384, 2048},
        {5, 100, true, 32768, 0},      {1, 100, false, 10, 245},      {1, 50, false, 200, 127},
        {1, 50, true, 3, 16384},       {2, 100, false, 0, 0},         {2, 100, false, 255, 0},
        {2, 100, true, 16384, 32768},  {3, 100, false, 0, 255},       {3, 100, false, 255, 254},
        {3, 100, true, 32768, 32767},  {3, 100, true, 16384, 0},      {4, 100, false, 0, 255},
        {4, 100, false, 255, 0},       {4, 100, true, 16384, 16384},  {2, 0, true, 12345, 12345},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Entry(c.style, c.power, c.deep, c.i), c.entry)
            << "style " << c.style << " power " << c.power << " deep " << c.deep << " i " << c.i;
    }
}

TEST_F(BacktoneTest, EveryStyleAtBothDepths)
{
    std::string err;
    for (int style = 1; style <= 5; ++style) {
        for (double power : {100.0, 50.0, 0.0, 37.3}) {
            ASSERT_TRUE(fx_->SetPopup(kStyle, style, &err)) << err;
            ASSERT_TRUE(fx_->SetFixed(kPower, power, &err)) << err;
            const double received = fx_->params()[kPower].def.u.fd.value / 65536.0; // rounded to 16.16
            for (bool deep : {false, true}) {
                ExpectCurve(
                    deep, [&](int32_t i) { return power == 0 ? i : Entry(style, received, deep, i); },
                    "style " + std::to_string(style) + " power " + std::to_string(power));
            }
        }
    }
}

// A style no item has (a damaged project) leaves the table cleared: red, green and blue go black.
TEST_F(BacktoneTest, UnknownStyleGivesBlack)
{
    for (int32_t style : {0, 6, -3}) {
        fx_->RawParam(kStyle).u.pd.value = style;
        for (bool deep : {false, true}) {
            ExpectCurve(deep, [](int32_t) { return 0; }, "style " + std::to_string(style));
        }
    }
}

// A 16-bit channel above full scale reads the last entry.
TEST_F(BacktoneTest, ChannelsAboveFullScaleReadTheLastEntry)
{
    std::string err;
    ASSERT_TRUE(fx_->SetPopup(kStyle, 1, &err)) << err;
    host::Image in(1, 1, true);
    in.At16(0, 0) = PF_Pixel16{40000, 65535, 32769, 40000};
    const host::RenderResult r = test::RenderStill(*fx_, in);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.output.At16(0, 0).alpha, 40000);
    EXPECT_EQ(r.output.At16(0, 0).red, 0);
    EXPECT_EQ(r.output.At16(0, 0).green, 0);
    EXPECT_EQ(r.output.At16(0, 0).blue, 0);
}

TEST_F(BacktoneTest, AddParamFailureStopsTheTable)
{
    for (int n = 1; n <= 2; ++n) {
        test::TestHost().FailNth(host::Service::kAddParam, n, PF_Err_OUT_OF_MEMORY);
        host::Effect fx(test::TestHost(), *plugin_);
        test::TestHost().ClearFaults();
        EXPECT_EQ(fx.setupError(), PF_Err_OUT_OF_MEMORY) << n;
    }
}

TEST_F(BacktoneTest, IterateErrorIsReturned)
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
