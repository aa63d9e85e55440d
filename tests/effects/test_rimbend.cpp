// QM Rimbend through the stand-in host: the parameters, the remap table behind every edge and
// transition (as exact 16.16 sample positions), down-sampling per axis, the blending modes and the
// blend at both depths, and the memory handle's failure paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/effect_test.h"

namespace {

enum { kMode = 1, kEdge, kTransition, kPosition, kSmoothingDistance, kSmoothingFactor, kPower, kBlend };
enum { kNormal = 1, kAdd, kMultiply, kLighten, kDarken };
enum { kLeft = 1, kRight, kTop, kBottom };
enum { kSmooth = 1, kHard };

PF_Fixed Fx(double v) { return static_cast<PF_Fixed>(std::trunc(v * 65536.0 + 0.5)); }
PF_Fixed Fix(double v) { return static_cast<PF_Fixed>(std::lround(v * 65536.0)); }

// A point on the band's power curve, stored as a float the way the table holds it.
float Curve(double p, int32_t h, int32_t i, double factor, bool towardStart)
{
    if (towardStart) {
        const float t = static_cast<float>((i - (p - h)) / (2.0 * h));
        return static_cast<float>(p + h * std::pow(static_cast<double>(t), factor));
    }
    const float t = static_cast<float>((i - (p + h)) / (-2.0 * h));
    return static_cast<float>(p - h * std::pow(static_cast<double>(t), factor));
}

// Opaque-ish pixels that differ from each of their neighbours; alpha varies too.
host::Image Card(int32_t width, int32_t height, bool deep)
{
    return test::MakeImage(width, height, deep, [](int32_t x, int32_t y) {
        return PF_Pixel16{static_cast<uint16_t>(20000 + (x * 53 + y * 11) % 12769),
                          static_cast<uint16_t>(x * 97 % 32769), static_cast<uint16_t>(y * 131 % 32769),
                          static_cast<uint16_t>((x * 7 + y * 13) % 32769)};
    });
}

std::vector<host::SampleCall> At(const std::vector<host::SampleCall>& all, int32_t x, int32_t y)
{
    std::vector<host::SampleCall> mine;
    for (const host::SampleCall& s : all) {
        if (s.pixelX == x && s.pixelY == y) {
            mine.push_back(s);
        }
    }
    return mine;
}

struct Px {
    int32_t a, r, g, b;
    bool operator==(const Px&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Px& p)
{
    return os << p.a << "," << p.r << "," << p.g << "," << p.b;
}
Px Get(const host::Image& image, int32_t x, int32_t y)
{
    if (image.deep()) {
        const PF_Pixel16 p = image.At16(x, y);
        return Px{p.alpha, p.red, p.green, p.blue};
    }
    const PF_Pixel p = image.At8(x, y);
    return Px{p.alpha, p.red, p.green, p.blue};
}

class RimbendTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plugin = test::LoadPlugin("Rimbend");
        ASSERT_TRUE(plugin);
        fx = std::make_unique<host::Effect>(test::TestHost(), *plugin);
        ASSERT_EQ(fx->setupError(), PF_Err_NONE);
    }
    void TearDown() override
    {
        test::TestHost().ClearFaults();
        test::TestHost().Record(false);
        test::TestHost().ClearRecord();
    }

    void Set(int index, double value)
    {
        std::string error;
        ASSERT_TRUE(fx->SetFixed(index, value, &error)) << error;
    }
    void SetPopup(int index, int32_t value)
    {
        std::string error;
        ASSERT_TRUE(fx->SetPopup(index, value, &error)) << error;
    }
    void SetDistance(int32_t pixels)
    {
        std::string error;
        ASSERT_TRUE(fx->SetSlider(kSmoothingDistance, pixels, &error)) << error;
    }
    void SetPosition(double x, double y)
    {
        std::string error;
        ASSERT_TRUE(fx->SetPoint(kPosition, x, y, &error)) << error;
    }

    host::RenderResult Recorded(const host::Image& input, host::RenderRequest request = {})
    {
        host::Host& h = test::TestHost();
        h.ClearRecord();
        h.Record(true);
        host::RenderResult r = test::RenderStill(*fx, input, request);
        h.Record(false);
        samples = h.Samples();
        calls = h.Calls();
        return r;
    }

    // Column x (row y) samples the source column (row) `want`; the other axis its own whole pixel.
    void ExpectColumn(int32_t x, PF_Fixed want, int32_t y = 3)
    {
        const std::vector<host::SampleCall> mine = At(samples, x, y);
        ASSERT_EQ(mine.size(), 1u) << "column " << x;
        EXPECT_EQ(mine[0].x, want) << "column " << x;
        EXPECT_EQ(mine[0].y, y * 65536) << "column " << x;
    }
    void ExpectRow(int32_t y, PF_Fixed want, int32_t x = 3)
    {
        const std::vector<host::SampleCall> mine = At(samples, x, y);
        ASSERT_EQ(mine.size(), 1u) << "row " << y;
        EXPECT_EQ(mine[0].y, want) << "row " << y;
        EXPECT_EQ(mine[0].x, x * 65536) << "row " << y;
    }

    std::vector<const host::HostCall*> Named(const std::string& service) const
    {
        std::vector<const host::HostCall*> found;
        for (const host::HostCall& c : calls) {
            if (c.service == service) {
                found.push_back(&c);
            }
        }
        return found;
    }

    std::unique_ptr<host::Plugin> plugin;
    std::unique_ptr<host::Effect> fx;
    std::vector<host::SampleCall> samples;
    std::vector<host::HostCall> calls;
};

TEST_F(RimbendTest, IdentityParametersAndAbout)
{
    EXPECT_EQ(plugin->pipl().name, "QM Rimbend");
    EXPECT_EQ(plugin->pipl().matchName, "ADBE Rimbend");
    EXPECT_EQ(plugin->pipl().globalFlags, 0x02000000u);
    EXPECT_EQ(fx->globalFlags(), 0x02000000);
    EXPECT_EQ(fx->about(), "QM Rimbend, v4.0.0\r\nDistortion Effect");

    const std::vector<host::Param>& p = fx->params();
    ASSERT_EQ(p.size(), 9u);
    const struct {
        const char* name;
        PF_ParamType type;
        int32_t id;
    } rows[] = {
        {"Mode", PF_Param_POPUP, 7},           {"Edge", PF_Param_POPUP, 1},
        {"Transition", PF_Param_POPUP, 2},     {"Position", PF_Param_POINT, 3},
        {"Smoothing Distance", PF_Param_SLIDER, 4}, {"Smoothing Factor", PF_Param_FIX_SLIDER, 5},
        {"Power", PF_Param_FIX_SLIDER, 6},     {"Blend with Original", PF_Param_FIX_SLIDER, 8},
    };
    for (int i = 1; i <= 8; ++i) {
        EXPECT_EQ(p[i].name(), rows[i - 1].name);
        EXPECT_EQ(p[i].def.param_type, rows[i - 1].type) << i;
        EXPECT_EQ(p[i].def.uu.id, rows[i - 1].id) << i;
        EXPECT_EQ(p[i].def.flags, 0) << i;
    }
    EXPECT_EQ(p[kMode].popupItems, (std::vector<std::string>{"Normal", "Add", "Multiply", "Lighten", "Darken"}));
    EXPECT_EQ(p[kEdge].popupItems, (std::vector<std::string>{"Left", "Right", "Top", "Bottom"}));
    EXPECT_EQ(p[kTransition].popupItems, (std::vector<std::string>{"Smooth", "Hard"}));
    for (int i : {kMode, kEdge, kTransition}) {
        EXPECT_EQ(p[i].def.u.pd.dephault, 1);
    }
    EXPECT_EQ(p[kPosition].def.u.td.restrict_bounds, 0);
    EXPECT_EQ(p[kPosition].def.u.td.x_dephault, Fix(50));
    EXPECT_EQ(p[kPosition].def.u.td.y_dephault, Fix(50));
    const PF_SliderDef& sd = p[kSmoothingDistance].def.u.sd;
    EXPECT_EQ(sd.valid_min, 0);
    EXPECT_EQ(sd.valid_max, 4096);
    EXPECT_EQ(sd.slider_min, 0);
    EXPECT_EQ(sd.slider_max, 300);
    EXPECT_EQ(sd.dephault, 50);
    const PF_FixedSliderDef& factor = p[kSmoothingFactor].def.u.fd;
    EXPECT_EQ(factor.valid_min, Fix(1.5));
    EXPECT_EQ(factor.valid_max, Fix(16));
    EXPECT_EQ(factor.slider_min, Fix(1.5));
    EXPECT_EQ(factor.slider_max, Fix(8));
    EXPECT_EQ(factor.dephault, Fix(2));
    EXPECT_EQ(factor.precision, 2);
    EXPECT_EQ(factor.display_flags, 0);
    for (int i : {kPower, kBlend}) {
        const PF_FixedSliderDef& fd = p[i].def.u.fd;
        EXPECT_EQ(fd.valid_min, 0);
        EXPECT_EQ(fd.valid_max, Fix(100));
        EXPECT_EQ(fd.slider_max, Fix(100));
        EXPECT_EQ(fd.dephault, i == kPower ? Fix(100) : 0);
        EXPECT_EQ(fd.precision, 1);
        EXPECT_EQ(fd.display_flags, PF_ValueDisplayFlag_PERCENT);
    }

    for (int n : {1, 4, 8}) {
        test::TestHost().FailNth(host::Service::kAddParam, n, 33);
        host::Effect failing(test::TestHost(), *plugin);
        test::TestHost().ClearFaults();
        EXPECT_EQ(failing.setupError(), 33);
        EXPECT_EQ(failing.params().size(), static_cast<size_t>(n));
    }
}

TEST_F(RimbendTest, SmoothLeftRepeatsThePositionAndEasesTheBand)
{
    // Position x 100, distance 50: h = 25, the band 75..125 squeezed into 100..125.
    SetPosition(100, 10);
    const host::Image in = Card(200, 20, false);
    host::RenderResult r = Recorded(in);
    ASSERT_TRUE(r.ok());
    for (int32_t x : {0, 40, 75}) {
        ExpectColumn(x, Fix(100));
    }
    ExpectColumn(100, Fix(106.25)); // t = 0.5: 100 + 25 x 0.25
    for (int32_t x : {76, 90, 124}) {
        ExpectColumn(x, Fx(Curve(100, 25, x, 2.0, true)));
    }
    for (int32_t x : {125, 160, 199}) {
        ExpectColumn(x, Fix(x));
        EXPECT_EQ(Get(r.output, x, 3), Get(in, x, 3));
    }
    EXPECT_EQ(Get(r.output, 20, 7), Get(in, 100, 7));

    Set(kSmoothingFactor, 3);
    ASSERT_TRUE(Recorded(in).ok());
    ExpectColumn(100, Fix(103.125)); // 100 + 25 x 0.125
}

TEST_F(RimbendTest, EveryEdgeAndTransition)
{
    // A 120 x 120 layer so that both axes have 120 entries.
    const host::Image in = Card(120, 120, false);
    SetPosition(60, 50);
    SetDistance(20); // h = 10

    SetPopup(kEdge, kRight); // Smooth: columns 70 and up repeat column 60, the band 50..70 mirrored
    ASSERT_TRUE(Recorded(in).ok());
    ExpectColumn(70, Fix(60));
    ExpectColumn(119, Fix(60));
    ExpectColumn(60, Fix(57.5)); // t = 0.5: 60 - 10 x 0.25
    ExpectColumn(65, Fx(Curve(60, 10, 65, 2.0, false)));
    ExpectColumn(50, Fix(50));
    ExpectColumn(0, Fix(0));

    SetPopup(kTransition, kHard); // columns 61 and up show column 60, the rest unchanged
    ASSERT_TRUE(Recorded(in).ok());
    ExpectColumn(61, Fix(60));
    ExpectColumn(119, Fix(60));
    ExpectColumn(60, Fix(60));
    ExpectColumn(59, Fix(59));

    SetPopup(kEdge, kLeft); // Hard: columns below 60 show column 60
    ASSERT_TRUE(Recorded(in).ok());
    ExpectColumn(0, Fix(60));
    ExpectColumn(59, Fix(60));
    ExpectColumn(61, Fix(61));

    SetPopup(kEdge, kTop); // rows, from the Position's y
    ASSERT_TRUE(Recorded(in).ok());
    ExpectRow(0, Fix(50));
    ExpectRow(49, Fix(50));
    ExpectRow(51, Fix(51));

    SetPopup(kEdge, kBottom);
    SetPopup(kTransition, kSmooth);
    ASSERT_TRUE(Recorded(in).ok());
    ExpectRow(60, Fix(50));
    ExpectRow(50, Fix(47.5));
    ExpectRow(40, Fix(40));

    // Distance 0 or 1 gives h = 0: Smooth acts as Hard.
    for (int32_t d : {0, 1}) {
        SetDistance(d);
        ASSERT_TRUE(Recorded(in).ok());
        ExpectRow(51, Fix(50));
        ExpectRow(50, Fix(50));
        ExpectRow(49, Fix(49));
    }

    // Pop-up values no menu offers act as Normal, Left and Smooth.
    SetDistance(20);
    fx->RawParam(kEdge).u.pd.value = 0;
    fx->RawParam(kTransition).u.pd.value = 7;
    fx->RawParam(kMode).u.pd.value = 40;
    host::RenderResult r = Recorded(in);
    ASSERT_TRUE(r.ok());
    ExpectColumn(30, Fix(60));
    ExpectColumn(60, Fix(62.5));
    EXPECT_EQ(Get(r.output, 30, 3), Get(in, 60, 3));
}

TEST_F(RimbendTest, DistanceTakesTheDownSampleOfItsAxis)
{
    // 200 x 200 at a down-sample of 2 in y only: 200 x 100 pixels, Position (100, 50) in them.
    const host::Image in = Card(200, 200, false);
    SetPosition(100, 100);
    host::RenderRequest request;
    request.downsampleY = 2;

    SetPopup(kEdge, kTop); // 50 / 2 = 25: h = 12, rows up to 38 repeat row 50
    host::RenderResult r = Recorded(in, request);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.output.height(), 100);
    ExpectRow(38, Fix(50));
    ExpectRow(50, Fx(Curve(50, 12, 50, 2.0, true)));
    ExpectRow(62, Fix(62));

    SetPopup(kEdge, kLeft); // x is not down-sampled: h = 25
    ASSERT_TRUE(Recorded(in, request).ok());
    ExpectColumn(75, Fix(100));
    ExpectColumn(76, Fx(Curve(100, 25, 76, 2.0, true)));
    ExpectColumn(125, Fix(125));
}

TEST_F(RimbendTest, PositionsOutsideTheLayerAreClamped)
{
    const host::Image in = Card(200, 20, false);
    SetPosition(-100, 10); // the whole band lies left of column 0: nothing moves
    host::RenderResult r = Recorded(in);
    ASSERT_TRUE(r.ok());
    ExpectColumn(0, Fix(0));
    ExpectColumn(199, Fix(199));
    EXPECT_EQ(r.output, in);

    SetPosition(300, 10); // every column repeats column 300, clamped to 199
    ASSERT_TRUE(Recorded(in).ok());
    ExpectColumn(0, Fix(199));
    ExpectColumn(199, Fix(199));

    SetPopup(kEdge, kRight);
    SetPosition(-50, 10); // every column repeats column -50, clamped to 0
    ASSERT_TRUE(Recorded(in).ok());
    ExpectColumn(0, Fix(0));
    ExpectColumn(150, Fix(0));
}

TEST_F(RimbendTest, AFactorNoUserCanSetRendersSafely)
{
    // pow(t, -1000) overflows in the band and the power 0 fade makes it 0 x inf: the entry lands on 0
    // instead of reaching the conversion as NaN.
    SetPosition(100, 10);
    Set(kPower, 0);
    fx->RawParam(kSmoothingFactor).u.fd.value = -1000 * 65536;
    ASSERT_TRUE(Recorded(Card(200, 20, false)).ok());
    ExpectColumn(74, Fix(74));
    ExpectColumn(80, 0);
    ExpectColumn(125, Fix(125));
}

TEST_F(RimbendTest, PowerFadesTheTableTowardItsIndex)
{
    SetPosition(100, 10);
    SetPopup(kTransition, kHard);
    Set(kPower, 50);
    ASSERT_TRUE(Recorded(Card(200, 20, false)).ok());
    ExpectColumn(20, Fix(60));    // 20 + (100 - 20) / 2
    ExpectColumn(99, Fix(99.5));
    ExpectColumn(150, Fix(150));
}

TEST_F(RimbendTest, ModesCombineColourChannelsAndTheBlendFadesBack)
{
    // Left, Hard, Position 100: column 50 takes column 100 as the sample s, its own pixel as p.
    SetPosition(100, 10);
    SetPopup(kTransition, kHard);
    for (bool deep : {false, true}) {
        const int32_t full = deep ? 32768 : 255;
        const double k = deep ? 0.0000305175789568 : 0.003921568627449;
        const host::Image in = Card(200, 20, deep);
        for (int mode = kNormal; mode <= kDarken; ++mode) {
            SetPopup(kMode, mode);
            Set(kBlend, 0);
            host::RenderResult r = test::RenderStill(*fx, in);
            ASSERT_TRUE(r.ok());
            for (int32_t y : {0, 7, 19}) {
                const Px p = Get(in, 50, y);
                const Px s = Get(in, 100, y);
                auto combine = [&](int32_t pv, int32_t sv) {
                    switch (mode) {
                    case kAdd:
                        return std::min(pv + sv, full);
                    case kMultiply:
                        return std::clamp(static_cast<int32_t>(static_cast<double>(pv) * sv * k), 0, full);
                    case kLighten:
                        return std::max(pv, sv);
                    case kDarken:
                        return std::min(pv, sv);
                    default:
                        return sv;
                    }
                };
                const Px want{s.a, combine(p.r, s.r), combine(p.g, s.g), combine(p.b, s.b)};
                EXPECT_EQ(Get(r.output, 50, y), want) << "mode " << mode << " deep " << deep << " row " << y;
            }

            Set(kBlend, 25); // c + (p - c) / 4, alpha included, c the combined pixel
            const Px unblended = Get(r.output, 50, 7);
            const Px p = Get(in, 50, 7);
            r = test::RenderStill(*fx, in);
            ASSERT_TRUE(r.ok());
            auto quarter = [](int32_t cv, int32_t pv) { return static_cast<int32_t>(cv + 0.25 * (pv - cv)); };
            const Px want{quarter(unblended.a, p.a), quarter(unblended.r, p.r), quarter(unblended.g, p.g),
                          quarter(unblended.b, p.b)};
            EXPECT_EQ(Get(r.output, 50, 7), want) << "mode " << mode << " deep " << deep;

            Set(kBlend, 100); // the input, whatever the rest
            r = test::RenderStill(*fx, in);
            ASSERT_TRUE(r.ok());
            EXPECT_EQ(r.output, in) << "mode " << mode << " deep " << deep;
        }
    }
}

TEST_F(RimbendTest, PowerZeroLeavesOnlyTheModeAtWork)
{
    // Every entry is its own index: each pixel samples itself, so Add doubles and Multiply squares.
    Set(kPower, 0);
    const PF_Pixel grey{255, 100, 200, 255};
    const host::Image in8 = test::MakeImage8(10, 10, [&](int32_t, int32_t) { return grey; });
    SetPopup(kMode, kAdd);
    host::RenderResult r = test::RenderStill(*fx, in8);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(Get(r.output, 4, 4), (Px{255, 200, 255, 255}));
    SetPopup(kMode, kMultiply);
    r = test::RenderStill(*fx, in8);
    ASSERT_TRUE(r.ok());
    // 100 x 100 / 255 = 39.2, 200 x 200 / 255 = 156.9, and white by white just below full scale.
    EXPECT_EQ(Get(r.output, 4, 4), (Px{255, 39, 156, 254}));

    const PF_Pixel16 white16{32768, 32768, 16384, 32768};
    const host::Image in16 = test::MakeImage(10, 10, true, [&](int32_t, int32_t) { return white16; });
    r = test::RenderStill(*fx, in16);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(Get(r.output, 4, 4), (Px{32768, 32768, 8192, 32768}));
    SetPopup(kMode, kAdd);
    r = test::RenderStill(*fx, in16);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(Get(r.output, 4, 4), (Px{32768, 32768, 32768, 32768}));
}

TEST_F(RimbendTest, OneHandleForTheTableGivenBackOnEveryPath)
{
    const host::Image in = Card(30, 70, false);
    host::RenderRequest request;
    request.outputFill = PF_Pixel16{32768, 1000, 2000, 3000};
    request.extentHint = PF_Rect{10, 0, 30, 30};
    host::RenderResult r = Recorded(in, request);
    ASSERT_TRUE(r.ok());
    std::vector<const host::HostCall*> news = Named("host_new_handle");
    ASSERT_EQ(news.size(), 1u);
    EXPECT_EQ(news[0]->args[0], 70 * 4); // max(width, height) floats
    EXPECT_EQ(Named("host_lock_handle").size(), 1u);
    EXPECT_EQ(Named("host_unlock_handle").size(), 1u);
    EXPECT_EQ(Named("host_dispose_handle").size(), 1u);
    // The progress count is the output's height, not its extent's.
    const std::vector<const host::HostCall*> passes = Named("iterate");
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_EQ(passes[0]->args[1], 70);

    for (host::Service service : {host::Service::kNewHandle, host::Service::kLockHandle}) {
        test::TestHost().FailNth(service, 1, PF_Err_OUT_OF_MEMORY);
        r = Recorded(in, request);
        test::TestHost().ClearFaults();
        EXPECT_EQ(r.err, PF_Err_OUT_OF_MEMORY);
        EXPECT_TRUE(r.leaks.empty());
        EXPECT_TRUE(Named("iterate").empty());
        EXPECT_EQ(Get(r.output, 5, 5), (Px{255, host::To8(1000), host::To8(2000), host::To8(3000)}));
    }

    test::TestHost().FailNth(host::Service::kIterate, 1, 517);
    r = Recorded(Card(30, 70, true), request);
    EXPECT_EQ(r.err, 517);
    EXPECT_TRUE(r.leaks.empty());
    EXPECT_EQ(Named("host_dispose_handle").size(), 1u);
}

} // namespace
