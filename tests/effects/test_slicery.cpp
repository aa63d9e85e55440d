// QM Slicery through the stand-in host: the parameters, each style's strip shifts as exact 16.16
// positions, Flip, both orientations, the edge rule on the sliding coordinate, strip sizes clamped and
// down-sampled, the seeded noise, strips past the table, and the handle of the shifts.
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "effects/distort/slicery/slicery.h"
#include "tests/support/effect_fixture.h"

namespace {

using namespace Slicery;

using test::PixelAt;
using test::Px;

constexpr double kPi = 3.141592653589793;

// The 15-bit generator the deliverables carry: state x 1103515245 + 12345, bits 16 to 30.
struct ClassicRand {
    uint32_t state;
    int32_t Next()
    {
        state = state * 1103515245u + 12345u;
        return static_cast<int32_t>((state >> 16) & 0x7FFFu);
    }
};

// Where a pixel at x samples when its strip has the shift `s` (before the Movement) and the Movement
// is m: x + s x m, the product held as a float.
float Slid(int32_t x, double s, double m)
{
    return static_cast<float>(x + static_cast<double>(static_cast<float>(s * m)));
}

// u^2 (3 - 2u) of a u in 0..1, as the library's smooth step computes it.
double SmoothStepOf(float u) { return static_cast<double>(u) * u * (3.0 - 2.0 * static_cast<double>(u)); }

class SliceryTest : public test::EffectTest {
protected:
    SliceryTest() : EffectTest("Slicery") { }

    // Horizontal strips: pixel (x, y) sampled (sx, y).
    void ExpectAlongX(int32_t x, int32_t y, double sx) const
    {
        ExpectSampled(x, y, FixedAddHalfTruncated(sx), y * 65536);
    }
};

TEST_F(SliceryTest, IdentityParametersAndAbout)
{
    ExpectIdentity({"QM Slicery", "ADBE Slicery", "QM Slicery, v4.0.0\r\nSlice and animate a layer."});
    ExpectParams({
        test::Popup("Orientation", 1, {"Horizontal", "Vertical"}, 1),
        test::Popup("Style", 2, {"Alternating", "Noise", "Skewed", "Rounded", "Smoothed", "Ramp 1", "Ramp 2"}, 1),
        test::Checkbox("Flip", 3, "On"),
        test::Slider("Strip Size", 4, 1, 1000, 1, 100, 40),
        test::FixedSlider("Movement", 5, -10000, 10000, -500, 500, 20, 2),
        test::Slider("Noise Seed", 6, 0, 100, 0, 100, 10),
        test::Popup("Noise Mode", 7, {"Directional", "Bi-Directional"}, 2),
        test::Popup("Edge Behavior", 8, {"None", "Repeat", "Wrap", "Mirror"}, 1),
    });
    ExpectAddParamFailuresStop(test::Range(1, 8));
}

TEST_F(SliceryTest, NoMovementIsTheHostsCopy)
{
    SetFixed(kMovement, 0);
    for (bool deep : {false, true}) {
        const host::Image in = test::TranslucentCard(40, 30, deep);
        const host::RenderResult r = Recorded(in);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        EXPECT_EQ(r.output, in);
        EXPECT_EQ(Services(), std::vector<std::string>{"copy"});
        ExpectFailureReturned({host::Service::kCopy, 1, PF_Err_OUT_OF_MEMORY}, in);
    }
}

TEST_F(SliceryTest, AlternatingStripsSlideEachWayAndUncoverTransparentBlack)
{
    // Movement 20, strips of 40 rows: rows 0 to 39 sample 20 columns to their left, rows 40 to 79 20 to
    // their right, rows 80 on to the left again. What slides in from off the layer is transparent black,
    // written over whatever the output held.
    host::RenderRequest request;
    request.outputFill = PF_Pixel16{32768, 32768, 32768, 0};
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "16 bits" : "8 bits");
        const host::Image in = test::TranslucentCard(200, 120, deep);
        const host::RenderResult r = Recorded(in, request);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        for (int32_t y : {0, 39, 40, 79, 80, 119}) {
            const int32_t shift = (y / 40) % 2 == 0 ? -20 : 20;
            for (int32_t x = 0; x < 200; ++x) {
                const int32_t sx = x + shift;
                const Px want = sx >= 0 && sx < 200 ? PixelAt(in, sx, y) : Px{};
                ASSERT_EQ(PixelAt(r.output, x, y), want) << "pixel " << x << "," << y;
            }
        }
        ExpectAlongX(50, 0, 30);
        ExpectUnsampled(19, 0);
        ExpectAlongX(179, 40, 199);
        ExpectUnsampled(180, 40);
    }
}

TEST_F(SliceryTest, EachStyleGivesEachStripItsShift)
{
    // 100 rows in strips of 20: six entries (k = 0..5, the last serving no row), nf = 6. Every style but
    // Alternating negates the Movement, so a Movement of 10 samples 10 s columns to the left of strip k.
    SetSlider(kStripSize, 20);
    SetFixed(kMovement, 10);
    const double nf = 6;
    const struct {
        Style style;
        std::vector<std::pair<int32_t, double>> strips; // k, s
    } cases[] = {
        {kSkewed, {{0, 1}, {1, 1.5}, {2, 2}, {3, 2.5}, {4, 3}}}, // 3k / nf + 1
        {kRounded, {{0, 4 * std::sin(kPi / 7)}, {2, 4 * std::sin(3 * kPi / 7)}, {4, 4 * std::sin(5 * kPi / 7)}}},
        {kSmoothed, {{0, 1}, {3, 3}, {1, 4 * SmoothStepOf(static_cast<float>(1 / nf)) + 1}}}, // 4 smooth(k / nf) + 1
        {kRamp1, {{0, 1}, {3, 1.5}, {4, 4 * std::pow(4 / nf, 3) + 1}}},                       // 4 (k / nf)^3 + 1
        {kRamp2, {{0, 1}, {3, 4.5}, {4, 4 * (1 - std::pow(2 / nf, 3)) + 1}}}, // 4 (1 - ((nf - k) / nf)^3) + 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "style " << c.style);
        SetPopup(kStyle, c.style);
        ASSERT_TRUE(Recorded(test::Card(200, 100, false)).ok());
        for (const auto& [k, s] : c.strips) {
            ExpectAlongX(100, 20 * k + 7, Slid(100, static_cast<float>(s), -10));
        }
    }

    // Small shifts of a rounded arch stay as they are: over 41 strips the first is 4 sin(pi / 42) = 0.299.
    SetPopup(kStyle, kRounded);
    SetSlider(kStripSize, 10);
    ASSERT_TRUE(Recorded(test::Card(200, 400, false)).ok());
    ExpectAlongX(100, 3, Slid(100, static_cast<float>(4 * std::sin(kPi / 42)), -10));
}

TEST_F(SliceryTest, NoiseDrawsOncePerStripInOrderFromTheSeed)
{
    // Seed 10: strip k takes draw k + 1 of the sequence, shifted down 8 bits (0..127). Directional values
    // r / 64 and Bi-Directional ones (r - 64) / 32 below 1 in size move one unit out: [1, 2), and
    // [-2, -1] or [1, 2).
    SetPopup(kStyle, kNoise);
    SetSlider(kStripSize, 10);
    SetFixed(kMovement, 10);
    const host::Image in = test::Card(300, 120, false);
    for (NoiseMode mode : {kDirectional, kBiDirectional}) {
        SCOPED_TRACE(mode == kDirectional ? "Directional" : "Bi-Directional");
        SetPopup(kNoiseMode, mode);
        const host::RenderResult first = Recorded(in);
        ASSERT_TRUE(first.ok());
        ClassicRand rand{10};
        for (int32_t k = 0; k < 12; ++k) {
            const int32_t r = rand.Next() >> 8;
            float s = static_cast<float>(mode == kDirectional ? r / 64.0 : (r - 64) / 32.0);
            if (std::fabs(s) < 1) {
                s = s < 0 ? s - 1 : s + 1;
            }
            EXPECT_TRUE(mode == kDirectional ? s >= 1 && s < 2 : (s >= -2 && s <= -1) || (s >= 1 && s < 2)) << s;
            ExpectAlongX(150, 10 * k + 4, Slid(150, s, -10));
        }

        // The same strips on every render and whatever the threads (the draws come before the pass).
        test::TestHost().SetThreads(1);
        const host::RenderResult again = test::RenderStill(*fx, in);
        test::TestHost().SetThreads(0);
        EXPECT_EQ(again.output, first.output);
    }

    // Another seed, other strips.
    const host::RenderResult seed10 = test::RenderStill(*fx, in);
    SetSlider(kNoiseSeed, 11);
    const host::RenderResult seed11 = test::RenderStill(*fx, in);
    EXPECT_FALSE(test::SameImage(seed10.output, seed11.output));
}

TEST_F(SliceryTest, FlipReversesTheFilledEntries)
{
    // Skewed over six entries gives -10, -15, ... -35; reversed, strip 0 takes the sixth, which served no
    // row before, and strip 4 the second.
    SetPopup(kStyle, kSkewed);
    SetSlider(kStripSize, 20);
    SetFixed(kMovement, 10);
    SetCheckbox(kFlip, true);
    ASSERT_TRUE(Recorded(test::Card(200, 100, true)).ok());
    ExpectAlongX(100, 0, 65);
    ExpectAlongX(100, 20, 70);
    ExpectAlongX(100, 99, 85);
}

TEST_F(SliceryTest, VerticalStripsSlideTheColumnsAlongY)
{
    SetPopup(kOrientation, kVertical);
    SetPopup(kEdgeBehavior, kEdgeRepeat);
    for (bool deep : {false, true}) {
        const host::Image in = test::TranslucentCard(120, 100, deep);
        const host::RenderResult r = Recorded(in);
        ASSERT_TRUE(r.ok());
        ExpectSampled(0, 50, 0, 30 << 16);
        ExpectSampled(39, 10, 39 << 16, 0); // -10 repeats row 0
        ExpectSampled(40, 50, 40 << 16, 70 << 16);
        ExpectSampled(79, 90, 79 << 16, 99 << 16); // 110 repeats the last row
        ExpectSampled(80, 50, 80 << 16, 30 << 16);
        EXPECT_EQ(PixelAt(r.output, 45, 20), PixelAt(in, 45, 40));
    }
}

TEST_F(SliceryTest, EdgeModesFoldOnlyTheSlidingCoordinate)
{
    // Alternating, Movement 20, strips of 40 on 160 x 120: pixel (10, 0) slides to x = -10 and (150, 40)
    // to x = 170; the bound L is 159. Edge None leaves them off the layer: transparent black, no sample.
    const host::Image in = test::Card(160, 120, false);
    const struct {
        int32_t mode;
        double left, right;
    } cases[] = {
        {2, 0, 159},  // Repeat
        {3, 149, 11}, // Wrap, period L
        {4, 10, 148}, // Mirror, period L
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "edge behaviour " << c.mode);
        SetPopup(kEdgeBehavior, c.mode);
        ASSERT_TRUE(Recorded(in).ok());
        ExpectAlongX(10, 0, c.left);
        ExpectAlongX(150, 40, c.right);
    }
    for (int32_t mode : {1, 0, 5, 65538}) { // None, and values no menu offers
        SCOPED_TRACE(::testing::Message() << "edge behaviour " << mode);
        fx->RawParam(kEdgeBehavior).u.pd.value = mode;
        const host::RenderResult r = Recorded(in);
        ASSERT_TRUE(r.ok());
        ExpectUnsampled(10, 0);
        ExpectUnsampled(150, 40);
        EXPECT_EQ(PixelAt(r.output, 10, 0), Px{});
    }

    // The bound is the input extent's: with None, sources at or past its right edge are uncovered.
    SetPopup(kEdgeBehavior, kEdgeNone);
    host::RenderRequest request;
    request.extentHint = PF_Rect{0, 0, 120, 100};
    ASSERT_TRUE(Recorded(in, request).ok());
    ExpectAlongX(79, 40, 99);
    ExpectUnsampled(80, 40);
    SetPopup(kEdgeBehavior, kEdgeRepeat);
    ASSERT_TRUE(Recorded(in, request).ok());
    ExpectAlongX(85, 40, 99);
}

TEST_F(SliceryTest, StripSizeIsClampedAndDownSampledByItsAxis)
{
    SetPopup(kEdgeBehavior, kEdgeRepeat);
    // Larger than the layer: one strip covers it.
    SetSlider(kStripSize, 1000);
    ASSERT_TRUE(Recorded(test::Card(60, 100, false)).ok());
    ExpectAlongX(30, 0, 10);
    ExpectAlongX(30, 99, 10);

    // Strip Size 1 stays 1 at a down-sample of 4; the Movement becomes 5.
    SetSlider(kStripSize, 1);
    host::RenderRequest quarter;
    quarter.downsampleX = 4;
    quarter.downsampleY = 4;
    ASSERT_TRUE(Recorded(test::Card(160, 80, false), quarter).ok());
    ExpectAlongX(20, 0, 15);
    ExpectAlongX(20, 1, 25);
    ExpectAlongX(20, 19, 25);

    // Horizontal strips divide their size by the x factor, vertical ones by the y factor; the Movement
    // is divided by the x factor either way.
    SetSlider(kStripSize, 40);
    host::RenderRequest acrossOnly;
    acrossOnly.downsampleX = 2;
    ASSERT_TRUE(Recorded(test::Card(200, 120, false), acrossOnly).ok()); // 100 x 120
    ExpectAlongX(50, 19, 40);
    ExpectAlongX(50, 20, 60);
    SetPopup(kOrientation, kVertical);
    ASSERT_TRUE(Recorded(test::Card(200, 120, false), acrossOnly).ok());
    ExpectSampled(39, 50, 39 << 16, 40 << 16);
    ExpectSampled(40, 50, 40 << 16, 60 << 16);
}

TEST_F(SliceryTest, StripsPastTheTableAreNotMoved)
{
    // 16400 rows in strips of 1 need 16401 entries; the table holds 16383, and the rows past it keep
    // their place. Flip reverses the filled entries only.
    SetPopup(kStyle, kSkewed);
    SetSlider(kStripSize, 1);
    SetFixed(kMovement, 1);
    const host::Image in = test::Card(8, 16400, false);
    const double nf = 16401;
    ASSERT_TRUE(Recorded(in).ok());
    ExpectAlongX(6, 16382, Slid(6, static_cast<float>(3.0 * 16382 / nf + 1), -1));
    ExpectAlongX(6, 16383, 6);
    ExpectAlongX(6, 16399, 6);
    SetCheckbox(kFlip, true);
    ASSERT_TRUE(Recorded(in).ok());
    ExpectAlongX(6, 0, Slid(6, static_cast<float>(3.0 * 16382 / nf + 1), -1));
    ExpectAlongX(6, 16382, Slid(6, 1, -1));
    ExpectAlongX(6, 16383, 6);
}

TEST_F(SliceryTest, OneHandleForTheShiftsGivenBackOnEveryPath)
{
    // Six shifts of 4 bytes for 100 rows in strips of 20.
    SetSlider(kStripSize, 20);
    const host::Image in = test::TranslucentCard(30, 100, false);
    host::RenderRequest request;
    request.outputFill = PF_Pixel16{32768, 0, 0, 32768};
    request.extentHint = PF_Rect{10, 0, 40, 30};
    ASSERT_TRUE(Recorded(in, request).ok());
    EXPECT_EQ(HandleCalls(), (std::vector<std::string>{"host_new_handle 24", "host_lock_handle", "host_unlock_handle",
                                                       "host_dispose_handle"}));
    // The progress count is the output's height, not its extent's.
    const std::vector<host::HostCall> passes = CallsOf("iterate");
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_EQ(passes[0].args[1], 100);

    for (host::Service service : {host::Service::kNewHandle, host::Service::kLockHandle}) {
        const host::RenderResult r = ExpectFailureReturned({service, 1, PF_Err_OUT_OF_MEMORY}, in, request);
        EXPECT_FALSE(Called("iterate"));
        EXPECT_EQ(PixelAt(r.output, 5, 5), (Px{255, 0, 0, 255}));
    }
    ExpectFailureReturned({host::Service::kIterate, 1, PF_Interrupt_CANCEL}, test::TranslucentCard(30, 100, true));
    EXPECT_EQ(Count("host_dispose_handle"), 1);
}

TEST_F(SliceryTest, OnePixelAndOneLineLayers)
{
    for (Orientation orientation : {kHorizontal, kVertical}) {
        SetPopup(kOrientation, orientation);
        for (int32_t edge : {kEdgeNone, kEdgeMirror}) {
            SetPopup(kEdgeBehavior, edge);
            for (bool deep : {false, true}) {
                for (const auto& [w, h] : {std::pair{1, 1}, std::pair{1, 45}, std::pair{45, 1}}) {
                    SCOPED_TRACE(::testing::Message() << w << " x " << h << " orientation " << orientation << " edge "
                                                      << edge << (deep ? " at 16 bits" : " at 8 bits"));
                    const host::Image in = test::TranslucentCard(w, h, deep);
                    const host::RenderResult r = Recorded(in);
                    ASSERT_TRUE(r.ok()) << test::Describe(r);
                    if (edge == kEdgeMirror && w == 1 && h == 1) {
                        EXPECT_EQ(r.output, in); // every position folds onto the one pixel
                    }
                }
            }
        }
    }
}

} // namespace
