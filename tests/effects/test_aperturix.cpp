// QM Aperturix through the stand-in host: the parameters, the radii each mode derives, the exact 16.16
// ring and lens positions, the hole and its rim in every Center Mode, the edge rule on the output,
// super-sampling, the degenerate shapes, and the error paths.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "effects/distort/aperturix/aperturix.h"
#include "tests/support/effect_fixture.h"

namespace {

using namespace Aperturix;

using test::PixelAt;
using test::Px;

// The rim's blend of channel c toward h, `depth` pixels inside the inner radius.
int RimBlend(int c, int h, double depth)
{
    const float w = static_cast<float>(depth * 0.3333333333333333);
    return static_cast<int>(c + (static_cast<double>(h) - c) * w);
}

Px RimBlend(const Px& c, const Px& h, double depth)
{
    return {RimBlend(c.a, h.a, depth), RimBlend(c.r, h.r, depth), RimBlend(c.g, h.g, depth), RimBlend(c.b, h.b, depth)};
}

class AperturixTest : public test::EffectTest {
protected:
    AperturixTest() : EffectTest("Aperturix") { }

    std::vector<host::SampleCall> AreaSamples() const
    {
        std::vector<host::SampleCall> area;
        for (const host::SampleCall& s : samples) {
            if (s.area) {
                area.push_back(s);
            }
        }
        return area;
    }
};

TEST_F(AperturixTest, DeclaresItsIdentityAndParameters)
{
    // The description has no leading newline: it follows the carriage return.
    ExpectIdentity({"QM Aperturix", "QM Aperturix", "QM Aperturix, v4.0.0\rOpen a Layer at a Pixel"});
    ExpectParams({
        test::Popup("Distortion Mode", 0, {"Linear", "Fluid"}, 1),
        test::Popup("Center Mode", 1, {"Transparent", "Solid", "Original Pixels", "Lens"}, 1),
        test::Popup("Outer Radius Mode", 2,
                    {"Relative (Follows Inner)", "Independent ( Individual Control )", "Auto ( Layer Radius )"}, 1),
        test::Point("Center", 3, 50, 50, false),
        test::FixedSlider("Inner Radius", 4, 0, 10000, -200, 200, 30, 2),
        test::FixedSlider("Outer Radius", 5, 0, 10000, -200, 200, 20, 2),
        test::FixedSlider("Stretch X", 6, FixedToDouble(655), 100, FixedToDouble(6553), 10, 1, 2),
        test::FixedSlider("Stretch Y", 7, FixedToDouble(655), 100, FixedToDouble(6553), 10, 1, 2),
        test::Angle("Angle", 8),
        test::PercentSlider("Morph to Source", 9, 0),
        test::Popup("Edge Behavior", 10, {"None", "Repeat", "Wrap", "Mirror"}, 4),
        test::Popup("Super Sample (for Best Quality)", 11, {"Off", "High", "Extreme"}, 1),
    });
}

TEST_F(AperturixTest, ParameterSetupStopsAtTheFailingAddParam) { ExpectAddParamFailuresStop(test::Range(1, 12)); }

TEST_F(AperturixTest, DefaultsCutAHoleAndSpreadTheDiscOverTheRingFrom30To50)
{
    // Center (60, 60) of 120 x 120: hole to r = 27, rim to 30, ring to 51, then the input.
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep);
        const host::Image input = test::Card(120, 120, deep);
        const host::RenderResult r = Recorded(input);
        ASSERT_TRUE(r.ok()) << test::Describe(r);
        const Px clear{0, 0, 0, 0};
        for (const auto& [x, y] : {std::pair{60, 60}, std::pair{80, 60}, std::pair{87, 60}, std::pair{60, 33}}) {
            EXPECT_EQ(PixelAt(r.output, x, y), clear) << x << "," << y;
            EXPECT_TRUE(SamplesAt(x, y).empty()) << x << "," << y;
        }
        // The rim takes the Center's colour and fades only its alpha.
        ExpectSampled(88, 60, 60 << 16, 60 << 16);
        const Px center = PixelAt(input, 60, 60);
        EXPECT_EQ(PixelAt(r.output, 88, 60), (Px{RimBlend(center.a, 0, 2), center.r, center.g, center.b}));
        EXPECT_EQ(PixelAt(r.output, 88, 60).a, deep ? 10922 : 84);
        // Halfway through the ring lies the point 25 out.
        ExpectSampled(100, 60, 85 << 16, 60 << 16);
        ExpectSampled(60, 100, 60 << 16, 85 << 16);
        ExpectSampled(20, 60, 35 << 16, 60 << 16);
        EXPECT_EQ(PixelAt(r.output, 100, 60), PixelAt(input, 85, 60));
        // From the outer radius to one pixel beyond it the ring holds the points 50 out.
        ExpectSampled(110, 60, 110 << 16, 60 << 16);
        EXPECT_TRUE(SamplesAt(111, 60).empty());
        EXPECT_EQ(PixelAt(r.output, 111, 60), PixelAt(input, 111, 60));
        EXPECT_EQ(PixelAt(r.output, 0, 0), PixelAt(input, 0, 0));
    }
}

TEST_F(AperturixTest, RadiiByOuterRadiusMode)
{
    // The ring pixel r out of the Center samples (60 + q, 60); the hole ends where the rim starts.
    struct Case {
        const char* what;
        int16_t outerMode, distortion;
        double inner, outer;
        int32_t x;    // pixel (x, 60)
        double q;     // sampled at 60 + q, or NAN: no sample
        int32_t hole; // a pixel (hole, 60) inside the hole
    } cases[] = {
        {"linear, half way", kRelative, 1, 30, 20, 100, 25, 87},
        {"fluid, half way: 1 - (1/2)^2", kRelative, 2, 30, 20, 100, 37.5, 87},
        {"fluid, a quarter: 1 - (3/4)^2", kRelative, 2, 30, 20, 95, 21.875, 87},
        {"independent swaps 50 and 20", kIndependent, 1, 50, 20, 95, 25, 77},
        {"independent in order", kIndependent, 1, 20, 50, 95, 25, 77},
        {"relative outer 0: ring of no width at 30, the Center itself", kRelative, 1, 30, 0, 90, 0, 87},
        {"relative outer 0: one pixel beyond shows the input", kRelative, 1, 30, 0, 91, NAN, 87},
        {"independent equal: the same", kIndependent, 1, 30, 30, 90, 0, 87},
    };
    const host::Image input = test::Card(120, 120, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetPopup(kOuterRadiusMode, c.outerMode);
        SetPopup(kDistortionMode, c.distortion);
        SetFixed(kInnerRadius, c.inner);
        SetFixed(kOuterRadius, c.outer);
        const host::RenderResult r = Recorded(input);
        ASSERT_TRUE(r.ok());
        if (std::isnan(c.q)) {
            EXPECT_TRUE(SamplesAt(c.x, 60).empty());
        } else {
            ExpectSampled(c.x, 60, FixedAddHalfTruncated(60 + c.q), 60 << 16);
        }
        EXPECT_EQ(PixelAt(r.output, c.hole, 60), (Px{0, 0, 0, 0}));
        EXPECT_NE(PixelAt(r.output, c.hole + 1, 60).a, 0);
    }
}

TEST_F(AperturixTest, AutoOuterRadiusIsTheExtentCentresDistanceFromTheOrigin)
{
    // 640 x 480: the extent's centre (320, 240) lies 400 from the origin. With the Center there too the
    // ring runs from 30 to 400: 215 out is half way.
    SetPopup(kOuterRadiusMode, kAuto);
    SetFixed(kOuterRadius, 5); // not used
    host::RenderRequest request;
    request.extentHint = PF_Rect{0, 0, 480, 640};
    const host::Image input = test::Card(640, 480, false);
    ASSERT_TRUE(Recorded(input, request).ok());
    ExpectSampled(535, 240, 520 << 16, 240 << 16);

    // An Inner Radius above 400 is cut to 400: a ring of no width, with the hole up to 397.
    SetFixed(kInnerRadius, 500);
    const host::RenderResult r = Recorded(input, request);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(PixelAt(r.output, 620, 240), (Px{0, 0, 0, 0}));
    EXPECT_TRUE(SamplesAt(620, 240).empty());

    // On a 60 x 80 layer the radius is 50; from a Center at (10, 10), (40, 50) lies on the ring of no
    // width and samples the Center, where a literal 1 / 0 would have made its position NaN.
    SetPoint(kCenter, 10, 10);
    SetFixed(kInnerRadius, 70);
    ASSERT_TRUE(Recorded(test::Card(60, 80, true)).ok());
    ExpectSampled(40, 50, 10 << 16, 10 << 16);
    ExpectSampled(50, 40, 10 << 16, 10 << 16);
    SetFixed(kInnerRadius, 30);
    ASSERT_TRUE(Recorded(test::Card(60, 80, true)).ok());
    ExpectSampled(34, 42, 25 << 16, 30 << 16); // 40 out, half way: 25 out along (3, 4) / 5
}

TEST_F(AperturixTest, FullMorphIsTheCopyAndItsResult)
{
    SetFixed(kMorphToSource, 100);
    for (bool deep : {false, true}) {
        const host::Image input = test::Card(60, 40, deep);
        const host::RenderResult r = Recorded(input);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.output, input);
        EXPECT_TRUE(Called("copy"));
        EXPECT_FALSE(Called("iterate"));

        // A failed copy is not reported as success.
        ExpectFailureReturned({host::Service::kCopy, 1, PF_Err_OUT_OF_MEMORY}, input);
    }
}

TEST_F(AperturixTest, HalfMorphShrinksTheRadiiTwice)
{
    // Relative defaults at 50 %: inner 30 (1/2)^2 = 7.5, outer (20 + 15) / 2 = 17.5.
    SetFixed(kMorphToSource, 50);
    for (bool deep : {false, true}) {
        const host::Image input = test::Card(120, 120, deep);
        const host::RenderResult r = Recorded(input);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(PixelAt(r.output, 64, 60), (Px{0, 0, 0, 0})); // 3.5 inside
        const Px center = PixelAt(input, 60, 60);
        EXPECT_EQ(PixelAt(r.output, 65, 60), (Px{RimBlend(center.a, 0, 2.5), center.r, center.g, center.b}));
        ExpectSampled(78, 60, FixedAddHalfTruncated(77.5), 60 << 16); // beyond the outer radius by less than 1
        EXPECT_TRUE(SamplesAt(79, 60).empty());
        EXPECT_EQ(PixelAt(r.output, 79, 60), PixelAt(input, 79, 60));
    }
}

TEST_F(AperturixTest, StretchAndAngleShapeAnEllipse)
{
    struct Case {
        const char* what;
        double stretchX, stretchY, angle;
        int32_t x, y;
        double sx, sy;
    } cases[] = {
        {"stretched across: 80 across counts as 40", 2, 1, 0, 140, 60, 110, 60},
        {"stretched across, down unchanged", 2, 1, 0, 60, 100, 60, 85},
        {"stretched across and turned a quarter", 2, 1, 90, 60, 140, 60, 110},
        {"equal stretches change nothing, the angle neither", 2, 2, 45, 100, 60, 85, 60},
        {"the angle alone changes nothing", 1, 1, 30, 100, 60, 85, 60},
    };
    const host::Image input = test::Card(160, 160, false);
    SetPoint(kCenter, 60, 60);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetFixed(kStretchX, c.stretchX);
        SetFixed(kStretchY, c.stretchY);
        SetAngle(kAngle, c.angle);
        ASSERT_TRUE(Recorded(input).ok());
        ExpectSampled(c.x, c.y, FixedAddHalfTruncated(c.sx), FixedAddHalfTruncated(c.sy));
    }
}

TEST_F(AperturixTest, CenterModesFillTheHoleAndBlendTheRim)
{
    // Hole pixel (80, 60) is 10 inside the hole's edge, rim pixel (88, 60) 2 inside the inner radius.
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep);
        const host::Image input = test::Card(120, 120, deep);
        const Px center = PixelAt(input, 60, 60);

        SetPopup(kCenterMode, kOriginalPixels);
        host::RenderResult r = Recorded(input);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(PixelAt(r.output, 80, 60), PixelAt(input, 80, 60));
        EXPECT_TRUE(SamplesAt(80, 60).empty());
        EXPECT_EQ(PixelAt(r.output, 88, 60), RimBlend(center, PixelAt(input, 88, 60), 2));

        // The lens turns the inner disc inside out: 20 from the edge is sampled 20 from the Center.
        SetPopup(kCenterMode, kLens);
        r = Recorded(input);
        ASSERT_TRUE(r.ok());
        ExpectSampled(70, 60, 80 << 16, 60 << 16); // 10 out, 20 inside the inner radius
        EXPECT_EQ(PixelAt(r.output, 70, 60), PixelAt(input, 80, 60));
        ExpectSampled(80, 60, 70 << 16, 60 << 16);
        ExpectSampled(60, 50, 60 << 16, 40 << 16);
        ExpectSampled(60, 60, 60 << 16, 60 << 16); // the Center itself: no direction, no displacement
        EXPECT_EQ(PixelAt(r.output, 60, 60), center);
        const std::vector<host::SampleCall> rim = SamplesAt(88, 60);
        ASSERT_EQ(rim.size(), 2u); // the lens, then the ring
        EXPECT_EQ(rim[0].x, 62 << 16);
        EXPECT_EQ(rim[1].x, 60 << 16);
        EXPECT_EQ(PixelAt(r.output, 88, 60), RimBlend(center, PixelAt(input, 62, 60), 2));
        EXPECT_EQ(SamplesAt(100, 60).size(), 1u); // the ring alone

        // A mode the pop-up cannot give leaves the hole as the input and blends nothing.
        fx->RawParam(kCenterMode).u.pd.value = 9;
        r = Recorded(input);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(PixelAt(r.output, 80, 60), PixelAt(input, 80, 60));
        EXPECT_EQ(PixelAt(r.output, 88, 60), center);
        SetPopup(kCenterMode, kTransparent);
    }
}

TEST_F(AperturixTest, SolidHoleIsTheAreaSampleAroundTheCenter)
{
    // The Center pixel is white inside a grey square: the area sample of radius 15 around it is near
    // grey, not white, and fills the hole and the rim's blend at both depths.
    SetPopup(kCenterMode, kSolid);
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep);
        const host::Image input = test::MakeImage(120, 120, deep, [](int32_t x, int32_t y) {
            if (x == 60 && y == 60) {
                return PF_Pixel16{32768, 32768, 32768, 32768};
            }
            if (std::abs(x - 60) <= 20 && std::abs(y - 60) <= 20) {
                return PF_Pixel16{32768, 8192, 16384, 4096};
            }
            return PF_Pixel16{32768, 0, 0, 32768};
        });
        const host::RenderResult r = Recorded(input);
        ASSERT_TRUE(r.ok());
        const std::vector<host::SampleCall> area = AreaSamples();
        ASSERT_EQ(area.size(), 1u);
        EXPECT_EQ(area[0].deep, deep);
        EXPECT_EQ(area[0].x, 60 << 16);
        EXPECT_EQ(area[0].y, 60 << 16);
        EXPECT_EQ(area[0].xRadius, 15 << 16);
        EXPECT_EQ(area[0].yRadius, 15 << 16);

        const Px solid = PixelAt(r.output, 60, 60);
        const Px grey = PixelAt(input, 61, 60);
        EXPECT_NE(solid, PixelAt(input, 60, 60));
        EXPECT_NEAR(solid.r, grey.r, deep ? 64 : 1);
        EXPECT_NEAR(solid.g, grey.g, deep ? 64 : 1);
        EXPECT_NEAR(solid.b, grey.b, deep ? 64 : 1);
        EXPECT_EQ(PixelAt(r.output, 85, 60), solid); // outside the grey square, still the hole
        EXPECT_EQ(PixelAt(r.output, 88, 60), RimBlend(PixelAt(input, 60, 60), solid, 2));
    }
}

TEST_F(AperturixTest, PixelAspectWidensTheShapeButNotTheLens)
{
    host::RenderRequest request;
    request.pixelAspect = PF_RationalScale{2, 1};
    const host::Image input = test::Card(120, 120, false);
    // (80, 60) lies 40 out: the ring samples 25 out, narrowed back to 12.5 pixels.
    ASSERT_TRUE(Recorded(input, request).ok());
    ExpectSampled(80, 60, FixedAddHalfTruncated(72.5), 60 << 16);
    SetPopup(kCenterMode, kLens);
    // (65, 60) lies 10 out, 20 inside the inner radius: the lens samples 20 pixels out, not 10.
    ASSERT_TRUE(Recorded(input, request).ok());
    ExpectSampled(65, 60, 80 << 16, 60 << 16);

    request.pixelAspect = PF_RationalScale{3, 0}; // a zero term counts as 1
    SetPopup(kCenterMode, kTransparent);
    ASSERT_TRUE(Recorded(input, request).ok());
    ExpectSampled(100, 60, 85 << 16, 60 << 16);
}

TEST_F(AperturixTest, InnerRadiusFollowsHorizontalAndOuterVerticalDownsampling)
{
    // Across by 2: a 60 x 120 layer, Center (30, 60), inner 15, outer 20 + 15: 25 out samples 17.5 out.
    host::RenderRequest request;
    request.downsampleX = 2;
    const host::Image input = test::Card(120, 120, false);
    ASSERT_TRUE(Recorded(input, request).ok());
    ExpectSampled(55, 60, FixedAddHalfTruncated(47.5), 60 << 16);
    // Down by 2: a 120 x 60 layer, Center (60, 30), inner 30, outer 10 + 30: 35 out samples 20 out.
    request.downsampleX = 1;
    request.downsampleY = 2;
    ASSERT_TRUE(Recorded(input, request).ok());
    ExpectSampled(95, 30, 80 << 16, 30 << 16);
}

TEST_F(AperturixTest, EdgeModesFoldTheRingOnTheOutput)
{
    // A Center 20 pixels off the layer: the ring's inner edge (30 from the Center) samples it.
    struct Case {
        int16_t mode;
        double low, high; // for -20 and for 140, with L = 119
    } cases[] = {
        {1, -20, 140}, {2, 0, 119}, {3, 99, 21}, {4, 20, 98}, {0, -20, 140}, {6, -20, 140},
    };
    const host::Image input = test::Card(120, 120, true);
    host::RenderRequest request;
    request.extentHint = PF_Rect{0, 0, 100, 100}; // the bound is the output's, not the extent's
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        fx->RawParam(kEdgeBehavior).u.pd.value = c.mode;
        SetPoint(kCenter, -20, 60);
        ASSERT_TRUE(Recorded(input, request).ok());
        ExpectSampled(10, 60, FixedAddHalfTruncated(c.low), 60 << 16);
        SetPoint(kCenter, 140, 60);
        ASSERT_TRUE(Recorded(input, request).ok());
        ExpectSampled(110, 60, FixedAddHalfTruncated(c.high), 60 << 16);
        SetPoint(kCenter, 60, -20);
        ASSERT_TRUE(Recorded(input, request).ok());
        ExpectSampled(60, 10, 60 << 16, FixedAddHalfTruncated(c.low));
        SetPoint(kCenter, 60, 140);
        ASSERT_TRUE(Recorded(input, request).ok());
        ExpectSampled(60, 110, 60 << 16, FixedAddHalfTruncated(c.high));
    }

    // Under None the Center off the layer reaches the sampler cut toward zero after the half is added:
    // -20 x 65536 + 0.5 gives -1310719, not -1310720.
    fx->RawParam(kEdgeBehavior).u.pd.value = kEdgeNone;
    SetPoint(kCenter, -20, 60);
    ASSERT_TRUE(Recorded(input, request).ok());
    ExpectSampled(10, 60, -1310719, 60 << 16);
}

TEST_F(AperturixTest, SuperSamplesOnlyAtBestQualityWithHighOrExtreme)
{
    ExpectSuperSampleCounts(kSuperSample, test::Card(120, 120, false), {{100, 60}}); // well inside the ring
}

TEST_F(AperturixTest, SuperSampledSubPositionsTakeTheCenterOrTheInputPixel)
{
    // Inner and outer 0 around (10, 10): a sub-position nearer than 1 to the Center samples it, any
    // other shows the input pixel of (11, 10) unchanged. White Center, black elsewhere.
    SetPoint(kCenter, 10, 10);
    SetFixed(kInnerRadius, 0);
    SetFixed(kOuterRadius, 0);
    for (int32_t mode : {2, 3}) {
        SetPopup(kSuperSample, mode);
        for (bool deep : {false, true}) {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " deep " << deep);
            const int full = deep ? 32768 : 255;
            const host::Image input = test::MakeImage(20, 20, deep, [](int32_t x, int32_t y) {
                const uint16_t v = x == 10 && y == 10 ? 32768 : 0;
                return PF_Pixel16{32768, v, v, v};
            });
            const host::RenderResult r = Recorded(input);
            ASSERT_TRUE(r.ok());

            const std::vector<test::Offset> offsets = test::SubPixelOffsets(mode);
            double sum = 0;
            size_t white = 0;
            for (size_t i = 0; i < offsets.size(); ++i) {
                const float dx = static_cast<float>(static_cast<float>(11 + offsets[i].x) - 10.0);
                const float dy = static_cast<float>(static_cast<float>(10 + offsets[i].y) - 10.0);
                if (static_cast<float>(std::hypot(dx, dy)) < 1.0f) {
                    ++white;
                    const double weight = mode == 3 ? test::kExtremeWeights[i]
                                          : i < 4   ? 1
                                          : i < 8   ? test::kHighEdgeWeight
                                                    : 4;
                    sum += weight * full;
                }
            }
            const double factor =
                mode == 2 ? static_cast<double>(test::kHighScale) : static_cast<double>(test::kExtremeScale);
            const int want = static_cast<int>(sum * factor);
            EXPECT_EQ(white, mode == 2 ? 3u : 10u);
            EXPECT_EQ(PixelAt(r.output, 11, 10), (Px{full, want, want, want}));
            const std::vector<host::SampleCall> mine = SamplesAt(11, 10);
            ASSERT_EQ(mine.size(), white);
            for (const host::SampleCall& c : mine) {
                EXPECT_EQ(c.x, 10 << 16);
                EXPECT_EQ(c.y, 10 << 16);
            }
            // Far from the Center every sub-position shows the input pixel: no sample, no change.
            EXPECT_TRUE(SamplesAt(15, 15).empty());
            EXPECT_EQ(PixelAt(r.output, 15, 15), PixelAt(input, 15, 15));
        }
    }
}

TEST_F(AperturixTest, DegenerateShapesRenderDefinedPixels)
{
    // Inner Radius 2: the Center pixel is on the ring with no direction and samples the Center.
    SetFixed(kInnerRadius, 2);
    for (bool deep : {false, true}) {
        const host::Image input = test::Card(40, 40, deep);
        const host::RenderResult r = Recorded(input);
        ASSERT_TRUE(r.ok());
        ExpectSampled(20, 20, 20 << 16, 20 << 16);
    }
    // A Stretch of 0 (below its range) reads as 1.
    SetFixed(kInnerRadius, 30);
    fx->RawParam(kStretchX).u.fd.value = 0;
    SetAngle(kAngle, 30);
    ASSERT_TRUE(Recorded(test::Card(120, 120, false)).ok());
    ExpectSampled(100, 60, 85 << 16, 60 << 16);
    // A lens 100 times wider than tall reaches half a million pixels out: the 16.16 positions
    // saturate instead of overflowing.
    SetPopup(kCenterMode, kLens);
    SetPopup(kEdgeBehavior, kEdgeNone);
    SetPopup(kOuterRadiusMode, kIndependent);
    SetFixed(kInnerRadius, 5000);
    SetFixed(kOuterRadius, 10000);
    SetFixed(kStretchX, 100);
    SetAngle(kAngle, 0);
    for (bool deep : {false, true}) {
        ASSERT_TRUE(Recorded(test::Card(16, 16, deep)).ok());
        ExpectSampled(15, 8, INT32_MAX, 8 << 16);
        ExpectSampled(0, 8, INT32_MIN, 8 << 16);
    }
}

TEST_F(AperturixTest, ErrorsOfThePassAreReturned)
{
    for (bool deep : {false, true}) {
        ExpectFailureReturned({host::Service::kIterate, 1, PF_Interrupt_CANCEL}, test::Card(20, 10, deep));

        // The pass rewrites every pixel after the copy, so a failed copy does not spoil the output.
        const host::Image input = test::Card(20, 10, deep);
        const host::RenderResult clean = test::RenderStill(*fx, input);
        const host::RenderResult r = RenderWithFaults({{host::Service::kCopy, 1, PF_Err_OUT_OF_MEMORY}}, input);
        EXPECT_TRUE(r.ok());
        EXPECT_EQ(r.output, clean.output);
    }
}

} // namespace
