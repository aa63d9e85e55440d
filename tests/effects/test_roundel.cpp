// QM Roundel through the stand-in host: identity and parameters (the label ending in byte 0xFB), pixels
// of the default disc worked by hand at both depths, every pixel of many settings against the shape
// worked out from the points and sliders (modes, squash and turn, pixel aspects, contract limits,
// degenerate points, opacity, down-sampling, the extent's centre), alpha above full scale, and the
// render memory's failure paths.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "effects/stylize/roundel/roundel.h"
#include "tests/support/effect_fixture.h"

namespace {

using namespace Roundel;
using test::Px;

float F(double v) { return static_cast<float>(v); }

// One render's settings, in the units a user sets (points in layer pixels at full size).
struct Setting {
    int32_t pointsControl = kDiameter;
    double fromX = 25, fromY = 20, toX = 75, toY = 20;
    double softness = 2, contract = 0;
    bool linear = false;
    int32_t mode = kCutout;
    PF_Pixel color{255, 0, 0, 255};
    bool useLayerAlpha = true;
    double squash = 0, angle = 0;
    bool determine = true;
    double offsetX = 50, offsetY = 20;
    double opacity = 100;
};

// The render's conditions besides the settings.
struct Conditions {
    PF_RationalScale aspect{1, 1};
    uint32_t downsampleX = 1, downsampleY = 1;
    std::optional<PF_Rect> extent = std::nullopt;
};

// The shape the settings describe, worked out as the rule says from the values the effect receives.
struct Shape {
    float cx, cy, radius, inner, scaleX, scaleY, sinA, cosA, angle, squash, aspect, invAspect, opacity;
};

Shape Describe(const Setting& s, int32_t width, int32_t height, const Conditions& k)
{
    const double dsx = k.downsampleX, dsy = k.downsampleY;
    const auto point = [&](double v, double ds) { return std::round(v / ds * 65536.0) / 65536.0; };
    const PF_Rect extent = k.extent.value_or(PF_Rect{0, 0, static_cast<int16_t>(height), static_cast<int16_t>(width)});
    const int32_t ex = static_cast<int32_t>((extent.left + extent.right) * 0.5);
    const int32_t ey = static_cast<int32_t>((extent.top + extent.bottom) * 0.5);
    Shape sh{};
    sh.aspect = k.aspect.num == 0 || k.aspect.den == 0 ? 1.0f : F(static_cast<double>(k.aspect.num) / k.aspect.den);
    sh.invAspect = F(1.0 / sh.aspect);
    const float ox = F(point(s.offsetX, dsx) - ex), oy = F(point(s.offsetY, dsy) - ey);
    double fromX = point(s.fromX, dsx) + ox, fromY = point(s.fromY, dsy) + oy;
    const double toX = point(s.toX, dsx) + ox, toY = point(s.toY, dsy) + oy;
    const double factor = std::clamp<double>(k.downsampleX, 1, 128);
    float softness = F(test::RoundedToFixed(s.softness) / factor);
    float contract = F(test::RoundedToFixed(s.contract) / factor);
    sh.opacity = F(test::RoundedToFixed(s.opacity) * 0.01);

    double t = test::RoundedToFixed(s.squash) / 100.0;
    sh.squash = F(t);
    sh.scaleX = sh.scaleY = 1;
    if (t > 0) {
        sh.scaleX = F(1.0 / (1.0 - std::clamp(t, 0.01, 0.99)));
    } else if (t < 0) {
        sh.scaleY = F(1.0 / (1.0 - std::fabs(std::clamp(t, -0.99, -0.01))));
    }
    if (sh.aspect < 1) {
        sh.scaleY = F(static_cast<double>(sh.scaleY) * sh.invAspect);
    } else {
        sh.scaleX = F(static_cast<double>(sh.scaleX) * sh.aspect);
    }

    double a = -test::RoundedToFixed(s.angle);
    const double dx = toX - fromX, dy = toY - fromY;
    double length = std::sqrt(dx * dx + dy * dy);
    if (length == 0) {
        length = 1e-8f;
    }
    const bool radiusMode = s.pointsControl == kRadius;
    if (contract < 0) {
        contract = F(std::max<double>(contract, radiusMode ? -length : -length * 0.5));
    }
    const double ux = dx / length, uy = dy / length;
    if (s.determine) {
        a = std::fmod(a + (3.141592653589793 - std::atan2(uy, ux)) * 57.29577951308232 + 90, 360);
    }
    sh.angle = F(a * 0.017453292519943295);
    sh.sinA = F(std::sin(sh.angle));
    sh.cosA = F(std::cos(sh.angle));
    const float edgeX = F(toX + ux * contract), edgeY = F(toY + uy * contract);
    if (radiusMode) {
        sh.cx = F(fromX), sh.cy = F(fromY);
    } else {
        fromX -= ux * contract;
        fromY -= uy * contract;
        sh.cx = F((fromX + edgeX) * 0.5);
        sh.cy = F((fromY + edgeY) * 0.5);
    }
    sh.radius =
        F(std::sqrt(std::pow(static_cast<double>(sh.cx) - edgeX, 2) + std::pow(static_cast<double>(sh.cy) - edgeY, 2)));
    softness = softness < 0.01 ? 0.01f : std::min(softness, sh.radius);
    sh.inner = F(static_cast<double>(sh.radius) - softness);
    return sh;
}

// The shape's value: full outside, 0 inside the inner radius (reveal: the other way round), a ramp
// between; the smooth step of the table when the falloff is not linear.
int32_t Value(const Shape& sh, double dist, int32_t full, int32_t scale, bool reveal, bool linear)
{
    int32_t v;
    const double band = static_cast<double>(sh.radius) - sh.inner;
    if (dist > sh.radius) {
        v = reveal ? 0 : full;
    } else if (dist > sh.inner) {
        const double into = dist - sh.inner;
        v = static_cast<int32_t>(reveal ? full + into * ((0 - full) / band) : into * (full / band));
    } else {
        v = reveal ? full : 0;
    }
    if (!linear && dist <= sh.radius) {
        const int32_t i = std::clamp(v, 0, scale);
        const float u = F(i / static_cast<double>(scale));
        const double step = i >= scale ? 1.0 : static_cast<double>(u) * u * (3.0 - 2.0 * u);
        v = static_cast<int32_t>(step * scale);
    }
    return v;
}

host::Image Expected(const host::Image& in, const Setting& s, const Conditions& k)
{
    const Shape sh = Describe(s, in.width(), in.height(), k);
    const bool deep = in.deep();
    const int32_t scale = deep ? 32768 : 255;
    host::Image out = in;
    for (int32_t y = 0; y < in.height(); ++y) {
        for (int32_t x = 0; x < in.width(); ++x) {
            const Px p = test::PixelAt(in, x, y);
            float px = F(x), py = F(y);
            if (sh.angle != 0 && sh.squash != 0) {
                const double ex = (x - static_cast<double>(sh.cx)) * sh.aspect, ey = y - static_cast<double>(sh.cy);
                px = F(sh.cx + (ex * sh.cosA - ey * sh.sinA) * sh.invAspect);
                py = F(sh.cy + (ey * sh.cosA + ex * sh.sinA));
            }
            double dist = std::hypot((sh.cx - static_cast<double>(px)) * sh.scaleX,
                                     (sh.cy - static_cast<double>(py)) * sh.scaleY);
            if (!deep) {
                dist = F(dist);
            }
            const int32_t full = s.useLayerAlpha ? p.a : scale;
            int32_t c[4] = {p.a, p.r, p.g, p.b};
            const int32_t inCh[4] = {p.a, p.r, p.g, p.b};
            if (s.mode == kCutout || s.mode == kReveal) {
                c[0] = Value(sh, dist, full, scale, s.mode == kReveal, s.linear);
            } else if (s.mode == kCutoutMatte || s.mode == kRevealMatte) {
                c[1] = c[2] = c[3] = Value(sh, dist, full, scale, s.mode == kRevealMatte, s.linear);
                c[0] = scale;
            } else if (s.mode == kColorFill) {
                const int32_t v = Value(sh, dist, full, scale, false, s.linear);
                const double weight = deep ? (32768 - v) * 3.05175781e-05 : F((255 - v) * 0.00392156862745098);
                const int32_t colour[3] = {s.color.red, s.color.green, s.color.blue};
                for (int i = 0; i < 3; ++i) {
                    const int32_t fill = deep ? colour[i] * 128 : colour[i];
                    c[i + 1] = static_cast<int32_t>(inCh[i + 1] + (fill - inCh[i + 1]) * weight);
                }
                c[0] = full;
            }
            if (s.mode >= kCutout && s.mode <= kColorFill && sh.opacity < 1) {
                for (int i = 0; i < 4; ++i) {
                    c[i] = static_cast<int32_t>(inCh[i] + sh.opacity * static_cast<double>(c[i] - inCh[i]));
                }
            }
            if (deep) {
                out.At16(x, y) = PF_Pixel16{static_cast<uint16_t>(c[0]), static_cast<uint16_t>(c[1]),
                                            static_cast<uint16_t>(c[2]), static_cast<uint16_t>(c[3])};
            } else {
                out.At8(x, y) = PF_Pixel{static_cast<uint8_t>(c[0]), static_cast<uint8_t>(c[1]),
                                         static_cast<uint8_t>(c[2]), static_cast<uint8_t>(c[3])};
            }
        }
    }
    return out;
}

host::Image Opaque(int32_t width, int32_t height, bool deep)
{
    return test::MakeImage(width, height, deep, [](int32_t x, int32_t y) {
        return PF_Pixel16{32768, static_cast<uint16_t>(x * 301 % 32769), static_cast<uint16_t>(y * 977 % 32769),
                          static_cast<uint16_t>((x + y) * 149 % 32769)};
    });
}

// Alpha from clear to opaque, so that "Use Layer Alpha" shows.
host::Image Layer(int32_t width, int32_t height, bool deep)
{
    return test::MakeImage(width, height, deep, [](int32_t x, int32_t y) {
        const uint16_t alphas[5] = {32768, 0, 20000, 32768, 9000};
        return PF_Pixel16{alphas[(x / 4 + y / 3) % 5], static_cast<uint16_t>(x * 301 % 32769),
                          static_cast<uint16_t>(y * 977 % 32769), static_cast<uint16_t>((x + y) * 149 % 32769)};
    });
}

class RoundelTest : public test::EffectTest {
protected:
    RoundelTest() : EffectTest("Roundel") { }

    void Apply(const Setting& s)
    {
        SetPopup(kPointsControlParam, s.pointsControl);
        SetPoint(kFrom, s.fromX, s.fromY);
        SetPoint(kTo, s.toX, s.toY);
        SetFixed(kSoftness, s.softness);
        SetFixed(kContractExpand, s.contract);
        SetCheckbox(kLinearFalloff, s.linear);
        SetPopup(kModeParam, s.mode);
        std::string error;
        ASSERT_TRUE(fx->SetColor(kColor, s.color, &error)) << error;
        SetCheckbox(kUseLayerAlpha, s.useLayerAlpha);
        SetFixed(kSquash, s.squash);
        SetAngle(kAngle, s.angle);
        SetCheckbox(kPointsDetermineAngle, s.determine);
        SetPoint(kOffset, s.offsetX, s.offsetY);
        SetFixed(kOpacity, s.opacity);
    }

    static host::RenderRequest Request(const Conditions& k)
    {
        host::RenderRequest request;
        request.pixelAspect = k.aspect;
        request.downsampleX = k.downsampleX;
        request.downsampleY = k.downsampleY;
        request.extentHint = k.extent;
        return request;
    }

    host::Image Render(const host::Image& in, const Conditions& k = {})
    {
        const host::RenderResult r = test::RenderStill(*fx, in, Request(k));
        EXPECT_TRUE(r.ok()) << test::Describe(r);
        return r.output;
    }
};

TEST_F(RoundelTest, IdentityAndParameters)
{
    ExpectIdentity({"QM Roundel", "ADBE Roundel", "QM Roundel, v4.0.0\r\nRoundel Effect."});
    ExpectParams({
        test::Popup("Points Control:", 1, {"Radius", "Diameter"}, 2),
        test::Point("From", 2, 25, 50, false),
        test::Point("To", 3, 75, 50, false),
        test::FixedSlider("Softness", 4, FixedToDouble(655), 2048, FixedToDouble(655), 250, 2, 1),
        test::FixedSlider("Contract / Expand", 5, -2048, 2048, -500, 500, 0, 1),
        test::Checkbox("Linear Falloff", 6, "", false),
        test::Popup("Mode", 7, {"Cutout", "Reveal", "Cutout Matte", "Reveal Matte", "Color"}, 1),
        test::Color("Color", 8, 0, 0, 255),
        test::Checkbox("Use Layer Alpha", 9, " ", true),
        test::FixedSlider("Squash", 10, -100, 100, -100, 100, 0, 1),
        test::Angle("Angle", 11, 0),
        test::Checkbox("Points Determine 0\xFB", 13, "", true),
        test::Point("Offset", 12, 50, 50, false),
        test::PercentSlider("Opacity", 14, 100),
    });
    // 18 characters and the one byte of the ring above.
    const std::string label = fx->params()[kPointsDetermineAngle].name();
    ASSERT_EQ(label.size(), 19u);
    EXPECT_EQ(static_cast<unsigned char>(label[18]), 0xFB);
    ExpectAddParamFailuresStop(test::Range(1, 14));
}

// The defaults on an opaque 100 x 40 layer: the diameter joins (25, 20) and (75, 20), so the centre is
// (50, 20), the radius 25 and the inner radius 23. At distance 24 the ramp gives trunc(1 x 255 / 2) =
// 127 and the smooth step 126 (16384 both ways at 16 bits); at 25 the edge is full.
TEST_F(RoundelTest, DefaultDiscWorkedByHand)
{
    struct Case {
        int32_t mode;
        bool linear;
        int32_t at50, at73, at74, at75, at76; // alpha (cut-outs) or grey (mattes) at (x, 20)
        int32_t at74deep;
    };
    const Case cases[] = {
        {kCutout, false, 0, 0, 126, 255, 255, 16384},      {kCutout, true, 0, 0, 127, 255, 255, 16384},
        {kReveal, false, 255, 255, 126, 0, 0, 16384},      {kReveal, true, 255, 255, 127, 0, 0, 16384},
        {kCutoutMatte, false, 0, 0, 126, 255, 255, 16384}, {kRevealMatte, true, 255, 255, 127, 0, 0, 16384},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << (c.linear ? " linear" : " smooth"));
        SetPopup(kModeParam, c.mode);
        SetCheckbox(kLinearFalloff, c.linear);
        const bool matte = c.mode == kCutoutMatte || c.mode == kRevealMatte;
        for (bool deep : {false, true}) {
            const host::Image in = Opaque(100, 40, deep);
            const host::Image out = Render(in);
            const int32_t full = deep ? 32768 : 255;
            const auto scaled = [&](int32_t v8) { return deep ? (v8 == 255 ? 32768 : v8 == 0 ? 0 : c.at74deep) : v8; };
            const int32_t xs[5] = {50, 73, 74, 75, 76};
            const int32_t want[5] = {c.at50, c.at73, c.at74, c.at75, c.at76};
            for (int i = 0; i < 5; ++i) {
                const Px p = test::PixelAt(out, xs[i], 20), q = test::PixelAt(in, xs[i], 20);
                const int32_t v = scaled(want[i]);
                EXPECT_EQ(p, matte ? (Px{full, v, v, v}) : (Px{v, q.r, q.g, q.b}))
                    << "x " << xs[i] << (deep ? " 16-bit" : " 8-bit");
            }
        }
    }
}

// Color with the default opaque blue and layer alpha: the inside becomes blue (at 16 bits 255 x 128 =
// 32640 filled with a weight just below 1, so 32639), the outside keeps its colours, and a clear pixel
// outside is wholly filled, its value being its alpha, 0.
TEST_F(RoundelTest, ColorFillsTheInside)
{
    SetPopup(kModeParam, kColorFill);
    for (bool deep : {false, true}) {
        const host::Image in = test::MakeImage(100, 40, deep, [](int32_t x, int32_t) {
            return PF_Pixel16{static_cast<uint16_t>(x == 90 ? 0 : 32768), 32768, 16384, 0};
        });
        const host::Image out = Render(in);
        const int32_t full = deep ? 32768 : 255;
        EXPECT_EQ(test::PixelAt(out, 50, 20), (Px{full, 0, 0, deep ? 32639 : 255}));
        EXPECT_EQ(test::PixelAt(out, 80, 20), test::PixelAt(in, 80, 20));
        EXPECT_EQ(test::PixelAt(out, 90, 20), (Px{0, 0, 0, deep ? 32639 : 255}));
    }
}

TEST_F(RoundelTest, EveryPixelAgainstTheShape)
{
    struct Case {
        const char* name;
        Setting s;
        Conditions k;
        int32_t width = 100, height = 40;
    };
    const auto with = [](auto change) {
        Setting s;
        change(s);
        return s;
    };
    const std::vector<Case> cases = {
        {"defaults", {}, {}},
        {"radius mode",
         with([](Setting& s) {
             s.pointsControl = kRadius;
             s.toX = 62.5;
             s.toY = 31;
         }),
         {}},
        {"reveal, linear, without layer alpha",
         with([](Setting& s) {
             s.mode = kReveal;
             s.linear = true;
             s.useLayerAlpha = false;
             s.softness = 9.5;
         }),
         {}},
        {"cutout matte",
         with([](Setting& s) {
             s.mode = kCutoutMatte;
             s.softness = 14;
         }),
         {}},
        {"reveal matte without layer alpha",
         with([](Setting& s) {
             s.mode = kRevealMatte;
             s.useLayerAlpha = false;
             s.softness = 30;
         }),
         {}},
        {"colour",
         with([](Setting& s) {
             s.mode = kColorFill;
             s.color = PF_Pixel{255, 200, 30, 90};
             s.softness = 12;
         }),
         {}},
        {"squash 50",
         with([](Setting& s) {
             s.squash = 50;
             s.softness = 5;
         }),
         {},
         100,
         60},
        {"squash -50",
         with([](Setting& s) {
             s.squash = -50;
             s.softness = 5;
         }),
         {},
         100,
         60},
        {"squash 100 is 0.99", with([](Setting& s) { s.squash = 100; }), {}, 100, 60},
        {"squash 0.3 is 0.01",
         with([](Setting& s) {
             s.squash = 0.3;
             s.angle = 20;
         }),
         {}},
        {"squash and angle, points decide",
         with([](Setting& s) {
             s.squash = 60;
             s.angle = 35;
             s.toY = 31;
         }),
         {},
         100,
         60},
        {"squash and angle alone",
         with([](Setting& s) {
             s.squash = -40;
             s.angle = -70;
             s.determine = false;
         }),
         {},
         100,
         60},
        {"pixel aspect 2",
         with([](Setting& s) {
             s.squash = 30;
             s.angle = 15;
         }),
         {{2, 1}},
         100,
         60},
        {"pixel aspect 10/11",
         with([](Setting& s) {
             s.squash = -30;
             s.angle = 100;
         }),
         {{10, 11}},
         100,
         60},
        {"pixel aspect 0/1 counts as 1", {}, {{0, 1}}},
        {"expand",
         with([](Setting& s) {
             s.contract = 7.5;
             s.softness = 4;
         }),
         {}},
        {"contract, radius mode",
         with([](Setting& s) {
             s.pointsControl = kRadius;
             s.contract = -12;
         }),
         {}},
        {"contract past the centre, diameter",
         with([](Setting& s) {
             s.contract = -1000;
             s.fromX = 20;
             s.toX = 120;
             s.offsetX = 70;
         }),
         {},
         140,
         40},
        {"contract past the centre, radius",
         with([](Setting& s) {
             s.pointsControl = kRadius;
             s.contract = -1000;
             s.fromX = 20;
             s.toX = 120;
             s.offsetX = 70;
         }),
         {},
         140,
         40},
        {"softness beyond the radius", with([](Setting& s) { s.softness = 300; }), {}},
        {"points on one spot",
         with([](Setting& s) {
             s.toX = 25;
             s.contract = 50;
         }),
         {}},
        {"points on one spot, colour",
         with([](Setting& s) {
             s.toX = 25;
             s.mode = kColorFill;
         }),
         {}},
        {"opacity 50",
         with([](Setting& s) {
             s.opacity = 50;
             s.mode = kColorFill;
         }),
         {}},
        {"opacity 0", with([](Setting& s) { s.opacity = 0; }), {}},
        {"offset off the centre",
         with([](Setting& s) {
             s.offsetX = 41.25;
             s.offsetY = 33;
         }),
         {}},
        {"down-sampled",
         with([](Setting& s) {
             s.softness = 8;
             s.contract = 6;
         }),
         {{1, 1}, 2, 3},
         101,
         61},
        {"part of the layer in the extent", {}, {{1, 1}, 1, 1, PF_Rect{0, 10, 40, 60}}},
        {"one pixel",
         with([](Setting& s) {
             s.fromX = s.fromY = s.toY = 0;
             s.toX = 1;
             s.offsetX = s.offsetY = 0.5;
             s.softness = 0.5;
         }),
         {},
         1,
         1},
        {"one column",
         with([](Setting& s) {
             s.fromX = s.toX = 0;
             s.fromY = 5;
             s.toY = 35;
             s.offsetX = 0.5;
         }),
         {},
         1,
         40},
        {"one row",
         with([](Setting& s) {
             s.fromY = s.toY = 0;
             s.offsetY = 0.5;
         }),
         {},
         100,
         1},
        {"a wide layer",
         with([](Setting& s) {
             s.fromX = 100;
             s.toX = 3900;
             s.fromY = s.toY = 1;
             s.offsetX = 2000;
             s.offsetY = 1.5;
         }),
         {},
         4000,
         3},
    };
    for (const Case& c : cases) {
        Setting s = c.s;
        if (c.height != 40 && s.fromY == 20 && s.toY == 20) {
            s.fromY = s.toY = s.offsetY = c.height / 2.0;
        }
        for (bool deep : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (deep ? " at 16 bits" : " at 8 bits"));
            const host::Image in = Layer(c.width, c.height, deep);
            // The layer as the render sees it: at Opacity 0 the output is the layer.
            Setting none = s;
            none.opacity = 0;
            Apply(none);
            const host::Image seen = Render(in, c.k);
            Apply(s);
            EXPECT_TRUE(test::SameImage(Render(in, c.k), Expected(seen, s, c.k)));
        }
    }
}

// The points are kept as the host gives them: From (280 + 1/65536, 5) and To (280, 5) lie 1/65536 apart,
// so the direction is (-1, 0) and Expand 10 moves To to 270 and From to 290 + 1/65536: a disc around
// (280, 5) (the midpoint 280 + 1/131072 as a float) of radius 10, solid to 8 and a ramp of 2 outside.
// On an opaque layer, Cutout clears 275 and 285 (5 from the centre), gives 271 and 289 (9 from it)
// trunc(1 x 255 / 2) = 127 and the smooth step 126, and keeps 295. (Rounded to floats the two points
// would be one, 280, and the disc would shrink to nothing: 275 and 285 would stay opaque.)
TEST_F(RoundelTest, PointsCloserThanAFloatStepKeepTheirDirection)
{
    SetPoint(kFrom, 280 + 1 / 65536.0, 5);
    SetPoint(kTo, 280, 5);
    SetPoint(kOffset, 150, 5);
    SetFixed(kContractExpand, 10);
    const host::Image out = Render(Opaque(300, 11, false));
    const int32_t xs[] = {275, 285, 271, 289, 295};
    const int32_t alphas[] = {0, 0, 126, 126, 255};
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(test::PixelAt(out, xs[i], 5).a, alphas[i]) << "x " << xs[i];
    }
}

// The direction, its length and the unit vector are worked unrounded, which a thin feather shows. Radius
// mode, From (45.25, -84.5), To (204.5, -366.25 + 1/65536), Contract -228.5, linear Softness 655/65536:
// To - From = (159.25, -281.74998474), L = 323.64118465, u = (0.49205728, -0.87056283), and the edge
// To - 228.5 u is (92.0649109, -167.3263855) as floats. The radius to From is 95.1411896, the inner
// radius 95.1311874, 0.0100021 inside it. Pixel (13, 5) lies hypot(32.25, 89.5) = 95.1331304 from
// From: (95.1331304 - 95.1311874) x 32768 / 0.0100021 = 6365.34, alpha 6365. (The difference, its length
// or the unit vector rounded to floats would move the edge by a float step and give 6390, 6415, 6390.)
TEST_F(RoundelTest, TheDirectionIsWorkedUnrounded)
{
    SetPopup(kPointsControlParam, kRadius);
    SetPoint(kFrom, 45.25, -84.5);
    SetPoint(kTo, 204.5, -366.25 + 1 / 65536.0);
    SetPoint(kOffset, 12, 12);
    SetFixed(kContractExpand, -228.5);
    SetFixed(kSoftness, 655 / 65536.0);
    SetCheckbox(kLinearFalloff, true);
    const host::Image out = Render(Opaque(24, 24, true));
    EXPECT_EQ(test::PixelAt(out, 13, 5).a, 6365);
}

// Distances in hand-checked cases. With the turn off, Squash 50 doubles horizontal distances, -50
// vertical ones, and 100 is limited to 0.99 (a hundredfold). With the points deciding the angle (the
// default), a horizontal pair turns the shape by 270 degrees: Squash 50 then flattens it across the
// line of the points, which stay on its edge. Angle without Squash changes nothing, whatever the pixel
// aspect.
TEST_F(RoundelTest, SquashAndTurn)
{
    SetPoint(kFrom, 25, 30);
    SetPoint(kTo, 75, 30);
    SetPoint(kOffset, 50, 30);
    const host::Image in = Opaque(100, 60, false);
    struct Case {
        bool determine;
        double squash;
        int32_t x, y, alpha;
    };
    const Case cases[] = {
        {false, 50, 62, 30, 126},  {false, 50, 63, 30, 255},  {false, 50, 50, 54, 126},  {false, -50, 74, 30, 126},
        {false, -50, 50, 42, 126}, {false, -50, 50, 43, 255}, {false, 100, 51, 30, 255}, {false, 100, 50, 50, 0},
        {true, 50, 74, 30, 126},   {true, 50, 50, 42, 126},   {true, 50, 50, 43, 255},   {true, 50, 63, 30, 0},
    };
    for (const Case& c : cases) {
        SetCheckbox(kPointsDetermineAngle, c.determine);
        SetFixed(kSquash, c.squash);
        EXPECT_EQ(test::PixelAt(Render(in), c.x, c.y).a, c.alpha)
            << c.squash << (c.determine ? " turned" : "") << " at " << c.x << "," << c.y;
    }

    SetFixed(kSquash, 0);
    for (const PF_RationalScale aspect : {PF_RationalScale{1, 1}, PF_RationalScale{3, 2}, PF_RationalScale{9, 10}}) {
        SetAngle(kAngle, 0);
        const host::Image straight = Render(in, {aspect});
        SetAngle(kAngle, 37);
        EXPECT_TRUE(test::SameImage(Render(in, {aspect}), straight)) << aspect.num << "/" << aspect.den;
    }
}

// A 16-bit alpha above full scale (no valid pixel has one) reads the smooth table's last entry.
TEST_F(RoundelTest, AlphaAboveFullScaleStaysInTheTable)
{
    SetFixed(kSoftness, 10);
    const host::Image in = test::MakeImage(100, 40, true, [](int32_t, int32_t) {
        return PF_Pixel16{65535, 100, 200, 300};
    });
    const host::Image out = Render(in);
    EXPECT_EQ(out.At16(90, 20).alpha, 65535); // outside: the value is the alpha itself
    EXPECT_EQ(out.At16(74, 20).alpha, 32768); // in the band: 58981 read as 32768
    EXPECT_EQ(out.At16(50, 20).alpha, 0);
}

// The record lives in one handle taken for the render: locked, zeroed, unlocked and disposed of. A
// handle or lock that fails returns out of memory with the output as handed over; the iterate's error
// comes back with the handle given back. The pass runs over the whole output with progress 0.
TEST_F(RoundelTest, RenderMemoryOnEveryPath)
{
    host::RenderRequest request;
    request.outputFill = PF_Pixel16{32768, 32768, 0, 0};
    for (bool deep : {false, true}) {
        const host::Image in = Layer(30, 20, deep);
        ASSERT_TRUE(Recorded(in, request).ok());
        EXPECT_EQ(Services(),
                  (std::vector<std::string>{"host_new_handle", "host_lock_handle", deep ? "iterate16" : "iterate",
                                            "host_unlock_handle", "host_dispose_handle"}));
        EXPECT_EQ(CallsOf("host_new_handle")[0].args[0], static_cast<int64_t>(sizeof(Context)));
        const host::HostCall pass = CallsOf(deep ? "iterate16" : "iterate")[0];
        EXPECT_EQ(std::vector<int64_t>(pass.args.begin(), pass.args.begin() + 3), (std::vector<int64_t>{0, 0, 0}));

        host::RenderResult r = ExpectFailureReturned({host::Service::kNewHandle, 1, PF_Err_OUT_OF_MEMORY}, in, request);
        EXPECT_EQ(Services(), std::vector<std::string>{"host_new_handle"});
        EXPECT_EQ(test::PixelAt(r.output, 3, 3), (Px{deep ? 32768 : 255, deep ? 32768 : 255, 0, 0}));
        r = ExpectFailureReturned({host::Service::kLockHandle, 1, PF_Err_OUT_OF_MEMORY}, in, request);
        EXPECT_EQ(Services(), (std::vector<std::string>{"host_new_handle", "host_lock_handle", "host_dispose_handle"}));
        EXPECT_EQ(test::PixelAt(r.output, 3, 3), (Px{deep ? 32768 : 255, deep ? 32768 : 255, 0, 0}));
        ExpectFailureReturned({host::Service::kIterate, 1, PF_Interrupt_CANCEL}, in, request);
        EXPECT_EQ(Count("host_dispose_handle"), 1);
    }
}

// Pop-up values no user can set: an unknown mode leaves the layer as it is, an unknown points control
// acts as Diameter. One thread renders what eight do.
TEST_F(RoundelTest, ValuesOutsideThePopupsAndThreads)
{
    const host::Image in = Layer(60, 40, false);
    for (int32_t mode : {0, 6, -1, 65537}) {
        fx->RawParam(kModeParam).u.pd.value = mode;
        EXPECT_TRUE(test::SameImage(Render(in), in)) << "mode " << mode;
    }
    SetPopup(kModeParam, kCutout);
    SetPoint(kTo, 40, 25);
    const host::Image diameter = Render(in);
    for (int32_t control : {0, 3, -2}) {
        fx->RawParam(kPointsControlParam).u.pd.value = control;
        EXPECT_TRUE(test::SameImage(Render(in), diameter)) << "points control " << control;
    }

    SetPopup(kPointsControlParam, kRadius);
    SetFixed(kSquash, 45);
    SetAngle(kAngle, 12);
    ExpectOneThreadRendersWhatEightDo(Layer(401, 203, true));
}

} // namespace
