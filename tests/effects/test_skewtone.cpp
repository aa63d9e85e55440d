// QM Skewtone through the built plug-in: identity and parameters, the bias tables at both depths against
// values worked out from Perlin's bias curve, the channel selection, the blend back toward the input, and
// the errors the host can hand it.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/effect_test.h"

namespace {

enum { kApplyTo = 1, kBias, kBlendWithOriginal };
enum { kRgb = 1, kRgba, kRed, kGreen, kBlue, kAlpha };

// Every channel value once per channel, each channel in a different order, so that a channel read
// through another's table or left alone shows.
host::Image EveryValue(bool deep)
{
    const int32_t max = deep ? 32768 : 255;
    const int32_t width = 256;
    const int32_t height = (max + width) / width;
    host::Image image(width, height, deep);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const int32_t k = std::min(y * width + x, max);
            const int32_t a = max - k, r = k, g = (k * 7 + 3) % (max + 1), b = (k * 3 + 1) % (max + 1);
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

// A slider value as the effect receives it: 16.16.
double Fixed(double v) { return std::round(v * 65536.0) / 65536.0; }

// The bias as Render clamps it, from the slider in per cent.
double ClampedBias(double percent)
{
    const double b = Fixed(percent) * 0.01;
    return b < 0.00001 ? 0.00001 : (b > 1.0 ? 1.0 : b);
}

// Entry i: (i / M) raised to log(b) / -log 2, exponent rounded to float, times M, truncated.
std::vector<int32_t> ToneTable(double percent, bool deep)
{
    const int32_t max = deep ? 32768 : 255;
    const float b = static_cast<float>(ClampedBias(percent));
    const float e = static_cast<float>(std::log(static_cast<double>(b)) / -0.693147180559945);
    std::vector<int32_t> table(max + 1);
    for (int32_t i = 0; i <= max; ++i) {
        const float t = static_cast<float>(static_cast<double>(i) / max);
        table[i] = static_cast<int32_t>(std::pow(static_cast<double>(t), static_cast<double>(e)) * max);
    }
    return table;
}

struct Setting {
    int applyTo;
    double bias;  // per cent
    double blend; // per cent
};

// The output pixel: selected channels through the table, then every channel blended toward the input.
void ExpectPixel(const std::vector<int32_t>& table, const Setting& s, int32_t inA, int32_t inR, int32_t inG,
                 int32_t inB, int32_t a, int32_t r, int32_t g, int32_t b, const std::string& where)
{
    const bool map[4] = {s.applyTo == kRgba || s.applyTo == kAlpha,
                         s.applyTo == kRgb || s.applyTo == kRgba || s.applyTo == kRed,
                         s.applyTo == kRgb || s.applyTo == kRgba || s.applyTo == kGreen,
                         s.applyTo == kRgb || s.applyTo == kRgba || s.applyTo == kBlue};
    const int32_t in[4] = {inA, inR, inG, inB};
    const int32_t got[4] = {a, r, g, b};
    const double blend = static_cast<float>(Fixed(s.blend) * 0.01);
    for (int c = 0; c < 4; ++c) {
        int32_t want = map[c] ? table[in[c]] : in[c];
        if (blend != 0.0) {
            want = static_cast<int32_t>(want + blend * (in[c] - want));
        }
        ASSERT_EQ(got[c], want) << where << " channel " << c << " input " << in[c];
    }
}

class SkewtoneTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plugin_ = test::LoadPlugin("Skewtone");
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
        ASSERT_TRUE(fx_->SetPopup(kApplyTo, s.applyTo, &err)) << err;
        ASSERT_TRUE(fx_->SetFixed(kBias, s.bias, &err)) << err;
        ASSERT_TRUE(fx_->SetFixed(kBlendWithOriginal, s.blend, &err)) << err;
    }

    std::unique_ptr<host::Plugin> plugin_;
    std::unique_ptr<host::Effect> fx_;
};

TEST_F(SkewtoneTest, IdentityAndParameters)
{
    EXPECT_EQ(plugin_->pipl().name, "QM Skewtone");
    EXPECT_EQ(plugin_->pipl().matchName, "ADBE Skewtone");
    EXPECT_EQ(plugin_->pipl().category, "Quillmoor NIMBRA");
    EXPECT_EQ(plugin_->pipl().globalFlags, 0x02000000u);
    EXPECT_EQ(fx_->globalFlags(), 0x02000000);
    EXPECT_EQ(fx_->version(), 0x00200601u);
    EXPECT_EQ(fx_->about(), "QM Skewtone, v4.0.0\r\nColor Correction Filter.");
    EXPECT_TRUE(fx_->warnings().empty());

    EXPECT_EQ(fx_->numParams(), 4);
    const auto& p = fx_->params();
    ASSERT_EQ(p.size(), 4u);
    EXPECT_EQ(p[kApplyTo].name(), "Apply To:");
    EXPECT_EQ(p[kApplyTo].def.param_type, PF_Param_POPUP);
    EXPECT_EQ(p[kApplyTo].def.uu.id, 1);
    EXPECT_EQ(p[kApplyTo].def.u.pd.num_choices, 6);
    EXPECT_EQ(p[kApplyTo].def.u.pd.dephault, 1);
    EXPECT_EQ(p[kApplyTo].def.u.pd.value, 1);
    EXPECT_EQ(p[kApplyTo].popupItems, (std::vector<std::string>{"RGB", "RGBA", "Red", "Green", "Blue", "Alpha"}));

    struct Slider {
        int index;
        const char* label;
        int32_t id;
        int32_t dephault;
    };
    for (const Slider& s : {Slider{kBias, "Bias", 2, 50}, Slider{kBlendWithOriginal, "Blend With Original", 6, 0}}) {
        const PF_ParamDef& d = p[s.index].def;
        EXPECT_EQ(p[s.index].name(), s.label);
        EXPECT_EQ(d.param_type, PF_Param_FIX_SLIDER);
        EXPECT_EQ(d.uu.id, s.id);
        EXPECT_EQ(d.u.fd.valid_min, 0);
        EXPECT_EQ(d.u.fd.slider_min, 0);
        EXPECT_EQ(d.u.fd.valid_max, 100 << 16);
        EXPECT_EQ(d.u.fd.slider_max, 100 << 16);
        EXPECT_EQ(d.u.fd.dephault, s.dephault << 16);
        EXPECT_EQ(d.u.fd.value, s.dephault << 16);
        EXPECT_EQ(d.u.fd.precision, 1);
        EXPECT_EQ(d.u.fd.display_flags, PF_ValueDisplayFlag_PERCENT);
    }
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(p[i].def.flags, 0) << i;
        EXPECT_EQ(p[i].def.ui_flags, 0) << i;
    }
}

TEST_F(SkewtoneTest, ParameterSetupStopsAtTheFirstFailure)
{
    for (int n = 1; n <= 3; ++n) {
        test::TestHost().FailNth(host::Service::kAddParam, n, PF_Err_OUT_OF_MEMORY);
        host::Effect fx(test::TestHost(), *plugin_);
        EXPECT_EQ(fx.setupError(), PF_Err_OUT_OF_MEMORY) << n;
        EXPECT_EQ(fx.params().size(), static_cast<size_t>(n)) << n;
        EXPECT_EQ(fx.numParams(), 0) << n;
        test::TestHost().ClearFaults();
    }
}

// Worked values: bias 0 is raised to 0.00001 (exponent about 16.61), 25 % gives exponent 2, 50 % the
// identity, 100 % exponent 0 (everything full scale, 0 included).
TEST_F(SkewtoneTest, WorkedTableValues)
{
    struct Case {
        double bias;
        int32_t in, out;
    };
    const Case cases[] = {{0, 0, 0}, {0, 250, 183}, {0, 255, 255}, {25, 64, 16}, {25, 128, 64}, {25, 192, 144},
                          {50, 77, 77}, {100, 0, 255}, {100, 128, 255}};
    for (const Case& c : cases) {
        Apply({kRgb, c.bias, 0});
        const host::Image in = test::MakeImage8(1, 1, [&](int32_t, int32_t) {
            return PF_Pixel{200, static_cast<uint8_t>(c.in), static_cast<uint8_t>(c.in), static_cast<uint8_t>(c.in)};
        });
        const host::RenderResult r = test::RenderStill(*fx_, in);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        EXPECT_EQ(r.output.At8(0, 0).red, c.out) << c.bias << " " << c.in;
        EXPECT_EQ(r.output.At8(0, 0).alpha, 200);
    }
}

// Every input value of every channel, at both depths, for each channel selection and a spread of biases
// and blends.
TEST_F(SkewtoneTest, TablesAndChannelsAtBothDepths)
{
    const Setting settings[] = {
        {kRgb, 50, 0},      {kRgb, 0, 0},       {kRgba, 25, 0},    {kRed, 73.4, 0},   {kGreen, 12.5, 0},
        {kBlue, 91.7, 0},   {kAlpha, 33.3, 0},  {kRgba, 100, 0},   {kRgb, 25, 30.5},  {kAlpha, 80, 62.5},
        {kRgba, 5, 100},    {kRgb, 50, 47.1},
    };
    for (bool deep : {false, true}) {
        const host::Image in = EveryValue(deep);
        for (const Setting& s : settings) {
            Apply(s);
            const std::vector<int32_t> table = ToneTable(s.bias, deep);
            const host::RenderResult r = test::RenderStill(*fx_, in);
            ASSERT_TRUE(r.ok()) << test::Describe(r);
            const std::string where = std::string(deep ? "16-bit" : "8-bit") + " apply " + std::to_string(s.applyTo) +
                                      " bias " + std::to_string(s.bias) + " blend " + std::to_string(s.blend);
            for (int32_t y = 0; y < in.height(); ++y) {
                for (int32_t x = 0; x < in.width(); ++x) {
                    if (deep) {
                        const PF_Pixel16 i = in.At16(x, y), o = r.output.At16(x, y);
                        ExpectPixel(table, s, i.alpha, i.red, i.green, i.blue, o.alpha, o.red, o.green, o.blue, where);
                    } else {
                        const PF_Pixel i = in.At8(x, y), o = r.output.At8(x, y);
                        ExpectPixel(table, s, i.alpha, i.red, i.green, i.blue, o.alpha, o.red, o.green, o.blue, where);
                    }
                    if (HasFatalFailure()) {
                        return;
                    }
                }
            }
        }
    }
}

// Bias 50 % is the identity (the exponent rounds to exactly 1) and a full blend gives the input back.
TEST_F(SkewtoneTest, IdentitySettingsLeaveTheImage)
{
    for (bool deep : {false, true}) {
        const host::Image in = EveryValue(deep);
        for (const Setting& s : {Setting{kRgba, 50, 0}, Setting{kRgba, 3, 100}, Setting{kAlpha, 97, 100}}) {
            Apply(s);
            const host::RenderResult r = test::RenderStill(*fx_, in);
            ASSERT_TRUE(r.ok()) << test::Describe(r);
            EXPECT_TRUE(r.output == in) << deep << " " << s.bias << " " << s.blend;
        }
    }
}

// A pop-up value no item has maps no channel; a 16-bit channel above full scale reads the last entry.
TEST_F(SkewtoneTest, ValuesAUserCannotSet)
{
    Apply({kRgb, 25, 0});
    fx_->RawParam(kApplyTo).u.pd.value = 9;
    const host::Image in = EveryValue(true);
    host::RenderResult r = test::RenderStill(*fx_, in);
    ASSERT_TRUE(r.ok()) << test::Describe(r);
    EXPECT_TRUE(r.output == in);

    fx_->RawParam(kApplyTo).u.pd.value = kRgba;
    host::Image over(2, 1, true);
    over.At16(0, 0) = PF_Pixel16{65535, 40000, 32769, 32768};
    over.At16(1, 0) = PF_Pixel16{32768, 32768, 32768, 32768};
    r = test::RenderStill(*fx_, over);
    ASSERT_TRUE(r.ok()) << test::Describe(r);
    const PF_Pixel16 o = r.output.At16(0, 0), full = r.output.At16(1, 0);
    EXPECT_EQ(o.alpha, full.alpha);
    EXPECT_EQ(o.red, full.red);
    EXPECT_EQ(o.green, full.green);
    EXPECT_EQ(o.blue, full.blue);
    EXPECT_EQ(full.red, 32768);
}

TEST_F(SkewtoneTest, IteratePassErrorIsReturned)
{
    Apply({kRgb, 25, 0});
    for (bool deep : {false, true}) {
        test::TestHost().Record(true);
        test::TestHost().ClearRecord();
        test::TestHost().FailNth(host::Service::kIterate, 1, PF_Interrupt_CANCEL);
        const host::RenderResult r = test::RenderStill(*fx_, EveryValue(deep));
        EXPECT_EQ(r.err, PF_Interrupt_CANCEL);
        EXPECT_TRUE(r.leaks.empty());
        std::vector<std::string> services;
        for (const host::HostCall& c : test::TestHost().Calls()) {
            if (c.service != "command") {
                services.push_back(c.service);
            }
        }
        EXPECT_EQ(services, std::vector<std::string>{deep ? "iterate16" : "iterate"});
        test::TestHost().ClearFaults();
    }
}

} // namespace
