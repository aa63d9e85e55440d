#include "effects/distort/aperturix/aperturix.h"

#include "effects/distort/source_mapping.h"
#include "framework/geometry.h"
#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"

namespace Aperturix {

namespace {

// The rim is this many pixels wide inside the inner radius: the hole fades in over it.
constexpr double kRimWidth = 3.0;

// The output pixel in the shape's own space (pixel aspect, turn and stretch taken out) and its
// distance from the Center there.
struct ShapePoint {
    float dx;
    float dy;
    float r;
};

ShapePoint ToShape(const Context& ctx, double x, double y)
{
    Vec2f d{static_cast<float>((x - ctx.center.x) * ctx.pixelAspect), static_cast<float>(y - ctx.center.y)};
    if (ctx.rotated) {
        RotateVector(d, ctx.sinAngle, ctx.cosAngle);
    }
    float dx = d.x;
    float dy = d.y;
    if (ctx.anisotropic) {
        dx = static_cast<float>(static_cast<double>(dx) * ctx.invStretchX);
        dy = static_cast<float>(static_cast<double>(dy) * ctx.invStretchY);
    }
    const float r = static_cast<float>(ctx.inData->utils->ansi.hypot(dx, dy));
    return {dx, dy, r};
}

// The offset from the Center, in layer space, of the point at radius q along the pixel's direction.
// On the Center itself the direction is 0/0 and the offset is none: the Center is sampled.
Vec2f BackMap(const Context& ctx, const ShapePoint& p, float q)
{
    if (p.r == 0.0f) {
        return Vec2f{0.0f, 0.0f};
    }
    Vec2f v{static_cast<float>(static_cast<double>(p.dx) / p.r * q),
            static_cast<float>(static_cast<double>(p.dy) / p.r * q)};
    if (ctx.anisotropic) {
        v.x = static_cast<float>(static_cast<double>(v.x) * ctx.stretchX);
        v.y = static_cast<float>(static_cast<double>(v.y) * ctx.stretchY);
    }
    if (ctx.rotated) {
        RotateVector(v, ctx.sinNegAngle, ctx.cosNegAngle);
    }
    return v;
}

// Samples the input at the Center plus v, folded into the layer.
template <typename Pixel>
void SampleFromCenter(const Context& ctx, Vec2f v, Pixel* out)
{
    float sx = static_cast<float>(ctx.center.x + v.x);
    float sy = static_cast<float>(ctx.center.y + v.y);
    sx = ApplyEdgeBehavior(sx, ctx.maxX, ctx.edgeBehavior);
    sy = ApplyEdgeBehavior(sy, ctx.maxY, ctx.edgeBehavior);
    PointSample(ctx.inData, &ctx.sampler, sx, sy, out);
}

const PF_Pixel& SolidColor(const Context& ctx, const PF_Pixel*) { return ctx.solidColor8; }
const PF_Pixel16& SolidColor(const Context& ctx, const PF_Pixel16*) { return ctx.solidColor16; }

template <typename Channel>
Channel Blend(Channel c, Channel h, float w)
{
    // Lies between c and h (w is 0..1): no clamp needed.
    return static_cast<Channel>(BlendTowardInput(c, h, w));
}

template <typename Pixel>
void BlendToward(Pixel* p, const Pixel& h, float w)
{
    p->alpha = Blend(p->alpha, h.alpha, w);
    p->red = Blend(p->red, h.red, w);
    p->green = Blend(p->green, h.green, w);
    p->blue = Blend(p->blue, h.blue, w);
}

// The colour of a position: the hole, the ring with its rim, or the input beyond it.
struct OpenRing : MappedPixels<OpenRing, Context> {
    template <typename Pixel>
    static void Sample(const Context& ctx, const MapPoint& at, Pixel* out);
};

template <typename Pixel>
void OpenRing::Sample(const Context& ctx, const MapPoint& at, Pixel* out)
{
    const Pixel in = *out; // the input pixel of the output pixel being rendered
    const ShapePoint p = ToShape(ctx, at.px, at.py);
    const float depth = static_cast<float>(ctx.innerRadius - p.r); // inside the inner radius
    const float beyond = static_cast<float>(p.r - ctx.outerRadius);

    // Only the hole and its rim show the lens: sample it for those alone.
    Pixel lens = in;
    if (ctx.centerMode == kLens && depth > 0.0f) {
        SampleFromCenter(ctx, BackMap(ctx, p, depth), &lens);
    }

    if (depth >= kRimWidth) {
        switch (ctx.centerMode) {
        case kTransparent: *out = Pixel{0, 0, 0, 0}; break;
        case kSolid: *out = SolidColor(ctx, out); break;
        case kLens: *out = lens; break;
        default: // the input, also for unknown modes
            break;
        }
        return;
    }
    if (beyond >= 1.0f) {
        return;
    }

    // The ring: the disc of the outer radius spread from the inner radius out.
    float t = 0.0f;
    const double span = ctx.outerRadius - ctx.innerRadius;
    if (span > 0.0) {
        t = static_cast<float>((p.r - ctx.innerRadius) * (1.0 / span));
    } else {
        // A ring without width is a step at the inner radius.
        t = p.r > ctx.innerRadius ? 1.0f : 0.0f;
    }
    t = t > 0.0f ? (t < 1.0f ? t : 1.0f) : 0.0f;
    if (ctx.distortionMode == kFluid) {
        t = static_cast<float>(1.0 - ctx.inData->utils->ansi.pow(1.0 - t, 2.0));
    }
    const float q = static_cast<float>(t * ctx.outerRadius);
    Vec2f v = BackMap(ctx, p, q);
    v.x = static_cast<float>(static_cast<double>(v.x) * ctx.invPixelAspect);
    SampleFromCenter(ctx, v, out);

    if (depth > 0.0f) {
        const float w = static_cast<float>(depth * 0.3333333333333333);
        switch (ctx.centerMode) {
        case kTransparent: out->alpha = Blend(out->alpha, decltype(out->alpha){0}, w); break;
        case kSolid: BlendToward(out, SolidColor(ctx, out), w); break;
        case kOriginalPixels: BlendToward(out, in, w); break;
        case kLens: BlendToward(out, lens, w); break;
        default: break;
        }
    }
}

// The stretch and the turn of the shape. A Stretch of 0 (below its range) has no reciprocal: it reads
// as the default 1.
void SetUpShape(Context& ctx, PF_ParamDef* params[])
{
    const PF_ANSICallbacks& ansi = ctx.inData->utils->ansi;
    ctx.stretchX = static_cast<float>(FixedParam(params, kStretchX));
    ctx.stretchY = static_cast<float>(FixedParam(params, kStretchY));
    if (ctx.stretchX == 0.0f) {
        ctx.stretchX = 1.0f;
    }
    if (ctx.stretchY == 0.0f) {
        ctx.stretchY = 1.0f;
    }
    ctx.invStretchX = static_cast<float>(1.0 / ctx.stretchX);
    ctx.invStretchY = static_cast<float>(1.0 / ctx.stretchY);

    const double a = -AngleParam(params, kAngle) * kDegreesToRadians;
    ctx.sinAngle = static_cast<float>(ansi.sin(a));
    ctx.cosAngle = static_cast<float>(ansi.cos(a));
    ctx.sinNegAngle = static_cast<float>(ansi.sin(-a));
    ctx.cosNegAngle = static_cast<float>(ansi.cos(-a));
    ctx.anisotropic = ctx.stretchX != ctx.stretchY;
    ctx.rotated = a != 0.0 && ctx.anisotropic;
}

struct Radii {
    double inner, outer;
};

// The radii by the Outer Radius Mode, before Morph to Source shrinks them both: the inner radius follows
// the horizontal down-sampling and the outer one the vertical, and the morph shrinks the inner radius
// once before the outer one is derived from it.
Radii RadiiOfMode(PF_InData* in_data, PF_ParamDef* params[], double morph)
{
    double inner = FixedParam(params, kInnerRadius) / DownsampleFactor(in_data, kAxisX);
    double outer = FixedParam(params, kOuterRadius) / DownsampleFactor(in_data, kAxisY);
    inner = inner + (0.0 - inner) * morph;
    switch (PopupChoice(params, kOuterRadiusMode, {.last = kAuto, .otherwise = kNoItem})) {
    case kRelative: outer = outer + inner; break;
    case kIndependent: {
        const double smaller = inner < outer ? inner : outer;
        const float larger = static_cast<float>(inner < outer ? outer : inner);
        inner = smaller;
        outer = larger;
        break;
    }
    case kAuto: {
        // From the layer's origin to the centre of its extent.
        const PF_Rect& extent = in_data->extent_hint;
        outer = in_data->utils->ansi.hypot((extent.left + extent.right) * 0.5, (extent.top + extent.bottom) * 0.5);
        inner = inner < outer ? inner : outer;
        break;
    }
    default: break;
    }
    return {inner, outer};
}

// The hole's colour for Solid: the layer averaged around the Center over half the inner radius.
void SampleSolidColor(Context& ctx, PF_ParamDef* params[], const PF_EffectWorld* output, double innerRadius)
{
    PF_InData* in_data = ctx.inData;
    PF_SampPB area{};
    area.x_radius = FixedAddHalfTruncated(innerRadius * 0.5);
    area.y_radius = area.x_radius;
    area.src = InputLayer(params);
    const PF_Fixed cx = FixedAddHalfTruncated(ctx.center.x);
    const PF_Fixed cy = FixedAddHalfTruncated(ctx.center.y);
    if (IsDeep(output)) {
        AreaSample(in_data, &area, cx, cy, &ctx.solidColor16);
    } else {
        AreaSample(in_data, &area, cx, cy, &ctx.solidColor8);
    }
}

} // namespace

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddPopup(list, {.name = "Distortion Mode", .id = 0, .numChoices = 2, .dephault = kLinear, .items = "Linear|Fluid"});
    AddPopup(list, {.name = "Center Mode", .id = 1, .numChoices = 4, .dephault = kTransparent,
                    .items = "Transparent|Solid|Original Pixels|Lens"});
    AddPopup(list, {.name = "Outer Radius Mode", .id = 2, .numChoices = 3, .dephault = kRelative,
                    .items = "Relative (Follows Inner)|Independent ( Individual Control )|Auto ( Layer Radius )"});
    AddPoint(list, {.name = "Center", .id = 3, .xPercent = 50, .yPercent = 50});
    AddFixedSlider(list, {.name = "Inner Radius", .id = 4, .validMin = 0, .validMax = 10000, .sliderMin = -200,
                          .sliderMax = 200, .dephault = 30, .precision = 2});
    AddFixedSlider(list, {.name = "Outer Radius", .id = 5, .validMin = 0, .validMax = 10000, .sliderMin = -200,
                          .sliderMax = 200, .dephault = 20, .precision = 2});
    AddFixedSlider(list, {.name = "Stretch X", .id = 6, .validMin = 655 / 65536.0, .validMax = 100,
                          .sliderMin = 6553 / 65536.0, .sliderMax = 10, .dephault = 1, .precision = 2});
    AddFixedSlider(list, {.name = "Stretch Y", .id = 7, .validMin = 655 / 65536.0, .validMax = 100,
                          .sliderMin = 6553 / 65536.0, .sliderMax = 10, .dephault = 1, .precision = 2});
    AddAngle(list, {.name = "Angle", .id = 8, .dephault = 0});
    AddPercentSlider(list, {.name = "Morph to Source", .id = 9, .dephault = 0});
    AddEdgeBehaviorPopup(list, {.id = 10, .dephault = kEdgeMirror});
    AddSuperSamplePopup(list, {.id = 11});
    return EndParams(list, out_data);
}
// clang-format on

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    Context ctx{};
    SetUpSourceSampling(ctx, in_data, params, OutputBounds(output), {kEdgeBehavior, kSuperSample});
    ctx.invPixelAspect = static_cast<float>(1.0 / ctx.pixelAspect);
    ctx.distortionMode = PopupChoice(params, kDistortionMode, {.last = kFluid, .otherwise = kLinear});
    ctx.centerMode = PopupChoice(params, kCenterMode, {.last = kLens, .otherwise = kNoItem});
    ctx.center = PointParam(params, kCenter);
    SetUpShape(ctx, params);

    const double m = FixedParam(params, kMorphToSource) * 0.01;
    const Radii radii = RadiiOfMode(in_data, params, m);
    if (ctx.centerMode == kSolid) {
        SampleSolidColor(ctx, params, output, radii.inner);
    }

    // The pass below rewrites every pixel; only a full morph leaves the copy as the output.
    const PF_Err copyErr = PassThrough(in_data, params, output);
    if (m == 1.0) {
        return copyErr;
    }
    // Morph to Source shrinks both radii once more.
    ctx.innerRadius = radii.inner + (0.0 - radii.inner) * m;
    ctx.outerRadius = radii.outer + (0.0 - radii.outer) * m;
    return OpenRing::Iterate(in_data, InputLayer(params), output, ctx);
}

} // namespace Aperturix
