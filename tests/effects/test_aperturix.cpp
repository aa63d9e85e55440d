// QM Aperturix through the stand-in host: the parameters, the radii each mode derives, the exact 16.16
// ring and lens positions, the hole and its rim in every Center Mode, the edge rule on the output,
// super-sampling, the degenerate shapes, and the error paths.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/effect_test.h"

namespace {

enum {
    kDistortionMode = 1,
    kCenterMode,
    kOuterRadiusMode,
    kCenter,
    kInnerRadius,
    kOuterRadius,
    kStretchX,
    kStretchY,
    kAngle,
    kMorphToSource,
    kEdgeBehavior,
    kSuperSample,
};
enum { kTransparent = 1, kSolid, kOriginalPixels, kLens };
enum { kRelative = 1, kIndependent, kAuto };

// trunc(v x 65536 + 0.5): the host's 16.16 of a position.
PF_Fixed Fx(double v) { return static_cast<PF_Fixed>(std::trunc(v * 65536.0 + 0.5)); }

PF_Fixed Fix(double v) { return static_cast<PF_Fixed>(std::lround(v * 65536.0)); }

// A pixel of either depth, channels as stored.
struct Px {
    int a, r, g, b;
    bool operator==(const Px&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Px& p)
{
    return os << "(" << p.a << ", " << p.r << ", " << p.g << ", " << p.b << ")";
}

Px PixelAt(const host::Image& image, int32_t x, int32_t y)
{
    if (image.deep()) {
        const PF_Pixel16& p = image.At16(x, y);
        return {p.alpha, p.red, p.green, p.blue};
    }
    const PF_Pixel& p = image.At8(x, y);
    return {p.alpha, p.red, p.green, p.blue};
}

// The rim's blend of channel c toward h, `depth` pixels inside the inner radius.
int RimBlend(int c, int h, double depth)
{
    const float w = static_cast<float>(depth * 0.3333333333333333);
    return static_cast<int>(c + (static_cast<double>(h) - c) * w);
}

Px RimBlend(const Px& c, const Px& h, double depth)
{
    return {RimBlend(c.a, h.a, depth), RimBlend(c.r, h.r, depth), RimBlend(c.g, h.g, depth),
            RimBlend(c.b, h.b, depth)};
}

// Opaque pixels that differ from each of their neighbours.
host::Image Card(int32_t width, int32_t height, bool deep)
{
    return test::MakeImage(width, height, deep, [](int32_t x, int32_t y) {
        return PF_Pixel16{32768, static_cast<uint16_t>(x * 97 % 32769), static_cast<uint16_t>(y * 131 % 32769),
                          static_cast<uint16_t>((x * 7 + y * 13) % 32769)};
    });
}

std::vector<host::SampleCall> At(const std::vector<host::SampleCall>& all, int32_t x, int32_t y)
{
    std::vector<host::SampleCall> mine;
    for (const host::SampleCall& s : all) {
        if (s.pixelX == x && s.pixelY == y) {
            mine.push_back(s);
        }
    }
    return mine;
}

class AperturixTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        plugin = test::LoadPlugin("Aperturix");
        ASSERT_TRUE(plugin);
        fx = std::make_unique<host::Effect>(test::TestHost(), *plugin);
        ASSERT_EQ(fx->setupError(), PF_Err_NONE);
    }
    void TearDown() override
    {
        test::TestHost().ClearFaults();
        test::TestHost().Record(false);
        test::TestHost().ClearRecord();
    }

    void Set(int index, double value)
    {
        std::string error;
        ASSERT_TRUE(fx->SetFixed(index, value, &error)) << error;
    }
    void SetAngle(double degrees)
    {
        std::string error;
        ASSERT_TRUE(fx->SetAngle(kAngle, degrees, &error)) << error;
    }
    void SetPopup(int index, int32_t value)
    {
        std::string error;
        ASSERT_TRUE(fx->SetPopup(index, value, &error)) << error;
    }
    void SetCenter(double x, double y)
    {
        std::string error;
        ASSERT_TRUE(fx->SetPoint(kCenter, x, y, &error)) << error;
    }

    host::RenderResult Recorded(const host::Image& input, host::RenderRequest request = {})
    {
        host::Host& h = test::TestHost();
        h.ClearRecord();
        h.Record(true);
        host::RenderResult r = test::RenderStill(*fx, input, request);
        h.Record(false);
        samples = h.Samples();
        calls = h.Calls();
        return r;
    }

    // The one point sample pixel (x, y) took.
    void ExpectSampled(int32_t x, int32_t y, PF_Fixed wantX, PF_Fixed wantY)
    {
        const std::vector<host::SampleCall> mine = At(samples, x, y);
        ASSERT_EQ(mine.size(), 1u) << "pixel " << x << "," << y;
        EXPECT_EQ(mine[0].x, wantX) << "pixel " << x << "," << y;
        EXPECT_EQ(mine[0].y, wantY) << "pixel " << x << "," << y;
        EXPECT_FALSE(mine[0].area);
    }

    bool Called(const std::string& service) const
    {
        for (const host::HostCall& c : calls) {
            if (c.service.rfind(service, 0) == 0) {
                return true;
            }
        }
        return false;
    }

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

    std::unique_ptr<host::Plugin> plugin;
    std::unique_ptr<host::Effect> fx;
    std::vector<host::SampleCall> samples;
    std::vector<host::HostCall> calls;
};

TEST_F(AperturixTest, DeclaresItsIdentityAndParameters)
{
    // The description has no leading newline: it follows the carriage return.
    EXPECT_EQ(fx->about(), "QM Aperturix, v4.0.0\rOpen a Layer at a Pixel");
    EXPECT_EQ(fx->globalFlags(), 0x02000000);
    EXPECT_EQ(plugin->pipl().name, "QM Aperturix");
    EXPECT_EQ(plugin->pipl().matchName, "QM Aperturix");
    EXPECT_TRUE(fx->warnings().empty());

    const std::vector<host::Param>& p = fx->params();
    ASSERT_EQ(p.size(), 13u);
    struct Popup {
        int index;
        const char* name;
        int id;
        int16_t dephault;
        std::vector<std::string> items;
    } popups[] = {
        {kDistortionMode, "Distortion Mode", 0, 1, {"Linear", "Fluid"}},
        {kCenterMode, "Center Mode", 1, 1, {"Transparent", "Solid", "Original Pixels", "Lens"}},
        {kOuterRadiusMode,
         "Outer Radius Mode",
         2,
         1,
         {"Relative (Follows Inner)", "Independent ( Individual Control )", "Auto ( Layer Radius )"}},
        {kEdgeBehavior, "Edge Behavior", 10, 4, {"None", "Repeat", "Wrap", "Mirror"}},
        {kSuperSample, "Super Sample (for Best Quality)", 11, 1, {"Off", "High", "Extreme"}},
    };
    for (const Popup& u : popups) {
        const PF_ParamDef& d = p[u.index].def;
        EXPECT_EQ(p[u.index].name(), u.name);
        EXPECT_EQ(d.param_type, PF_Param_POPUP) << u.name;
        EXPECT_EQ(d.uu.id, u.id) << u.name;
        EXPECT_EQ(d.u.pd.num_choices, static_cast<int16_t>(u.items.size())) << u.name;
        EXPECT_EQ(d.u.pd.dephault, u.dephault) << u.name;
        EXPECT_EQ(d.u.pd.value, u.dephault) << u.name;
        EXPECT_EQ(p[u.index].popupItems, u.items) << u.name;
    }
    struct Slider {
        int index;
        const char* name;
        int id;
        PF_Fixed validMin, validMax, sliderMin, sliderMax, dephault;
        int16_t precision, displayFlags;
    } sliders[] = {
        {kInnerRadius, "Inner Radius", 4, 0, Fix(10000), Fix(-200), Fix(200), Fix(30), 2, 0},
        {kOuterRadius, "Outer Radius", 5, 0, Fix(10000), Fix(-200), Fix(200), Fix(20), 2, 0},
        {kStretchX, "Stretch X", 6, 655, Fix(100), 6553, Fix(10), Fix(1), 2, 0},
        {kStretchY, "Stretch Y", 7, 655, Fix(100), 6553, Fix(10), Fix(1), 2, 0},
        {kMorphToSource, "Morph to Source", 9, 0, Fix(100), 0, Fix(100), 0, 1, PF_ValueDisplayFlag_PERCENT},
    };
    for (const Slider& s : sliders) {
        const PF_ParamDef& d = p[s.index].def;
        EXPECT_EQ(p[s.index].name(), s.name);
        EXPECT_EQ(d.param_type, PF_Param_FIX_SLIDER) << s.name;
        EXPECT_EQ(d.uu.id, s.id) << s.name;
        EXPECT_EQ(d.u.fd.valid_min, s.validMin) << s.name;
        EXPECT_EQ(d.u.fd.valid_max, s.validMax) << s.name;
        EXPECT_EQ(d.u.fd.slider_min, s.sliderMin) << s.name;
        EXPECT_EQ(d.u.fd.slider_max, s.sliderMax) << s.name;
        EXPECT_EQ(d.u.fd.dephault, s.dephault) << s.name;
        EXPECT_EQ(d.u.fd.precision, s.precision) << s.name;
        EXPECT_EQ(d.u.fd.display_flags, s.displayFlags) << s.name;
    }
    EXPECT_EQ(p[kCenter].name(), "Center");
    EXPECT_EQ(p[kCenter].def.param_type, PF_Param_POINT);
    EXPECT_EQ(p[kCenter].def.uu.id, 3);
    EXPECT_EQ(p[kCenter].def.u.td.x_dephault, Fix(50));
    EXPECT_EQ(p[kCenter].def.u.td.y_dephault, Fix(50));
    EXPECT_EQ(p[kCenter].def.u.td.restrict_bounds, 0);
    EXPECT_EQ(p[kAngle].name(), "Angle");
    EXPECT_EQ(p[kAngle].def.param_type, PF_Param_ANGLE);
    EXPECT_EQ(p[kAngle].def.uu.id, 8);
    EXPECT_EQ(p[kAngle].def.u.ad.dephault, 0);
    for (size_t i = 1; i < p.size(); ++i) {
        EXPECT_EQ(p[i].def.flags, 0) << i;
        EXPECT_EQ(p[i].def.ui_flags, 0) << i;
    }
}

TEST_F(AperturixTest, ParameterSetupStopsAtTheFailingAddParam)
{
    for (int n = 1; n <= 12; ++n) {
        test::TestHost().FailNth(host::Service::kAddParam, n, PF_Err_OUT_OF_MEMORY);
        host::Effect failed(test::TestHost(), *plugin);
        test::TestHost().ClearFaults();
        EXPECT_EQ(failed.setupError(), PF_Err_OUT_OF_MEMORY) << n;
        EXPECT_EQ(failed.params().size(), static_cast<size_t>(n)) << n;
    }
}

TEST_F(AperturixTest, DefaultsCutAHoleAndSpreadTheDiscOverTheRingFrom30To50)
{
    // Center (60, 60) of 120 x 120: hole to r = 27, rim to 30, ring to 51, then the input.
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep);
        const host::Image input = Card(120, 120, deep);
        const host::RenderResult r = Recorded(input);
        ASSERT_TRUE(r.ok()) << host::ErrorName(r.err);
        const Px clear{0, 0, 0, 0};
        for (const auto& [x, y] : {std::pair{60, 60}, std::pair{80, 60}, std::pair{87, 60}, std::pair{60, 33}}) {
            EXPECT_EQ(PixelAt(r.output, x, y), clear) << x << "," << y;
            EXPECT_TRUE(At(samples, x, y).empty()) << x << "," << y;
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
        EXPECT_TRUE(At(samples, 111, 60).empty());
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
        int32_t x;     // pixel (x, 60)
        double q;      // sampled at 60 + q, or NAN: no sample
        int32_t hole;  // a pixel (hole, 60) inside the hole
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
    const host::Image input = Card(120, 120, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetPopup(kOuterRadiusMode, c.outerMode);
        SetPopup(kDistortionMode, c.distortion);
        Set(kInnerRadius, c.inner);
        Set(kOuterRadius, c.outer);
        const host::RenderResult r = Recorded(input);
        ASSERT_TRUE(r.ok());
        if (std::isnan(c.q)) {
            EXPECT_TRUE(At(samples, c.x, 60).empty());
        } else {
            ExpectSampled(c.x, 60, Fx(60 + c.q), 60 << 16);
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
    Set(kOuterRadius, 5); // not used
    host::RenderRequest request;
    request.extentHint = PF_Rect{0, 0, 480, 640};
    const host::Image input = Card(640, 480, false);
    ASSERT_TRUE(Recorded(input, request).ok());
    ExpectSampled(535, 240, 520 << 16, 240 << 16);

    // An Inner Radius above 400 is cut to 400: a ring of no width, with the hole up to 397.
    Set(kInnerRadius, 500);
    const host::RenderResult r = Recorded(input, request);
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(PixelAt(r.output, 620, 240), (Px{0, 0, 0, 0}));
    EXPECT_TRUE(At(samples, 620, 240).empty());

    // On a 60 x 80 layer the radius is 50; from a Center at (10, 10), (40, 50) lies on the ring of no
    // width and samples the Center, where a literal 1 / 0 would have made its position NaN.
    SetCenter(10, 10);
    Set(kInnerRadius, 70);
    ASSERT_TRUE(Recorded(Card(60, 80, true)).ok());
    ExpectSampled(40, 50, 10 << 16, 10 << 16);
    ExpectSampled(50, 40, 10 << 16, 10 << 16);
    Set(kInnerRadius, 30);
    ASSERT_TRUE(Recorded(Card(60, 80, true)).ok());
    ExpectSampled(34, 42, 25 << 16, 30 << 16); // 40 out, half way: 25 out along (3, 4) / 5
}

TEST_F(AperturixTest, FullMorphIsTheCopyAndItsResult)
{
    Set(kMorphToSource, 100);
    for (bool deep : {false, true}) {
        const host::Image input = Card(60, 40, deep);
        const host::RenderResult r = Recorded(input);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.output, input);
        EXPECT_TRUE(Called("copy"));
        EXPECT_FALSE(Called("iterate"));

        // A failed copy is not reported as success.
        test::TestHost().FailNth(host::Service::kCopy, 1, PF_Err_OUT_OF_MEMORY);
        EXPECT_EQ(test::RenderStill(*fx, input).err, PF_Err_OUT_OF_MEMORY);
        test::TestHost().ClearFaults();
    }
}

TEST_F(AperturixTest, HalfMorphShrinksTheRadiiTwice)
{
    // Relative defaults at 50 %: inner 30 (1/2)^2 = 7.5, outer (20 + 15) / 2 = 17.5.
    Set(kMorphToSource, 50);
    for (bool deep : {false, true}) {
        const host::Image input = Card(120, 120, deep);
        const host::RenderResult r = Recorded(input);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(PixelAt(r.output, 64, 60), (Px{0, 0, 0, 0})); // 3.5 inside
        const Px center = PixelAt(input, 60, 60);
        EXPECT_EQ(PixelAt(r.output, 65, 60), (Px{RimBlend(center.a, 0, 2.5), center.r, center.g, center.b}));
        ExpectSampled(78, 60, Fx(77.5), 60 << 16); // beyond the outer radius by less than 1
        EXPECT_TRUE(At(samples, 79, 60).empty());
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
    const host::Image input = Card(160, 160, false);
    SetCenter(60, 60);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Set(kStretchX, c.stretchX);
        Set(kStretchY, c.stretchY);
        SetAngle(c.angle);
        ASSERT_TRUE(Recorded(input).ok());
        ExpectSampled(c.x, c.y, Fx(c.sx), Fx(c.sy));
    }
}

TEST_F(AperturixTest, CenterModesFillTheHoleAndBlendTheRim)
{
    // Hole pixel (80, 60) is 10 inside the hole's edge, rim pixel (88, 60) 2 inside the inner radius.
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep);
        const host::Image input = Card(120, 120, deep);
        const Px center = PixelAt(input, 60, 60);

        SetPopup(kCenterMode, kOriginalPixels);
        host::RenderResult r = Recorded(input);
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(PixelAt(r.output, 80, 60), PixelAt(input, 80, 60));
        EXPECT_TRUE(At(samples, 80, 60).empty());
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
        const std::vector<host::SampleCall> rim = At(samples, 88, 60);
        ASSERT_EQ(rim.size(), 2u); // the lens, then the ring
        EXPECT_EQ(rim[0].x, 62 << 16);
        EXPECT_EQ(rim[1].x, 60 << 16);
        EXPECT_EQ(PixelAt(r.output, 88, 60), RimBlend(center, PixelAt(input, 62, 60), 2));
        EXPECT_EQ(At(samples, 100, 60).size(), 1u); // the ring alone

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
    const host::Image input = Card(120, 120, false);
    // (80, 60) lies 40 out: the ring samples 25 out, narrowed back to 12.5 pixels.
    ASSERT_TRUE(Recorded(input, request).ok());
    ExpectSampled(80, 60, Fx(72.5), 60 << 16);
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
    const host::Image input = Card(120, 120, false);
    ASSERT_TRUE(Recorded(input, request).ok());
    ExpectSampled(55, 60, Fx(47.5), 60 << 16);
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
    const host::Image input = Card(120, 120, true);
    host::RenderRequest request;
    request.extentHint = PF_Rect{0, 0, 100, 100}; // the bound is the output's, not the extent's
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        fx->RawParam(kEdgeBehavior).u.pd.value = c.mode;
        SetCenter(-20, 60);
        ASSERT_TRUE(Recorded(input, request).ok());
        ExpectSampled(10, 60, Fx(c.low), 60 << 16);
        SetCenter(140, 60);
        ASSERT_TRUE(Recorded(input, request).ok());
        ExpectSampled(110, 60, Fx(c.high), 60 << 16);
        SetCenter(60, -20);
        ASSERT_TRUE(Recorded(input, request).ok());
        ExpectSampled(60, 10, 60 << 16, Fx(c.low));
        SetCenter(60, 140);
        ASSERT_TRUE(Recorded(input, request).ok());
        ExpectSampled(60, 110, 60 << 16, Fx(c.high));
    }
    EXPECT_EQ(Fx(-20), -1310719);
}

TEST_F(AperturixTest, SuperSamplesOnlyAtBestQualityWithHighOrExtreme)
{
    struct Case {
        PF_Quality quality;
        int32_t mode;
        size_t samples;
    } cases[] = {
        {PF_Quality_HI, 1, 1}, {PF_Quality_HI, 2, 9}, {PF_Quality_HI, 3, 25}, {PF_Quality_LO, 2, 1},
        {PF_Quality_LO, 3, 1}, {PF_Quality_HI, 0, 1}, {PF_Quality_HI, 4, 1}, {PF_Quality_HI, 65538, 1},
    };
    const host::Image input = Card(120, 120, false);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "quality " << c.quality << " mode " << c.mode);
        fx->RawParam(kSuperSample).u.pd.value = c.mode;
        host::RenderRequest request;
        request.quality = c.quality;
        ASSERT_TRUE(Recorded(input, request).ok());
        EXPECT_EQ(At(samples, 100, 60).size(), c.samples); // well inside the ring
    }
}

TEST_F(AperturixTest, SuperSampledSubPositionsTakeTheCenterOrTheInputPixel)
{
    // Inner and outer 0 around (10, 10): a sub-position nearer than 1 to the Center samples it, any
    // other shows the input pixel of (11, 10) unchanged. White Center, black elsewhere.
    SetCenter(10, 10);
    Set(kInnerRadius, 0);
    Set(kOuterRadius, 0);
    const float s = 0.70710677f, t = 0.35355338f;
    const double pattern9[9][2] = {{-s, -s}, {s, -s}, {s, s}, {-s, s}, {-s, 0}, {s, 0}, {0, -s}, {0, s}, {0, 0}};
    const double steps25[5] = {-s, -t, 0, t, s};
    const int weights25[25] = {1, 2, 3, 2, 1, 2, 4, 5, 4, 2, 3, 5, 20, 5, 3, 2, 4, 5, 4, 2, 1, 2, 3, 2, 1};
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

            const int n = mode == 2 ? 9 : 25;
            double sum = 0;
            size_t white = 0;
            for (int i = 0; i < n; ++i) {
                const double ox = mode == 2 ? pattern9[i][0] : steps25[i % 5];
                const double oy = mode == 2 ? pattern9[i][1] : steps25[i / 5];
                const float dx = static_cast<float>(static_cast<float>(11 + ox) - 10.0);
                const float dy = static_cast<float>(static_cast<float>(10 + oy) - 10.0);
                if (static_cast<float>(std::hypot(dx, dy)) < 1.0f) {
                    ++white;
                    const double weight = mode == 3 ? weights25[i] : i < 4 ? 1 : i < 8 ? 0.7071067811865476 : 4;
                    sum += weight * full;
                }
            }
            const double factor = mode == 2 ? static_cast<double>(0.09235074f) : static_cast<double>(0.011363637f);
            const int want = static_cast<int>(sum * factor);
            EXPECT_EQ(white, mode == 2 ? 3u : 10u);
            EXPECT_EQ(PixelAt(r.output, 11, 10), (Px{full, want, want, want}));
            const std::vector<host::SampleCall> mine = At(samples, 11, 10);
            ASSERT_EQ(mine.size(), white);
            for (const host::SampleCall& c : mine) {
                EXPECT_EQ(c.x, 10 << 16);
                EXPECT_EQ(c.y, 10 << 16);
            }
            // Far from the Center every sub-position shows the input pixel: no sample, no change.
            EXPECT_TRUE(At(samples, 15, 15).empty());
            EXPECT_EQ(PixelAt(r.output, 15, 15), PixelAt(input, 15, 15));
        }
    }
}

TEST_F(AperturixTest, DegenerateShapesRenderDefinedPixels)
{
    // Inner Radius 2: the Center pixel is on the ring with no direction and samples the Center.
    Set(kInnerRadius, 2);
    for (bool deep : {false, true}) {
        const host::Image input = Card(40, 40, deep);
        const host::RenderResult r = Recorded(input);
        ASSERT_TRUE(r.ok());
        ExpectSampled(20, 20, 20 << 16, 20 << 16);
    }
    // A Stretch of 0 (below its range) reads as 1.
    Set(kInnerRadius, 30);
    fx->RawParam(kStretchX).u.fd.value = 0;
    SetAngle(30);
    ASSERT_TRUE(Recorded(Card(120, 120, false)).ok());
    ExpectSampled(100, 60, 85 << 16, 60 << 16);
    // A lens 100 times wider than tall reaches half a million pixels out: the 16.16 positions
    // saturate instead of overflowing.
    SetPopup(kCenterMode, kLens);
    SetPopup(kEdgeBehavior, 1);
    SetPopup(kOuterRadiusMode, kIndependent);
    Set(kInnerRadius, 5000);
    Set(kOuterRadius, 10000);
    Set(kStretchX, 100);
    SetAngle(0);
    for (bool deep : {false, true}) {
        ASSERT_TRUE(Recorded(Card(16, 16, deep)).ok());
        ExpectSampled(15, 8, INT32_MAX, 8 << 16);
        ExpectSampled(0, 8, INT32_MIN, 8 << 16);
    }
}

TEST_F(AperturixTest, ErrorsOfThePassAreReturned)
{
    for (bool deep : {false, true}) {
        test::TestHost().FailNth(host::Service::kIterate, 1, PF_Interrupt_CANCEL);
        EXPECT_EQ(test::RenderStill(*fx, Card(20, 10, deep)).err, PF_Interrupt_CANCEL);
        test::TestHost().ClearFaults();

        // The pass rewrites every pixel after the copy, so a failed copy does not spoil the output.
        const host::Image input = Card(20, 10, deep);
        const host::RenderResult clean = test::RenderStill(*fx, input);
        test::TestHost().FailNth(host::Service::kCopy, 1, PF_Err_OUT_OF_MEMORY);
        const host::RenderResult r = test::RenderStill(*fx, input);
        test::TestHost().ClearFaults();
        EXPECT_TRUE(r.ok());
        EXPECT_EQ(r.output, clean.output);
    }
}

} // namespace
