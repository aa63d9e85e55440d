// QM Bulgeform through the stand-in host: the parameters, exact 16.16 targets in the core, the band and
// outside both shapes, the clamp to the layer, pixel aspect, down-sampling, the long ray of a box that
// reaches past the output, and the error paths.
#include <string>
#include <vector>

#include "effects/distort/bulgeform/bulgeform.h"
#include "tests/support/effect_fixture.h"

namespace {

using namespace Bulgeform;

// One output pixel and where it samples; `moves` false: it keeps the input and samples nothing.
struct Target {
    int32_t x, y;
    bool moves;
    double tx, ty;
};

class BulgeformTest : public test::EffectTest {
protected:
    BulgeformTest() : EffectTest("Bulgeform") { }

    void SetUp() override
    {
        EffectTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        // A shape of radius 20 about the middle of a 100 x 100 layer, core radius 10.
        SetFixed(kRadius, 20);
        SetPoint(kCenter, 50, 50);
    }

    void Expect(const std::vector<Target>& targets)
    {
        for (const Target& t : targets) {
            if (t.moves) {
                ExpectSampled(t.x, t.y, FixedRoundedNearest(t.tx), FixedRoundedNearest(t.ty));
            } else {
                ExpectUnsampled(t.x, t.y);
            }
        }
    }
};

TEST_F(BulgeformTest, IdentityParametersAndAbout)
{
    ExpectIdentity({"QM Bulgeform", "QM Bulgeform", "QM Bulgeform, v4.0.0\rShape-based radial scale effect"});

    // The fixture's instance has been moved: the defaults are a fresh one's.
    const host::Effect fresh(test::TestHost(), *plugin);
    test::ExpectParamTable(
        fresh, {
                   test::Popup("Shape", 0, {"Ellipse", "Rectangle"}, 1),
                   test::Point("Center", 1, 50, 50, false),
                   test::FixedSlider("Radius", 2, 1, 5000, 1, 800, 200, 2),
                   test::PercentSlider("Smoothing", 3, 50),
                   test::Angle("Shape Angle", 4),
                   test::FixedSlider("Width Adjustment", 5, FixedToDouble(65), 1, FixedToDouble(65), 1, 1, 2),
                   test::FixedSlider("Height Adjustment", 6, FixedToDouble(65), 1, FixedToDouble(65), 1, 1, 2),
                   test::PercentSlider("Power", 7, 100),
               });

    ExpectAddParamFailuresStop({1, 8}, 21);
}

TEST_F(BulgeformTest, EllipseCoreBandAndOutside)
{
    const host::Image in = test::Card(100, 100, false);
    host::RenderResult r = Recorded(in);
    ASSERT_TRUE(r.ok());
    Expect({
        {55, 50, false, 0, 0},    // core
        {60, 50, false, 0, 0},    // on the core's rim: still the core
        {65, 50, true, 67.5, 50}, // band: t = 0.5, eased to 0.75 of the way out
        {70, 50, true, 70, 50},   // the shape's rim maps onto itself: no jump to the outside
        {90, 50, true, 70, 50},   // outside: the rim point on the ray
        {80, 90, true, 62, 66},   // outside along a 3-4-5 ray
    });
    EXPECT_EQ(r.output.At8(55, 50).red, in.At8(55, 50).red);

    // "Shape Angle" turns nothing while the shape stays round.
    SetAngle(kShapeAngle, 45);
    ASSERT_TRUE(Recorded(in).ok());
    Expect({{65, 50, true, 67.5, 50}, {50, 35, true, 50, 32.5}});

    // Half the power moves every changed pixel halfway toward its target.
    SetAngle(kShapeAngle, 0);
    SetFixed(kPower, 50);
    ASSERT_TRUE(Recorded(test::Card(100, 100, true)).ok());
    EXPECT_EQ(Count("iterate16"), 1);
    Expect({{55, 50, false, 0, 0}, {65, 50, true, 66.25, 50}, {90, 50, true, 80, 50}});
    EXPECT_TRUE(SamplesAt(90, 50)[0].deep);
}

TEST_F(BulgeformTest, SmoothingSetsTheCore)
{
    const host::Image in = test::Card(100, 100, false);
    SetFixed(kSmoothing, 0); // the core is the whole shape
    ASSERT_TRUE(Recorded(in).ok());
    Expect({{65, 50, false, 0, 0}, {70, 50, false, 0, 0}, {90, 50, true, 70, 50}});

    SetFixed(kSmoothing, 100); // a tenth of the radius always stays
    ASSERT_TRUE(Recorded(in).ok());
    Expect({{51, 50, false, 0, 0}, {52, 50, false, 0, 0}, {90, 50, true, 70, 50}});
    EXPECT_EQ(SamplesAt(53, 50).size(), 1u);
}

TEST_F(BulgeformTest, ScaledEllipseTurnsWithTheShapeAngle)
{
    // Half as wide, turned a quarter: the narrow axis lies along y, its rim 10 pixels from the centre.
    SetFixed(kWidthAdjustment, 0.5);
    SetAngle(kShapeAngle, 90);
    ASSERT_TRUE(Recorded(test::Card(100, 100, false)).ok());
    Expect({{50, 65, true, 50, 60}, {50, 54, false, 0, 0}, {90, 50, true, 70, 50}});
}

TEST_F(BulgeformTest, TargetsAreClampedToTheLayer)
{
    const host::Image in = test::Card(100, 100, false);
    SetPoint(kCenter, 120, 50);
    ASSERT_TRUE(Recorded(in).ok());
    Expect({{99, 50, true, 99, 50}}); // the rim at column 100
    SetPoint(kCenter, -30, 50);
    ASSERT_TRUE(Recorded(in).ok());
    Expect({{0, 50, true, 0, 50}}); // the rim at column -10
    SetPoint(kCenter, 50, 130);
    ASSERT_TRUE(Recorded(in).ok());
    Expect({{50, 99, true, 50, 99}}); // the rim at row 110
    SetPoint(kCenter, 50, -30);
    ASSERT_TRUE(Recorded(in).ok());
    Expect({{50, 0, true, 50, 0}}); // the rim at row -10
}

TEST_F(BulgeformTest, PixelAspectShapesTheEllipseAndZeroTermsCountAsOne)
{
    const host::Image in = test::Card(100, 100, false);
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
    const host::Image in = test::Card(100, 100, false);
    ASSERT_TRUE(Recorded(in).ok());
    Expect({
        {45, 45, false, 0, 0},    // inside the inner box
        {60, 50, true, 60, 50},   // on the inner rim: the target is the pixel
        {65, 50, true, 67.5, 50}, // band, eased along x only
        {70, 50, true, 70, 50},   // on the outer rim: itself
        {90, 50, true, 70, 50},   // outside: where the ray leaves the box
        {90, 60, true, 70, 55},
        {90, 90, true, 70, 70},
    });

    // A box turned a quarter, half as wide: its short side lies across y.
    SetFixed(kWidthAdjustment, 0.5);
    SetAngle(kShapeAngle, 90);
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
    SetFixed(kRadius, 200);
    SetPoint(kCenter, -150, 50);
    ASSERT_TRUE(Recorded(test::Card(100, 100, false)).ok());
    // I = column -50 (inner rim), O = column 50 (outer rim), t = 0.7: -50 + 100 x 0.91 = 41; a ray
    // ending at the diagonal would give a target beyond the left edge (column 0).
    const std::vector<host::SampleCall> mine = SamplesAt(20, 50);
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_NEAR(mine[0].x, FixedRoundedNearest(41), 8);
    EXPECT_EQ(mine[0].y, FixedRoundedNearest(50));
    // Targets run left to right along the row: no fold back.
    PF_Fixed previous = -1;
    for (int32_t x = 0; x < 50; ++x) {
        const std::vector<host::SampleCall> s = SamplesAt(x, 50);
        ASSERT_EQ(s.size(), 1u) << x;
        ASSERT_GT(s[0].x, previous) << x;
        previous = s[0].x;
    }

    // Off the middle row the long ray's last bits show. Pixel (40, 4) leaves the inner box at
    // I = (-49.9999962, 25.7894726), 102.889015 from the centre; its ray of 141.421356 + 2 x hypot(200,
    // 200) = 707.1067812 ends at (537.251953, -116.387329) and crosses the outer rim at t = 200 /
    // 687.251953 = 0.29101408, at (49.9999924, 1.5789453). tx = 0.90000004 and ty = 0.89999992 ease to
    // 0.99: T = (48.9999924, 1.821051), in 16.16 (3211264, 119344). (The ray's length rounded to the
    // float 707.10681 would end at x 537.252014, cross the rim at 50.0000076 and give 3211265.)
    ExpectSampled(40, 4, 3211264, 119344);
}

TEST_F(BulgeformTest, RadiusFollowsTheDownSampleAndStaysAtLeastOnePixel)
{
    // 200 pixels at a down-sample of 2: Radius 40 is 20 output pixels.
    SetFixed(kRadius, 40);
    SetPoint(kCenter, 100, 100);
    host::RenderRequest half;
    half.downsampleX = 2;
    half.downsampleY = 2;
    host::RenderResult r = Recorded(test::Card(200, 200, false), half);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.output.width(), 100);
    Expect({{65, 50, true, 67.5, 50}, {55, 50, false, 0, 0}});

    // Radius 1 at a down-sample of 4 would be a quarter pixel: it is raised to 1.
    SetFixed(kRadius, 1);
    SetFixed(kSmoothing, 0);
    half.downsampleX = 4;
    half.downsampleY = 4;
    ASSERT_TRUE(Recorded(test::Card(200, 200, false), half).ok());
    Expect({{25, 25, false, 0, 0}, {26, 25, false, 0, 0}, {27, 25, true, 26, 25}});
}

TEST_F(BulgeformTest, AdjustmentsNoUserCanSetStayInTheirRange)
{
    // The ellipse divides by the adjustments: 0 acts as the smallest valid value, 65 / 65536.
    fx->RawParam(kWidthAdjustment).u.fd.value = 0;
    ASSERT_TRUE(Recorded(test::Card(100, 100, false)).ok());
    const std::vector<host::SampleCall> zero = SamplesAt(80, 50);
    SetFixed(kWidthAdjustment, 65.0 / 65536.0);
    ASSERT_TRUE(Recorded(test::Card(100, 100, false)).ok());
    const std::vector<host::SampleCall> smallest = SamplesAt(80, 50);
    ASSERT_EQ(zero.size(), 1u);
    ASSERT_EQ(smallest.size(), 1u);
    EXPECT_EQ(zero[0].x, smallest[0].x);
    EXPECT_EQ(zero[0].y, smallest[0].y);
}

TEST_F(BulgeformTest, PowerZeroCopiesAndErrorsAreReturned)
{
    const host::Image in = test::Card(40, 40, false);
    SetFixed(kPower, 0);
    host::RenderResult r = Recorded(in);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.output, in);
    EXPECT_EQ(Count("copy"), 1);
    EXPECT_EQ(Count("iterate"), 0);
    ExpectFailureReturned({host::Service::kCopy, 1, 9}, in);

    SetFixed(kPower, 100);
    ExpectFailureReturned({host::Service::kIterate, 1, 517}, in);

    // A shape value no menu offers draws the ellipse.
    fx->RawParam(kShape).u.pd.value = 5;
    SetPoint(kCenter, 20, 20);
    ASSERT_TRUE(Recorded(in).ok());
    Expect({{35, 20, true, 37.5, 20}});
}

} // namespace
