// QM Dizzwarp through the stand-in host: the parameters, the exact 16.16 source positions, the fold
// before the Power blend, super-sampling, and the error paths.
#include <string>
#include <utility>
#include <vector>

#include "effects/distort/dizzwarp/dizzwarp.h"
#include "tests/support/effect_fixture.h"

namespace {

using namespace Dizzwarp;

class DizzwarpTest : public test::EffectTest {
protected:
    DizzwarpTest() : EffectTest("Dizzwarp") { }
};

TEST_F(DizzwarpTest, DeclaresItsIdentityAndParameters)
{
    ExpectIdentity({"QM Dizzwarp", "ADBE Dizzwarp", "QM Dizzwarp, v4.0.0\r\nDizzying distortion effect"});
    ExpectParams({
        test::Point("Center", 1, 50, 50, false),
        test::Angle("Angle", 2),
        test::FixedSlider("Warp", 3, 0, 10000, 0, 350, 15, 1),
        test::FixedSlider("Horizontal Bias", 4, 1, 20, 1, 10, 1, 1),
        test::FixedSlider("Vertical Bias", 5, 1, 20, 1, 10, 1, 1),
        test::Popup("Edge Behavior", 6, {"None", "Repeat", "Wrap", "Mirror"}, 4),
        test::PercentSlider("Power", 7, 100),
        test::Popup("Super Sample (for Best Quality)", 8, {"Off", "High", "Extreme"}, 1),
    });
}

TEST_F(DizzwarpTest, ParameterSetupStopsAtTheFailingAddParam) { ExpectAddParamFailuresStop(test::Range(1, 8)); }

TEST_F(DizzwarpTest, NoWarpIsTheHostsCopyWhateverThePower)
{
    SetFixed(kWarp, 0);
    for (double power : {0.0, 37.0, 100.0}) {
        SetFixed(kPower, power);
        for (bool deep : {false, true}) {
            const host::Image input = test::Card(40, 30, deep);
            const host::RenderResult r = Recorded(input);
            ASSERT_TRUE(r.ok()) << test::Describe(r);
            EXPECT_EQ(r.output, input);
            EXPECT_TRUE(Called("copy"));
            EXPECT_FALSE(Called("iterate"));
        }
    }
    ExpectFailureReturned({host::Service::kCopy, 1, PF_Err_OUT_OF_MEMORY}, test::Card(40, 30, false));
}

TEST_F(DizzwarpTest, NoPowerSamplesEveryPixelInPlace)
{
    SetFixed(kPower, 0);
    SetFixed(kWarp, 200);
    for (bool deep : {false, true}) {
        const host::Image input = test::Card(40, 30, deep);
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
        {0, 1, 1, 100, 205, 60},                             // 15 nearer the Center
        {90, 1, 1, 100, 220, 75},                            // straight down
        {-90, 1, 1, 100, 220, 45},                           // straight up
        {0, 2, 1, 100, 190, 60},                             // the horizontal part doubles
        {90, 2, 1, 100, 220, 75},                            // the vertical part does not
        {90, 1, 2, 100, 220, 90},  {0, 1, 1, 50, 212.5, 60}, // halfway to the warped point
    };
    const host::Image input = test::Card(240, 120, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "angle " << c.angle << " bias " << c.horizontal << "," << c.vertical
                                        << " power " << c.power);
        SetAngle(kAngle, c.angle);
        SetFixed(kHorizontalBias, c.horizontal);
        SetFixed(kVerticalBias, c.vertical);
        SetFixed(kPower, c.power);
        ASSERT_TRUE(Recorded(input).ok());
        ExpectSampled(220, 60, FixedAddHalfTruncated(c.sx), FixedAddHalfTruncated(c.sy));
    }
}

TEST_F(DizzwarpTest, ThePixelOnTheCenterIsNotMoved)
{
    SetAngle(kAngle, 33);
    SetFixed(kWarp, 300);
    for (bool deep : {false, true}) {
        const host::Image input = test::Card(160, 120, deep);
        const host::RenderResult r = Recorded(input);
        ASSERT_TRUE(r.ok());
        ExpectSampled(80, 60, 80 << 16, 60 << 16);
        EXPECT_EQ(test::PixelAt(r.output, 80, 60).r, test::PixelAt(input, 80, 60).r);
    }
}

TEST_F(DizzwarpTest, EdgeModesFoldBothEndsOfEachAxis)
{
    // Angle 180 steps away from the Center: Warp 34 on 160 x 120 takes (30, 60) to x = -4, (130, 60) to
    // 164, (80, 10) to y = -24 and (80, 110) to 144. L is 159 across and 119 down.
    SetAngle(kAngle, 180);
    SetFixed(kWarp, 34);
    ExpectEdgeRuleOnCard(kEdgeBehavior);
}

TEST_F(DizzwarpTest, TheWarpedPointIsFoldedBeforeThePowerBlend)
{
    // (20, 60) with Angle 180 and Warp 30 warps to x = -10 on 240 x 120 (L 239); Power 50 % blends the
    // folded point with the pixel.
    SetAngle(kAngle, 180);
    SetFixed(kWarp, 30);
    SetFixed(kPower, 50);
    struct Case {
        int16_t mode;
        double sx;
    } cases[] = {{1, 5}, {2, 10}, {3, 124.5}, {4, 15}};
    const host::Image input = test::Card(240, 120, true);
    for (const Case& c : cases) {
        SetPopup(kEdgeBehavior, c.mode);
        ASSERT_TRUE(Recorded(input).ok());
        ExpectSampled(20, 60, FixedAddHalfTruncated(c.sx), 60 << 16);
    }
}

TEST_F(DizzwarpTest, TheBoundIsTheInputExtent)
{
    SetAngle(kAngle, 180);
    SetFixed(kWarp, 34);
    SetPopup(kEdgeBehavior, kEdgeRepeat);
    host::RenderRequest request;
    request.extentHint = PF_Rect{0, 0, 100, 120}; // top, left, bottom, right
    ASSERT_TRUE(Recorded(test::Card(160, 120, false), request).ok());
    ExpectSampled(130, 60, 119 << 16, 60 << 16);
    ExpectSampled(80, 110, 80 << 16, 99 << 16);
}

TEST_F(DizzwarpTest, PixelAspectTurnsTheDirectionAndStaysInTheStep)
{
    // Aspect 2 doubles the horizontal distance to the Center before the direction is taken; the step
    // is not divided back.
    SetFixed(kWarp, 20);
    host::RenderRequest request;
    request.pixelAspect = PF_RationalScale{2, 1};
    ASSERT_TRUE(Recorded(test::Card(160, 120, false), request).ok());
    ExpectSampled(100, 60, 80 << 16, 60 << 16); // straight across: 20 to the left
    // (95, 100) lies (-15 x 2, -40) from the Center: length 50, direction (-0.6, -0.8) (as floats
    // -0.59999996 and -0.79999995), 20 along it to (83.0000007, 84.000001), stored as floats (83, 84).
    ExpectSampled(95, 100, 83 << 16, 84 << 16);
}

TEST_F(DizzwarpTest, DownsamplingDividesTheWarpNotTheCenter)
{
    // By 2 the layer is 80 x 60 with the Center at (40, 30); (8, 30) lies 32 to its left and moves
    // 15 / 2 toward it.
    host::RenderRequest request;
    request.downsampleX = 2;
    request.downsampleY = 2;
    ASSERT_TRUE(Recorded(test::Card(160, 120, false), request).ok());
    ExpectSampled(8, 30, FixedAddHalfTruncated(15.5), 30 << 16);
    ExpectSampled(40, 30, 40 << 16, 30 << 16);
}

TEST_F(DizzwarpTest, SuperSamplesOnlyAtBestQualityWithHighOrExtreme)
{
    ExpectSuperSampleCounts(kSuperSample, test::Card(40, 30, true), {{5, 5}});
}

TEST_F(DizzwarpTest, SuperSampledTwinMapsAndFoldsEverySubPosition)
{
    for (int32_t mode : {2, 3}) {
        SCOPED_TRACE(mode);
        SetPopup(kSuperSample, mode);

        // Power 0: each sub-position is sampled where it lies, negative ones truncated toward zero.
        SetFixed(kPower, 0);
        ASSERT_TRUE(Recorded(test::Card(160, 120, false)).ok());
        ExpectSubPositionsMapped(mode, 0, 0, [](float px, float py, float& sx, float& sy) { sx = px, sy = py; });
        ASSERT_FALSE(SamplesAt(0, 0).empty());
        EXPECT_EQ(SamplesAt(0, 0)[0].x, -46340); // -0.70710677

        // Full power, Angle 180, Warp 3, Mirror: each sub-position steps 3 away from the Center (80, 60)
        // along its own direction; the left column's step out past x = 0 and fold back one by one, and the
        // Center pixel's middle sub-position has no direction and stays. With s = 0.70710677 and
        // t = 0.35355338 (High: 4 is (-s, 0), 5 (s, 0), 6 (0, -s), 8 the pixel; Extreme: row by row from
        // (-s, -s), 7 is (0, -t), 10 (-s, 0), 12 the pixel, 13 (t, 0)):
        //   (0, 60) at (-s, 0): to -3.7071068, mirrored to 3.7071068;
        //   (0, 60) at (s, 0):  to -2.2928932, mirrored to 2.2928932;
        //   (0, 60) at (t, 0):  to -2.6464467, mirrored to 2.6464467;
        //   (80, 60) at (0, -s): to 56.292892, at (0, -t) to 56.646446.
        SetFixed(kPower, 100);
        SetAngle(kAngle, 180);
        SetFixed(kWarp, 3);
        ASSERT_TRUE(Recorded(test::Card(160, 120, true)).ok());
        const struct {
            int32_t mode, x, y;
            size_t sub;
            PF_Fixed sx, sy;
        } cases[] = {
            {2, 0, 60, 4, 242949, 60 << 16},     // 3.7071068
            {2, 0, 60, 5, 150267, 60 << 16},     // 2.2928932
            {2, 80, 60, 6, 80 << 16, 3689211},   // 56.292892
            {2, 80, 60, 8, 80 << 16, 60 << 16},  // the pixel itself
            {3, 0, 60, 10, 242949, 60 << 16},    // 3.7071068
            {3, 0, 60, 13, 173438, 60 << 16},    // 2.6464467
            {3, 80, 60, 7, 80 << 16, 3712382},   // 56.646446
            {3, 80, 60, 12, 80 << 16, 60 << 16}, // the pixel itself
        };
        for (const auto& c : cases) {
            if (c.mode == mode) {
                ExpectSubSampled(c.x, c.y, mode == 2 ? 9 : 25, c.sub, c.sx, c.sy);
            }
        }
        SetAngle(kAngle, 0);
        SetFixed(kWarp, 15);
    }
}

TEST_F(DizzwarpTest, SuperSampledResolveKeepsFullScaleAtBothDepths)
{
    SetPopup(kEdgeBehavior, kEdgeRepeat);
    ExpectUniformLayerKeptBySuperSampling(kSuperSample, PF_Pixel16{32768, 0, 32768, 32768});
}

TEST_F(DizzwarpTest, IterateFailureIsReturned)
{
    for (bool deep : {false, true}) {
        ExpectFailureReturned({host::Service::kIterate, 1, PF_Interrupt_CANCEL}, test::Card(20, 10, deep));
    }
}

} // namespace
