// QM Negapick through the built plug-in: identity and parameters, the shared inversion table at both
// depths for every channel selection, and the host's errors.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/support/effect_test.h"

namespace {

enum { kRed = 1, kGreen, kBlue, kAlpha, kPower };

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
    bool red, green, blue, alpha;
    double power; // per cent
};

// Entry i moved from i toward its inversion by Power (a float).
int32_t Negated(int32_t i, double power, bool deep)
{
    const int32_t max = deep ? 32768 : 255;
    const float p = static_cast<float>(power * 0.01);
    return static_cast<int32_t>(std::trunc(i + (max - 2.0 * i) * static_cast<double>(p)));
}

class NegapickTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plugin_ = test::LoadPlugin("Negapick");
        ASSERT_TRUE(plugin_);
        fx_ = std::make_unique<host::Effect>(test::TestHost(), *plugin_);
        ASSERT_EQ(fx_->setupError(), PF_Err_NONE);
    }
    void TearDown() override { test::TestHost().ClearFaults(); }

    void Apply(const Setting& s)
    {
        std::string err;
        ASSERT_TRUE(fx_->SetCheckbox(kRed, s.red, &err)) << err;
        ASSERT_TRUE(fx_->SetCheckbox(kGreen, s.green, &err)) << err;
        ASSERT_TRUE(fx_->SetCheckbox(kBlue, s.blue, &err)) << err;
        ASSERT_TRUE(fx_->SetCheckbox(kAlpha, s.alpha, &err)) << err;
        ASSERT_TRUE(fx_->SetFixed(kPower, s.power, &err)) << err;
    }

    std::unique_ptr<host::Plugin> plugin_;
    std::unique_ptr<host::Effect> fx_;
};

TEST_F(NegapickTest, IdentityAndAbout)
{
    EXPECT_EQ(plugin_->pipl().name, "QM Negapick");
    EXPECT_EQ(plugin_->pipl().matchName, "ADBE Negapick");
    EXPECT_EQ(plugin_->pipl().globalFlags, 0x02000000u);
    EXPECT_EQ(fx_->globalFlags(), 0x02000000);
    EXPECT_EQ(fx_->version(), 0x00200601u);
    EXPECT_EQ(fx_->about(), "QM Negapick, v4.0.0\r\nInverts and Blends Select Channels.");
    EXPECT_TRUE(fx_->warnings().empty());
}

TEST_F(NegapickTest, ParameterTable)
{
    const auto& p = fx_->params();
    ASSERT_EQ(p.size(), 6u);
    const char* boxes[] = {"Red", "Green", "Blue", "Alpha"};
    for (int i = 0; i < 4; ++i) {
        const host::Param& b = p[kRed + i];
        EXPECT_EQ(b.name(), boxes[i]);
        EXPECT_EQ(b.def.param_type, PF_Param_CHECKBOX);
        EXPECT_EQ(b.def.uu.id, 1 + i);
        EXPECT_EQ(b.checkboxText, "Invert");
        EXPECT_EQ(b.def.u.bd.dephault, 0);
        EXPECT_EQ(b.def.u.bd.value, 0);
    }
    const PF_ParamDef& power = p[kPower].def;
    EXPECT_EQ(p[kPower].name(), "Power");
    EXPECT_EQ(power.param_type, PF_Param_FIX_SLIDER);
    EXPECT_EQ(power.uu.id, 5);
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

TEST(NegapickFormula, Anchors)
{
    EXPECT_EQ(Negated(0, 100, false), 255);
    EXPECT_EQ(Negated(200, 100, false), 55);
    EXPECT_EQ(Negated(0, 100, true), 32768);
    EXPECT_EQ(Negated(32768, 100, true), 0);
    for (int32_t i : {0, 1, 100, 254, 255}) {
        EXPECT_EQ(Negated(i, 50, false), 127) << i; // 127.5 whatever the input
        EXPECT_EQ(Negated(i, 0, false), i);
    }
    for (int32_t i : {0, 1, 9999, 32767, 32768}) {
        EXPECT_EQ(Negated(i, 50, true), 16384) << i;
    }
}

TEST_F(NegapickTest, TickedChannelsAtBothDepths)
{
    const Setting cases[] = {
        {false, false, false, false, 100}, // the defaults: the output equals the input
        {true, true, true, false, 100},
        {true, true, true, true, 50},
        {true, false, true, false, 0},     // ticked, but nothing to fade in
        {false, false, false, true, 100},  // alpha alone
        {false, true, false, true, 33.3},
        {true, false, false, false, 87.9},
    };
    for (const Setting& s : cases) {
        Apply(s);
        const bool ticked[4] = {s.red, s.green, s.blue, s.alpha};
        const double power = fx_->params()[kPower].def.u.fd.value / 65536.0; // as received, in 16.16
        for (bool deep : {false, true}) {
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
                        const int32_t want = ticked[c] ? Negated(inCh[c], power, deep) : inCh[c];
                        if (outCh[c] != want) {
                            ++bad;
                            ADD_FAILURE() << "deep " << deep << " channel " << c << " value " << inCh[c] << ": "
                                          << outCh[c] << " instead of " << want;
                        }
                    }
                }
            }
        }
    }
}

// A 16-bit channel above full scale reads the last entry.
TEST_F(NegapickTest, ChannelsAboveFullScaleReadTheLastEntry)
{
    Apply({true, true, true, true, 100});
    host::Image in(1, 1, true);
    in.At16(0, 0) = PF_Pixel16{40000, 65535, 32769, 50000};
    const host::RenderResult r = test::RenderStill(*fx_, in);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.output.At16(0, 0).alpha, 0);
    EXPECT_EQ(r.output.At16(0, 0).red, 0);
    EXPECT_EQ(r.output.At16(0, 0).green, 0);
    EXPECT_EQ(r.output.At16(0, 0).blue, 0);
}

TEST_F(NegapickTest, AddParamFailureStopsTheTable)
{
    for (int n = 1; n <= 5; ++n) {
        test::TestHost().FailNth(host::Service::kAddParam, n, PF_Err_OUT_OF_MEMORY);
        host::Effect fx(test::TestHost(), *plugin_);
        test::TestHost().ClearFaults();
        EXPECT_EQ(fx.setupError(), PF_Err_OUT_OF_MEMORY) << n;
    }
}

TEST_F(NegapickTest, IterateErrorIsReturned)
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
