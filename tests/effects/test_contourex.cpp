// QM Contourex through the stand-in host: the parameters, the four sample positions (along the Angle and
// across it, down-sampled per axis), the extent's limits and the edge rule at each side, one-pixel
// extents, worked pixels at both depths on steps of colour and alpha, the blend, and the pass-through.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "effects/stylize/contourex/contourex.h"
#include "tests/support/effect_fixture.h"

namespace {

using namespace Contourex;
using test::PixelAt;

using test::Px;

constexpr int kNone = 1, kRepeat = 2, kWrap = 3, kMirror = 4;

class ContourexTest : public test::EffectTest {
protected:
    ContourexTest() : EffectTest("Contourex") { }

    // Pixel (x, y) sampled at these four positions (16.16), in order.
    void ExpectFour(int32_t x, int32_t y, const std::vector<std::pair<PF_Fixed, PF_Fixed>>& want) const
    {
        const std::vector<host::SampleCall> mine = SamplesAt(x, y);
        ASSERT_EQ(mine.size(), 4u) << "pixel " << x << "," << y;
        for (size_t k = 0; k < 4; ++k) {
            EXPECT_EQ(mine[k].x, want[k].first) << "pixel " << x << "," << y << " sample " << k;
            EXPECT_EQ(mine[k].y, want[k].second) << "pixel " << x << "," << y << " sample " << k;
        }
    }
};

// A layer black left of column `step` and white from it on, opaque.
host::Image VerticalStep(int32_t width, int32_t height, int32_t step, bool deep)
{
    return test::MakeImage(width, height, deep, [&](int32_t x, int32_t) {
        const uint16_t v = x < step ? 0 : 32768;
        return PF_Pixel16{32768, v, v, v};
    });
}

TEST_F(ContourexTest, IdentityParametersAndAbout)
{
    ExpectIdentity({"QM Contourex", "ADBE Contourex", "QM Contourex, v4.0.0\r\nExaggerate Edges."});
    ExpectParams({
        test::FixedSlider("Edge Size", 1, 0, 20, 0, 10, 2, 1),
        test::Angle("Angle", 3, 45),
        test::Popup("Edge Behavior", 4, {"None", "Repeat", "Wrap", "Mirror"}, kMirror),
        test::Checkbox("Retain Layer Alpha", 2, " ", true),
        test::PercentSlider("Blend with Original", 5, 0),
    });
    ExpectAddParamFailuresStop(test::Range(1, 5));
}

TEST_F(ContourexTest, NoEdgeSizeIsTheHostsCopy)
{
    SetFixed(kEdgeSize, 0);
    ExpectPassThrough();
    // The smallest step above 0 is an edge size, not a copy.
    fx->RawParam(kEdgeSize).u.fd.value = 1;
    ASSERT_TRUE(Recorded(test::Card(20, 10, false)).ok());
    EXPECT_EQ(Count("iterate"), 1);
}

TEST_F(ContourexTest, PairsRunAlongTheAngleAndAcrossIt)
{
    // Angle 0: the first pair left and right, the second below and above.
    SetAngle(kAngle, 0);
    ASSERT_TRUE(Recorded(test::Card(40, 30, false)).ok());
    ExpectFour(20, 15, {{18 << 16, 15 << 16}, {22 << 16, 15 << 16}, {20 << 16, 17 << 16}, {20 << 16, 13 << 16}});

    // 45 degrees (the default): the pairs run along the diagonals.
    SetAngle(kAngle, 45);
    SetFixed(kEdgeSize, 3);
    ASSERT_TRUE(Recorded(test::Card(40, 30, true)).ok());
    const float a = static_cast<float>(45 * 0.017453292519943295);
    const double c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
    const float along = static_cast<float>(3 * c), across = static_cast<float>(3 * s);
    ExpectFour(20, 15,
               {{FixedAddHalfTruncated(20.0f - along), FixedAddHalfTruncated(15.0f - across)},
                {FixedAddHalfTruncated(20.0f + along), FixedAddHalfTruncated(15.0f + across)},
                {FixedAddHalfTruncated(20.0f - across), FixedAddHalfTruncated(15.0f + along)},
                {FixedAddHalfTruncated(20.0f + across), FixedAddHalfTruncated(15.0f - along)}});

    // Each offset shrinks by its own axis's down-sample factor.
    SetAngle(kAngle, 0);
    SetFixed(kEdgeSize, 4);
    host::RenderRequest request;
    request.downsampleX = 2;
    request.downsampleY = 4;
    ASSERT_TRUE(Recorded(test::Card(80, 120, false), request).ok());
    ExpectFour(20, 15, {{18 << 16, 15 << 16}, {22 << 16, 15 << 16}, {20 << 16, 16 << 16}, {20 << 16, 14 << 16}});
    // The last column and row of the 40 x 30 output: the far samples stop one past it and fold back
    // (Mirror, the default).
    ExpectFour(39, 29, {{37 << 16, 29 << 16}, {38 << 16, 29 << 16}, {39 << 16, 28 << 16}, {39 << 16, 28 << 16}});
}

TEST_F(ContourexTest, TheExtentLimitsTheSamplesAndTheEdgeRuleFoldsTheFarSide)
{
    // 12 x 8, Angle 0, Edge Size 2: column 0's left sample stops at 0 whatever the mode; the last
    // column's right one stops at 12 (one past the layer) and then folds with L = 11.
    SetAngle(kAngle, 0);
    const struct {
        int32_t mode;
        int32_t right, bottom;
    } cases[] = {
        {kNone, 12, 8}, {kRepeat, 11, 7}, {kWrap, 1, 1}, {kMirror, 10, 6}, {0, 12, 8}, {7, 12, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "edge behaviour " << c.mode);
        fx->RawParam(kEdgeBehavior).u.pd.value = c.mode;
        ASSERT_TRUE(Recorded(test::Card(12, 8, false)).ok());
        ExpectFour(0, 0, {{0, 0}, {2 << 16, 0}, {0, 2 << 16}, {0, 0}});
        ExpectFour(11, 7,
                   {{9 << 16, 7 << 16}, {c.right << 16, 7 << 16}, {11 << 16, c.bottom << 16}, {11 << 16, 5 << 16}});
    }

    // The limits are the input extent's: with the extent from column 3, column 4's left sample stops at 3.
    host::RenderRequest request;
    request.extentHint = PF_Rect{2, 3, 8, 12};
    SetPopup(kEdgeBehavior, kMirror);
    ASSERT_TRUE(Recorded(test::Card(12, 8, false), request).ok());
    ExpectFour(4, 2, {{3 << 16, 2 << 16}, {6 << 16, 2 << 16}, {4 << 16, 4 << 16}, {4 << 16, 2 << 16}});
}

TEST_F(ContourexTest, OnePixelExtentsFoldToTheirOnlyPixel)
{
    // L = 0: the far sample (one past the only column or row) lands on 0 without a remainder by zero.
    SetAngle(kAngle, 0);
    for (int mode : {kRepeat, kWrap, kMirror}) {
        SetPopup(kEdgeBehavior, mode);
        for (bool deep : {false, true}) {
            for (const auto& [w, h] : {std::pair{1, 9}, std::pair{9, 1}, std::pair{1, 1}}) {
                const host::Image input = test::TranslucentCard(w, h, deep);
                const host::RenderResult r = Recorded(input);
                ASSERT_TRUE(r.ok()) << test::Describe(r);
                for (const host::SampleCall& s : samples) {
                    if (w == 1) {
                        EXPECT_EQ(s.x, 0) << "mode " << mode;
                    }
                    if (h == 1) {
                        EXPECT_EQ(s.y, 0) << "mode " << mode;
                    }
                }
                if (w == 1 && h == 1) {
                    EXPECT_EQ(r.output, input) << "mode " << mode; // all four samples are the pixel
                }
            }
        }
    }
}

TEST_F(ContourexTest, AFlatLayerIsUnchanged)
{
    const PF_Pixel16 flat{32768, 9000, 20000, 31000};
    for (bool retain : {true, false}) {
        SetCheckbox(kRetainLayerAlpha, retain);
        for (bool deep : {false, true}) {
            const host::Image input = test::MakeImage(16, 12, deep, [&](int32_t, int32_t) { return flat; });
            const host::RenderResult r = test::RenderStill(*fx, input);
            ASSERT_TRUE(r.ok());
            EXPECT_EQ(r.output, input) << "retain " << retain << " deep " << deep;
        }
    }
}

TEST_F(ContourexTest, AStepTurnsIntoAContourTwoColumnsEachSide)
{
    // Black up to column 9, white from 10; Angle 0, Edge Size 2. Columns 8 to 11 see the step in their
    // horizontal pair: e = half its difference (127 at 8 bits, 16384 at 16), so black gives e and white
    // full scale minus e.
    SetAngle(kAngle, 0);
    for (bool deep : {false, true}) {
        const int32_t full = deep ? 32768 : 255, e = deep ? 16384 : 127;
        const host::Image input = VerticalStep(20, 6, 10, deep);
        const host::RenderResult r = test::RenderStill(*fx, input);
        ASSERT_TRUE(r.ok());
        for (int32_t x = 0; x < 20; ++x) {
            int32_t want = x < 10 ? 0 : full;
            if (x >= 8 && x <= 11) {
                want = x < 10 ? e : full - e;
            }
            EXPECT_EQ(PixelAt(r.output, x, 3), (Px{full, want, want, want})) << "column " << x << " deep " << deep;
        }

        // Half way back to the input: black 127 becomes trunc(63.5), white 128 trunc(191.5).
        SetFixed(kBlendWithOriginal, 50);
        const host::RenderResult half = test::RenderStill(*fx, input);
        ASSERT_TRUE(half.ok());
        const int32_t black = static_cast<int32_t>(e * 0.5), white = static_cast<int32_t>(full - e + e * 0.5);
        EXPECT_EQ(PixelAt(half.output, 8, 3), (Px{full, black, black, black}));
        EXPECT_EQ(PixelAt(half.output, 11, 3), (Px{full, white, white, white}));
        SetFixed(kBlendWithOriginal, 100);
        const host::RenderResult back = test::RenderStill(*fx, test::TranslucentCard(20, 6, deep));
        ASSERT_TRUE(back.ok());
        EXPECT_EQ(back.output, test::TranslucentCard(20, 6, deep));
        SetFixed(kBlendWithOriginal, 0);
    }
}

TEST_F(ContourexTest, AlphaIsKeptOrTreatedLikeTheColours)
{
    // White, opaque up to column 9 and clear from 10. Kept, alpha is the input's; treated, alpha within
    // two columns of the edge becomes |a - 127.5| cut to 127 (16384 at 16 bits) on both sides.
    SetAngle(kAngle, 0);
    for (bool deep : {false, true}) {
        const int32_t full = deep ? 32768 : 255, half = deep ? 16384 : 127;
        const host::Image input = test::MakeImage(20, 6, deep, [](int32_t x, int32_t) {
            return PF_Pixel16{static_cast<uint16_t>(x < 10 ? 32768 : 0), 32768, 32768, 32768};
        });
        SetCheckbox(kRetainLayerAlpha, true);
        host::RenderResult r = test::RenderStill(*fx, input);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.output, input);

        SetCheckbox(kRetainLayerAlpha, false);
        r = test::RenderStill(*fx, input);
        ASSERT_TRUE(r.ok());
        for (int32_t x = 0; x < 20; ++x) {
            const int32_t want = x >= 8 && x <= 11 ? half : (x < 10 ? full : 0);
            EXPECT_EQ(PixelAt(r.output, x, 2).a, want) << "column " << x << " deep " << deep;
            EXPECT_EQ(PixelAt(r.output, x, 2).r, full) << "column " << x << " deep " << deep;
        }
    }
}

// The sample coordinates of every column and of every row live in two handles taken for the render.
TEST_F(ContourexTest, TheSampleTablesAreGivenBackOnEveryPath)
{
    ExpectTwoHandlesGivenBackOnEveryPath(test::Card(30, 20, false), test::Card(30, 20, true), 30 * sizeof(AxisTaps),
                                         20 * sizeof(AxisTaps));
}

TEST_F(ContourexTest, IterateErrorIsReturned)
{
    for (bool deep : {false, true}) {
        ExpectFailureReturned({host::Service::kIterate, 1, 517}, test::Card(10, 10, deep));
    }
}

} // namespace
