// QM Rimbend through the stand-in host: the parameters, the remap table behind every edge and
// transition (as exact 16.16 sample positions), down-sampling per axis, the blending modes and the
// blend at both depths, and the memory handle's failure paths.
#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "effects/distort/rimbend/rimbend.h"
#include "tests/support/effect_fixture.h"

namespace {

using namespace Rimbend;

using test::Px;

// A point on the band's power curve, stored as a float the way the table holds it.
float Curve(double p, int32_t h, int32_t i, double factor, bool towardStart)
{
    if (towardStart) {
        const float t = static_cast<float>((i - (p - h)) / (2.0 * h));
        return static_cast<float>(p + h * std::pow(static_cast<double>(t), factor));
    }
    const float t = static_cast<float>((i - (p + h)) / (-2.0 * h));
    return static_cast<float>(p - h * std::pow(static_cast<double>(t), factor));
}

// The card, 200 x 20, with column 50 all p and column 100 all s, at the image's own scale.
host::Image TwoColumns(bool deep, const Px& p, const Px& s)
{
    host::Image image = test::TranslucentCard(200, 20, deep);
    for (int32_t y = 0; y < 20; ++y) {
        for (const auto& [x, q] : {std::pair{50, p}, std::pair{100, s}}) {
            if (deep) {
                image.At16(x, y) = PF_Pixel16{static_cast<uint16_t>(q.a), static_cast<uint16_t>(q.r),
                                              static_cast<uint16_t>(q.g), static_cast<uint16_t>(q.b)};
            } else {
                image.At8(x, y) = PF_Pixel{static_cast<uint8_t>(q.a), static_cast<uint8_t>(q.r),
                                           static_cast<uint8_t>(q.g), static_cast<uint8_t>(q.b)};
            }
        }
    }
    return image;
}

class RimbendTest : public test::EffectTest {
protected:
    RimbendTest() : EffectTest("Rimbend") { }

    // Column x (row y) samples the source column (row) `want`; the other axis its own whole pixel.
    void ExpectColumn(int32_t x, PF_Fixed want, int32_t y = 3) const
    {
        SCOPED_TRACE(::testing::Message() << "column " << x);
        ExpectSampled(x, y, want, y * 65536);
    }
    void ExpectRow(int32_t y, PF_Fixed want, int32_t x = 3) const
    {
        SCOPED_TRACE(::testing::Message() << "row " << y);
        ExpectSampled(x, y, x * 65536, want);
    }
};

TEST_F(RimbendTest, IdentityParametersAndAbout)
{
    ExpectIdentity({"QM Rimbend", "ADBE Rimbend", "QM Rimbend, v4.0.0\r\nDistortion Effect"});
    ExpectParams({
        test::Popup("Mode", 7, {"Normal", "Add", "Multiply", "Lighten", "Darken"}, 1),
        test::Popup("Edge", 1, {"Left", "Right", "Top", "Bottom"}, 1),
        test::Popup("Transition", 2, {"Smooth", "Hard"}, 1),
        test::Point("Position", 3, 50, 50, false),
        test::Slider("Smoothing Distance", 4, 0, 4096, 0, 300, 50),
        test::FixedSlider("Smoothing Factor", 5, 1.5, 16, 1.5, 8, 2, 2),
        test::PercentSlider("Power", 6, 100),
        test::PercentSlider("Blend with Original", 8, 0),
    });
    ExpectAddParamFailuresStop({1, 4, 8}, 33);
}

TEST_F(RimbendTest, SmoothLeftRepeatsThePositionAndEasesTheBand)
{
    // Position x 100, distance 50: h = 25, the band 75..125 squeezed into 100..125.
    SetPoint(kPosition, 100, 10);
    const host::Image in = test::TranslucentCard(200, 20, false);
    host::RenderResult r = Recorded(in);
    ASSERT_TRUE(r.ok());
    for (int32_t x : {0, 40, 75}) {
        ExpectColumn(x, FixedRoundedNearest(100));
    }
    ExpectColumn(100, FixedRoundedNearest(106.25)); // t = 0.5: 100 + 25 x 0.25
    for (int32_t x : {76, 90, 124}) {
        ExpectColumn(x, FixedAddHalfTruncated(Curve(100, 25, x, 2.0, true)));
    }
    for (int32_t x : {125, 160, 199}) {
        ExpectColumn(x, FixedRoundedNearest(x));
        EXPECT_EQ(test::PixelAt(r.output, x, 3), test::PixelAt(in, x, 3));
    }
    EXPECT_EQ(test::PixelAt(r.output, 20, 7), test::PixelAt(in, 100, 7));

    SetFixed(kSmoothingFactor, 3);
    ASSERT_TRUE(Recorded(in).ok());
    ExpectColumn(100, FixedRoundedNearest(103.125)); // 100 + 25 x 0.125
}

TEST_F(RimbendTest, EveryEdgeAndTransition)
{
    // A 120 x 120 layer so that both axes have 120 entries.
    const host::Image in = test::TranslucentCard(120, 120, false);
    SetPoint(kPosition, 60, 50);
    SetSlider(kSmoothingDistance, 20); // h = 10

    SetPopup(kEdge, kRight); // Smooth: columns 70 and up repeat column 60, the band 50..70 mirrored
    ASSERT_TRUE(Recorded(in).ok());
    ExpectColumn(70, FixedRoundedNearest(60));
    ExpectColumn(119, FixedRoundedNearest(60));
    ExpectColumn(60, FixedRoundedNearest(57.5)); // t = 0.5: 60 - 10 x 0.25
    ExpectColumn(65, FixedAddHalfTruncated(Curve(60, 10, 65, 2.0, false)));
    ExpectColumn(50, FixedRoundedNearest(50));
    ExpectColumn(0, FixedRoundedNearest(0));

    SetPopup(kTransition, kHard); // columns 61 and up show column 60, the rest unchanged
    ASSERT_TRUE(Recorded(in).ok());
    ExpectColumn(61, FixedRoundedNearest(60));
    ExpectColumn(119, FixedRoundedNearest(60));
    ExpectColumn(60, FixedRoundedNearest(60));
    ExpectColumn(59, FixedRoundedNearest(59));

    SetPopup(kEdge, kLeft); // Hard: columns below 60 show column 60
    ASSERT_TRUE(Recorded(in).ok());
    ExpectColumn(0, FixedRoundedNearest(60));
    ExpectColumn(59, FixedRoundedNearest(60));
    ExpectColumn(61, FixedRoundedNearest(61));

    SetPopup(kEdge, kTop); // rows, from the Position's y
    ASSERT_TRUE(Recorded(in).ok());
    ExpectRow(0, FixedRoundedNearest(50));
    ExpectRow(49, FixedRoundedNearest(50));
    ExpectRow(51, FixedRoundedNearest(51));

    SetPopup(kEdge, kBottom);
    SetPopup(kTransition, kSmooth);
    ASSERT_TRUE(Recorded(in).ok());
    ExpectRow(60, FixedRoundedNearest(50));
    ExpectRow(50, FixedRoundedNearest(47.5));
    ExpectRow(40, FixedRoundedNearest(40));

    // Distance 0 or 1 gives h = 0: Smooth acts as Hard.
    for (int32_t d : {0, 1}) {
        SetSlider(kSmoothingDistance, d);
        ASSERT_TRUE(Recorded(in).ok());
        ExpectRow(51, FixedRoundedNearest(50));
        ExpectRow(50, FixedRoundedNearest(50));
        ExpectRow(49, FixedRoundedNearest(49));
    }

    // Pop-up values no menu offers act as Normal, Left and Smooth.
    SetSlider(kSmoothingDistance, 20);
    fx->RawParam(kEdge).u.pd.value = 0;
    fx->RawParam(kTransition).u.pd.value = 7;
    fx->RawParam(kMode).u.pd.value = 40;
    host::RenderResult r = Recorded(in);
    ASSERT_TRUE(r.ok());
    ExpectColumn(30, FixedRoundedNearest(60));
    ExpectColumn(60, FixedRoundedNearest(62.5));
    EXPECT_EQ(test::PixelAt(r.output, 30, 3), test::PixelAt(in, 60, 3));
}

TEST_F(RimbendTest, DistanceTakesTheDownSampleOfItsAxis)
{
    // 200 x 200 at a down-sample of 2 in y only: 200 x 100 pixels, Position (100, 50) in them.
    const host::Image in = test::TranslucentCard(200, 200, false);
    SetPoint(kPosition, 100, 100);
    host::RenderRequest request;
    request.downsampleY = 2;

    SetPopup(kEdge, kTop); // 50 / 2 = 25: h = 12, rows up to 38 repeat row 50
    host::RenderResult r = Recorded(in, request);
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.output.height(), 100);
    ExpectRow(38, FixedRoundedNearest(50));
    ExpectRow(50, FixedAddHalfTruncated(Curve(50, 12, 50, 2.0, true)));
    ExpectRow(62, FixedRoundedNearest(62));

    SetPopup(kEdge, kLeft); // x is not down-sampled: h = 25
    ASSERT_TRUE(Recorded(in, request).ok());
    ExpectColumn(75, FixedRoundedNearest(100));
    ExpectColumn(76, FixedAddHalfTruncated(Curve(100, 25, 76, 2.0, true)));
    ExpectColumn(125, FixedRoundedNearest(125));
}

TEST_F(RimbendTest, PositionsOutsideTheLayerAreClamped)
{
    const host::Image in = test::TranslucentCard(200, 20, false);
    SetPoint(kPosition, -100, 10); // the whole band lies left of column 0: nothing moves
    host::RenderResult r = Recorded(in);
    ASSERT_TRUE(r.ok());
    ExpectColumn(0, FixedRoundedNearest(0));
    ExpectColumn(199, FixedRoundedNearest(199));
    EXPECT_EQ(r.output, in);

    SetPoint(kPosition, 300, 10); // every column repeats column 300, clamped to 199
    ASSERT_TRUE(Recorded(in).ok());
    ExpectColumn(0, FixedRoundedNearest(199));
    ExpectColumn(199, FixedRoundedNearest(199));

    SetPopup(kEdge, kRight);
    SetPoint(kPosition, -50, 10); // every column repeats column -50, clamped to 0
    ASSERT_TRUE(Recorded(in).ok());
    ExpectColumn(0, FixedRoundedNearest(0));
    ExpectColumn(150, FixedRoundedNearest(0));
}

TEST_F(RimbendTest, AFactorNoUserCanSetRendersSafely)
{
    // pow(t, -1000) overflows in the band and the power 0 fade makes it 0 x inf: the entry lands on 0
    // instead of reaching the conversion as NaN.
    SetPoint(kPosition, 100, 10);
    SetFixed(kPower, 0);
    fx->RawParam(kSmoothingFactor).u.fd.value = -1000 * 65536;
    ASSERT_TRUE(Recorded(test::TranslucentCard(200, 20, false)).ok());
    ExpectColumn(74, FixedRoundedNearest(74));
    ExpectColumn(80, 0);
    ExpectColumn(125, FixedRoundedNearest(125));
}

TEST_F(RimbendTest, PowerFadesTheTableTowardItsIndex)
{
    SetPoint(kPosition, 100, 10);
    SetPopup(kTransition, kHard);
    SetFixed(kPower, 50);
    ASSERT_TRUE(Recorded(test::TranslucentCard(200, 20, false)).ok());
    ExpectColumn(20, FixedRoundedNearest(60)); // 20 + (100 - 20) / 2
    ExpectColumn(99, FixedRoundedNearest(99.5));
    ExpectColumn(150, FixedRoundedNearest(150));
}

TEST_F(RimbendTest, ModesCombineColourChannelsAndTheBlendFadesBack)
{
    // Left, Hard, Position 100: column 50 takes column 100 as the sample s and its own pixel as p.
    // Alpha is the sample's; the modes act on red, green and blue: Add min(p + s, full), Multiply
    // trunc(p s k) with k just off 1 / full scale, Lighten max, Darken min. A blend of 25 % then moves
    // each channel, alpha too, a quarter of the way back to p, truncated.
    SetPoint(kPosition, 100, 10);
    SetPopup(kTransition, kHard);
    struct Case {
        int mode;
        Px want, blended; // blend 0 and 25 %
    };
    const struct {
        bool deep;
        Px p, s;
        std::vector<Case> cases;
    } depths[] = {
        {false,
         {200, 60, 200, 30},
         {150, 120, 90, 250},
         {
             {kNormal, {150, 120, 90, 250}, {162, 105, 117, 195}},
             {kAdd, {150, 180, 255, 255}, {162, 150, 241, 198}},
             // 7200 / 255 = 28.2, 18000 / 255 = 70.6, 7500 / 255 = 29.4
             {kMultiply, {150, 28, 70, 29}, {162, 36, 102, 29}},
             {kLighten, {150, 120, 200, 250}, {162, 105, 200, 195}},
             {kDarken, {150, 60, 90, 30}, {162, 60, 117, 30}},
         }},
        {true,
         {25000, 8000, 30000, 1000},
         {20000, 16000, 12000, 32768},
         {
             {kNormal, {20000, 16000, 12000, 32768}, {21250, 14000, 16500, 24826}},
             {kAdd, {20000, 24000, 32768, 32768}, {21250, 20000, 32076, 24826}},
             // 128000000 / 32768 = 3906.25, 360000000 / 32768 = 10986.3, 32768000 / 32768 = 1000
             {kMultiply, {20000, 3906, 10986, 1000}, {21250, 4929, 15739, 1000}},
             {kLighten, {20000, 16000, 30000, 32768}, {21250, 14000, 30000, 24826}},
             {kDarken, {20000, 8000, 12000, 1000}, {21250, 8000, 16500, 1000}},
         }},
    };
    for (const auto& d : depths) {
        const host::Image in = TwoColumns(d.deep, d.p, d.s);
        for (const Case& c : d.cases) {
            SCOPED_TRACE(::testing::Message() << "mode " << c.mode << (d.deep ? " at 16 bits" : " at 8 bits"));
            SetPopup(kMode, c.mode);
            SetFixed(kBlend, 0);
            host::RenderResult r = test::RenderStill(*fx, in);
            ASSERT_TRUE(r.ok());
            EXPECT_EQ(test::PixelAt(r.output, 50, 7), c.want);
            SetFixed(kBlend, 25);
            r = test::RenderStill(*fx, in);
            ASSERT_TRUE(r.ok());
            EXPECT_EQ(test::PixelAt(r.output, 50, 7), c.blended);

            SetFixed(kBlend, 100); // the input, whatever the rest
            r = test::RenderStill(*fx, in);
            ASSERT_TRUE(r.ok());
            EXPECT_EQ(r.output, in);
        }
    }
}

TEST_F(RimbendTest, PowerZeroLeavesOnlyTheModeAtWork)
{
    // Every entry is its own index: each pixel samples itself, so Add doubles and Multiply squares.
    SetFixed(kPower, 0);
    const PF_Pixel grey{255, 100, 200, 255};
    const host::Image in8 = test::MakeImage8(10, 10, [&](int32_t, int32_t) { return grey; });
    SetPopup(kMode, kAdd);
    host::RenderResult r = test::RenderStill(*fx, in8);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(test::PixelAt(r.output, 4, 4), (Px{255, 200, 255, 255}));
    SetPopup(kMode, kMultiply);
    r = test::RenderStill(*fx, in8);
    ASSERT_TRUE(r.ok());
    // 100 x 100 / 255 = 39.2, 200 x 200 / 255 = 156.9, and white by white just below full scale.
    EXPECT_EQ(test::PixelAt(r.output, 4, 4), (Px{255, 39, 156, 254}));

    const PF_Pixel16 white16{32768, 32768, 16384, 32768};
    const host::Image in16 = test::MakeImage(10, 10, true, [&](int32_t, int32_t) { return white16; });
    r = test::RenderStill(*fx, in16);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(test::PixelAt(r.output, 4, 4), (Px{32768, 32768, 8192, 32768}));
    SetPopup(kMode, kAdd);
    r = test::RenderStill(*fx, in16);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(test::PixelAt(r.output, 4, 4), (Px{32768, 32768, 32768, 32768}));
}

TEST_F(RimbendTest, OneHandleForTheTableGivenBackOnEveryPath)
{
    const host::Image in = test::TranslucentCard(30, 70, false);
    host::RenderRequest request;
    request.outputFill = PF_Pixel16{32768, 1000, 2000, 3000};
    request.extentHint = PF_Rect{10, 0, 30, 30};
    host::RenderResult r = Recorded(in, request);
    ASSERT_TRUE(r.ok());
    const std::vector<host::HostCall> news = CallsOf("host_new_handle");
    ASSERT_EQ(news.size(), 1u);
    EXPECT_EQ(news[0].args[0], 70 * 4); // max(width, height) floats
    EXPECT_EQ(Count("host_lock_handle"), 1);
    EXPECT_EQ(Count("host_unlock_handle"), 1);
    EXPECT_EQ(Count("host_dispose_handle"), 1);
    // The progress count is the output's height, not its extent's.
    const std::vector<host::HostCall> passes = CallsOf("iterate");
    ASSERT_EQ(passes.size(), 1u);
    EXPECT_EQ(passes[0].args[1], 70);

    for (host::Service service : {host::Service::kNewHandle, host::Service::kLockHandle}) {
        r = ExpectFailureReturned({service, 1, PF_Err_OUT_OF_MEMORY}, in, request);
        EXPECT_EQ(Count("iterate"), 0);
        EXPECT_EQ(test::PixelAt(r.output, 5, 5), (Px{255, host::To8(1000), host::To8(2000), host::To8(3000)}));
    }

    ExpectFailureReturned({host::Service::kIterate, 1, 517}, test::TranslucentCard(30, 70, true), request);
    EXPECT_EQ(Count("host_dispose_handle"), 1);
}

} // namespace
