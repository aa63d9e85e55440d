// QM Seepgrain through the stand-in host: the parameters, every pixel's sample at its own draw of the
// generator (as exact 16.16 positions) folded by each edge mode, one-pixel axes, the cycle, the
// smoothing layers and their clamp, down-sampling and pixel aspect, the blend, and the handle's
// failure paths.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "effects/stylize/seepgrain/seepgrain.h"
#include "tests/support/effect_fixture.h"

namespace {

using namespace Seepgrain;
using test::PixelAt;

constexpr int kNone = 1, kRepeat = 2, kWrap = 3, kMirror = 4;

// The generator's first draws after a seed of 0: its 15-bit sequence is the same on every platform.
constexpr int32_t kSeedZeroDraws[40] = {
    0,     21468, 9988,  22117, 3498,  16927, 16045, 19741, 12122, 8410,  12261, 27052, 5659,  9758,
    21087, 25875, 32368, 26233, 15212, 17661, 20496, 8191,  23065, 23471, 32096, 10781, 14596, 23212,
    24244, 5661,  514,   25643, 1350,  19576, 8051,  18234, 16882, 13023, 5983,  21166,
};

// Values the generator can draw, one offset each, after the field.
constexpr int64_t kDrawTable = 32768;

// A draw's offset of length (dX, dY): the draw itself is the angle in radians.
struct Offset {
    float dx, dy;
};
Offset Drawn(int32_t r, float dX, float dY)
{
    return {static_cast<float>(std::cos(r) * dX), static_cast<float>(std::sin(r) * dY)};
}

// The edge rule for a coordinate less than one period L outside 0..L.
double Folded(double c, int32_t L, int mode)
{
    if ((c >= 0 && c < L) || c == L) {
        return c;
    }
    if (L <= 0 && (mode == kRepeat || mode == kWrap || mode == kMirror)) {
        return 0;
    }
    switch (mode) {
    case kRepeat: return c < 0 ? 0 : L;
    case kWrap: return c < 0 ? c + L : c - L;
    case kMirror: return c < 0 ? -c : 2.0 * L - c;
    default: return c;
    }
}

class SeepgrainTest : public test::EffectTest {
protected:
    SeepgrainTest() : EffectTest("Seepgrain") { }

    // Every pixel of a width x height render sampled once, at its own draw (entry y x width + x) of
    // length d, folded by the mode.
    void ExpectEveryPixelAtItsDraw(int32_t width, int32_t height, float d, int mode) const
    {
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                const Offset o = Drawn(kSeedZeroDraws[y * width + x], d, d);
                SCOPED_TRACE(::testing::Message() << "edge mode " << mode);
                ExpectSampled(x, y, FixedAddHalfTruncated(Folded(x + static_cast<double>(o.dx), width - 1, mode)),
                              FixedAddHalfTruncated(Folded(y + static_cast<double>(o.dy), height - 1, mode)));
            }
        }
    }
};

TEST_F(SeepgrainTest, IdentityParametersAndAbout)
{
    ExpectIdentity({"QM Seepgrain", "ADBE Seepgrain", "QM Seepgrain, v4.0.0\r\nTransition & Noise Filter."});
    ExpectParams({
        test::FixedSlider("Spill Distance", 5, 0, 30000, 0, 1000, 5, 3),
        test::Slider("Noise Smoothing", 8, 0, 8, 0, 8, 0),
        test::Angle("Spill Cycle", 9, 0),
        test::Popup("Edge Behavior", 6, {"None", "Repeat", "Wrap", "Mirror"}, kMirror),
        test::PercentSlider("Blend With Original", 7, 0),
    });
    ExpectAddParamFailuresStop(test::Range(1, 5));
}

TEST_F(SeepgrainTest, NoDistanceIsTheHostsCopy)
{
    SetFixed(kSpillDistance, 0);
    ExpectPassThrough();
}

TEST_F(SeepgrainTest, EveryPixelSamplesItsOwnDrawFoldedByTheEdgeMode)
{
    // 8 x 4: L is 7 across and 3 down; offsets of 3 pixels throw the border pixels off the layer. Mirror
    // brings -3 back to 3 and 9 (two past the last column) to 5; values no menu offers act as None.
    SetFixed(kSpillDistance, 3);
    for (int mode : {kNone, kRepeat, kWrap, kMirror, 0, 5}) {
        fx->RawParam(kEdgeBehavior).u.pd.value = mode;
        for (bool deep : {false, true}) {
            ASSERT_TRUE(Recorded(test::Card(8, 4, deep)).ok());
            ExpectEveryPixelAtItsDraw(8, 4, 3.0f, mode == 0 || mode == 5 ? kNone : mode);
        }
    }
}

TEST_F(SeepgrainTest, AWholePixelOffsetShowsThatPixelAtBothDepths)
{
    // Entry 0 draws 0: an offset of (5, 0), so pixel (0, 0) is exactly the input's pixel (5, 0).
    for (bool deep : {false, true}) {
        const host::Image input = test::TranslucentCard(20, 10, deep);
        const host::RenderResult r = Recorded(input);
        ASSERT_TRUE(r.ok());
        ExpectSampled(0, 0, 5 << 16, 0);
        EXPECT_EQ(PixelAt(r.output, 0, 0), PixelAt(input, 5, 0));
    }
}

TEST_F(SeepgrainTest, SpillCycleTurnsEveryOffset)
{
    // Turned by -90 degrees, draw 0's (5, 0) becomes (0, -5) up to float rounding: Mirror shows row 5.
    SetAngle(kSpillCycle, 90);
    for (bool deep : {false, true}) {
        const host::Image input = test::TranslucentCard(20, 10, deep);
        const host::RenderResult r = Recorded(input);
        ASSERT_TRUE(r.ok());
        ExpectSampled(0, 0, 0, 5 << 16);
        EXPECT_EQ(PixelAt(r.output, 0, 0), PixelAt(input, 0, 5));
    }
    // Upward, not downward: without the fold the sample lies above the layer.
    SetPopup(kEdgeBehavior, kNone);
    ASSERT_TRUE(Recorded(test::Card(20, 10, false)).ok());
    ExpectSampled(0, 0, FixedAddHalfTruncated(-2.1855695e-07), FixedAddHalfTruncated(-5));

    // 180 reverses every offset, 360 turns it back (both up to float rounding: one 16.16 step).
    SetPopup(kEdgeBehavior, kNone);
    SetFixed(kSpillDistance, 3);
    for (double cycle : {180.0, 360.0, -180.0}) {
        SetAngle(kSpillCycle, cycle);
        ASSERT_TRUE(Recorded(test::Card(8, 4, false)).ok());
        const float sign = std::fabs(cycle) == 180.0 ? -1.0f : 1.0f;
        for (int32_t i = 0; i < 32; ++i) {
            const int32_t x = i % 8, y = i / 8;
            const Offset o = Drawn(kSeedZeroDraws[i], 3.0f, 3.0f);
            const std::vector<host::SampleCall> mine = SamplesAt(x, y);
            ASSERT_EQ(mine.size(), 1u);
            EXPECT_NEAR(mine[0].x, FixedAddHalfTruncated(x + sign * o.dx), 1) << "cycle " << cycle << " pixel " << i;
            EXPECT_NEAR(mine[0].y, FixedAddHalfTruncated(y + sign * o.dy), 1) << "cycle " << cycle << " pixel " << i;
        }
    }
}

TEST_F(SeepgrainTest, SmoothingTakesOneSampleALayerFromItsOwnStretchOfTheField)
{
    // 2 x 2 with 9 layers: sample k of pixel i comes from entry k x 4 + i. Wrap folds with L = 1.
    SetSlider(kNoiseSmoothing, 8);
    SetFixed(kSpillDistance, 0.5);
    SetPopup(kEdgeBehavior, kWrap);
    ASSERT_TRUE(Recorded(test::Card(2, 2, false)).ok());
    for (int32_t i = 0; i < 4; ++i) {
        const int32_t x = i % 2, y = i / 2;
        const std::vector<host::SampleCall> mine = SamplesAt(x, y);
        ASSERT_EQ(mine.size(), 9u);
        for (int32_t k = 0; k < 9; ++k) {
            const Offset o = Drawn(kSeedZeroDraws[k * 4 + i], 0.5f, 0.5f);
            const double sx = Folded(x + static_cast<double>(o.dx), 1, kWrap);
            const double sy = Folded(y + static_cast<double>(o.dy), 1, kWrap);
            EXPECT_EQ(mine[k].x, FixedAddHalfTruncated(sx)) << "pixel " << i << " sample " << k;
            EXPECT_EQ(mine[k].y, FixedAddHalfTruncated(sy)) << "pixel " << i << " sample " << k;
        }
    }
    EXPECT_EQ(HandleCalls().front(), "host_new_handle " + std::to_string((9 * 4 + kDrawTable) * 8));

    // A flat layer stays flat under every mode that keeps samples on it, whatever the smoothing: the
    // mean of equal samples is the sample.
    const PF_Pixel16 flat{30000, 1234, 32768, 7};
    for (int32_t smoothing : {0, 3, 8}) {
        SetSlider(kNoiseSmoothing, smoothing);
        for (int mode : {kRepeat, kWrap, kMirror}) {
            SetPopup(kEdgeBehavior, mode);
            for (bool deep : {false, true}) {
                const host::Image input = test::MakeImage(13, 9, deep, [&](int32_t, int32_t) { return flat; });
                const host::RenderResult r = test::RenderStill(*fx, input);
                ASSERT_TRUE(r.ok());
                EXPECT_EQ(r.output, input) << "smoothing " << smoothing << " mode " << mode << " deep " << deep;
            }
        }
    }
}

// Offsets of 1000 pixels under Repeat land on the corners of a 2 x 2 layer, whole pixels: each channel
// is the mean of its samples' corners, truncated, for every number of samples and at both depths.
TEST_F(SeepgrainTest, TheMeanOfTheSamplesIsTruncatedForEveryCount)
{
    SetFixed(kSpillDistance, 1000);
    SetPopup(kEdgeBehavior, kRepeat);
    const PF_Pixel16 corners[4] = {
        {32768, 32768, 0, 12345}, {32768, 0, 32768, 777}, {20000, 100, 201, 30001}, {9, 32767, 1, 3}};
    for (bool deep : {false, true}) {
        const host::Image input = test::MakeImage(2, 2, deep, [&](int32_t x, int32_t y) { return corners[y * 2 + x]; });
        for (int32_t count = 1; count <= kMaxLayers; ++count) {
            SetSlider(kNoiseSmoothing, count - 1);
            const host::RenderResult r = test::RenderStill(*fx, input);
            ASSERT_TRUE(r.ok());
            for (int32_t i = 0; i < 4; ++i) {
                const int32_t x = i % 2, y = i / 2;
                test::Px sum;
                for (int32_t k = 0; k < count; ++k) {
                    const Offset o = Drawn(kSeedZeroDraws[k * 4 + i], 1000.0f, 1000.0f);
                    const double cx = Folded(x + static_cast<double>(o.dx), 1, kRepeat);
                    const double cy = Folded(y + static_cast<double>(o.dy), 1, kRepeat);
                    ASSERT_TRUE((cx == 0 || cx == 1) && (cy == 0 || cy == 1)) << "pixel " << i << " sample " << k;
                    const test::Px c = PixelAt(input, static_cast<int32_t>(cx), static_cast<int32_t>(cy));
                    sum = {sum.a + c.a, sum.r + c.r, sum.g + c.g, sum.b + c.b};
                }
                const test::Px mean = {sum.a / count, sum.r / count, sum.g / count, sum.b / count};
                EXPECT_EQ(PixelAt(r.output, x, y), mean) << "pixel " << i << ", " << count << " samples, deep " << deep;
            }
        }
    }
}

TEST_F(SeepgrainTest, SmoothingOutsideItsRangeTakesOneToNineSamples)
{
    const host::Image input = test::Card(6, 5, false);
    const struct {
        int32_t raw;
        size_t samples;
    } cases[] = {{-1, 1}, {-1000000, 1}, {9, 9}, {20, 9}, {2147483647, 9}};
    for (const auto& c : cases) {
        fx->RawParam(kNoiseSmoothing).u.sd.value = c.raw;
        ASSERT_TRUE(Recorded(input).ok()) << c.raw;
        EXPECT_EQ(SamplesAt(5, 4).size(), c.samples) << c.raw;
        EXPECT_EQ(HandleCalls().front(),
                  "host_new_handle " + std::to_string((static_cast<int64_t>(c.samples) * 30 + kDrawTable) * 8));
    }
}

TEST_F(SeepgrainTest, DownSamplingAndPixelAspectShortenTheOffsets)
{
    // Half resolution: the field is drawn over the 10 x 5 output, with offsets of 2.5 pixels; pixel
    // (1, 1) takes entry 11 where the full-size render's pixel (1, 1) takes entry 21.
    const host::Image input = test::TranslucentCard(20, 10, false);
    host::RenderRequest half;
    half.downsampleX = half.downsampleY = 2;
    ASSERT_TRUE(Recorded(input, half).ok());
    ExpectSampled(0, 0, FixedAddHalfTruncated(2.5), 0);
    Offset o = Drawn(kSeedZeroDraws[11], 2.5f, 2.5f);
    ExpectSampled(1, 1, FixedAddHalfTruncated(Folded(1 + static_cast<double>(o.dx), 9, kMirror)),
                  FixedAddHalfTruncated(Folded(1 + static_cast<double>(o.dy), 4, kMirror)));
    ASSERT_TRUE(Recorded(input).ok());
    o = Drawn(kSeedZeroDraws[21], 5.0f, 5.0f);
    ExpectSampled(1, 1, FixedAddHalfTruncated(Folded(1 + static_cast<double>(o.dx), 19, kMirror)),
                  FixedAddHalfTruncated(Folded(1 + static_cast<double>(o.dy), 9, kMirror)));

    // Each axis by its own factor; the pixel aspect divides the horizontal offset.
    host::RenderRequest tall;
    tall.downsampleY = 4;
    ASSERT_TRUE(Recorded(input, tall).ok());
    o = Drawn(kSeedZeroDraws[1], 5.0f, 1.25f);
    ExpectSampled(1, 0, FixedAddHalfTruncated(Folded(1 + static_cast<double>(o.dx), 19, kMirror)),
                  FixedAddHalfTruncated(Folded(o.dy, 2, kMirror)));
    host::RenderRequest wide;
    wide.pixelAspect = {2, 1};
    ASSERT_TRUE(Recorded(input, wide).ok());
    ExpectSampled(0, 0, FixedAddHalfTruncated(2.5), 0);
    wide.pixelAspect = {0, 1}; // a zero term counts as 1
    ASSERT_TRUE(Recorded(input, wide).ok());
    ExpectSampled(0, 0, 5 << 16, 0);
}

TEST_F(SeepgrainTest, BlendWithOriginalMixesEveryChannelBack)
{
    for (bool deep : {false, true}) {
        const host::Image input = test::TranslucentCard(20, 10, deep);
        SetFixed(kBlendWithOriginal, 100);
        host::RenderResult r = test::RenderStill(*fx, input);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.output, input);

        // Pixel (0, 0) shows pixel (5, 0): a quarter of the way back to its own, truncated.
        SetFixed(kBlendWithOriginal, 25);
        r = test::RenderStill(*fx, input);
        ASSERT_TRUE(r.ok());
        const test::Px s = PixelAt(input, 5, 0), p = PixelAt(input, 0, 0);
        auto quarter = [](int32_t out, int32_t in) { return static_cast<int32_t>(out + 0.25 * (in - out)); };
        EXPECT_EQ(PixelAt(r.output, 0, 0),
                  (test::Px{quarter(s.a, p.a), quarter(s.r, p.r), quarter(s.g, p.g), quarter(s.b, p.b)}));
    }
}

TEST_F(SeepgrainTest, OnePixelAxesFoldToTheirOnlyPixel)
{
    // With L = 0 every mode but None puts the coordinate on 0, without a remainder by zero.
    SetFixed(kSpillDistance, 2);
    SetSlider(kNoiseSmoothing, 2);
    for (int mode : {kNone, kRepeat, kWrap, kMirror}) {
        SetPopup(kEdgeBehavior, mode);
        for (const auto& [w, h] : {std::pair{1, 12}, std::pair{12, 1}, std::pair{1, 1}}) {
            for (bool deep : {false, true}) {
                const host::Image input = test::TranslucentCard(w, h, deep);
                const host::RenderResult r = Recorded(input);
                ASSERT_TRUE(r.ok()) << test::Describe(r);
                ASSERT_EQ(samples.size(), static_cast<size_t>(3 * w * h));
                for (const host::SampleCall& s : samples) {
                    if (mode != kNone) {
                        if (w == 1) {
                            EXPECT_EQ(s.x, 0) << "mode " << mode;
                        }
                        if (h == 1) {
                            EXPECT_EQ(s.y, 0) << "mode " << mode;
                        }
                    }
                }
                if (mode != kNone && w == 1 && h == 1) {
                    EXPECT_EQ(r.output, input);
                }
            }
        }
    }
}

TEST_F(SeepgrainTest, AFrameRendersTheSameEveryTimeOnAnyNumberOfThreads)
{
    SetFixed(kSpillDistance, 7.5);
    SetSlider(kNoiseSmoothing, 3);
    SetAngle(kSpillCycle, 33);
    const host::Image input = test::TranslucentCard(97, 61, true);
    const host::RenderResult first = test::RenderStill(*fx, input);
    ASSERT_TRUE(first.ok());
    test::TestHost().SetThreads(1);
    const host::RenderResult single = test::RenderStill(*fx, input);
    test::TestHost().SetThreads(0);
    ASSERT_TRUE(single.ok());
    EXPECT_TRUE(test::SameImage(single.output, first.output));
    const host::RenderResult again = test::RenderStill(*fx, input);
    EXPECT_TRUE(test::SameImage(again.output, first.output));
}

TEST_F(SeepgrainTest, OneHandleTakenLockedAndGivenBackOnEveryPath)
{
    const host::Image input = test::TranslucentCard(30, 20, false);
    host::RenderRequest request;
    request.outputFill = PF_Pixel16{32768, 32768, 0, 0};
    ASSERT_TRUE(Recorded(input, request).ok());
    const std::string take = "host_new_handle " + std::to_string((600 + kDrawTable) * 8);
    EXPECT_EQ(HandleCalls(),
              (std::vector<std::string>{take, "host_lock_handle", "host_unlock_handle", "host_dispose_handle"}));

    const struct {
        host::Service service;
        std::vector<std::string> want;
    } faults[] = {
        {host::Service::kNewHandle, {take}},
        {host::Service::kLockHandle, {take, "host_lock_handle", "host_dispose_handle"}},
    };
    for (const auto& f : faults) {
        const host::RenderResult r = ExpectFailureReturned({f.service, 1, PF_Err_OUT_OF_MEMORY}, input, request);
        EXPECT_EQ(HandleCalls(), f.want);
        EXPECT_EQ(Count("iterate"), 0);
        EXPECT_EQ(PixelAt(r.output, 3, 3), (test::Px{255, 255, 0, 0})); // the output as handed over
    }

    ExpectFailureReturned({host::Service::kIterate, 1, 517}, test::TranslucentCard(30, 20, true));
    EXPECT_EQ(HandleCalls().back(), "host_dispose_handle");
}

TEST_F(SeepgrainTest, ALargeOutputRenders)
{
    SetSlider(kNoiseSmoothing, 1);
    SetFixed(kSpillDistance, 40);
    SetPopup(kEdgeBehavior, kNone);
    const host::RenderResult r = test::RenderStill(*fx, test::Card(1200, 800, false));
    ASSERT_TRUE(r.ok()) << test::Describe(r);
    EXPECT_EQ(r.output.width(), 1200);
}

} // namespace
