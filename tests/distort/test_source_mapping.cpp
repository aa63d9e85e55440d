// The edge rule that folds source positions back into a layer.
#include <gtest/gtest.h>

#include <cmath>

#include "effects/distort/source_mapping.h"

namespace {

TEST(EdgeBehavior, FoldsEachModeAtBothEndsOfAHundredPixelAxis)
{
    // L is the last index of a 100-pixel axis, so positions inside the layer run from 0 to 99.
    const int32_t L = 99;
    // Modes 0 and 7 are outside the named ones and act as None. Wrap's period is L, not L + 1, so
    // 100 maps to 1 and -1 to 98. Mirror reflects about 0 and about L, so -100 becomes 100 and
    // then 98.
    struct Case {
        int16_t mode;
        float c;
        float want;
    } cases[] = {
        {kEdgeNone, -5.0f, -5.0f},
        {kEdgeNone, 150.0f, 150.0f},
        {kEdgeNone, 42.5f, 42.5f},
        {7, -5.0f, -5.0f},
        {0, 150.0f, 150.0f},
        {kEdgeRepeat, -3.2f, 0.0f},
        {kEdgeRepeat, 99.0f, 99.0f},
        {kEdgeRepeat, 130.5f, 99.0f},
        {kEdgeRepeat, 98.5f, 98.5f},
        {kEdgeWrap, -1.0f, 98.0f},
        {kEdgeWrap, -99.0f, 0.0f},
        {kEdgeWrap, 99.0f, 99.0f},
        {kEdgeWrap, 99.5f, 0.5f},
        {kEdgeWrap, 100.0f, 1.0f},
        {kEdgeMirror, -1.0f, 1.0f},
        {kEdgeMirror, -100.0f, 98.0f},
        {kEdgeMirror, 99.0f, 99.0f},
        {kEdgeMirror, 100.0f, 98.0f},
        {kEdgeMirror, 198.0f, 0.0f},
        // below -1024 L the fold leaves the coordinate negative
        {kEdgeWrap, -1024.0f * 99 - 1, -1.0f},
        {kEdgeMirror, -1024.0f * 99 - 1, -1.0f},
    };
    for (const Case& c : cases) {
        // Each case is checked through both the float and the double overload, which must agree.
        EXPECT_FLOAT_EQ(ApplyEdgeBehavior(c.c, L, c.mode), c.want) << "mode " << c.mode << " c " << c.c;
        EXPECT_DOUBLE_EQ(ApplyEdgeBehavior(static_cast<double>(c.c), L, c.mode), c.want);
    }
    // Every mode leaves any position from 0 up to L unchanged. The 0.75 step is exact in float, so
    // no rounding drift appears.
    for (int16_t mode = 1; mode <= 4; ++mode) {
        for (float c = 0.0f; c < 99.0f; c += 0.75f) {
            EXPECT_EQ(ApplyEdgeBehavior(c, L, mode), c);
        }
    }
}

TEST(EdgeBehavior, BoundsOfZeroOrLessNeverTrap)
{
    // With a bound of zero or less, each folding mode returns 0 for a finite position. A NaN
    // result is only required not to trap.
    for (int32_t L : {0, -1, -1000}) {
        for (int16_t mode : {kEdgeRepeat, kEdgeWrap, kEdgeMirror}) {
            for (float c : {-3.0f, 0.5f, 1.0f, 7.0f, NAN}) {
                const float r = ApplyEdgeBehavior(c, L, mode);
                if (!std::isnan(c)) {
                    EXPECT_EQ(r, 0.0f) << "L " << L << " mode " << mode << " c " << c;
                }
            }
        }
        EXPECT_EQ(ApplyEdgeBehavior(5.0f, L, kEdgeNone), 5.0f);
    }
}

TEST(EdgeBehavior, NotANumberPassesWithoutTrapping)
{
    for (int16_t mode = 1; mode <= 4; ++mode) {
        (void)ApplyEdgeBehavior(NAN, 99, mode);
        (void)ApplyEdgeBehavior(INFINITY, 99, mode);
        (void)ApplyEdgeBehavior(-INFINITY, 99, mode);
    }
    // NaN stays NaN under every mode, None included.
    for (int16_t mode = 1; mode <= 4; ++mode) {
        EXPECT_TRUE(std::isnan(ApplyEdgeBehavior(NAN, 99, mode))) << mode;
    }
}

TEST(ClampToAxis, KeepsInsideZeroToLastAndSendsNotANumberToZero)
{
    EXPECT_EQ(ClampToAxis(-0.5f, 99), 0.0f);
    EXPECT_EQ(ClampToAxis(0.0f, 99), 0.0f);
    EXPECT_EQ(ClampToAxis(42.25f, 99), 42.25f);
    EXPECT_EQ(ClampToAxis(99.0f, 99), 99.0f);
    EXPECT_EQ(ClampToAxis(99.5f, 99), 99.0f);
    // NaN is sent to 0, the first position on the axis.
    EXPECT_EQ(ClampToAxis(NAN, 99), 0.0f);
}

} // namespace
