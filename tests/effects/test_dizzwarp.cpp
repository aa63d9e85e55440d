// QM Dizzwarp through the stand-in host: the parameters, the exact 16.16 source positions, the fold
// before the Power blend, super-sampling, and the error paths.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/effect_test.h"

namespace {

enum { kCenter = 1, kAngle, kWarp, kHorizontalBias, kVerticalBias, kEdgeBehavior, kPower, kSuperSample };

// trunc(v x 65536 + 0.5): the host's 16.16 of a position.
PF_Fixed Fx(double v) { return static_cast<PF_Fixed>(std::trunc(v * 65536.0 + 0.5)); }

PF_Fixed Fix(double v) { return static_cast<PF_Fixed>(std::lround(v * 65536.0)); }

// Opaque pixels that differ from each of their neighbours.
host::Image Card(int32_t width, int32_t height, bool deep)
{
    return test::MakeImage(width, height, deep, [](int32_t x, int32_t y) {
        return PF_Pixel16{32768, static_cast<uint16_t>(x * 97 % 32769), static_cast<uint16_t>(y * 131 % 32769),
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

// The warped point of position (x, y) by the effect's rule, before folding, in its own precision.
void WarpedPoint(double x, double y, double cx, double cy, float aspect, double degrees, double warp, float& qx,
                 float& qy)
{
    float dx = static_cast<float>((cx - x) * aspect);
    float dy = static_cast<float>(cy - y);
    const double length = std::hypot(dx, dy);
    if (length != 0.0) {
        const float k = static_cast<float>(1.0 / length);
        dx = static_cast<float>(static_cast<double>(dx) * k);
        dy = static_cast<float>(static_cast<double>(dy) * k);
    } else {
        dx = dy = 0.0f;
    }
    const double a = -degrees * 0.017453292519943295;
    if (a != 0.0) {
        const float tx = static_cast<float>(dx * std::cos(a) - dy * std::sin(a));
        const float ty = static_cast<float>(dy * std::cos(a) + dx * std::sin(a));
        dx = tx;
        dy = ty;
    }
    qx = static_cast<float>(x + dx * warp);
    qy = static_cast<float>(y + dy * warp);
}

class DizzwarpTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plugin = test::LoadPlugin("Dizzwarp");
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
    void SetAngle(double degrees)
    {
        std::string error;
        ASSERT_TRUE(fx->SetAngle(kAngle, degrees, &error)) << error;
    }
    void SetPopup(int index, int32_t value)
    {
        std::string error;
        ASSERT_TRUE(fx->SetPopup(index, value, &error)) << error;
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

    void ExpectSampled(int32_t x, int32_t y, PF_Fixed wantX, PF_Fixed wantY)
    {
        const std::vector<host::SampleCall> mine = At(samples, x, y);
        ASSERT_EQ(mine.size(), 1u) << "pixel " << x << "," << y;
        EXPECT_EQ(mine[0].x, wantX) << "pixel " << x << "," << y;
        EXPECT_EQ(mine[0].y, wantY) << "pixel " << x << "," << y;
    }

    bool Called(const std::string& service) const
    {
        for (const host::HostCall& c : calls) {
            if (c.service.rfind(service, 0) == 0) {
                return true;
            }
        }
        return false;
    }

    std::unique_ptr<host::Plugin> plugin;
    std::unique_ptr<host::Effect> fx;
    std::vector<host::SampleCall> samples;
    std::vector<host::HostCall> calls;
};

TEST_F(DizzwarpTest, DeclaresItsIdentityAndParameters)
{
    EXPECT_EQ(fx->about(), "QM Dizzwarp, v4.0.0\r\nDizzying distortion effect");
    EXPECT_EQ(fx->globalFlags(), 0x02000000);
    EXPECT_EQ(plugin->pipl().name, "QM Dizzwarp");
    EXPECT_EQ(plugin->pipl().matchName, "ADBE Dizzwarp");
    EXPECT_TRUE(fx->warnings().empty());

    const std::vector<host::Param>& p = fx->params();
    ASSERT_EQ(p.size(), 9u);
    EXPECT_EQ(p[kCenter].name(), "Center");
    EXPECT_EQ(p[kCenter].def.param_type, PF_Param_POINT);
    EXPECT_EQ(p[kCenter].def.uu.id, 1);
    EXPECT_EQ(p[kCenter].def.u.td.x_dephault, Fix(50));
    EXPECT_EQ(p[kCenter].def.u.td.y_dephault, Fix(50));
    EXPECT_EQ(p[kCenter].def.u.td.restrict_bounds, 0);
    EXPECT_EQ(p[kAngle].name(), "Angle");
    EXPECT_EQ(p[kAngle].def.param_type, PF_Param_ANGLE);
    EXPECT_EQ(p[kAngle].def.uu.id, 2);
    EXPECT_EQ(p[kAngle].def.u.ad.dephault, 0);

    struct Slider {
        int index;
        const char* name;
        int id;
        double validMin, validMax, sliderMin, sliderMax, dephault;
        int16_t displayFlags;
    } sliders[] = {
        {kWarp, "Warp", 3, 0, 10000, 0, 350, 15, 0},
        {kHorizontalBias, "Horizontal Bias", 4, 1, 20, 1, 10, 1, 0},
        {kVerticalBias, "Vertical Bias", 5, 1, 20, 1, 10, 1, 0},
        {kPower, "Power", 7, 0, 100, 0, 100, 100, PF_ValueDisplayFlag_PERCENT},
    };
    for (const Slider& s : sliders) {
        const PF_ParamDef& d = p[s.index].def;
        EXPECT_EQ(p[s.index].name(), s.name);
        EXPECT_EQ(d.param_type, PF_Param_FIX_SLIDER) << s.name;
        EXPECT_EQ(d.uu.id, s.id) << s.name;
        EXPECT_EQ(d.u.fd.valid_min, Fix(s.validMin)) << s.name;
        EXPECT_EQ(d.u.fd.valid_max, Fix(s.validMax)) << s.name;
        EXPECT_EQ(d.u.fd.slider_min, Fix(s.sliderMin)) << s.name;
        EXPECT_EQ(d.u.fd.slider_max, Fix(s.sliderMax)) << s.name;
        EXPECT_EQ(d.u.fd.dephault, Fix(s.dephault)) << s.name;
        EXPECT_EQ(d.u.fd.value, Fix(s.dephault)) << s.name;
        EXPECT_EQ(d.u.fd.precision, 1) << s.name;
        EXPECT_EQ(d.u.fd.display_flags, s.displayFlags) << s.name;
    }

    EXPECT_EQ(p[kEdgeBehavior].name(), "Edge Behavior");
    EXPECT_EQ(p[kEdgeBehavior].def.uu.id, 6);
    EXPECT_EQ(p[kEdgeBehavior].def.u.pd.num_choices, 4);
    EXPECT_EQ(p[kEdgeBehavior].def.u.pd.dephault, 4);
    EXPECT_EQ(p[kEdgeBehavior].popupItems, (std::vector<std::string>{"None", "Repeat", "Wrap", "Mirror"}));
    EXPECT_EQ(p[kSuperSample].name(), "Super Sample (for Best Quality)");
    EXPECT_EQ(p[kSuperSample].def.uu.id, 8);
    EXPECT_EQ(p[kSuperSample].def.u.pd.num_choices, 3);
    EXPECT_EQ(p[kSuperSample].def.u.pd.dephault, 1);
    EXPECT_EQ(p[kSuperSample].popupItems, (std::vector<std::string>{"Off", "High", "Extreme"}));
    for (size_t i = 1; i < p.size(); ++i) {
        EXPECT_EQ(p[i].def.flags, 0) << i;
        EXPECT_EQ(p[i].def.ui_flags, 0) << i;
    }
}

TEST_F(DizzwarpTest, ParameterSetupStopsAtTheFailingAddParam)
{
    for (int n = 1; n <= 8; ++n) {
        test::TestHost().FailNth(host::Service::kAddParam, n, PF_Err_OUT_OF_MEMORY);
        host::Effect failed(test::TestHost(), *plugin);
        test::TestHost().ClearFaults();
        EXPECT_EQ(failed.setupError(), PF_Err_OUT_OF_MEMORY) << n;
        EXPECT_EQ(failed.params().size(), static_cast<size_t>(n)) << n;
    }
}

TEST_F(DizzwarpTest, NoWarpIsTheHostsCopyWhateverThePower)
{
    Set(kWarp, 0);
    for (double power : {0.0, 37.0, 100.0}) {
        Set(kPower, power);
        for (bool deep : {false, true}) {
            const host::Image input = Card(40, 30, deep);
            const host::RenderResult r = Recorded(input);
            ASSERT_TRUE(r.ok()) << host::ErrorName(r.err);
            EXPECT_EQ(r.output, input);
            EXPECT_TRUE(Called("copy"));
            EXPECT_FALSE(Called("iterate"));
        }
    }
    test::TestHost().FailNth(host::Service::kCopy, 1, PF_Err_OUT_OF_MEMORY);
    EXPECT_EQ(test::RenderStill(*fx, Card(40, 30, false)).err, PF_Err_OUT_OF_MEMORY);
}

TEST_F(DizzwarpTest, NoPowerSamplesEveryPixelInPlace)
{
    Set(kPower, 0);
    Set(kWarp, 200);
    for (bool deep : {false, true}) {
        const host::Image input = Card(40, 30, deep);
        const host::RenderResult r = Recorded(input);
        ASSERT_TRUE(r.ok());
        EXPECT_TRUE(Called("iterate"));
        EXPECT_EQ(r.output, input);
        ExpectSampled(0, 0, 0, 0);
        ExpectSampled(39, 29, 39 << 16, 29 << 16);
    }
}

TEST_F(DizzwarpTest, StepsTowardTheCenterTurnedByAngleAndWeightedByBias)
{
    // 240 x 120, Center (120, 60): (220, 60) lies 100 to the right of it.
    struct Case {
        double angle, horizontal, vertical, power;
        double sx, sy;
    } cases[] = {
        {0, 1, 1, 100, 205, 60},    // 15 nearer the Center
        {90, 1, 1, 100, 220, 75},   // straight down
        {-90, 1, 1, 100, 220, 45},  // straight up
        {0, 2, 1, 100, 190, 60},    // the horizontal part doubles
        {90, 2, 1, 100, 220, 75},   // the vertical part does not
        {90, 1, 2, 100, 220, 90},
        {0, 1, 1, 50, 212.5, 60},   // halfway to the warped point
    };
    const host::Image input = Card(240, 120, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "angle " << c.angle << " bias " << c.horizontal << "," << c.vertical
                                        << " power " << c.power);
        SetAngle(c.angle);
        Set(kHorizontalBias, c.horizontal);
        Set(kVerticalBias, c.vertical);
        Set(kPower, c.power);
        ASSERT_TRUE(Recorded(input).ok());
        ExpectSampled(220, 60, Fx(c.sx), Fx(c.sy));
    }
}

TEST_F(DizzwarpTest, ThePixelOnTheCenterIsNotMoved)
{
    SetAngle(33);
    Set(kWarp, 300);
    for (bool deep : {false, true}) {
        const host::Image input = Card(160, 120, deep);
        const host::RenderResult r = Recorded(input);
        ASSERT_TRUE(r.ok());
        ExpectSampled(80, 60, 80 << 16, 60 << 16);
        if (deep) {
            EXPECT_EQ(r.output.At16(80, 60).red, input.At16(80, 60).red);
        } else {
            EXPECT_EQ(r.output.At8(80, 60).red, input.At8(80, 60).red);
        }
    }
}

TEST_F(DizzwarpTest, EdgeModesFoldBothEndsOfEachAxis)
{
    // Angle 180 steps away from the Center: Warp 34 on 160 x 120 takes (30, 60) to x = -4, (130, 60) to
    // 164, (80, 10) to y = -24 and (80, 110) to 144. L is 159 across and 119 down.
    SetAngle(180);
    Set(kWarp, 34);
    struct Case {
        int16_t mode;
        double left, right, top, bottom;
    } cases[] = {
        {1, -4, 164, -24, 144}, {2, 0, 159, 0, 119}, {3, 155, 5, 95, 25}, {4, 4, 154, 24, 94},
        {0, -4, 164, -24, 144}, {5, -4, 164, -24, 144},
    };
    const host::Image input = Card(160, 120, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        fx->RawParam(kEdgeBehavior).u.pd.value = c.mode;
        ASSERT_TRUE(Recorded(input).ok());
        ExpectSampled(30, 60, Fx(c.left), 60 << 16);
        ExpectSampled(130, 60, Fx(c.right), 60 << 16);
        ExpectSampled(80, 10, 80 << 16, Fx(c.top));
        ExpectSampled(80, 110, 80 << 16, Fx(c.bottom));
    }
}

TEST_F(DizzwarpTest, TheWarpedPointIsFoldedBeforeThePowerBlend)
{
    // (20, 60) with Angle 180 and Warp 30 warps to x = -10 on 240 x 120 (L 239); Power 50 % blends the
    // folded point with the pixel.
    SetAngle(180);
    Set(kWarp, 30);
    Set(kPower, 50);
    struct Case {
        int16_t mode;
        double sx;
    } cases[] = {{1, 5}, {2, 10}, {3, 124.5}, {4, 15}};
    const host::Image input = Card(240, 120, true);
    for (const Case& c : cases) {
        SetPopup(kEdgeBehavior, c.mode);
        ASSERT_TRUE(Recorded(input).ok());
        ExpectSampled(20, 60, Fx(c.sx), 60 << 16);
    }
}

TEST_F(DizzwarpTest, TheBoundIsTheInputExtent)
{
    SetAngle(180);
    Set(kWarp, 34);
    SetPopup(kEdgeBehavior, 2);
    host::RenderRequest request;
    request.extentHint = PF_Rect{0, 0, 100, 120}; // top, left, bottom, right
    ASSERT_TRUE(Recorded(Card(160, 120, false), request).ok());
    ExpectSampled(130, 60, 119 << 16, 60 << 16);
    ExpectSampled(80, 110, 80 << 16, 99 << 16);
}

TEST_F(DizzwarpTest, PixelAspectTurnsTheDirectionAndStaysInTheStep)
{
    // Aspect 2 doubles the horizontal distance to the Center before the direction is taken; the step
    // is not divided back.
    Set(kWarp, 20);
    host::RenderRequest request;
    request.pixelAspect = PF_RationalScale{2, 1};
    ASSERT_TRUE(Recorded(Card(160, 120, false), request).ok());
    ExpectSampled(100, 60, 80 << 16, 60 << 16); // straight across: 20 to the left
    float qx = 0, qy = 0;
    WarpedPoint(95, 100, 80, 60, 2.0f, 0, 20, qx, qy); // direction (-30, -40) / 50
    ExpectSampled(95, 100, Fx(qx), Fx(qy));
    EXPECT_NEAR(qx, 95 - 12, 1e-4);
    EXPECT_NEAR(qy, 100 - 16, 1e-4);
}

TEST_F(DizzwarpTest, DownsamplingDividesTheWarpNotTheCenter)
{
    // By 2 the layer is 80 x 60 with the Center at (40, 30); (8, 30) lies 32 to its left and moves
    // 15 / 2 toward it.
    host::RenderRequest request;
    request.downsampleX = 2;
    request.downsampleY = 2;
    ASSERT_TRUE(Recorded(Card(160, 120, false), request).ok());
    ExpectSampled(8, 30, Fx(15.5), 30 << 16);
    ExpectSampled(40, 30, 40 << 16, 30 << 16);
}

TEST_F(DizzwarpTest, SuperSamplesOnlyAtBestQualityWithHighOrExtreme)
{
    struct Case {
        PF_Quality quality;
        int32_t mode;
        size_t samples;
    } cases[] = {
        {PF_Quality_HI, 1, 1}, {PF_Quality_HI, 2, 9}, {PF_Quality_HI, 3, 25}, {PF_Quality_LO, 2, 1},
        {PF_Quality_LO, 3, 1}, {PF_Quality_HI, 0, 1}, {PF_Quality_HI, 4, 1}, {PF_Quality_HI, 65538, 1},
    };
    const host::Image input = Card(40, 30, true);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "quality " << c.quality << " mode " << c.mode);
        fx->RawParam(kSuperSample).u.pd.value = c.mode;
        host::RenderRequest request;
        request.quality = c.quality;
        ASSERT_TRUE(Recorded(input, request).ok());
        EXPECT_EQ(At(samples, 5, 5).size(), c.samples);
    }
}

TEST_F(DizzwarpTest, SuperSampledTwinMapsAndFoldsEverySubPosition)
{
    const float s = 0.70710677f, t = 0.35355338f;
    const double pattern9[9][2] = {{-s, -s}, {s, -s}, {s, s}, {-s, s}, {-s, 0}, {s, 0}, {0, -s}, {0, s}, {0, 0}};
    const double steps25[5] = {-s, -t, 0, t, s};
    auto expectSubPositions = [&](int32_t mode, int32_t x, int32_t y, auto&& source) {
        const std::vector<host::SampleCall> mine = At(samples, x, y);
        ASSERT_EQ(mine.size(), mode == 2 ? 9u : 25u);
        for (size_t i = 0; i < mine.size(); ++i) {
            const double ox = mode == 2 ? pattern9[i][0] : steps25[i % 5];
            const double oy = mode == 2 ? pattern9[i][1] : steps25[i / 5];
            float sx = 0, sy = 0;
            source(static_cast<float>(x + ox), static_cast<float>(y + oy), sx, sy);
            EXPECT_EQ(mine[i].x, Fx(sx)) << x << "," << y << " sub " << i;
            EXPECT_EQ(mine[i].y, Fx(sy)) << x << "," << y << " sub " << i;
        }
    };
    for (int32_t mode : {2, 3}) {
        SCOPED_TRACE(mode);
        SetPopup(kSuperSample, mode);

        // Power 0: each sub-position is sampled where it lies, negative ones truncated toward zero.
        Set(kPower, 0);
        ASSERT_TRUE(Recorded(Card(160, 120, false)).ok());
        expectSubPositions(mode, 0, 0, [](float px, float py, float& sx, float& sy) { sx = px, sy = py; });
        EXPECT_EQ(At(samples, 0, 0)[0].x, -46340); // -0.70710677

        // Full power, Angle 180, Mirror: the left column's sub-positions step out past x = 0 and fold back
        // one by one; the Center pixel's middle sub-position has no direction and stays.
        Set(kPower, 100);
        SetAngle(180);
        Set(kWarp, 3);
        ASSERT_TRUE(Recorded(Card(160, 120, true)).ok());
        for (const auto& [x, y] : {std::pair{0, 60}, std::pair{1, 17}, std::pair{80, 60}}) {
            expectSubPositions(mode, x, y, [](float px, float py, float& sx, float& sy) {
                WarpedPoint(px, py, 80, 60, 1.0f, 180, 3, sx, sy);
                sx = sx < 0 ? -sx : sx; // Mirror at the left end
            });
        }
        SetAngle(0);
        Set(kWarp, 15);
    }
}

TEST_F(DizzwarpTest, SuperSampledResolveKeepsFullScaleAtBothDepths)
{
    SetPopup(kEdgeBehavior, 2);
    for (int32_t mode : {2, 3}) {
        SetPopup(kSuperSample, mode);
        for (bool deep : {false, true}) {
            const host::Image input = test::MakeImage(40, 30, deep, [](int32_t, int32_t) {
                return PF_Pixel16{32768, 0, 32768, 32768};
            });
            const host::RenderResult r = test::RenderStill(*fx, input);
            ASSERT_TRUE(r.ok());
            EXPECT_EQ(r.output, input) << "mode " << mode << " deep " << deep;
        }
    }
}

TEST_F(DizzwarpTest, IterateFailureIsReturned)
{
    for (bool deep : {false, true}) {
        test::TestHost().FailNth(host::Service::kIterate, 1, PF_Interrupt_CANCEL);
        EXPECT_EQ(test::RenderStill(*fx, Card(20, 10, deep)).err, PF_Interrupt_CANCEL);
        test::TestHost().ClearFaults();
    }
}

} // namespace
