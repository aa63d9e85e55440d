// QM Bulgeform through the stand-in host: the parameters, exact 16.16 targets in the core, the band and
// outside both shapes, the clamp to the layer, pixel aspect, down-sampling, the long ray of a box that
// reaches past the output, and the error paths.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/effect_test.h"

namespace {

enum { kShape = 1, kCenter, kRadius, kSmoothing, kShapeAngle, kWidthAdjustment, kHeightAdjustment, kPower };
enum { kEllipse = 1, kRectangle = 2 };

PF_Fixed Fix(double v) { return static_cast<PF_Fixed>(std::lround(v * 65536.0)); }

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

// One output pixel and where it samples; `moves` false: it keeps the input and samples nothing.
struct Target {
    int32_t x, y;
    bool moves;
    double tx, ty;
};

class BulgeformTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plugin = test::LoadPlugin("Bulgeform");
        ASSERT_TRUE(plugin);
        fx = std::make_unique<host::Effect>(test::TestHost(), *plugin);
        ASSERT_EQ(fx->setupError(), PF_Err_NONE);
        // A shape of radius 20 about the middle of a 100 x 100 layer, core radius 10.
        Set(kRadius, 20);
        SetCenter(50, 50);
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
    void SetAngle(double degrees)
    {
        std::string error;
        ASSERT_TRUE(fx->SetAngle(kShapeAngle, degrees, &error)) << error;
    }
    void SetCenter(double x, double y)
    {
        std::string error;
        ASSERT_TRUE(fx->SetPoint(kCenter, x, y, &error)) << error;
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

    void Expect(const std::vector<Target>& targets)
    {
        for (const Target& t : targets) {
            const std::vector<host::SampleCall> mine = At(samples, t.x, t.y);
            if (!t.moves) {
                EXPECT_TRUE(mine.empty()) << "pixel " << t.x << "," << t.y;
                continue;
            }
            ASSERT_EQ(mine.size(), 1u) << "pixel " << t.x << "," << t.y;
            EXPECT_EQ(mine[0].x, Fix(t.tx)) << "pixel " << t.x << "," << t.y;
            EXPECT_EQ(mine[0].y, Fix(t.ty)) << "pixel " << t.x << "," << t.y;
        }
    }

    int Count(const std::string& service) const
    {
        int n = 0;
        for (const host::HostCall& c : calls) {
            n += c.service == service;
        }
        return n;
    }

    std::unique_ptr<host::Plugin> plugin;
    std::unique_ptr<host::Effect> fx;
    std::vector<host::SampleCall> samples;
    std::vector<host::HostCall> calls;
};

TEST_F(BulgeformTest, IdentityParametersAndAbout)
{
    EXPECT_EQ(plugin->pipl().name, "QM Bulgeform");
    EXPECT_EQ(plugin->pipl().matchName, "QM Bulgeform");
    EXPECT_EQ(plugin->pipl().globalFlags, 0x02000000u);
    EXPECT_EQ(fx->globalFlags(), 0x02000000);
    EXPECT_EQ(fx->about(), "QM Bulgeform, v4.0.0\rShape-based radial scale effect");

    host::Effect fresh(test::TestHost(), *plugin);
    const std::vector<host::Param>& p = fresh.params();
    ASSERT_EQ(p.size(), 9u);
    const char* names[] = {"Shape", "Center", "Radius", "Smoothing", "Shape Angle", "Width Adjustment",
                           "Height Adjustment", "Power"};
    const PF_ParamType types[] = {PF_Param_POPUP,      PF_Param_POINT, PF_Param_FIX_SLIDER, PF_Param_FIX_SLIDER,
                                  PF_Param_ANGLE,      PF_Param_FIX_SLIDER, PF_Param_FIX_SLIDER,
                                  PF_Param_FIX_SLIDER};
    for (int i = 1; i <= 8; ++i) {
        EXPECT_EQ(p[i].name(), names[i - 1]);
        EXPECT_EQ(p[i].def.param_type, types[i - 1]) << i;
        EXPECT_EQ(p[i].def.uu.id, i - 1);
        EXPECT_EQ(p[i].def.flags, 0) << i;
    }
    EXPECT_EQ(p[kShape].popupItems, (std::vector<std::string>{"Ellipse", "Rectangle"}));
    EXPECT_EQ(p[kShape].def.u.pd.dephault, 1);
    EXPECT_EQ(p[kCenter].def.u.td.restrict_bounds, 0);
    EXPECT_EQ(p[kCenter].def.u.td.x_dephault, Fix(50));
    EXPECT_EQ(p[kCenter].def.u.td.y_dephault, Fix(50));
    EXPECT_EQ(p[kShapeAngle].def.u.ad.dephault, 0);
    const struct {
        int index;
        PF_Fixed validMin, validMax, sliderMin, sliderMax, dephault;
        int16_t precision, display;
    } sliders[] = {
        {kRadius, Fix(1), Fix(5000), Fix(1), Fix(800), Fix(200), 2, 0},
        {kSmoothing, 0, Fix(100), 0, Fix(100), Fix(50), 1, PF_ValueDisplayFlag_PERCENT},
        {kWidthAdjustment, 65, Fix(1), 65, Fix(1), Fix(1), 2, 0},
        {kHeightAdjustment, 65, Fix(1), 65, Fix(1), Fix(1), 2, 0},
        {kPower, 0, Fix(100), 0, Fix(100), Fix(100), 1, PF_ValueDisplayFlag_PERCENT},
    };
    for (const auto& s : sliders) {
        const PF_FixedSliderDef& fd = p[s.index].def.u.fd;
        EXPECT_EQ(fd.valid_min, s.validMin) << s.index;
        EXPECT_EQ(fd.valid_max, s.validMax) << s.index;
        EXPECT_EQ(fd.slider_min, s.sliderMin) << s.index;
        EXPECT_EQ(fd.slider_max, s.sliderMax) << s.index;
        EXPECT_EQ(fd.dephault, s.dephault) << s.index;
        EXPECT_EQ(fd.precision, s.precision) << s.index;
        EXPECT_EQ(fd.display_flags, s.display) << s.index;
    }

    for (int n : {1, 8}) {
        test::TestHost().FailNth(host::Service::kAddParam, n, 21);
        host::Effect failing(test::TestHost(), *plugin);
        test::TestHost().ClearFaults();
        EXPECT_EQ(failing.setupError(), 21);
        EXPECT_EQ(failing.params().size(), static_cast<size_t>(n));
    }
}

TEST_F(BulgeformTest, EllipseCoreBandAndOutside)
{
    const host::Image in = Card(100, 100, false);
    host::RenderResult r = Recorded(in);
    ASSERT_TRUE(r.ok());
    Expect({
        {55, 50, false, 0, 0},      // core
        {60, 50, false, 0, 0},      // on the core's rim: still the core
        {65, 50, true, 67.5, 50},   // band: t = 0.5, eased to 0.75 of the way out
        {70, 50, true, 70, 50},     // the shape's rim maps onto itself: no jump to the outside
        {90, 50, true, 70, 50},     // outside: the rim point on the ray
        {80, 90, true, 62, 66},     // outside along a 3-4-5 ray
    });
    EXPECT_EQ(r.output.At8(55, 50).red, in.At8(55, 50).red);

    // "Shape Angle" turns nothing while the shape stays round.
    SetAngle(45);
    ASSERT_TRUE(Recorded(in).ok());
    Expect({{65, 50, true, 67.5, 50}, {50, 35, true, 50, 32.5}});

    // Half the power moves every changed pixel halfway toward its target.
    SetAngle(0);
    Set(kPower, 50);
    ASSERT_TRUE(Recorded(Card(100, 100, true)).ok());
    EXPECT_EQ(Count("iterate16"), 1);
    Expect({{55, 50, false, 0, 0}, {65, 50, true, 66.25, 50}, {90, 50, true, 80, 50}});
    EXPECT_TRUE(At(samples, 90, 50)[0].deep);
}

TEST_F(BulgeformTest, SmoothingSetsTheCore)
{
    const host::Image in = Card(100, 100, false);
    Set(kSmoothing, 0); // the core is the whole shape
    ASSERT_TRUE(Recorded(in).ok());
    Expect({{65, 50, false, 0, 0}, {70, 50, false, 0, 0}, {90, 50, true, 70, 50}});

    Set(kSmoothing, 100); // a tenth of the radius always stays
    ASSERT_TRUE(Recorded(in).ok());
    Expect({{51, 50, false, 0, 0}, {52, 50, false, 0, 0}, {90, 50, true, 70, 50}});
    EXPECT_EQ(At(samples, 53, 50).size(), 1u);
}

TEST_F(BulgeformTest, ScaledEllipseTurnsWithTheShapeAngle)
{
    // Half as wide, turned a quarter: the narrow axis lies along y, its rim 10 pixels from the centre.
    Set(kWidthAdjustment, 0.5);
    SetAngle(90);
    ASSERT_TRUE(Recorded(Card(100, 100, false)).ok());
    Expect({{50, 65, true, 50, 60}, {50, 54, false, 0, 0}, {90, 50, true, 70, 50}});
}

TEST_F(BulgeformTest, TargetsAreClampedToTheLayer)
{
    const host::Image in = Card(100, 100, false);
    SetCenter(120, 50);
    ASSERT_TRUE(Recorded(in).ok());
    Expect({{99, 50, true, 99, 50}}); // the rim at column 100
    SetCenter(-30, 50);
    ASSERT_TRUE(Recorded(in).ok());
    Expect({{0, 50, true, 0, 50}}); // the rim at column -10
    SetCenter(50, 130);
    ASSERT_TRUE(Recorded(in).ok());
    Expect({{50, 99, true, 50, 99}}); // the rim at row 110
    SetCenter(50, -30);
    ASSERT_TRUE(Recorded(in).ok());
    Expect({{50, 0, true, 50, 0}}); // the rim at row -10
}

TEST_F(BulgeformTest, PixelAspectShapesTheEllipseAndZeroTermsCountAsOne)
{
    const host::Image in = Card(100, 100, false);
    host::RenderRequest wide;
    wide.pixelAspect = {2, 1};
    ASSERT_TRUE(Recorded(in, wide).ok());
    // Round in (x, y / 2): 30 rows down is 15 units, in the band.
    Expect({{50, 80, true, 50, 85}, {65, 50, true, 67.5, 50}, {50, 65, false, 0, 0}});

    for (PF_RationalScale zero : {PF_RationalScale{0, 1}, PF_RationalScale{1, 0}, PF_RationalScale{0, 0}}) {
        host::RenderRequest request;
        request.pixelAspect = zero;
        ASSERT_TRUE(Recorded(in, request).ok());
        Expect({{65, 50, true, 67.5, 50}, {50, 65, true, 50, 67.5}, {50, 50, false, 0, 0}});
    }
}

TEST_F(BulgeformTest, RectangleCoreBandAndOutside)
{
    // Outer box 30..70, inner box 40..60 on both axes.
    SetPopup(kShape, kRectangle);
    const host::Image in = Card(100, 100, false);
    ASSERT_TRUE(Recorded(in).ok());
    Expect({
        {45, 45, false, 0, 0},     // inside the inner box
        {60, 50, true, 60, 50},    // on the inner rim: the target is the pixel
        {65, 50, true, 67.5, 50},  // band, eased along x only
        {70, 50, true, 70, 50},    // on the outer rim: itself
        {90, 50, true, 70, 50},    // outside: where the ray leaves the box
        {90, 60, true, 70, 55},
        {90, 90, true, 70, 70},
    });

    // A box turned a quarter, half as wide: its short side lies across y.
    Set(kWidthAdjustment, 0.5);
    SetAngle(90);
    ASSERT_TRUE(Recorded(in).ok());
    Expect({{50, 90, true, 50, 60}, {50, 52, false, 0, 0}});

    // The pixel aspect ratio does not enter the box.
    host::RenderRequest wide;
    wide.pixelAspect = {2, 1};
    ASSERT_TRUE(Recorded(in, wide).ok());
    Expect({{50, 90, true, 50, 60}});
}

TEST_F(BulgeformTest, RectangleRayReachesARimBeyondTheOutput)
{
    // A box of half-size 200 whose centre lies off the left of a 100-pixel layer: the output's
    // diagonal (141) ends inside the box, so the ray is lengthened until it leaves it at column 50.
    SetPopup(kShape, kRectangle);
    Set(kRadius, 200);
    SetCenter(-150, 50);
    ASSERT_TRUE(Recorded(Card(100, 100, false)).ok());
    // I = column -50 (inner rim), O = column 50 (outer rim), t = 0.7: -50 + 100 x 0.91 = 41; a ray
    // ending at the diagonal would give a target beyond the left edge (column 0).
    const std::vector<host::SampleCall> mine = At(samples, 20, 50);
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_NEAR(mine[0].x, Fix(41), 8);
    EXPECT_EQ(mine[0].y, Fix(50));
    // Targets run left to right along the row: no fold back.
    PF_Fixed previous = -1;
    for (int32_t x = 0; x < 50; ++x) {
        const std::vector<host::SampleCall> s = At(samples, x, 50);
        ASSERT_EQ(s.size(), 1u) << x;
        ASSERT_GT(s[0].x, previous) << x;
        previous = s[0].x;
    }
}

TEST_F(BulgeformTest, RadiusFollowsTheDownSampleAndStaysAtLeastOnePixel)
{
    // 200 pixels at a down-sample of 2: Radius 40 is 20 output pixels.
    Set(kRadius, 40);
    SetCenter(100, 100);
    host::RenderRequest half;
    half.downsampleX = 2;
    half.downsampleY = 2;
    host::RenderResult r = Recorded(Card(200, 200, false), half);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.output.width(), 100);
    Expect({{65, 50, true, 67.5, 50}, {55, 50, false, 0, 0}});

    // Radius 1 at a down-sample of 4 would be a quarter pixel: it is raised to 1.
    Set(kRadius, 1);
    Set(kSmoothing, 0);
    half.downsampleX = 4;
    half.downsampleY = 4;
    ASSERT_TRUE(Recorded(Card(200, 200, false), half).ok());
    Expect({{25, 25, false, 0, 0}, {26, 25, false, 0, 0}, {27, 25, true, 26, 25}});
}

TEST_F(BulgeformTest, AdjustmentsNoUserCanSetStayInTheirRange)
{
    // The ellipse divides by the adjustments: 0 acts as the smallest valid value, 65 / 65536.
    fx->RawParam(kWidthAdjustment).u.fd.value = 0;
    ASSERT_TRUE(Recorded(Card(100, 100, false)).ok());
    const std::vector<host::SampleCall> zero = At(samples, 80, 50);
    Set(kWidthAdjustment, 65.0 / 65536.0);
    ASSERT_TRUE(Recorded(Card(100, 100, false)).ok());
    const std::vector<host::SampleCall> smallest = At(samples, 80, 50);
    ASSERT_EQ(zero.size(), 1u);
    ASSERT_EQ(smallest.size(), 1u);
    EXPECT_EQ(zero[0].x, smallest[0].x);
    EXPECT_EQ(zero[0].y, smallest[0].y);
}

TEST_F(BulgeformTest, PowerZeroCopiesAndErrorsAreReturned)
{
    const host::Image in = Card(40, 40, false);
    Set(kPower, 0);
    host::RenderResult r = Recorded(in);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.output, in);
    EXPECT_EQ(Count("copy"), 1);
    EXPECT_EQ(Count("iterate"), 0);
    test::TestHost().FailNth(host::Service::kCopy, 1, 9);
    r = test::RenderStill(*fx, in);
    EXPECT_EQ(r.err, 9);
    EXPECT_TRUE(r.leaks.empty());

    Set(kPower, 100);
    test::TestHost().FailNth(host::Service::kIterate, 1, 517);
    r = test::RenderStill(*fx, in);
    EXPECT_EQ(r.err, 517);
    EXPECT_TRUE(r.leaks.empty());

    // A shape value no menu offers draws the ellipse.
    test::TestHost().ClearFaults();
    fx->RawParam(kShape).u.pd.value = 5;
    SetCenter(20, 20);
    ASSERT_TRUE(Recorded(in).ok());
    Expect({{35, 20, true, 37.5, 20}});
}

} // namespace
