// QM Chainform through the stand-in host: the parameter table of five groups, the 16.16 positions the
// chain samples (moved, turned with the pixel aspect, scaled, folded stage by stage, pulled back by the
// morph), super-sampling, positions beyond 16.16, and the iterate result.
#include <cmath>
#include <string>
#include <vector>

#include "effects/transform/chainform/chainform.h"
#include "tests/support/effect_fixture.h"

namespace {

using namespace Chainform;

class ChainformTest : public test::EffectTest {
protected:
    ChainformTest() : EffectTest("Chainform") { }

    int At(int stage, StageParam p) const { return StageParamIndex(stage, p); }

    // Every pixel of a w x h render sampled its own position.
    void ExpectIdentityPositions(int32_t w, int32_t h) const
    {
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                ExpectSampled(x, y, x << 16, y << 16);
            }
        }
    }
};

TEST_F(ChainformTest, DeclaresItsIdentityAndParameters)
{
    ExpectIdentity({"QM Chainform", "QM Chainform", "QM Chainform, v4.0.0\r\nNon-destructive serial transformations."});
    const char* const groups[] = {"Primary", "Secondary", "Tertiary", "Quaternary", "Quinary"};
    const int32_t ids[5][10] = {
        {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},          {11, 12, 13, 14, 15, 16, 17, 18, 19, 20},
        {21, 22, 23, 24, 25, 26, 27, 28, 29, 30}, {21, 32, 33, 34, 35, 36, 37, 38, 39, 40},
        {41, 32, 33, 34, 35, 36, 37, 38, 39, 50},
    };
    std::vector<test::ParamRow> rows;
    for (int g = 0; g < 5; ++g) {
        const int32_t* id = ids[g];
        rows.push_back(test::GroupStart(std::string(groups[g]) + " Transform", id[0]));
        rows.push_back(test::Checkbox(std::string(groups[g]) + " Transforms", id[1], "Enabled", g == 0));
        rows.push_back(test::Point("Offset", id[2], 50, 50, false));
        rows.push_back(test::Point("Anchor Point", id[3], 50, 50, false));
        rows.push_back(test::Angle("Angle", id[4], 0));
        rows.push_back(test::Popup("Scaling", id[5], {"Uniform (X only)", "Non-Uniform (X & Y)"}, 1));
        for (const char* scale : {"Scale X", "Scale Y"}) {
            test::ParamRow row = test::FixedSlider(scale, scale[6] == 'X' ? id[6] : id[7], 0, 100, 0, 10, 1, 2);
            row.validMin = 655;   // 0.0099945
            row.sliderMin = 6553; // 0.0999908
            rows.push_back(row);
        }
        rows.push_back(test::Popup("Edge Behavior", id[8], {"None", "Repeat", "Wrap", "Mirror"}, 1));
        rows.push_back(test::GroupEnd(id[9]));
    }
    rows.push_back(test::PercentSlider("Morph to Source", 52, 0));
    rows.push_back(test::Popup("Super Sample (for Best Quality)", 53, {"Off", "High", "Extreme"}, 1));
    ExpectParams(rows);
}

TEST_F(ChainformTest, ParameterSetupStopsAtTheFailingAddParam) { ExpectAddParamFailuresStop(test::Range(1, 52)); }

TEST_F(ChainformTest, DefaultsAndDisabledStagesSampleEachPixelItself)
{
    // The default Offset and Anchor Point lie on the layer's centre (20.5, 15.5 of 41 x 31): no stage
    // moves, and every pixel samples its own position.
    for (bool deep : {false, true}) {
        const host::Image input = test::TranslucentCard(41, 31, deep);
        host::RenderResult r = Recorded(input);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        ExpectIdentityPositions(41, 31);
        EXPECT_EQ(r.output, input);
    }
    // With every stage off, any setting of theirs and any morph change nothing.
    SetCheckbox(At(0, kEnabled), false);
    SetPoint(At(0, kOffset), 3, 7);
    SetAngle(At(0, kAngle), 33);
    SetFixed(kMorphToSource, 40);
    const host::Image input = test::Card(9, 5, false);
    const host::RenderResult r = Recorded(input);
    ASSERT_TRUE(r.ok());
    ExpectIdentityPositions(9, 5);
    EXPECT_EQ(r.output, input);
}

TEST_F(ChainformTest, StagesMoveTurnAndScaleAboutTheirAnchor)
{
    // A 100 x 100 layer, centre (50, 50). Position (x, y) of each case is sampled at (sx, sy).
    struct Case {
        const char* what;
        double offsetX, offsetY, anchorX, anchorY, angle, scaleX, scaleY;
        int32_t scaling;
        PF_RationalScale aspect;
        int32_t x, y;
        double sx, sy;
    };
    const Case cases[] = {
        // Offset 10 right of the centre: the layer is seen 10 to the right.
        {"moved", 60, 50, 50, 50, 0, 1, 1, kUniformXOnly, {1, 1}, 30, 20, 20, 20},
        // Moved back, then halved about the anchor: (80, 40) -> (70, 40) -> (60, 45).
        {"moved and doubled", 60, 50, 50, 50, 0, 2, 1, kUniformXOnly, {1, 1}, 80, 40, 60, 45},
        // Uniform: Scale Y has no say.
        {"uniform ignores Scale Y", 50, 50, 50, 50, 0, 2, 3, kUniformXOnly, {1, 1}, 80, 40, 65, 45},
        {"non-uniform", 50, 50, 50, 50, 0, 2, 4, kNonUniform, {1, 1}, 80, 10, 65, 40},
        {"anchor elsewhere", 50, 50, 0, 0, 0, 4, 4, kUniformXOnly, {1, 1}, 80, 40, 20, 10},
        // Turned 90 degrees about the anchor: (60, 50) comes from (50, 40).
        {"turned", 50, 50, 50, 50, 90, 1, 1, kUniformXOnly, {1, 1}, 60, 50, 50, 40},
        // With pixels twice as wide, distances across are doubled before turning and halved after:
        // (60, 50) comes from (50, 30), (50, 60) from (55, 50).
        {"turned, aspect 2", 50, 50, 50, 50, 90, 1, 1, kUniformXOnly, {2, 1}, 60, 50, 50, 30},
        {"turned, aspect 2, down", 50, 50, 50, 50, 90, 1, 1, kUniformXOnly, {2, 1}, 50, 60, 55, 50},
        // An aspect with a zero term counts as 1.
        {"turned, aspect 0/1", 50, 50, 50, 50, 90, 1, 1, kUniformXOnly, {0, 1}, 60, 50, 50, 40},
        {"turned, aspect 3/0", 50, 50, 50, 50, 90, 1, 1, kUniformXOnly, {3, 0}, 60, 50, 50, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetPoint(At(0, kOffset), c.offsetX, c.offsetY);
        SetPoint(At(0, kAnchorPoint), c.anchorX, c.anchorY);
        SetAngle(At(0, kAngle), c.angle);
        SetPopup(At(0, kScaling), c.scaling);
        SetFixed(At(0, kScaleX), c.scaleX);
        SetFixed(At(0, kScaleY), c.scaleY);
        host::RenderRequest request;
        request.pixelAspect = c.aspect;
        ASSERT_TRUE(Recorded(test::Card(100, 100, false), request).ok());
        ExpectSampled(c.x, c.y, FixedAddHalfTruncated(c.sx), FixedAddHalfTruncated(c.sy));
    }
}

TEST_F(ChainformTest, LaterStagesAreUndoneFirst)
{
    // Quinary moves 20 right, Primary turns 90 degrees about the centre of 100 x 100: a position is
    // first moved back 20, then turned back. (60, 50) -> (40, 50) -> (50, 60).
    SetAngle(At(0, kAngle), 90);
    SetCheckbox(At(4, kEnabled), true);
    SetPoint(At(4, kOffset), 70, 50);
    ASSERT_TRUE(Recorded(test::Card(100, 100, false)).ok());
    ExpectSampled(60, 50, 50 << 16, 60 << 16);
    // The other order gives another place: turned back first, (60, 50) -> (50, 40) -> (30, 40).
    SetAngle(At(0, kAngle), 0);
    SetPoint(At(4, kOffset), 50, 50);
    SetPoint(At(0, kOffset), 70, 50);
    SetAngle(At(4, kAngle), 90);
    ASSERT_TRUE(Recorded(test::Card(100, 100, false)).ok());
    ExpectSampled(60, 50, 30 << 16, 40 << 16);
}

TEST_F(ChainformTest, EachStageFoldsByItsOwnEdgeRule)
{
    // 100 columns (L 99). The Quinary stage moves positions 20 left of the pixel, the Primary 20 right
    // again. Quinary None: pixel 5 goes to -15 and back to 5. Quinary Wrap: -15 wraps to 84 at once and
    // comes back as 104, which the Primary stage's None leaves outside.
    SetCheckbox(At(4, kEnabled), true);
    SetPoint(At(4, kOffset), 70, 50);
    SetPoint(At(0, kOffset), 30, 50);
    ASSERT_TRUE(Recorded(test::Card(100, 100, false)).ok());
    ExpectSampled(5, 50, 5 << 16, 50 << 16);
    SetPopup(At(4, kEdgeBehavior), 3);
    ASSERT_TRUE(Recorded(test::Card(100, 100, false)).ok());
    ExpectSampled(5, 50, 104 << 16, 50 << 16);
    // Primary Wrap as well folds 104 to 5.
    SetPopup(At(0, kEdgeBehavior), 3);
    ASSERT_TRUE(Recorded(test::Card(100, 100, false)).ok());
    ExpectSampled(5, 50, 5 << 16, 50 << 16);
}

TEST_F(ChainformTest, EdgeModesOnBothAxes)
{
    // The Primary stage moves positions 4 left and 24 up on 160 x 120 (L 159 and 119): pixel (0, 60)
    // lands on x = -4, (80, 0) on y = -24, and (158, 60) on x = 154; (159, 60) on 155.
    SetPoint(At(0, kOffset), 84, 84);
    const struct {
        int32_t mode;
        double left, top;
    } cases[] = {
        {1, -4, -24}, {2, 0, 0}, {3, 155, 95}, {4, 4, 24}, {0, -4, -24}, {5, -4, -24}, {-1, -4, -24}, {65538, -4, -24},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "edge behaviour " << c.mode);
        fx->RawParam(At(0, kEdgeBehavior)).u.pd.value = c.mode;
        ASSERT_TRUE(Recorded(test::Card(160, 120, false)).ok());
        ExpectSampled(0, 60, FixedAddHalfTruncated(c.left), 36 << 16);
        ExpectSampled(80, 0, 76 << 16, FixedAddHalfTruncated(c.top));
    }
    // A position exactly on L stays there under Wrap: moved 1 right, column 158 samples 159 and
    // column 159 samples 160, which wraps to 1.
    SetPoint(At(0, kOffset), 79, 60);
    SetPopup(At(0, kEdgeBehavior), 3);
    ASSERT_TRUE(Recorded(test::Card(160, 120, false)).ok());
    ExpectSampled(158, 60, 159 << 16, 60 << 16);
    ExpectSampled(159, 60, 1 << 16, 60 << 16);
}

TEST_F(ChainformTest, MorphPullsPositionsBackToThePixel)
{
    // Offset 10 right of the centre: without morph (30, 20) samples x = 20; at 50 % x = 25; at 100 %
    // the pixel itself, and the output is the input.
    SetPoint(At(0, kOffset), 60, 50);
    const host::Image input = test::Card(100, 100, false);
    for (const auto& [morph, x] : {std::pair{0.0, 20.0}, std::pair{50.0, 25.0}, std::pair{25.0, 22.5}}) {
        SetFixed(kMorphToSource, morph);
        ASSERT_TRUE(Recorded(input).ok());
        ExpectSampled(30, 20, FixedAddHalfTruncated(x), 20 << 16);
    }
    SetFixed(kMorphToSource, 100);
    SetAngle(At(0, kAngle), 37);
    for (bool deep : {false, true}) {
        const host::Image card = test::TranslucentCard(30, 20, deep);
        const host::RenderResult r = Recorded(card);
        ASSERT_TRUE(r.ok());
        ExpectIdentityPositions(30, 20);
        EXPECT_EQ(r.output, card);
    }
}

TEST_F(ChainformTest, PositionsBeyondSixteenSixteenSaturate)
{
    // The smallest Scale X (655 in 16.16) makes 1 / scale about 100.05: column 0 of 1920 comes from
    // 960 - 960 x 100.05, about -95000 pixels, which no 16.16 value holds.
    fx->RawParam(At(0, kScaleX)).u.fd.value = 655;
    ASSERT_TRUE(Recorded(test::Card(1920, 2, false)).ok());
    const std::vector<host::SampleCall> left = SamplesAt(0, 0), right = SamplesAt(1919, 0);
    ASSERT_EQ(left.size(), 1u);
    ASSERT_EQ(right.size(), 1u);
    EXPECT_EQ(left[0].x, INT32_MIN);
    EXPECT_EQ(right[0].x, INT32_MAX);
    // A scale of 0, which no slider gives, acts as 1.
    fx->RawParam(At(0, kScaleX)).u.fd.value = 0;
    ASSERT_TRUE(Recorded(test::Card(8, 4, false)).ok());
    ExpectIdentityPositions(8, 4);
}

TEST_F(ChainformTest, SuperSamplesOnlyAtBestQualityWithHighOrExtreme)
{
    ExpectSuperSampleCounts(kSuperSample, test::Card(40, 30, false), {{7, 3}, {39, 29}});
}

TEST_F(ChainformTest, SuperSampledTwinMapsEverySubPositionAndMorphsTowardThePixel)
{
    // Moved 10 right, morph 50 %: each sub-position p goes to p - 10, then halfway back toward the
    // pixel's own whole position, not toward the sub-position.
    SetPoint(At(0, kOffset), 30, 15);
    SetFixed(kMorphToSource, 50);
    for (int32_t mode : {2, 3}) {
        SetPopup(kSuperSample, mode);
        const host::Image input = test::Card(40, 30, mode == 3);
        ASSERT_TRUE(Recorded(input).ok());
        for (const auto& [x, y] : {std::pair{0, 0}, std::pair{17, 9}}) {
            ExpectSubPositionsMapped(mode, x, y, [x, y](float px, float py, float& sx, float& sy) {
                const float u = static_cast<float>(px - 10.0);
                sx = static_cast<float>(u + 0.5 * (x - static_cast<double>(u)));
                sy = static_cast<float>(py + 0.5 * (y - static_cast<double>(py)));
            });
        }
    }
}

TEST_F(ChainformTest, SuperSampledResolveKeepsFullScaleAndMorphedPixels)
{
    SetPopup(At(0, kEdgeBehavior), 2);
    ExpectUniformLayerKeptBySuperSampling(kSuperSample, PF_Pixel16{32768, 0, 32768, 32768});
    // Morph 100 %: every sub-position is the pixel, and 9 or 25 equal samples resolve to the pixel.
    SetFixed(kMorphToSource, 100);
    SetPoint(At(0, kOffset), 7, 7);
    for (int32_t mode : {2, 3}) {
        SetPopup(kSuperSample, mode);
        for (bool deep : {false, true}) {
            const host::Image input = test::TranslucentCard(12, 8, deep);
            const host::RenderResult r = test::RenderStill(*fx, input);
            ASSERT_TRUE(r.ok());
            EXPECT_EQ(r.output, input) << "super-sample " << mode << (deep ? " at 16 bits" : " at 8 bits");
        }
    }
}

// Where no enabled stage turns, the chain runs on each axis alone into two tables taken from the host:
// 16.16 positions for each column and each row, one per position the pass samples there (1, or 3 and 5
// super-sampled), given back on every path. A turning stage takes none.
TEST_F(ChainformTest, StagesThatDoNotTurnTakeTheirPositionsFromAxisTables)
{
    SetPoint(At(0, kOffset), 23, 19);
    const host::Image input = test::Card(40, 30, false);
    for (const auto& [mode, positions] : {std::pair{1, 1}, std::pair{2, 3}, std::pair{3, 5}}) {
        SetPopup(kSuperSample, mode);
        ASSERT_TRUE(Recorded(input).ok());
        EXPECT_EQ(HandleCalls(),
                  (std::vector<std::string>{"host_new_handle " + std::to_string(40 * positions * sizeof(PF_Fixed)),
                                            "host_new_handle " + std::to_string(30 * positions * sizeof(PF_Fixed)),
                                            "host_lock_handle", "host_lock_handle", "host_unlock_handle",
                                            "host_dispose_handle", "host_unlock_handle", "host_dispose_handle"}))
            << "super-sample " << mode;
    }
    SetPopup(kSuperSample, 1);
    ExpectTwoHandlesGivenBackOnEveryPath(input, test::Card(40, 30, true), 40 * sizeof(PF_Fixed), 30 * sizeof(PF_Fixed));
    SetAngle(At(3, kAngle), 10); // a disabled stage's turn changes nothing
    ASSERT_TRUE(Recorded(input).ok());
    EXPECT_FALSE(HandleCalls().empty());
    SetAngle(At(0, kAngle), 10);
    ASSERT_TRUE(Recorded(input).ok());
    EXPECT_TRUE(HandleCalls().empty());
}

// The tables' ends: every pixel of a down-sampled render, its last column and row included, and a
// one-pixel layer. 33 x 18 down-sampled by 3 is 11 x 6 with its centre at (5.5, 3); the Offset (25.5, 15)
// becomes (8.5, 5), a move of 3 right and 2 down, and the morph pulls each sub-position halfway back
// toward its pixel.
TEST_F(ChainformTest, AxisTablesReachTheLastColumnAndRow)
{
    SetPoint(At(0, kOffset), 25.5, 15);
    SetFixed(kMorphToSource, 50);
    host::RenderRequest request;
    request.downsampleX = request.downsampleY = 3;
    for (int32_t mode : {2, 3}) {
        SetPopup(kSuperSample, mode);
        ASSERT_TRUE(Recorded(test::Card(33, 18, mode == 3), request).ok());
        for (int32_t y = 0; y < 6; ++y) {
            for (int32_t x = 0; x < 11; ++x) {
                ExpectSubPositionsMapped(mode, x, y, [x, y](float px, float py, float& sx, float& sy) {
                    const float u = static_cast<float>(px - 3.0), v = static_cast<float>(py - 2.0);
                    sx = static_cast<float>(u + 0.5 * (x - static_cast<double>(u)));
                    sy = static_cast<float>(v + 0.5 * (y - static_cast<double>(v)));
                });
            }
        }
    }
    // One pixel: the centre is (0.5, 0.5) and the Offset (1.5, 0.5) a move of 1 right.
    SetPoint(At(0, kOffset), 1.5, 0.5);
    SetFixed(kMorphToSource, 0);
    for (int32_t mode : {1, 2, 3}) {
        SetPopup(kSuperSample, mode);
        ASSERT_TRUE(Recorded(test::Card(1, 1, false)).ok());
        if (mode == 1) {
            ExpectSampled(0, 0, FixedAddHalfTruncated(-1.0), 0);
            continue;
        }
        ExpectSubPositionsMapped(mode, 0, 0, [](float px, float py, float& sx, float& sy) {
            sx = static_cast<float>(px - 1.0);
            sy = py;
        });
    }
}

TEST_F(ChainformTest, ThePartialExtentMovesTheDefaults)
{
    // Offsets are measured from the extent's centre: with the extent 0..80 of a 100-column layer the
    // default Offset (50) lies 10 right of it.
    host::RenderRequest request;
    request.extentHint = PF_Rect{0, 0, 100, 80};
    ASSERT_TRUE(Recorded(test::Card(100, 100, false), request).ok());
    ExpectSampled(30, 20, 20 << 16, 20 << 16);
    // The progress count is the output extent's height.
    request.extentHint = PF_Rect{10, 0, 40, 100};
    ASSERT_TRUE(Recorded(test::Card(100, 100, false), request).ok());
    EXPECT_EQ(CallsOf("iterate")[0].args[1], 30);
}

TEST_F(ChainformTest, TinyLayersAndTheIterateResult)
{
    for (bool deep : {false, true}) {
        SetPopup(At(0, kEdgeBehavior), 3);
        SetAngle(At(0, kAngle), 45);
        for (auto [w, h] : {std::pair{1, 1}, std::pair{1, 4}, std::pair{3, 1}}) {
            for (int32_t edge : {1, 2, 3, 4}) {
                SetPopup(At(0, kEdgeBehavior), edge);
                EXPECT_TRUE(test::RenderStill(*fx, test::Card(w, h, deep)).ok()) << w << "x" << h << " edge " << edge;
            }
        }
        for (int32_t mode : {1, 2, 3}) {
            SetPopup(kSuperSample, mode);
            ExpectFailureReturned({host::Service::kIterate, 1, PF_Interrupt_CANCEL}, test::Card(12, 9, deep));
        }
        SetPopup(kSuperSample, 1);
    }
}

} // namespace
