// QM Pullmesh through the stand-in host: the parameters, the pulled column and row sources as exact
// 16.16 positions, phase, power and down-sampling, an axis centred on 0, the edge rule on the input
// extent, super-sampling, and the two handles on every path.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "effects/distort/pullmesh/pullmesh.h"
#include "tests/support/effect_fixture.h"

namespace {

using namespace Pullmesh;

using test::PixelAt;

constexpr double kPi = 3.141592653589793;

// Where column (row) v samples: v + pull x sin(periods x pi x (v - centre - phase) / centre), a float.
float PullOf(double v, double periods, double centre, double phase, double pull)
{
    return static_cast<float>(v + pull * std::sin(periods * kPi * (v - centre - phase) / centre));
}

// The same pull as the super-sampled twins write it: (v - (phase + centre) + centre) x (periods pi x 2 /
// (centre x 2)) - periods pi, with periods pi and phase + centre held as floats.
float SubPullOf(float v, double periods, double centre, float phase, double pull)
{
    const float periodsPi = static_cast<float>(periods * kPi);
    const float phaseCentre = static_cast<float>(phase + centre);
    return static_cast<float>(
        v + pull * std::sin((v - static_cast<double>(phaseCentre) + centre) * (periodsPi * 2.0 / (centre * 2.0)) -
                            periodsPi));
}

class PullmeshTest : public test::EffectTest {
protected:
    PullmeshTest() : EffectTest("Pullmesh") { }

    // Pixel (x, y) sampled the source (sx, sy), given in pixels.
    void ExpectSource(int32_t x, int32_t y, double sx, double sy) const
    {
        ExpectSampled(x, y, FixedAddHalfTruncated(sx), FixedAddHalfTruncated(sy));
    }
};

TEST_F(PullmeshTest, IdentityParametersAndAbout)
{
    ExpectIdentity({"QM Pullmesh", "ADBE Pullmesh", "QM Pullmesh, v4.0.0\r\nPulls pixels into a distortion grid"});
    ExpectParams({
        test::FixedSlider("Columns", 0, 1, 250, 0, 250, 2, 1),
        test::FixedSlider("Rows", 1, 1, 250, 0, 250, 2, 1),
        test::FixedSlider("Horizontal Pull", 2, 0, 2000, 0, 100, 2, 1),
        test::FixedSlider("Vertical Pull", 2, 0, 2000, 0, 100, 2, 1),
        test::Angle("Horizontal Phase", 4),
        test::Angle("Vertical Phase", 5),
        test::Popup("Edge Behavior", 6, {"None", "Repeat", "Wrap", "Mirror"}, 4),
        test::PercentSlider("Power", 7, 100),
        test::Popup("Super Sample (for Best Quality)", 8, {"Off", "High", "Extreme"}, 1),
    });
    ExpectAddParamFailuresStop(test::Range(1, 9));
}

TEST_F(PullmeshTest, ColumnsAndRowsSampleTheirPulledSources)
{
    // 200 x 100, centre (100, 50): two periods across the columns, one down the rows. Column 125 lies a
    // quarter period right of the centre (sine 1), 75 a quarter left; row 75 a half period down.
    SetFixed(kHorizontalPull, 10);
    SetFixed(kRows, 1);
    SetFixed(kVerticalPull, 20);
    SetPopup(kEdgeBehavior, kEdgeNone);
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "16 bits" : "8 bits");
        const host::Image in = test::TranslucentCard(200, 100, deep);
        const host::RenderResult r = Recorded(in);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        ExpectSource(125, 75, 135, 95);
        ExpectSource(75, 25, 65, 5);
        ExpectSource(100, 50, 100, 50); // the centre keeps its place
        ExpectSource(150, 0, 150, 0);   // so does every half period from it
        ExpectSource(0, 0, 0, 0);
        ExpectSource(10, 99, PullOf(10, 2, 100, 0, 10), PullOf(99, 1, 50, 0, 20)); // 15.88, 100.26
        EXPECT_EQ(PixelAt(r.output, 125, 75), PixelAt(in, 135, 95));
        EXPECT_EQ(PixelAt(r.output, 75, 50), PixelAt(in, 65, 50));
    }

    // Power scales both pulls.
    SetFixed(kPower, 50);
    ASSERT_TRUE(Recorded(test::TranslucentCard(200, 100, false)).ok());
    ExpectSource(125, 75, 130, 85);
}

TEST_F(PullmeshTest, NoHorizontalPullKeepsEveryColumn)
{
    SetFixed(kHorizontalPull, 0);
    SetFixed(kVerticalPull, 20);
    SetFixed(kRows, 1);
    SetPopup(kEdgeBehavior, kEdgeNone);
    ASSERT_TRUE(Recorded(test::Card(200, 100, false)).ok());
    for (int32_t x = 0; x < 200; ++x) {
        ExpectSource(x, 75, x, 95);
    }
}

TEST_F(PullmeshTest, NoPowerOrNoPullIsTheHostsCopy)
{
    const struct {
        double power, horizontal, vertical;
    } cases[] = {{0, 10, 10}, {100, 0, 0}, {0, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "power " << c.power << " pulls " << c.horizontal << ", " << c.vertical);
        SetFixed(kPower, c.power);
        SetFixed(kHorizontalPull, c.horizontal);
        SetFixed(kVerticalPull, c.vertical);
        for (bool deep : {false, true}) {
            const host::Image in = test::TranslucentCard(40, 30, deep);
            const host::RenderResult r = Recorded(in);
            ASSERT_TRUE(r.ok()) << test::Describe(r);
            EXPECT_EQ(r.output, in);
            EXPECT_EQ(Services(), std::vector<std::string>{"copy"}); // no handle is taken for a copy
            ExpectFailureReturned({host::Service::kCopy, 1, PF_Err_INTERNAL_STRUCT_DAMAGED}, in);
        }
    }
}

TEST_F(PullmeshTest, PhaseMovesThePatternByAFractionOfTheExtent)
{
    SetFixed(kHorizontalPull, 10);
    SetFixed(kRows, 1);
    SetFixed(kVerticalPull, 20);
    SetPopup(kEdgeBehavior, kEdgeNone);
    const host::Image in = test::Card(200, 100, false);

    // A quarter turn is a quarter of the extent's right, 50 columns: the still column moves to 150.
    SetAngle(kHorizontalPhase, 90);
    SetAngle(kVerticalPhase, -90); // and a quarter of its bottom up: row 25 stays
    ASSERT_TRUE(Recorded(in).ok());
    ExpectSource(150, 25, 150, 25);
    ExpectSource(175, 50, 185, 70);
    ExpectSource(125, 0, 115, PullOf(0, 1, 50, -25, 20));

    // A whole turn is a whole number of periods when the extent starts at 0: the columns as at 0.
    SetAngle(kHorizontalPhase, 360);
    SetAngle(kVerticalPhase, 0);
    ASSERT_TRUE(Recorded(in).ok());
    for (int32_t x : {10, 60, 125, 187}) {
        const std::vector<host::SampleCall> mine = SamplesAt(x, 40);
        ASSERT_EQ(mine.size(), 1u);
        EXPECT_NEAR(mine[0].x, FixedAddHalfTruncated(PullOf(x, 2, 100, 0, 10)), 1) << "column " << x;
    }
}

TEST_F(PullmeshTest, AnAxisCentredOnZeroIsNotPulled)
{
    // The extent runs from -100 to 100 across: its centre is 0, so the columns keep their place (the
    // pull would divide by the centre); the rows, centred on 50, move as ever.
    SetFixed(kHorizontalPull, 10);
    SetFixed(kRows, 1);
    SetFixed(kVerticalPull, 20);
    SetPopup(kEdgeBehavior, kEdgeNone);
    host::RenderRequest request;
    request.extentHint = PF_Rect{0, -100, 100, 100}; // top, left, bottom, right
    for (bool deep : {false, true}) {
        const host::Image in = test::Card(200, 100, deep);
        ASSERT_TRUE(Recorded(in, request).ok());
        ExpectSource(30, 75, 30, 95);
        ExpectSource(125, 25, 125, 5);
        ExpectSource(0, 50, 0, 50);
    }
    // Super-sampled, the sub-positions keep their columns too.
    SetPopup(kSuperSample, 2);
    ASSERT_TRUE(Recorded(test::Card(200, 100, false), request).ok());
    ExpectSubPositionsMapped(2, 30, 75, [](float px, float py, float& sx, float& sy) {
        sx = px;
        sy = SubPullOf(py, 1, 50, 0.0f, 20);
    });

    // An empty extent centres both axes on 0: nothing is pulled. Its bounds are -1, so Edge None keeps
    // every pixel where it is and Mirror folds every position to 0.
    SetPopup(kSuperSample, 1);
    request.extentHint = PF_Rect{0, 0, 0, 0};
    const host::Image in = test::Card(20, 10, true);
    host::RenderResult r = Recorded(in, request);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.output, in);
    SetPopup(kEdgeBehavior, kEdgeMirror);
    r = Recorded(in, request);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(PixelAt(r.output, 13, 7), PixelAt(in, 0, 0));
}

TEST_F(PullmeshTest, EdgeModesFoldSourcesPastTheExtent)
{
    // Four columns and three rows pulled by 34 on 160 x 120 (centre 80, 60): column 30 reaches x = -4,
    // column 130 x = 164, row 10 y = -24 and row 110 y = 144, while column 80 and row 60 stay.
    SetFixed(kColumns, 4);
    SetFixed(kRows, 3);
    SetFixed(kHorizontalPull, 34);
    SetFixed(kVerticalPull, 34);
    ExpectEdgeRuleOnCard(kEdgeBehavior);
}

TEST_F(PullmeshTest, TheExtentGivesTheCentreAndTheBounds)
{
    // Extent 120 x 100 of a 160 x 120 layer: centre (60, 50), bounds 119 and 99; two periods over the
    // 120 columns, three over the 100 rows.
    SetFixed(kRows, 3);
    SetFixed(kHorizontalPull, 34);
    SetFixed(kVerticalPull, 34);
    SetPopup(kEdgeBehavior, kEdgeRepeat);
    host::RenderRequest request;
    request.extentHint = PF_Rect{0, 0, 100, 120};
    ASSERT_TRUE(Recorded(test::Card(160, 120, false), request).ok());
    ExpectSource(60, 50, 60, 50);
    ExpectSource(45, 50, 11, 50);   // a quarter period left of the centre
    ExpectSource(130, 50, 119, 50); // pulled to 159.4, repeated from the extent's last column
    ExpectSource(60, 115, 60, 99);  // 115 + 34 sin(3.9 pi) = 104.5: the extent's last row
}

TEST_F(PullmeshTest, DownsamplingHalvesThePullAndKeepsThePattern)
{
    // 400 x 200 at full size pulls column 250 by 10 to 260; down-sampled by 2 the same place is column
    // 125 of 200, pulled by 5 to 130.
    SetFixed(kHorizontalPull, 10);
    SetFixed(kVerticalPull, 0);
    SetPopup(kEdgeBehavior, kEdgeNone);
    const host::Image in = test::Card(400, 200, false);
    ASSERT_TRUE(Recorded(in).ok());
    ExpectSource(250, 20, 260, 20);
    host::RenderRequest request;
    request.downsampleX = 2;
    request.downsampleY = 2;
    ASSERT_TRUE(Recorded(in, request).ok());
    ExpectSource(125, 10, 130, 10);
    ExpectSource(100, 10, 100, 10);
}

TEST_F(PullmeshTest, SuperSamplesOnlyAtBestQualityWithHighOrExtreme)
{
    ExpectSuperSampleCounts(kSuperSample, test::Card(40, 30, false), {{7, 3}, {39, 29}});
}

TEST_F(PullmeshTest, SuperSampledTwinPullsAndFoldsEverySubPosition)
{
    // Each sub-position computes its own pull (from the sub-position, not the pixel's table entry), then
    // Mirror folds it with the extent's bounds: pixel 0 of row 40 pulls its left sub-positions past 0.
    SetFixed(kHorizontalPull, 10);
    SetFixed(kVerticalPull, 6);
    SetFixed(kRows, 3);
    SetAngle(kHorizontalPhase, 30);
    const float phaseX = static_cast<float>(30.0 / 360 * 200);
    const auto source = [&](float px, float py, float& sx, float& sy) {
        sx = SubPullOf(px, 2, 100, phaseX, 10);
        sy = SubPullOf(py, 3, 50, 0.0f, 6);
        sx = sx < 0 ? -sx : sx; // Mirror at the left and top ends
        sy = sy < 0 ? -sy : sy;
    };
    for (int32_t mode : {2, 3}) {
        SetPopup(kSuperSample, mode);
        ASSERT_TRUE(Recorded(test::Card(200, 100, mode == 3)).ok());
        for (const auto& [x, y] : {std::pair{0, 40}, std::pair{117, 63}, std::pair{31, 0}}) {
            ExpectSubPositionsMapped(mode, x, y, source);
        }
        // Near the plain pixel's own pull: the centre sub-position lands where the table sends the pixel.
        const std::vector<host::SampleCall> sub = SamplesAt(117, 63);
        EXPECT_NEAR(sub[mode == 2 ? 8 : 12].x, FixedAddHalfTruncated(PullOf(117, 2, 100, phaseX, 10)), 2);
    }
}

TEST_F(PullmeshTest, SuperSampledResolveKeepsFullScaleAtBothDepths)
{
    SetFixed(kHorizontalPull, 10);
    ExpectUniformLayerKeptBySuperSampling(kSuperSample, PF_Pixel16{32768, 0, 32768, 32768});
}

TEST_F(PullmeshTest, TwoHandlesTakenLockedAndGivenBackOnEveryPath)
{
    // A source column per output column (30 x 4 bytes) and a source row per output row (70 x 4); each
    // unlocked before it is disposed of, the columns' first.
    ExpectTwoHandlesGivenBackOnEveryPath(test::TranslucentCard(30, 70, false), test::TranslucentCard(30, 70, true), 120,
                                         280);
}

TEST_F(PullmeshTest, OnePixelAndOneLineLayers)
{
    // A pixel's own extent has bounds 0: every pulled source folds back onto it.
    for (bool deep : {false, true}) {
        for (const auto& [w, h] : {std::pair{1, 1}, std::pair{1, 37}, std::pair{37, 1}}) {
            SCOPED_TRACE(::testing::Message() << w << " x " << h << (deep ? " at 16 bits" : " at 8 bits"));
            const host::Image in = test::TranslucentCard(w, h, deep);
            const host::RenderResult r = Recorded(in);
            ASSERT_TRUE(r.ok()) << test::Describe(r);
            if (w == 1) {
                for (int32_t y = 0; y < h; ++y) {
                    EXPECT_EQ(SamplesAt(0, y).at(0).x, 0);
                }
            }
        }
    }
    const host::RenderResult r = Recorded(test::TranslucentCard(1, 1, false));
    EXPECT_EQ(PixelAt(r.output, 0, 0), PixelAt(test::TranslucentCard(1, 1, false), 0, 0));
}

} // namespace
