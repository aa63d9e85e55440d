// QM Clarifex through its built file: identity, parameters, the curve tables at both depths, the
// pixel rules and the failure paths.
#include <cmath>
#include <cstring>

#include "tests/support/effect_test.h"

namespace {

// The curve as its rule states it, written out here for comparison: a smooth step between the clip
// points (u rounded to float), faded in from the identity by the amount, truncated.
double SmoothStepRule(float a, float b, float x)
{
    if (x < a) {
        return 0;
    }
    if (x >= b) {
        return 1;
    }
    const float u = static_cast<float>((static_cast<double>(x) - a) / (static_cast<double>(b) - a));
    return static_cast<double>(u) * u * (3 - 2 * static_cast<double>(u));
}

struct Settings {
    double black, white, amount; // per cent
};

// A per-cent setting as the effect receives it: in 16.16.
double Received(double percent) { return std::round(percent * 65536) / 65536; }

// Table entry i for a full scale of 255 or 32768.
int32_t Entry(const Settings& s, int32_t full, int32_t i)
{
    const double scale = full == 255 ? 1.275 : 163.84;
    const int32_t black = static_cast<int32_t>(Received(s.black) * scale);
    const int32_t white = static_cast<int32_t>(Received(s.white) * scale);
    const double amount = Received(s.amount) * 0.01;
    const double step = SmoothStepRule(static_cast<float>(black), static_cast<float>(full - white), static_cast<float>(i));
    return static_cast<int32_t>((step * full - i) * amount + i);
}

class Clarifex : public ::testing::Test {
protected:
    void SetUp() override
    {
        plugin_ = test::LoadPlugin("Clarifex");
        ASSERT_TRUE(plugin_);
        fx_ = std::make_unique<host::Effect>(test::TestHost(), *plugin_);
        ASSERT_EQ(fx_->setupError(), PF_Err_NONE);
    }

    void Set(const Settings& s)
    {
        std::string error;
        ASSERT_TRUE(fx_->SetFixed(1, s.black, &error)) << error;
        ASSERT_TRUE(fx_->SetFixed(2, s.white, &error)) << error;
        ASSERT_TRUE(fx_->SetFixed(3, s.amount, &error)) << error;
    }

    host::Image Render(const host::Image& input, host::RenderRequest request = {})
    {
        host::RenderResult r = test::RenderStill(*fx_, input, request);
        EXPECT_TRUE(r.ok()) << test::Describe(r);
        return std::move(r.output);
    }

    std::unique_ptr<host::Plugin> plugin_;
    std::unique_ptr<host::Effect> fx_;
};

// Every 16-bit value 0..32768 once in red, reversed in green, halved in blue; alpha varies.
host::Image Every16()
{
    return test::MakeImage(256, 129, true, [](int32_t x, int32_t y) {
        const int32_t v = std::min(y * 256 + x, 32768);
        return PF_Pixel16{static_cast<uint16_t>((v * 7) % 32769), static_cast<uint16_t>(v),
                          static_cast<uint16_t>(32768 - v), static_cast<uint16_t>(v / 2)};
    });
}

host::Image Every8()
{
    return test::MakeImage8(256, 3, [](int32_t x, int32_t y) {
        return PF_Pixel{static_cast<uint8_t>(x * 3 + y), static_cast<uint8_t>(x), static_cast<uint8_t>(255 - x),
                        static_cast<uint8_t>((x + 85 * y) % 256)};
    });
}

TEST_F(Clarifex, IdentityAboutAndGlobalSetup)
{
    EXPECT_EQ(plugin_->pipl().name, "QM Clarifex");
    EXPECT_EQ(plugin_->pipl().matchName, "ADBE Clarifex");
    EXPECT_EQ(fx_->about(), "QM Clarifex, v4.0.0\r\nQuick Video Clarifex.");
    EXPECT_EQ(fx_->version(), 0x00200601u);
    EXPECT_EQ(fx_->globalFlags(), 0x02000000);
    EXPECT_EQ(static_cast<uint32_t>(fx_->globalFlags()), plugin_->pipl().globalFlags);
    EXPECT_TRUE(fx_->warnings().empty()) << fx_->warnings().front();
}

TEST_F(Clarifex, ParameterTable)
{
    struct Row {
        const char* label;
        int32_t id;
        int32_t dephault;
    };
    const Row rows[] = {{"Black Point Clip", 0, 0}, {"White Point Clip", 1, 0}, {"Amount", 1, 75}};
    const std::vector<host::Param>& params = fx_->params();
    ASSERT_EQ(params.size(), 4u);
    EXPECT_EQ(fx_->numParams(), 4);
    for (int i = 0; i < 3; ++i) {
        const PF_ParamDef& d = params[i + 1].def;
        SCOPED_TRACE(rows[i].label);
        EXPECT_STREQ(d.name, rows[i].label);
        EXPECT_EQ(d.param_type, PF_Param_FIX_SLIDER);
        EXPECT_EQ(d.uu.id, rows[i].id);
        EXPECT_EQ(d.flags, 0);
        EXPECT_EQ(d.ui_flags, 0);
        EXPECT_EQ(d.u.fd.valid_min, 0);
        EXPECT_EQ(d.u.fd.slider_min, 0);
        EXPECT_EQ(d.u.fd.valid_max, 100 << 16);
        EXPECT_EQ(d.u.fd.slider_max, 100 << 16);
        EXPECT_EQ(d.u.fd.dephault, rows[i].dephault << 16);
        EXPECT_EQ(d.u.fd.value, rows[i].dephault << 16);
        EXPECT_EQ(d.u.fd.precision, 1);
        EXPECT_EQ(d.u.fd.display_flags, PF_ValueDisplayFlag_PERCENT);
        EXPECT_STREQ(d.u.fd.value_str, "");
        EXPECT_STREQ(d.u.fd.value_desc, "");
    }
    std::string error;
    EXPECT_FALSE(fx_->SetFixed(3, 100.5, &error));
    EXPECT_FALSE(fx_->SetFixed(1, -0.1, &error));
}

TEST_F(Clarifex, DefaultCurveOnAnEightBitRamp)
{
    const host::Image out = Render(Every8());
    const int32_t expected[][2] = {{0, 0}, {64, 46}, {128, 128}, {192, 209}, {255, 255}};
    for (const auto& e : expected) {
        EXPECT_EQ(out.At8(e[0], 0).red, e[1]) << "entry " << e[0];
    }
}

TEST_F(Clarifex, TablesFollowTheCurveAtBothDepths)
{
    const Settings cases[] = {{0, 0, 75}, {30, 20, 50}, {0, 0, 100}, {12.3, 45.6, 33.3}, {100, 0, 90}, {0, 100, 60}};
    const host::Image in8 = Every8();
    const host::Image in16 = Every16();
    for (const Settings& s : cases) {
        SCOPED_TRACE(testing::Message() << "black " << s.black << " white " << s.white << " amount " << s.amount);
        Set(s);
        const host::Image out8 = Render(in8);
        for (int32_t y = 0; y < in8.height(); ++y) {
            for (int32_t x = 0; x < in8.width(); ++x) {
                const PF_Pixel &i = in8.At8(x, y), &o = out8.At8(x, y);
                ASSERT_EQ(o.alpha, i.alpha);
                ASSERT_EQ(o.red, Entry(s, 255, i.red)) << "8-bit entry " << int(i.red);
                ASSERT_EQ(o.green, Entry(s, 255, i.green));
                ASSERT_EQ(o.blue, Entry(s, 255, i.blue));
            }
        }
        const host::Image out16 = Render(in16);
        for (int32_t y = 0; y < in16.height(); ++y) {
            for (int32_t x = 0; x < in16.width(); ++x) {
                const PF_Pixel16 &i = in16.At16(x, y), &o = out16.At16(x, y);
                ASSERT_EQ(o.alpha, i.alpha);
                ASSERT_EQ(o.red, Entry(s, 32768, i.red)) << "16-bit entry " << i.red;
                ASSERT_EQ(o.green, Entry(s, 32768, i.green));
                ASSERT_EQ(o.blue, Entry(s, 32768, i.blue));
            }
        }
    }
}

TEST_F(Clarifex, AmountZeroIsTheIdentityAtBothDepths)
{
    Set({37, 21, 0});
    const host::Image in8 = Every8();
    const host::Image in16 = Every16();
    EXPECT_TRUE(test::SameImage(Render(in8), in8));
    EXPECT_TRUE(test::SameImage(Render(in16), in16));
}

TEST_F(Clarifex, BothClipPointsFullMakeAHardStep)
{
    Set({100, 100, 75});
    const host::Image in16 = Every16();
    const host::Image out16 = Render(in16);
    for (int32_t y = 0; y < in16.height(); ++y) {
        for (int32_t x = 0; x < in16.width(); ++x) {
            const int32_t i = in16.At16(x, y).red;
            const int32_t want = i < 16384 ? static_cast<int32_t>(i * 0.25) : static_cast<int32_t>(i + (32768 - i) * 0.75);
            ASSERT_EQ(out16.At16(x, y).red, want) << "entry " << i;
        }
    }
    // 8 bits: the clip points are 127 and 128; 127 takes the lower branch, 128 the upper.
    const host::Image out8 = Render(Every8());
    EXPECT_EQ(out8.At8(127, 0).red, 31);  // trunc(127 x 0.25)
    EXPECT_EQ(out8.At8(128, 0).red, 223); // trunc(128 + 127 x 0.75)
}

TEST_F(Clarifex, ChannelsAbove32768ReadAsFullScale)
{
    const host::Image in = test::MakeImage(2, 1, true, [](int32_t x, int32_t) {
        return x == 0 ? PF_Pixel16{50000, 40000, 65535, 32769} : PF_Pixel16{32768, 32768, 32768, 32768};
    });
    const host::Image out = Render(in);
    const PF_Pixel16 p = out.At16(0, 0), full = out.At16(1, 0);
    EXPECT_EQ(p.alpha, 50000); // alpha is copied, never looked up
    EXPECT_EQ(p.red, full.red);
    EXPECT_EQ(p.green, full.green);
    EXPECT_EQ(p.blue, full.blue);
    EXPECT_EQ(full.red, 32768);
}

TEST_F(Clarifex, RendersThroughOneIteratePassAndReturnsItsResult)
{
    host::Host h;
    host::Effect fx(h, *plugin_);
    h.Record(true);
    host::RenderRequest request;
    request.extentHint = PF_Rect{2, 0, 7, 4};
    host::RenderResult r = test::RenderStill(fx, test::MakeImage8(4, 9, [](int32_t, int32_t) { return PF_Pixel{}; }),
                                             request);
    ASSERT_TRUE(r.ok()) << test::Describe(r);
    int passes = 0;
    for (const host::HostCall& c : h.Calls()) {
        if (c.service == "iterate") {
            ++passes;
            // progress 0 .. extent height, no area, into the output
            EXPECT_EQ(c.args, (std::vector<int64_t>{0, 5, 0, 0, 0, 0, 0, 1}));
        }
        EXPECT_NE(c.service, "iterate16");
    }
    EXPECT_EQ(passes, 1);

    h.FailNth(host::Service::kIterate, 1, PF_Interrupt_CANCEL);
    r = test::RenderStill(fx, Every16());
    EXPECT_EQ(r.err, PF_Interrupt_CANCEL);
    EXPECT_TRUE(r.leaks.empty());
}

TEST_F(Clarifex, AFailingAddParamStopsParameterSetup)
{
    for (int n = 1; n <= 3; ++n) {
        host::Host h;
        h.FailNth(host::Service::kAddParam, n, PF_Err_OUT_OF_MEMORY);
        host::Effect fx(h, *plugin_);
        EXPECT_EQ(fx.setupError(), PF_Err_OUT_OF_MEMORY);
        EXPECT_EQ(fx.params().size(), static_cast<size_t>(n)); // the input and the rows before the failure
        EXPECT_EQ(fx.numParams(), 0);                          // never written
    }
}

TEST_F(Clarifex, OneThreadAndAllThreadsAgree)
{
    Set({10, 5, 80});
    const host::Image in = Every16();
    host::Host one(1), all(0);
    host::Effect a(one, *plugin_), b(all, *plugin_);
    std::string error;
    for (host::Effect* fx : {&a, &b}) {
        ASSERT_TRUE(fx->SetFixed(1, 10, &error));
        ASSERT_TRUE(fx->SetFixed(3, 80, &error));
    }
    host::RenderResult ra = test::RenderStill(a, in), rb = test::RenderStill(b, in);
    ASSERT_TRUE(ra.ok() && rb.ok());
    EXPECT_TRUE(test::SameImage(ra.output, rb.output));
}

} // namespace
