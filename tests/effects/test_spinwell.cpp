// QM Spinwell through the stand-in host: the parameters, exact 16.16 source positions of the twirl and
// the ring, the edge rule at both ends of both axes, super-sampling, pixel aspect, down-sampling and
// the error paths.
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "effects/distort/spinwell/spinwell.h"
#include "tests/support/effect_fixture.h"

namespace {

using namespace Spinwell;

using test::PixelAt;

struct Pos {
    float x, y;
};

// A turn about a centre the way the shared library computes it: every stored value a float.
Pos Turned(float px, float py, float cx, float cy, float degrees)
{
    const float dx = static_cast<float>(static_cast<double>(px) - cx);
    const float dy = static_cast<float>(static_cast<double>(py) - cy);
    const float a = static_cast<float>(degrees * 0.017453292519943295);
    const float s = static_cast<float>(std::sin(static_cast<double>(a)));
    const float c = static_cast<float>(std::cos(static_cast<double>(a)));
    const float x = static_cast<float>(static_cast<double>(dx) * c - static_cast<double>(dy) * s);
    const float y = static_cast<float>(static_cast<double>(dy) * c + static_cast<double>(dx) * s);
    return Pos{static_cast<float>(static_cast<double>(x) + cx), static_cast<float>(static_cast<double>(y) + cy)};
}

class SpinwellTest : public test::EffectTest {
protected:
    SpinwellTest() : EffectTest("Spinwell") { }
};

TEST_F(SpinwellTest, IdentityParametersAndAbout)
{
    ExpectIdentity({"QM Spinwell", "ADBE Spinwell", "QM Spinwell, v4.0.0\r\nExpanded Twirl Filter."});
    ExpectParams({
        test::Popup("Mode", 1, {"Twirl", "Ring"}, 1),
        test::Checkbox("Invert", 2, "On"),
        test::Point("Center", 3, 50, 50, true),
        test::Angle("Angle", 4),
        test::PercentSlider("Radius 1", 5, 25),
        test::PercentSlider("Radius 2 (Ring mode only)", 6, 60),
        test::Popup("Edge Behavior", 7, {"None", "Repeat", "Wrap", "Mirror"}, 4),
        test::PercentSlider("Power", 8, 100),
        test::Popup("Super Sample (for Best Quality)", 9, {"Off", "High", "Extreme"}, 1),
    });
}

TEST_F(SpinwellTest, ParameterSetupStopsAtTheFirstFailingAdd) { ExpectAddParamFailuresStop({1, 5, 9}); }

TEST_F(SpinwellTest, AngleZeroOrPowerZeroCopiesTheInput)
{
    const host::Image in = test::Card(40, 30, false);
    host::RenderResult r = Recorded(in); // Angle defaults to 0
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.output, in);
    EXPECT_EQ(Count("copy"), 1);
    EXPECT_EQ(Count("iterate"), 0);

    SetAngle(kAngle, 45);
    SetFixed(kPower, 0);
    r = Recorded(test::Card(40, 30, true));
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.output, test::Card(40, 30, true));
    EXPECT_EQ(Count("copy"), 1);
    EXPECT_EQ(Count("iterate16"), 0);

    ExpectFailureReturned({host::Service::kCopy, 1, 13}, in);
}

TEST_F(SpinwellTest, TwirlTurnsFullyAtTheCentreAndNotAtTheRadius)
{
    // 100 x 100: Radius 1 of 25 % is 25 pixels; "Angle" 90 turns by -90 degrees at the centre.
    SetAngle(kAngle, 90);
    SetPoint(kCenter, 50, 50);
    const host::Image in = test::Card(100, 100, false);
    host::RenderResult r = Recorded(in);
    ASSERT_TRUE(r.ok());
    // Turning the centre about itself leaves it.
    ExpectSampled(50, 50, FixedRoundedNearest(50), FixedRoundedNearest(50));
    ExpectSampled(75, 50, FixedRoundedNearest(75), FixedRoundedNearest(50)); // on the rim: no turn
    ExpectUnsampled(76, 50);                                                 // outside: the input pixel itself
    EXPECT_EQ(PixelAt(r.output, 76, 50), PixelAt(in, 76, 50));
    // 10 pixels out: -90 x (1 - 10 / 25) = -54 degrees, counter-clockwise on screen.
    const Pos p = Turned(60, 50, 50, 50, -54.0f);
    EXPECT_NEAR(p.x, 50 + 10 * std::cos(54 * M_PI / 180), 1e-4);
    EXPECT_NEAR(p.y, 50 - 10 * std::sin(54 * M_PI / 180), 1e-4);
    ExpectSampled(60, 50, FixedAddHalfTruncated(p.x), FixedAddHalfTruncated(p.y));
    EXPECT_EQ(PixelAt(r.output, 50, 50), PixelAt(in, 50, 50));

    SetCheckbox(kInvert, true);
    r = Recorded(in);
    ASSERT_TRUE(r.ok());
    ExpectSampled(50, 50, FixedRoundedNearest(50), FixedRoundedNearest(50)); // no turn at the centre
    ExpectSampled(75, 50, FixedRoundedNearest(50), FixedRoundedNearest(25)); // the full quarter turn on the rim
    ExpectUnsampled(76, 50);
    const Pos q = Turned(60, 50, 50, 50, -36.0f);
    ExpectSampled(60, 50, FixedAddHalfTruncated(q.x), FixedAddHalfTruncated(q.y));
}

TEST_F(SpinwellTest, RingFollowsOnePeriodOfASine)
{
    // Radii 25 and 60 pixels; 33.75 pixels out is a quarter of the way in from Radius 1.
    SetPopup(kMode, kRing);
    SetAngle(kAngle, 90);
    SetPoint(kCenter, 50.25, 50);
    const host::Image in = test::Card(100, 100, false);

    SetCheckbox(kInvert, true); // sin(pi / 2) x -90: a quarter turn up
    ASSERT_TRUE(Recorded(in).ok());
    ExpectSampled(84, 50, FixedRoundedNearest(50.25), FixedRoundedNearest(16.25));
    ExpectUnsampled(50, 50); // inside Radius 1
    ExpectUnsampled(0, 0);   // beyond Radius 2

    SetCheckbox(kInvert, false); // sin(3 pi / 2) x -90: the opposite way
    ASSERT_TRUE(Recorded(in).ok());
    ExpectSampled(84, 50, FixedRoundedNearest(50.25), FixedRoundedNearest(83.75));

    SetFixed(kPower, 50); // halfway along the straight line to the turned position
    ASSERT_TRUE(Recorded(in).ok());
    ExpectSampled(84, 50, FixedRoundedNearest(67.125), FixedRoundedNearest(66.875));

    // Midway between the radii the sine is 0.
    SetFixed(kPower, 100);
    SetPoint(kCenter, 49.5, 50);
    ASSERT_TRUE(Recorded(in).ok());
    ExpectSampled(92, 50, FixedRoundedNearest(92), FixedRoundedNearest(50));

    // "Radius 2" not above "Radius 1": the ring is empty and nothing is sampled.
    SetFixed(kRadius2, 25);
    host::RenderResult r = Recorded(in);
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(samples.empty());
    EXPECT_EQ(r.output, in);
}

TEST_F(SpinwellTest, EdgeRuleAtBothEndsOfBothAxes)
{
    // Quarter turns (Ring, Invert, 33.75 pixels out) that throw the position 23.75 pixels off each
    // side of a 100-pixel layer (L = 99).
    SetPopup(kMode, kRing);
    SetCheckbox(kInvert, true);
    SetAngle(kAngle, 90);
    struct Turn {
        double cx, cy;
        int32_t px, py;
        double fixed;  // the coordinate that stays in the layer
        bool offIsX;   // which coordinate leaves the layer
        bool offBelow; // below 0 (else beyond L)
    } turns[] = {
        {50.25, 10, 84, 10, 50.25, false, true},  // up: y = -23.75
        {49.75, 80, 16, 80, 49.75, false, false}, // down: y = 113.75
        {10, 49.75, 10, 16, 49.75, true, true},   // left: x = -23.75
        {80, 50.25, 80, 84, 50.25, true, false},  // right: x = 113.75
    };
    struct Fold {
        int mode;
        double below, beyond; // -23.75 and 113.75 folded
    } folds[] = {
        {kEdgeNone, -23.75, 113.75}, {kEdgeRepeat, 0, 99}, {kEdgeWrap, 75.25, 14.75},
        {kEdgeMirror, 23.75, 84.25}, {0, -23.75, 113.75}, // unknown values act as None
    };
    const host::Image in = test::Card(100, 100, false);
    for (const Turn& t : turns) {
        SetPoint(kCenter, t.cx, t.cy);
        for (const Fold& f : folds) {
            fx->RawParam(kEdgeBehavior).u.pd.value = f.mode;
            ASSERT_TRUE(Recorded(in).ok());
            const double off = t.offBelow ? f.below : f.beyond;
            const PF_Fixed offFixed = FixedAddHalfTruncated(off);
            SCOPED_TRACE(testing::Message() << "centre " << t.cx << "," << t.cy << " mode " << f.mode);
            if (t.offIsX) {
                ExpectSampled(t.px, t.py, offFixed, FixedRoundedNearest(t.fixed));
            } else {
                ExpectSampled(t.px, t.py, FixedRoundedNearest(t.fixed), offFixed);
            }
        }
    }

    // Under None the position off the layer reaches the sampler cut toward zero after the half is added:
    // -23.75 x 65536 + 0.5 = -1556479.5 gives -1556479 (rounding to nearest would give -1556480).
    fx->RawParam(kEdgeBehavior).u.pd.value = kEdgeNone;
    SetPoint(kCenter, 50.25, 10);
    ASSERT_TRUE(Recorded(in).ok());
    ExpectSampled(84, 10, 50 * 65536 + 16384, -1556479);
}

TEST_F(SpinwellTest, SixteenBitsMapsTheSame)
{
    SetPopup(kMode, kRing);
    SetCheckbox(kInvert, true);
    SetAngle(kAngle, 90);
    SetPoint(kCenter, 50.25, 50);
    const host::Image in = test::Card(100, 100, true);
    host::RenderResult r = Recorded(in);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(Count("iterate16"), 1);
    ExpectSampled(84, 50, FixedRoundedNearest(50.25), FixedRoundedNearest(16.25));
    EXPECT_TRUE(SamplesAt(84, 50)[0].deep);
    EXPECT_EQ(PixelAt(r.output, 0, 0), PixelAt(in, 0, 0)); // beyond Radius 2: the input pixel
}

TEST_F(SpinwellTest, ZeroRadiusLeavesTheCentrePixelWhereItIs)
{
    // Radius 1 of 0: the centre pixel's distance ratio is 0 / 0; it takes no turn.
    SetAngle(kAngle, 90);
    SetFixed(kRadius1, 0);
    SetPoint(kCenter, 50, 50);
    const host::Image in = test::Card(100, 100, false);
    host::RenderResult r = Recorded(in);
    ASSERT_TRUE(r.ok());
    ExpectSampled(50, 50, FixedRoundedNearest(50), FixedRoundedNearest(50));
    EXPECT_EQ(samples.size(), 1u);
    EXPECT_EQ(r.output, in);

    // The twin: the centre sub-position stays, the others lie outside the empty disc.
    SetPopup(kSuperSample, kSuperSampleHigh);
    ASSERT_TRUE(Recorded(in).ok());
    const std::vector<host::SampleCall> mine = SamplesAt(50, 50);
    ASSERT_EQ(mine.size(), 9u);
    EXPECT_EQ(mine[8].x, FixedRoundedNearest(50));
    EXPECT_EQ(mine[8].y, FixedRoundedNearest(50));
    EXPECT_EQ(mine[0].x, FixedAddHalfTruncated(static_cast<float>(50 + test::SubPixelOffsets(2)[0].x)));
}

TEST_F(SpinwellTest, SuperSamplingOnlyAtBestQualityWithHighOrExtreme)
{
    SetAngle(kAngle, 90);
    SetPoint(kCenter, 50, 50);
    const host::Image in = test::Card(100, 100, false);

    SetPopup(kSuperSample, kSuperSampleHigh);
    host::RenderRequest low;
    low.quality = PF_Quality_LO;
    ASSERT_TRUE(Recorded(in, low).ok());
    ExpectUnsampled(5, 5);
    ExpectSampled(50, 50, FixedRoundedNearest(50), FixedRoundedNearest(50));

    for (int32_t raw : {0, 4, 99}) {
        fx->RawParam(kSuperSample).u.pd.value = raw;
        ASSERT_TRUE(Recorded(in).ok());
        ExpectUnsampled(5, 5);
        ExpectSampled(50, 50, FixedRoundedNearest(50), FixedRoundedNearest(50));
    }

    // High: 9 sub-positions in pattern order, outside the disc unturned; the power blend starts at the
    // whole pixel.
    SetPopup(kSuperSample, kSuperSampleHigh);
    SetFixed(kPower, 50);
    ASSERT_TRUE(Recorded(in).ok());
    const std::vector<test::Offset> high = test::SubPixelOffsets(2);
    std::vector<host::SampleCall> mine = SamplesAt(5, 5);
    ASSERT_EQ(mine.size(), 9u);
    for (int i = 0; i < 9; ++i) {
        const float px = static_cast<float>(5 + high[i].x);
        const float py = static_cast<float>(5 + high[i].y);
        EXPECT_EQ(mine[i].x, FixedAddHalfTruncated(static_cast<float>(5 + 0.5 * (static_cast<double>(px) - 5)))) << i;
        EXPECT_EQ(mine[i].y, FixedAddHalfTruncated(static_cast<float>(5 + 0.5 * (static_cast<double>(py) - 5)))) << i;
    }

    // Extreme: 25 sub-positions row by row; inside the disc each is turned on its own.
    SetPopup(kSuperSample, kSuperSampleExtreme);
    SetFixed(kPower, 100);
    ASSERT_TRUE(Recorded(in).ok());
    const std::vector<test::Offset> extreme = test::SubPixelOffsets(3);
    mine = SamplesAt(5, 5);
    ASSERT_EQ(mine.size(), 25u);
    for (int i = 0; i < 25; ++i) {
        EXPECT_EQ(mine[i].x, FixedAddHalfTruncated(static_cast<float>(5 + extreme[i].x))) << i;
        EXPECT_EQ(mine[i].y, FixedAddHalfTruncated(static_cast<float>(5 + extreme[i].y))) << i;
    }
    mine = SamplesAt(60, 50);
    ASSERT_EQ(mine.size(), 25u);
    for (int i = 0; i < 25; ++i) {
        const float px = static_cast<float>(60 + extreme[i].x);
        const float py = static_cast<float>(50 + extreme[i].y);
        const float d = static_cast<float>(std::hypot(static_cast<float>(50.0 - px), static_cast<float>(50.0 - py)));
        const Pos t = Turned(px, py, 50, 50, static_cast<float>(-90.0 * (1.0 - d / 25.0)));
        EXPECT_EQ(mine[i].x, FixedAddHalfTruncated(t.x)) << i;
        EXPECT_EQ(mine[i].y, FixedAddHalfTruncated(t.y)) << i;
    }
}

// The stand-in host's sampler: bilinear per channel, rounded to nearest, transparent black outside.
std::array<int64_t, 4> HostSample(const host::Image& image, PF_Fixed x, PF_Fixed y)
{
    auto fetch = [&](int64_t px, int64_t py) -> std::array<int64_t, 4> {
        if (px < 0 || py < 0 || px >= image.width() || py >= image.height()) {
            return {0, 0, 0, 0};
        }
        if (image.deep()) {
            const PF_Pixel16 p = image.At16(static_cast<int32_t>(px), static_cast<int32_t>(py));
            return {p.alpha, p.red, p.green, p.blue};
        }
        const PF_Pixel p = image.At8(static_cast<int32_t>(px), static_cast<int32_t>(py));
        return {p.alpha, p.red, p.green, p.blue};
    };
    const int64_t ix = x >> 16, iy = y >> 16;
    const int64_t fx = x & 0xFFFF, fy = y & 0xFFFF;
    const auto a = fetch(ix, iy), b = fetch(ix + 1, iy), c = fetch(ix, iy + 1), d = fetch(ix + 1, iy + 1);
    std::array<int64_t, 4> out{};
    for (int k = 0; k < 4; ++k) {
        const uint64_t sum = static_cast<uint64_t>((65536 - fx) * (65536 - fy) * a[k] + fx * (65536 - fy) * b[k] +
                                                   (65536 - fx) * fy * c[k] + fx * fy * d[k]);
        out[k] = static_cast<int64_t>((sum + (uint64_t{1} << 31)) >> 32);
    }
    return out;
}

TEST_F(SpinwellTest, SuperSamplesResolveAtBothDepths)
{
    // Each output pixel is the weighted mean of its own recorded sub-samples, truncated: corners 1,
    // edge midpoints 0.7071..., centre 4 (High); the 5 x 5 weights (Extreme).
    SetAngle(kAngle, 70);
    SetPoint(kCenter, 20, 20);
    for (bool deep : {false, true}) {
        const host::Image in = test::Card(40, 40, deep);
        for (int32_t mode : {2, 3}) {
            SetPopup(kSuperSample, mode);
            host::RenderResult r = Recorded(in);
            ASSERT_TRUE(r.ok());
            for (auto [x, y] : {std::pair{20, 20}, std::pair{24, 17}, std::pair{2, 35}, std::pair{0, 0}}) {
                const std::vector<host::SampleCall> mine = SamplesAt(x, y);
                ASSERT_EQ(mine.size(), mode == 2 ? 9u : 25u);
                std::array<int64_t, 4> want{};
                for (int k = 0; k < 4; ++k) {
                    if (mode == 2) {
                        int64_t corners = 0, edges = 0;
                        for (int i = 0; i < 4; ++i) {
                            corners += HostSample(in, mine[i].x, mine[i].y)[k];
                            edges += HostSample(in, mine[i + 4].x, mine[i + 4].y)[k];
                        }
                        const int64_t centre = HostSample(in, mine[8].x, mine[8].y)[k];
                        want[k] = static_cast<int64_t>((corners + edges * test::kHighEdgeWeight + 4 * centre) *
                                                       static_cast<double>(test::kHighScale));
                    } else {
                        int64_t sum = 0;
                        for (int i = 0; i < 25; ++i) {
                            sum += test::kExtremeWeights[i] * HostSample(in, mine[i].x, mine[i].y)[k];
                        }
                        want[k] = static_cast<int64_t>(sum * static_cast<double>(test::kExtremeScale));
                    }
                }
                const std::array<int64_t, 4> got =
                    deep ? std::array<int64_t, 4>{r.output.At16(x, y).alpha, r.output.At16(x, y).red,
                                                  r.output.At16(x, y).green, r.output.At16(x, y).blue}
                         : std::array<int64_t, 4>{r.output.At8(x, y).alpha, r.output.At8(x, y).red,
                                                  r.output.At8(x, y).green, r.output.At8(x, y).blue};
                EXPECT_EQ(got, want) << "pixel " << x << "," << y << " mode " << mode << " deep " << deep;
            }
        }
    }

    // Full scale survives both resolves.
    for (int32_t mode : {2, 3}) {
        SetPopup(kSuperSample, mode);
        const PF_Pixel white8{255, 255, 255, 255};
        host::RenderResult r =
            test::RenderStill(*fx, test::MakeImage8(40, 40, [&](int32_t, int32_t) { return white8; }));
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(PixelAt(r.output, 21, 20), (test::Px{255, 255, 255, 255})) << mode;
        const PF_Pixel16 white16{32768, 32768, 32768, 32768};
        r = test::RenderStill(*fx, test::MakeImage(40, 40, true, [&](int32_t, int32_t) { return white16; }));
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(PixelAt(r.output, 21, 20), (test::Px{32768, 32768, 32768, 32768})) << mode;
    }
}

TEST_F(SpinwellTest, PixelAspectStretchesTheDistanceButNotTheTurn)
{
    SetAngle(kAngle, 90);
    SetPoint(kCenter, 50, 50);
    const host::Image in = test::Card(100, 100, false);
    host::RenderRequest wide;
    wide.pixelAspect = {2, 1};
    ASSERT_TRUE(Recorded(in, wide).ok());
    ExpectUnsampled(70, 50); // 20 columns count as 40
    const Pos t = Turned(50, 70, 50, 50, static_cast<float>(-90.0 * (1.0 - 20.0 / 25.0)));
    ExpectSampled(50, 70, FixedAddHalfTruncated(t.x), FixedAddHalfTruncated(t.y));

    // A zero term counts as 1.
    ASSERT_TRUE(Recorded(in).ok());
    const std::vector<host::SampleCall> square = samples;
    for (PF_RationalScale zero : {PF_RationalScale{0, 1}, PF_RationalScale{1, 0}}) {
        host::RenderRequest request;
        request.pixelAspect = zero;
        ASSERT_TRUE(Recorded(in, request).ok());
        EXPECT_EQ(samples.size(), square.size());
        const Pos u = Turned(70, 50, 50, 50, static_cast<float>(-90.0 * (1.0 - 20.0 / 25.0)));
        ExpectSampled(70, 50, FixedAddHalfTruncated(u.x), FixedAddHalfTruncated(u.y));
    }
}

TEST_F(SpinwellTest, RadiiFollowTheDownSampledOutput)
{
    // At a down-sample of 2 a 100-pixel layer renders 50 pixels: 25 % of it is 12.5 pixels, with no
    // further division.
    SetAngle(kAngle, 90);
    const host::Image in = test::Card(100, 100, false);
    host::RenderRequest half;
    half.downsampleX = 2;
    half.downsampleY = 2;
    host::RenderResult r = Recorded(in, half);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.output.width(), 50);
    ExpectSampled(25, 25, FixedRoundedNearest(25), FixedRoundedNearest(25));
    EXPECT_EQ(SamplesAt(37, 25).size(), 1u);
    ExpectUnsampled(38, 25);
}

TEST_F(SpinwellTest, IterateErrorIsReturned)
{
    SetAngle(kAngle, 30);
    ExpectFailureReturned({host::Service::kIterate, 1, 517}, test::Card(20, 20, false));
}

} // namespace
