/*
 * Bulges the layer around a centre point, shaped as an ellipse or a turned rectangle. Each output
 * pixel picks a source position and point-samples the input there. Pixels in a core region keep
 * their input, and pixels in the band between the core and the outer shape sample a point eased
 * farther out along their ray from the centre. Pixels beyond the shape sample the rim point of
 * their ray. Render reads the parameters into one Context, builds the radii, boxes and rotation
 * terms, and hands one of the two map types to the pixel iteration.
 */
#include "effects/distort/bulgeform/bulgeform.h"

#include <algorithm>
#include <cmath>

#include "effects/distort/source_mapping.h"
#include "framework/params.h"
#include "framework/render.h"

namespace Bulgeform {

namespace {

// Lower bound of both adjustment sliders and of their clamp in Render, so 1/widthAdjust and
// 1/heightAdjust stay finite.
constexpr double kMinAdjust = 65.0 / 65536.0;

// The steps every pixel that moves ends with: the power blend from the pixel, the clamp to the layer
// and the sample.
template <typename Pixel>
void SampleTarget(const Context& ctx, int32_t x, int32_t y, Vec2f t, Pixel* out)
{
    // A Power below 1 pulls the target back toward the pixel's own position. Example: with Power
    // 0.5, x 10 and a target x of 30, the sample is taken at 20. A Power of 0 never gets here,
    // because Render copies the input instead.
    if (ctx.power < 1.0f) {
        t.x = static_cast<float>(x + static_cast<double>(ctx.power) * (static_cast<double>(t.x) - x));
        t.y = static_cast<float>(y + static_cast<double>(ctx.power) * (static_cast<double>(t.y) - y));
    }
    t.x = ClampToAxis(t.x, ctx.maxX);
    t.y = ClampToAxis(t.y, ctx.maxY);
    PointSample(ctx.inData, &ctx.sampler, t.x, t.y, out);
}

// The Ellipse: the core keeps its pixels, the band eases out along the ray from the centre, and the
// outside takes the rim point of its ray.
struct EllipseMap : MappedPixels<EllipseMap, Context> {
    template <typename Pixel>
    static void Sample(const Context& ctx, const MapPoint& p, Pixel* out)
    {
        const int32_t x = p.x;
        const int32_t y = p.y;
        // The Shape Angle turns a scaled ellipse only.
        Vec2f v{static_cast<float>(x - static_cast<double>(ctx.center.x)),
                static_cast<float>((y - static_cast<double>(ctx.center.y)) * ctx.invPixelAspect)};
        if (ctx.scaled) {
            RotateVector(v, ctx.sinNegAngle, ctx.cosNegAngle);
            v.x = v.x * ctx.invWidthAdjust;
            v.y = v.y * ctx.invHeightAdjust;
        }
        float u = v.x;
        float w = v.y;
        const float d = static_cast<float>(ctx.inData->utils->ansi.hypot(u, w));
        float f = 0.0f;
        // Outside the radius the offset is scaled to length radius, so every pixel beyond the rim
        // on a ray samples the same rim point. Here d exceeds the radius, which is at least 1, so
        // the division is finite.
        if (d > ctx.radius) {
            f = static_cast<float>(ctx.radius * (1.0 / d));
        } else if (d > ctx.coreRadius) {
            const double band = static_cast<double>(ctx.radius) - ctx.coreRadius;
            const float t = static_cast<float>((static_cast<double>(d) - ctx.coreRadius) * (1.0 / band));
            const float e = static_cast<float>(1.0 - ctx.inData->utils->ansi.pow(1.0 - t, 2.0));
            f = static_cast<float>((1.0 / d) * (ctx.coreRadius + static_cast<double>(e) * band));
        } else {
            return;
        }
        u = u * f;
        w = w * f;
        // Multiplying by pixelAspect undoes the invPixelAspect applied to the vertical offset
        // above.
        w = w * ctx.pixelAspect;
        // A scaled ellipse is mapped back out of its circle space: the adjustments are applied
        // again and the turn goes the other way.
        if (ctx.scaled) {
            v = Vec2f{u * ctx.widthAdjust, w * ctx.heightAdjust};
            v.x = v.x * ctx.pixelAspect;
            RotateVector(v, ctx.sinAngle, ctx.cosAngle);
            u = v.x * ctx.invPixelAspect;
            w = v.y;
        }
        const Vec2f target{static_cast<float>(static_cast<double>(ctx.center.x) + u),
                           static_cast<float>(static_cast<double>(ctx.center.y) + w)};
        SampleTarget(ctx, x, y, target, out);
    }
};

// Into the boxes' frame (turned by the shape's angle) and back.
Vec2f Turned(const Context& ctx, Vec2f p)
{
    if (ctx.rotated) {
        RotateAround(p, ctx.center, ctx.turn.s, ctx.turn.c);
    }
    return p;
}

Vec2f TurnedBack(const Context& ctx, Vec2f p)
{
    if (ctx.rotated) {
        RotateAround(p, ctx.center, ctx.turnBack.s, ctx.turnBack.c);
    }
    return p;
}

// The test is strict on every side, so a point on a box's edge counts as outside it. The edge of
// the inner box therefore already belongs to the band.
bool StrictlyInside(const Box& b, Vec2f p) { return b.left < p.x && p.x < b.right && b.top < p.y && p.y < b.bottom; }

// Where the segment from the centre to p (in the boxes' frame) leaves the box, back in the layer's frame.
Vec2f ClipFromCenter(const Context& ctx, const Box& b, Vec2f p)
{
    // The centre can start the segment in the boxes' frame as it is, because both turns are about
    // it and so it does not move.
    Vec2f from = ctx.center;
    ClipSegmentToRect(b.left, b.top, b.right, b.bottom, from, p);
    return TurnedBack(ctx, p);
}

// The point at `length` along the ray from the centre through the centre + (dx, dy), dx and dy of
// length `len`, in the boxes' frame.
Vec2f RayPoint(const Context& ctx, float dx, float dy, float len, double length)
{
    const double scale = (1.0 / len) * length;
    return Turned(ctx,
                  Vec2f{static_cast<float>(ctx.center.x + dx * scale), static_cast<float>(ctx.center.y + dy * scale)});
}

// 1 - (1 - t)^2 of one axis, from I toward O.
float EaseAxis(const Context& ctx, int32_t p, float i, float o)
{
    // Equal ends give t 0 and return i itself, which avoids a division by zero. Example: i 100, o
    // 200 and p 150 give t 0.5 and a result of 175.
    const float t =
        i != o ? static_cast<float>((p - static_cast<double>(i)) * (1.0 / (static_cast<double>(o) - i))) : 0.0f;
    return static_cast<float>(i + (static_cast<double>(o) - i) * (1.0 - ctx.inData->utils->ansi.pow(1.0 - t, 2.0)));
}

// The Rectangle: the same between an inner and an outer box, eased per axis.
struct RectangleMap : MappedPixels<RectangleMap, Context> {
    template <typename Pixel>
    static void Sample(const Context& ctx, const MapPoint& p, Pixel* out)
    {
        const int32_t x = p.x;
        const int32_t y = p.y;
        const Vec2f q = Turned(ctx, Vec2f{static_cast<float>(x), static_cast<float>(y)});
        if (!StrictlyInside(ctx.outerBox, q)) {
            SampleTarget(ctx, x, y, ClipFromCenter(ctx, ctx.outerBox, q), out);
            return;
        }
        if (StrictlyInside(ctx.innerBox, q)) {
            return;
        }
        // i is where the ray from the centre through the pixel leaves the inner box, and o, found
        // next, is where the same ray leaves the outer box. Each axis is then eased from i toward
        // o.
        const Vec2f i = ClipFromCenter(ctx, ctx.innerBox, q);
        const float dx = static_cast<float>(static_cast<double>(i.x) - ctx.center.x);
        const float dy = static_cast<float>(static_cast<double>(i.y) - ctx.center.y);
        const float len = static_cast<float>(ctx.inData->utils->ansi.hypot(dx, dy));
        Vec2f o = RayPoint(ctx, dx, dy, len, ctx.diagonal);
        // rayLength is the output diagonal plus twice the outer box's half-diagonal hypot(rx, ry),
        // so a point that far from the centre lies outside the box.
        if (StrictlyInside(ctx.outerBox, o)) {
            // The output's diagonal falls short of a box reaching beyond the output.
            o = RayPoint(ctx, dx, dy, len, ctx.rayLength);
        }
        o = ClipFromCenter(ctx, ctx.outerBox, o);
        SampleTarget(ctx, x, y, Vec2f{EaseAxis(ctx, x, i.x, o.x), EaseAxis(ctx, y, i.y, o.y)}, out);
    }
};

} // namespace

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddPopup(list, {.name = "Shape", .id = 0, .numChoices = 2, .dephault = kEllipse, .items = "Ellipse|Rectangle"});
    AddPoint(list, {.name = "Center", .id = 1, .xPercent = 50, .yPercent = 50, .restrictBounds = false});
    AddFixedSlider(list, {.name = "Radius", .id = 2, .validMin = 1, .validMax = 5000, .sliderMin = 1,
                          .sliderMax = 800, .dephault = 200, .precision = 2});
    AddPercentSlider(list, {.name = "Smoothing", .id = 3, .dephault = 50});
    AddAngle(list, {.name = "Shape Angle", .id = 4, .dephault = 0});
    AddFixedSlider(list, {.name = "Width Adjustment", .id = 5, .validMin = kMinAdjust, .validMax = 1,
                          .sliderMin = kMinAdjust, .sliderMax = 1, .dephault = 1, .precision = 2});
    AddFixedSlider(list, {.name = "Height Adjustment", .id = 6, .validMin = kMinAdjust, .validMax = 1,
                          .sliderMin = kMinAdjust, .sliderMax = 1, .dephault = 1, .precision = 2});
    AddPercentSlider(list, {.name = "Power", .id = 7, .dephault = 100});
    return EndParams(list, out_data);
}
// clang-format on

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    const PF_ANSICallbacks& ansi = in_data->utils->ansi;
    Context ctx{};
    SetUpInputSampling(ctx, in_data, params, output);
    ctx.pixelAspect = PixelAspect(in_data);
    ctx.invPixelAspect = static_cast<float>(1.0 / ctx.pixelAspect);
    // Pop-up values outside the items act as the default, Ellipse.
    ctx.shape = PopupChoice(params, kShape, {.last = kRectangle, .otherwise = kEllipse});
    ctx.center =
        Vec2f{static_cast<float>(PointParamX(params, kCenter)), static_cast<float>(PointParamY(params, kCenter))};

    // The Radius follows the horizontal down-sampling and is kept at 1 pixel or more.
    ctx.radius = static_cast<float>(std::max(1.0, FixedParam(params, kRadius) / DownsampleFactor(in_data, kAxisX)));
    // Example: Smoothing 50 gives a core of half the radius. Smoothing 100 would give 0 but is
    // held at 0.1, so the core never shrinks to a point.
    ctx.coreFactor = static_cast<float>(std::clamp(1.0 - FixedParam(params, kSmoothing) * 0.01, 0.1, 1.0));
    // The angle is negated once here. sinNegAngle and cosNegAngle take this negated angle, and
    // sinAngle and cosAngle take its opposite.
    ctx.angle = static_cast<float>(-AngleParam(params, kShapeAngle));
    ctx.sinNegAngle = static_cast<float>(ansi.sin(ctx.angle * kDegreesToRadians));
    ctx.cosNegAngle = static_cast<float>(ansi.cos(ctx.angle * kDegreesToRadians));
    ctx.sinAngle = static_cast<float>(ansi.sin(-ctx.angle * kDegreesToRadians));
    ctx.cosAngle = static_cast<float>(ansi.cos(-ctx.angle * kDegreesToRadians));
    // Kept in their valid range: the Ellipse divides by them.
    ctx.widthAdjust = static_cast<float>(std::clamp(FixedParam(params, kWidthAdjustment), kMinAdjust, 1.0));
    ctx.heightAdjust = static_cast<float>(std::clamp(FixedParam(params, kHeightAdjustment), kMinAdjust, 1.0));

    ctx.power = static_cast<float>(FixedParam(params, kPower) * 0.01);
    // With Power 0 every target would be the pixel itself, so the input is copied rather than
    // iterated.
    if (ctx.power == 0.0f) {
        return PassThrough(in_data, params, output);
    }

    ctx.diagonal = static_cast<float>(
        ansi.sqrt(static_cast<double>(ctx.width) * ctx.width + static_cast<double>(ctx.height) * ctx.height));
    // These are the half-width and half-height of the outer box, each at least 1 pixel. The inner
    // box is the same box scaled by coreFactor, so it stays centred inside the outer one.
    const double rx = std::max(1.0, static_cast<double>(ctx.radius) * ctx.widthAdjust);
    const double ry = std::max(1.0, static_cast<double>(ctx.radius) * ctx.heightAdjust);
    const double cx = ctx.center.x;
    const double cy = ctx.center.y;
    ctx.outerBox = Box{static_cast<float>(cx - rx), static_cast<float>(cy - ry), static_cast<float>(cx + rx),
                       static_cast<float>(cy + ry)};
    const double ix = rx * ctx.coreFactor;
    const double iy = ry * ctx.coreFactor;
    ctx.innerBox = Box{static_cast<float>(cx - ix), static_cast<float>(cy - iy), static_cast<float>(cx + ix),
                       static_cast<float>(cy + iy)};
    ctx.rayLength = ctx.diagonal + 2.0 * std::hypot(rx, ry);
    // The Ellipse turns and rescales only when an adjustment is below 1, while the Rectangle turns
    // whenever the angle is not zero.
    ctx.scaled = ctx.widthAdjust < 1.0f || ctx.heightAdjust < 1.0f;
    ctx.rotated = ctx.angle != 0.0f;
    ctx.coreRadius = static_cast<float>(static_cast<double>(ctx.radius) * ctx.coreFactor);

    // Only the chosen shape's extra fields are filled: turn and turnBack for the Rectangle, and
    // the reciprocal adjustments for the Ellipse.
    if (ctx.shape == kRectangle) {
        ctx.turn = RotationSinCos(ctx.angle);
        ctx.turnBack = RotationSinCos(-ctx.angle);
        return IterateOutput(in_data, InputLayer(params), output, &ctx, RectangleMap::Pixel8, RectangleMap::Pixel16);
    }
    ctx.invWidthAdjust = static_cast<float>(1.0 / ctx.widthAdjust);
    ctx.invHeightAdjust = static_cast<float>(1.0 / ctx.heightAdjust);
    return IterateOutput(in_data, InputLayer(params), output, &ctx, EllipseMap::Pixel8, EllipseMap::Pixel16);
}

} // namespace Bulgeform
