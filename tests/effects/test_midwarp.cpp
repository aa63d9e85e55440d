// QM Midwarp through the stand-in host: the parameters, the column and row maps of both modes as exact
// whole-pixel 16.16 positions, the Center on 0, the input extent's middle, and the two handles'
// failure paths.
#include <string>
#include <vector>

#include "effects/distort/midwarp/midwarp.h"
#include "tests/support/effect_fixture.h"

namespace {

using namespace Midwarp;

using test::PixelAt;

// The Absolute map of one axis: two straight pieces meeting at (c, m).
int32_t AbsoluteEntry(int32_t i, int32_t size, double c, int32_t m)
{
    if (i <= c) {
        return static_cast<int32_t>(i * (m / c));
    }
    return static_cast<int32_t>((i - c) * ((size - m) / (size - c)) + m);
}

class MidwarpTest : public test::EffectTest {
protected:
    MidwarpTest() : EffectTest("Midwarp") { }

    // The one sample of pixel (x, y) of the last recorded render.
    host::SampleCall OnlySample(int32_t x, int32_t y) const
    {
        const std::vector<host::SampleCall> mine = SamplesAt(x, y);
        EXPECT_EQ(mine.size(), 1u) << "pixel " << x << "," << y;
        return mine.empty() ? host::SampleCall{} : mine.back();
    }

    // The source column of output column x (any row) and the source row of output row y.
    PF_Fixed ColumnOf(int32_t x, int32_t y = 0) const { return OnlySample(x, y).x; }
    PF_Fixed RowOf(int32_t y, int32_t x = 0) const { return OnlySample(x, y).y; }
};

TEST_F(MidwarpTest, IdentityParametersAndAbout)
{
    ExpectIdentity({"QM Midwarp", "ADBE Midwarp", "QM Midwarp, v4.0.0\r\nFast & Surreal Distortion Effect."});
    ExpectParams({
        test::Popup("Mode", 1, {"Smooth", "Absolute"}, 1),
        test::Point("Center", 2, 50, 50, true),
        test::PercentSlider("Power", 3, 100),
    });
    ExpectAddParamFailuresStop({1, 3}, 42);
}

TEST_F(MidwarpTest, AbsoluteMapsMeetWhereTheCenterShowsTheLayerMiddle)
{
    SetPopup(kMode, kAbsolute);

    // The Center on the middle of an even-sized layer: both maps are the identity.
    const host::Image even = test::TranslucentCard(100, 80, false);
    host::RenderResult r = Recorded(even);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.output, even);
    EXPECT_EQ(samples.size(), 100u * 80u);
    for (const host::SampleCall& s : samples) {
        ASSERT_EQ(s.x, s.pixelX * 65536);
        ASSERT_EQ(s.y, s.pixelY * 65536);
    }

    // An odd width: the middle column 50 lies half a pixel left of the Center 50.5, a slight squeeze.
    ASSERT_TRUE(Recorded(test::TranslucentCard(101, 81, true)).ok());
    EXPECT_EQ(ColumnOf(1), FixedRoundedNearest(0));
    EXPECT_EQ(ColumnOf(50), FixedRoundedNearest(49));
    EXPECT_EQ(ColumnOf(51), FixedRoundedNearest(50));
    EXPECT_EQ(ColumnOf(100), FixedRoundedNearest(99));
    for (int32_t x = 0; x < 101; ++x) {
        EXPECT_EQ(ColumnOf(x), FixedRoundedNearest(AbsoluteEntry(x, 101, 50.5, 50))) << x;
    }
    EXPECT_EQ(Count("iterate16"), 1);

    // The Center a quarter of the way in: the left half squeezed into columns 0..25, the right half
    // stretched over the rest; the rows keep their order.
    SetPoint(kCenter, 25, 40);
    r = Recorded(even);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(ColumnOf(10), FixedRoundedNearest(20));
    EXPECT_EQ(ColumnOf(25), FixedRoundedNearest(50));
    EXPECT_EQ(ColumnOf(99), FixedRoundedNearest(99));
    for (int32_t x = 0; x < 100; ++x) {
        EXPECT_EQ(ColumnOf(x, 7), FixedRoundedNearest(AbsoluteEntry(x, 100, 25, 50))) << x;
    }
    for (int32_t y = 0; y < 80; ++y) {
        EXPECT_EQ(RowOf(y, 13), FixedRoundedNearest(y)) << y;
    }
    // Whole pixels only: every output pixel is a copy of one input pixel.
    for (int32_t y = 0; y < 80; y += 9) {
        for (int32_t x = 0; x < 100; x += 7) {
            EXPECT_EQ(PixelAt(r.output, x, y), PixelAt(even, ColumnOf(x, y) / 65536, RowOf(y, x) / 65536));
        }
    }

    SetFixed(kPower, 50); // halfway back toward the identity, truncated
    ASSERT_TRUE(Recorded(even).ok());
    EXPECT_EQ(ColumnOf(10), FixedRoundedNearest(15));
    EXPECT_EQ(ColumnOf(11), FixedRoundedNearest(16)); // trunc(11 + (22 - 11) / 2)
}

TEST_F(MidwarpTest, DownSampledRenderMapsTheOutputItsOwnWay)
{
    // No down-sample factor of its own: the Center and the extent arrive scaled, and the maps follow
    // the output's size.
    SetPopup(kMode, kAbsolute);
    SetPoint(kCenter, 50, 80);
    host::RenderRequest half;
    half.downsampleX = 2;
    half.downsampleY = 2;
    host::RenderResult r = Recorded(test::TranslucentCard(200, 160, false), half);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.output.width(), 100);
    EXPECT_EQ(ColumnOf(10), FixedRoundedNearest(20)); // the Center x 25 shows column 50: 10 x 50 / 25
    EXPECT_EQ(ColumnOf(25), FixedRoundedNearest(50));
    EXPECT_EQ(RowOf(33), FixedRoundedNearest(33)); // the Center y 40 is the middle row: the identity
}

TEST_F(MidwarpTest, CenterOnZeroMapsColumnAndRowZeroToZero)
{
    // The first piece has no slope there; its limit, 0, is taken (also with Power 0).
    SetPopup(kMode, kAbsolute);
    SetPoint(kCenter, 0, 0);
    const host::Image in = test::TranslucentCard(100, 80, false);
    host::RenderResult r = Recorded(in);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(ColumnOf(0), 0);
    EXPECT_EQ(RowOf(0), 0);
    EXPECT_EQ(ColumnOf(1), FixedRoundedNearest(50)); // trunc(1 x 50 / 100 + 50)
    EXPECT_EQ(RowOf(1), FixedRoundedNearest(40));
    EXPECT_EQ(PixelAt(r.output, 0, 0), PixelAt(in, 0, 0));

    SetFixed(kPower, 0);
    r = Recorded(in);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.output, in);
    EXPECT_EQ(ColumnOf(0), 0);
    EXPECT_EQ(ColumnOf(1), FixedRoundedNearest(1));
}

TEST_F(MidwarpTest, SmoothMapsFollowTheSplineThroughTheMovedMiddle)
{
    const host::Image in = test::TranslucentCard(100, 80, false);
    ASSERT_TRUE(Recorded(in).ok()); // Smooth, Center at the middle
    EXPECT_EQ(ColumnOf(0), 0);
    EXPECT_EQ(ColumnOf(50), FixedRoundedNearest(50));
    // Not the identity: between the knots the curve sags (21.9375 at a quarter).
    EXPECT_EQ(ColumnOf(25), FixedRoundedNearest(21));
    EXPECT_EQ(RowOf(40), FixedRoundedNearest(40));

    // Moving the Center right by 10 moves the middle knot left by 5; the rows stay.
    SetPoint(kCenter, 60, 40);
    host::RenderResult r = Recorded(in);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(ColumnOf(50), FixedRoundedNearest(45));
    EXPECT_EQ(RowOf(40), FixedRoundedNearest(40));
    EXPECT_EQ(RowOf(20, 50), FixedRoundedNearest(17)); // 17.5625 at a quarter of 80 rows

    // Power 0: every entry is its own position, and the pass still runs.
    SetFixed(kPower, 0);
    r = Recorded(in);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.output, in);
    EXPECT_EQ(Count("iterate"), 1);
    EXPECT_EQ(Count("copy"), 0);

    // A mode no menu offers draws the Smooth maps.
    SetFixed(kPower, 100);
    fx->RawParam(kMode).u.pd.value = 9;
    ASSERT_TRUE(Recorded(in).ok());
    EXPECT_EQ(ColumnOf(50), FixedRoundedNearest(45));
}

TEST_F(MidwarpTest, LayerMiddleComesFromTheExtentHint)
{
    // An extent of columns 0..59 and rows 10..69: the middle is column 30, row 40.
    SetPopup(kMode, kAbsolute);
    host::RenderRequest request;
    request.extentHint = PF_Rect{10, 0, 70, 60};
    ASSERT_TRUE(Recorded(test::TranslucentCard(100, 80, false), request).ok());
    EXPECT_EQ(ColumnOf(50, 20), FixedRoundedNearest(30)); // trunc(50 x 30 / 50)
    EXPECT_EQ(RowOf(40, 20), FixedRoundedNearest(40));
    // The progress count is the output extent's height.
    const std::vector<host::HostCall> passes = CallsOf("iterate");
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_EQ(passes[0].args[1], 60);
}

TEST_F(MidwarpTest, HandlesAreTakenLockedAndGivenBackOnEveryPath)
{
    ExpectTwoHandlesGivenBackOnEveryPath(test::TranslucentCard(30, 20, false), test::TranslucentCard(30, 20, true), 120,
                                         80);
}

} // namespace
