// QM Sinkpull through the stand-in host: the parameters, the exact 16.16 source positions, the edge
// rule on the input extent, super-sampling, and the error paths.
#include <string>
#include <utility>
#include <vector>

#include "effects/distort/sinkpull/sinkpull.h"
#include "tests/support/effect_fixture.h"

namespace {

using namespace Sinkpull;

class SinkpullTest : public test::EffectTest {
protected:
    SinkpullTest() : EffectTest("Sinkpull") { }
};

TEST_F(SinkpullTest, DeclaresItsIdentityAndParameters)
{
    ExpectIdentity({"QM Sinkpull", "ADBE Sinkpull", "QM Sinkpull, v4.0.0\r\nPulls a layer into a point."});
    ExpectParams({
        test::Point("Center", 1, 50, 50, false),
        test::FixedSlider("Suction", 3, 0, 10000, 0, 1000, 10, 2),
        test::Popup("Edge Behavior", 4, {"None", "Repeat", "Wrap", "Mirror"}, 1),
        test::Popup("Super Sample (for Best Quality)", 5, {"Off", "High", "Extreme"}, 1),
    });
}

TEST_F(SinkpullTest, ParameterSetupStopsAtTheFailingAddParam) { ExpectAddParamFailuresStop(test::Range(1, 4)); }

TEST_F(SinkpullTest, NoSuctionIsTheHostsCopy)
{
    SetFixed(kSuction, 0);
    for (bool deep : {false, true}) {
        const host::Image input = test::Card(40, 30, deep);
        const host::RenderResult r = Recorded(input);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        EXPECT_EQ(r.output, input);
        EXPECT_TRUE(Called("copy"));
        EXPECT_FALSE(Called("iterate"));
        EXPECT_TRUE(samples.empty());

        ExpectFailureReturned({host::Service::kCopy, 1, PF_Err_OUT_OF_MEMORY}, input);
    }
}

TEST_F(SinkpullTest, PullsOutwardByHalfTheSuctionGrowingWithDistance)
{
    // 640 x 480 has a diagonal of 800: 100 pixels out, f = 0.5 + 0.5 (1/8)^2 = 0.5078125.
    for (bool deep : {false, true}) {
        const host::Image input = test::Card(640, 480, deep);
        ASSERT_TRUE(Recorded(input).ok());
        ExpectSampled(420, 240, FixedAddHalfTruncated(425.078125), 240 << 16);
        ExpectSampled(320, 340, 320 << 16, FixedAddHalfTruncated(345.078125));
        ExpectSampled(220, 240, FixedAddHalfTruncated(214.921875), 240 << 16);
    }
    // 160 x 120 has a diagonal of 200: 50 pixels out, f = 0.53125; with Suction 64 the step is 34.
    SetFixed(kSuction, 64);
    const host::Image input = test::Card(160, 120, false);
    const host::RenderResult r = Recorded(input);
    ASSERT_TRUE(r.ok());
    ExpectSampled(130, 60, 164 << 16, 60 << 16);
    ExpectSampled(80, 10, 80 << 16, -1572863); // -24, truncated toward zero
}

TEST_F(SinkpullTest, ThePixelOnTheCenterIsNotMoved)
{
    SetFixed(kSuction, 500);
    for (bool deep : {false, true}) {
        const host::Image input = test::Card(160, 120, deep);
        const host::RenderResult r = Recorded(input);
        ASSERT_TRUE(r.ok());
        ExpectSampled(80, 60, 80 << 16, 60 << 16);
        EXPECT_EQ(test::PixelAt(r.output, 80, 60), test::PixelAt(input, 80, 60));
    }
}

TEST_F(SinkpullTest, EdgeModesFoldBothEndsOfEachAxis)
{
    // Suction 64 on 160 x 120 (Center 80, 60) moves pixels 50 out by 34: (30, 60) to x = -4,
    // (130, 60) to x = 164, (80, 10) to y = -24, (80, 110) to y = 144. L is 159 across, 119 down.
    SetFixed(kSuction, 64);
    ExpectEdgeRuleOnCard(kEdgeBehavior);

    // Under None the sampler gets the positions off the layer as they are, a negative one cut toward
    // zero after the half is added: -4 x 65536 + 0.5 gives -262143, -24 x 65536 + 0.5 gives -1572863.
    SetPopup(kEdgeBehavior, kEdgeNone);
    ASSERT_TRUE(Recorded(test::Card(160, 120, false)).ok());
    ExpectSampled(30, 60, -262143, 60 << 16);
    ExpectSampled(80, 10, 80 << 16, -1572863);
    ExpectSampled(130, 60, 164 << 16, 60 << 16);
}

TEST_F(SinkpullTest, TheBoundIsTheInputExtentNotTheOutput)
{
    SetFixed(kSuction, 64);
    SetPopup(kEdgeBehavior, kEdgeRepeat);
    host::RenderRequest request;
    request.extentHint = PF_Rect{0, 0, 100, 120}; // top, left, bottom, right
    const host::Image input = test::Card(160, 120, false);
    ASSERT_TRUE(Recorded(input, request).ok());
    ExpectSampled(130, 60, 119 << 16, 60 << 16);
    ExpectSampled(80, 110, 80 << 16, 99 << 16);
    ExpectSampled(30, 60, 0, 60 << 16);
}

TEST_F(SinkpullTest, PixelAspectWidensTheDistanceAndStaysInTheStep)
{
    // Aspect 2: (105, 60) lies 50 out, so it moves 34 (not 17) to the right.
    SetFixed(kSuction, 64);
    host::RenderRequest request;
    request.pixelAspect = PF_RationalScale{2, 1};
    ASSERT_TRUE(Recorded(test::Card(160, 120, false), request).ok());
    ExpectSampled(105, 60, 139 << 16, 60 << 16);
    ExpectSampled(80, 110, 80 << 16, 144 << 16);

    // A zero aspect term counts as 1.
    request.pixelAspect = PF_RationalScale{0, 1};
    ASSERT_TRUE(Recorded(test::Card(160, 120, true), request).ok());
    ExpectSampled(130, 60, 164 << 16, 60 << 16);
    ExpectSampled(80, 60, 80 << 16, 60 << 16);
}

TEST_F(SinkpullTest, DownsamplingDividesTheSuctionNotTheCenter)
{
    // Down-sampled by 2 the layer is 80 x 60 (diagonal 100) and the Center (40, 30); (65, 30) lies 25
    // out, f = 0.53125, and Suction 64 pulls by 32 x 0.53125 = 17.
    SetFixed(kSuction, 64);
    host::RenderRequest request;
    request.downsampleX = 2;
    request.downsampleY = 2;
    ASSERT_TRUE(Recorded(test::Card(160, 120, false), request).ok());
    ExpectSampled(65, 30, 82 << 16, 30 << 16);
    ExpectSampled(40, 30, 40 << 16, 30 << 16);
}

TEST_F(SinkpullTest, SuperSamplesOnlyAtBestQualityWithHighOrExtreme)
{
    ExpectSuperSampleCounts(kSuperSample, test::Card(40, 30, false), {{7, 3}, {39, 29}});
}

TEST_F(SinkpullTest, SuperSampledTwinMapsAndFoldsEverySubPosition)
{
    // Suction 10 on 160 x 120 (Center 80, 60; diagonal 200), Mirror. Sub-positions lie s = 0.70710677 and
    // t = 0.35355338 from the pixel, in pattern order (High: 4 is (-s, 0), 5 (s, 0), 6 (0, -s), 8 the
    // pixel; Extreme: row by row from (-s, -s), 7 is (0, -t), 10 (-s, 0), 12 the pixel, 13 (t, 0)). Each
    // moves out along its own direction by f x 10, f = 0.5 + 0.5 (r / 200)^2:
    //   (0, 60) at (-s, 0): r = 80.707108, f = 0.58142048, to -6.5213118, mirrored to 6.5213118;
    //   (0, 60) at (s, 0):  r = 79.292892, f = 0.57859206, to -5.0788140, mirrored to 5.0788140;
    //   (0, 60) at (t, 0):  r = 79.646446, f = 0.57929444, to -5.4393911, mirrored to 5.4393911;
    //   (80, 60) at (s, 0): r = 0.70710754, f = 0.50000626, to 85.707169;
    //   (80, 60) at (0, -t): r = 0.35355377, f = 0.50000155, to 54.646431;
    //   (80, 60) itself has no direction and stays.
    SetFixed(kSuction, 10);
    SetPopup(kEdgeBehavior, kEdgeMirror);
    const struct {
        int32_t mode, x, y;
        size_t sub;
        PF_Fixed sx, sy;
    } cases[] = {
        {2, 0, 60, 4, 427381, 60 << 16},     // 6.5213118
        {2, 0, 60, 5, 332845, 60 << 16},     // 5.0788140
        {2, 80, 60, 5, 5616905, 60 << 16},   // 85.707169
        {2, 80, 60, 8, 80 << 16, 60 << 16},  // the pixel itself
        {3, 0, 60, 10, 427381, 60 << 16},    // 6.5213118
        {3, 0, 60, 13, 356476, 60 << 16},    // 5.4393911
        {3, 80, 60, 7, 80 << 16, 3581309},   // 54.646431
        {3, 80, 60, 12, 80 << 16, 60 << 16}, // the pixel itself
    };
    for (int32_t mode : {2, 3}) {
        SetPopup(kSuperSample, mode);
        ASSERT_TRUE(Recorded(test::Card(160, 120, mode == 3)).ok());
        for (const auto& c : cases) {
            if (c.mode == mode) {
                ExpectSubSampled(c.x, c.y, mode == 2 ? 9 : 25, c.sub, c.sx, c.sy);
            }
        }
    }
}

TEST_F(SinkpullTest, SuperSampledResolveKeepsFullScaleAtBothDepths)
{
    // Every sub-sample of a uniform layer is the same colour; the weights keep 255 and 32768.
    SetFixed(kSuction, 10);
    SetPopup(kEdgeBehavior, kEdgeRepeat);
    ExpectUniformLayerKeptBySuperSampling(kSuperSample, PF_Pixel16{32768, 32768, 0, 32768});
}

TEST_F(SinkpullTest, IterateFailureIsReturned)
{
    for (bool deep : {false, true}) {
        ExpectFailureReturned({host::Service::kIterate, 1, PF_Interrupt_CANCEL}, test::Card(20, 10, deep));
    }
}

} // namespace
