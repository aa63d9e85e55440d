#include "effects/stylize/roundel/roundel.h"

#include <type_traits>

#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"
#include "framework/render_memory.h"

namespace Roundel {

namespace {

constexpr double kPi = 3.141592653589793;
constexpr double kRadiansToDegrees = 57.29577951308232;

// The distance in the precision of the depth's rule: a float at 8 bits, a double at 16.
template <typename Pixel>
using Distance = std::conditional_t<kDeepPixel<Pixel>, double, float>;

// The colour fill's channel c (0 red, 1 green, 2 blue) at the pixel's depth.
template <typename Pixel>
int32_t FillChannel(const Context& ctx, int c)
{
    if constexpr (kDeepPixel<Pixel>) {
        return ctx.color16[c];
    } else {
        return c == 0 ? ctx.color.red : (c == 1 ? ctx.color.green : ctx.color.blue);
    }
}

// The colour fill's weight per unit of the cut-out value v.
template <typename Pixel>
double FillWeight(int32_t v)
{
    if constexpr (kDeepPixel<Pixel>) {
        // Just below 1/32768: a full colour channel (255 x 128) fills to 32639.
        return (32768 - v) * 3.05175781e-05;
    } else {
        return static_cast<float>((255 - v) * 0.00392156862745098);
    }
}

// The shape's value at distance `dist` for a pixel whose full value is `full`: `full` outside the
// radius and 0 inside the inner radius (reveal: the other way round), a ramp in the band between, then
// the smooth falloff when it is on.
template <typename Pixel>
int32_t ShapeValue(const Context& ctx, Distance<Pixel> dist, int32_t full, bool reveal)
{
    const double band = static_cast<double>(ctx.radius) - ctx.innerRadius;
    int32_t v;
    if (dist > ctx.radius) {
        v = reveal ? 0 : full;
    } else if (dist > ctx.innerRadius) {
        const double into = static_cast<double>(dist) - ctx.innerRadius;
        v = reveal ? TruncToInt(full + into * ((0 - full) / band)) : TruncToInt(into * (full / band));
    } else {
        v = reveal ? full : 0;
    }
    if (!ctx.linearFalloff && dist <= ctx.radius) {
        // A 16-bit alpha above full scale reads as full scale.
        const int32_t i = ClampIndex(v, kFullScale<Pixel>);
        v = kDeepPixel<Pixel> ? ctx.smoothFalloff16[i] : ctx.smoothFalloff8[i];
    }
    return v;
}

struct Shape : PixelFunctions<Shape, Context> {
    template <typename Pixel>
    static void Apply(const Context& ctx, int32_t x, int32_t y, const Pixel& in, Pixel* out)
    {
        using Channel = decltype(Pixel::red);

        const double cx = ctx.center.x, cy = ctx.center.y;
        float px = static_cast<float>(x), py = static_cast<float>(y);
        if (ctx.angle != 0.0f && ctx.squash != 0.0f) {
            // Turned about the centre in square pixels; a disc needs no turn.
            const double ex = (x - cx) * ctx.pixelAspect;
            const double ey = y - cy;
            px = static_cast<float>(cx + (ex * ctx.cosAngle - ey * ctx.sinAngle) * ctx.invPixelAspect);
            py = static_cast<float>(cy + (ey * ctx.cosAngle + ex * ctx.sinAngle));
        }
        const Distance<Pixel> dist =
            static_cast<Distance<Pixel>>(ctx.inData->utils->ansi.hypot((cx - px) * ctx.scaleX, (cy - py) * ctx.scaleY));
        const int32_t full = ctx.useLayerAlpha ? in.alpha : kFullScale<Pixel>;

        Channel* const channels[3] = {&out->red, &out->green, &out->blue};
        switch (ctx.mode) {
        case kCutout:
        case kReveal: out->alpha = static_cast<Channel>(ShapeValue<Pixel>(ctx, dist, full, ctx.mode == kReveal)); break;
        case kCutoutMatte:
        case kRevealMatte: {
            const int32_t v = ShapeValue<Pixel>(ctx, dist, full, ctx.mode == kRevealMatte);
            out->red = out->green = out->blue = static_cast<Channel>(v);
            out->alpha = static_cast<Channel>(kFullScale<Pixel>);
            break;
        }
        case kColorFill: {
            const double k = FillWeight<Pixel>(ShapeValue<Pixel>(ctx, dist, full, false));
            for (int c = 0; c < 3; ++c) {
                const int32_t source = *channels[c];
                *channels[c] = static_cast<Channel>(TruncToInt(source + (FillChannel<Pixel>(ctx, c) - source) * k));
            }
            out->alpha = static_cast<Channel>(full);
            break;
        }
        default: return; // no such mode: the layer as it is
        }

        if (ctx.opacity < 1.0f) {
            Channel* const all[4] = {&out->alpha, &out->red, &out->green, &out->blue};
            const int32_t sources[4] = {in.alpha, in.red, in.green, in.blue};
            for (int c = 0; c < 4; ++c) {
                const double change = static_cast<double>(*all[c]) - sources[c];
                *all[c] = static_cast<Channel>(TruncToInt(sources[c] + ctx.opacity * change));
            }
        }
    }
};

// ---- the render's steps ------------------------------------------------------------------------------

// What the shape does to the pixels: the mode, its colour, the opacity and the falloff's kind.
void ReadLook(Context& ctx, PF_ParamDef* params[])
{
    ctx.linearFalloff = CheckboxParam(params, kLinearFalloff) ? 1 : 0;
    // Any other value leaves the layer as it is.
    ctx.mode = PopupChoice(params, kModeParam, {.last = kColorFill, .otherwise = kNoItem});
    ctx.color = ColorParam(params, kColor);
    ctx.color16[0] = static_cast<uint16_t>(ctx.color.red << 7);
    ctx.color16[1] = static_cast<uint16_t>(ctx.color.green << 7);
    ctx.color16[2] = static_cast<uint16_t>(ctx.color.blue << 7);
    ctx.opacity = static_cast<float>(FixedParam(params, kOpacity) * 0.01);
    ctx.useLayerAlpha = CheckboxParam(params, kUseLayerAlpha) ? 1 : 0;
}

// Squash stretches distances along one axis (so the shape narrows along it); the pixel aspect
// stretches the narrower pixels' axis.
void ScaleAxes(Context& ctx, PF_ParamDef* params[])
{
    double t = FixedParam(params, kSquash) / 100.0;
    ctx.squash = static_cast<float>(t);
    ctx.scaleX = ctx.scaleY = 1.0f;
    if (t > 0.0) {
        t = t < 0.01 ? 0.01 : (t > 0.99 ? 0.99 : t);
        ctx.scaleX = static_cast<float>(1.0 / (1.0 - t));
    } else if (t < 0.0) {
        t = t > -0.01 ? -0.01 : (t < -0.99 ? -0.99 : t);
        ctx.scaleY = static_cast<float>(1.0 / (1.0 + t));
    }
    if (ctx.pixelAspect < 1.0f) {
        ctx.scaleY = static_cast<float>(static_cast<double>(ctx.scaleY) * ctx.invPixelAspect);
    } else {
        ctx.scaleX = static_cast<float>(static_cast<double>(ctx.scaleX) * ctx.pixelAspect);
    }
}

// The shape from the points: its centre, edge point, radii and turn.
void PlaceShape(Context& ctx, PF_InData* in_data, PF_ParamDef* params[])
{
    const PF_ANSICallbacks& ansi = in_data->utils->ansi;
    const PF_Rect& extent = in_data->extent_hint;
    const int32_t ex = TruncToInt((extent.left + extent.right) * 0.5);
    const int32_t ey = TruncToInt((extent.top + extent.bottom) * 0.5);

    // Any value but Radius takes the points as a diameter, the default.
    ctx.pointsControl = PopupChoice(params, kPointsControlParam, {.last = kDiameter, .otherwise = kDiameter});
    ctx.offset = Vec2f{static_cast<float>(PointParamX(params, kOffset) - ex),
                       static_cast<float>(PointParamY(params, kOffset) - ey)};
    Point2d from{PointParamX(params, kFrom) + ctx.offset.x, PointParamY(params, kFrom) + ctx.offset.y};
    const Point2d to{PointParamX(params, kTo) + ctx.offset.x, PointParamY(params, kTo) + ctx.offset.y};

    // Both radii are measured across.
    const int32_t factor = DownsampleFactor(in_data, kAxisX);
    ctx.softness = static_cast<float>(FixedParam(params, kSoftness) / factor);
    ctx.contract = static_cast<float>(FixedParam(params, kContractExpand) / factor);

    double a = -AngleParam(params, kAngle);
    const double dx = to.x - from.x;
    const double dy = to.y - from.y;
    double length = ansi.sqrt(dx * dx + dy * dy);
    if (length == 0.0) {
        length = 1e-8f; // coinciding points: no direction, and a shape of radius 0
    }
    if (ctx.contract < 0.0f) {
        // Contracting stops at the centre.
        const double limit = ctx.pointsControl == kRadius ? -length : -length * 0.5;
        if (ctx.contract < limit) {
            ctx.contract = static_cast<float>(limit);
        }
    }
    const double ux = dx / length;
    const double uy = dy / length;
    if (CheckboxParam(params, kPointsDetermineAngle)) {
        a = ansi.fmod(a + (kPi - ansi.atan2(uy, ux)) * kRadiansToDegrees + 90.0, 360.0);
    }
    ctx.angle = static_cast<float>(a * kDegreesToRadians);
    ctx.sinAngle = static_cast<float>(ansi.sin(ctx.angle));
    ctx.cosAngle = static_cast<float>(ansi.cos(ctx.angle));

    ctx.edgePoint = Vec2f{static_cast<float>(to.x + ux * ctx.contract), static_cast<float>(to.y + uy * ctx.contract)};
    if (ctx.pointsControl == kRadius) {
        ctx.center = Vec2f{static_cast<float>(from.x), static_cast<float>(from.y)};
    } else {
        // The contract moves both ends of the diameter.
        from.x -= ux * ctx.contract;
        from.y -= uy * ctx.contract;
        ctx.center = Vec2f{static_cast<float>((from.x + ctx.edgePoint.x) * 0.5),
                           static_cast<float>((from.y + ctx.edgePoint.y) * 0.5)};
    }
    const double rx = static_cast<double>(ctx.center.x) - ctx.edgePoint.x;
    const double ry = static_cast<double>(ctx.center.y) - ctx.edgePoint.y;
    ctx.radius = static_cast<float>(ansi.sqrt(rx * rx + ry * ry));

    // The feather lies inside the edge and never reaches past the centre.
    if (ctx.softness < 0.01) {
        ctx.softness = 0.01f;
    } else if (ctx.softness > ctx.radius) {
        ctx.softness = ctx.radius;
    }
    ctx.innerRadius = static_cast<float>(static_cast<double>(ctx.radius) - ctx.softness);
}

// The smooth falloff's table at the output's depth, unless the falloff is linear.
void FillFalloff(Context& ctx, bool deep)
{
    if (ctx.linearFalloff) {
        return;
    }
    if (deep) {
        for (int32_t i = 0; i <= 32768; ++i) {
            const double step = SmoothStep(0.0f, 32768.0f, static_cast<float>(i));
            ctx.smoothFalloff16[i] = static_cast<uint16_t>(ClampIndex(step * 32768, 32768));
        }
    } else {
        for (int32_t i = 0; i <= 255; ++i) {
            const double step = SmoothStep(0.0f, 255.0f, static_cast<float>(i));
            ctx.smoothFalloff8[i] = static_cast<uint8_t>(ClampIndex(step * 255, 255));
        }
    }
}

} // namespace

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddPopup(list, {.name = "Points Control:", .id = 1, .numChoices = 2, .dephault = kDiameter,
                    .items = "Radius|Diameter"});
    AddPoint(list, {.name = "From", .id = 2, .xPercent = 25, .yPercent = 50});
    AddPoint(list, {.name = "To", .id = 3, .xPercent = 75, .yPercent = 50});
    AddFixedSlider(list, {.name = "Softness", .id = 4, .validMin = 655 / 65536.0, .validMax = 2048,
                          .sliderMin = 655 / 65536.0, .sliderMax = 250, .dephault = 2, .precision = 1});
    AddFixedSlider(list, {.name = "Contract / Expand", .id = 5, .validMin = -2048, .validMax = 2048,
                          .sliderMin = -500, .sliderMax = 500, .dephault = 0, .precision = 1});
    AddCheckbox(list, {.name = "Linear Falloff", .id = 6, .text = "", .dephault = false});
    AddPopup(list, {.name = "Mode", .id = 7, .numChoices = 5, .dephault = kCutout,
                    .items = "Cutout|Reveal|Cutout Matte|Reveal Matte|Color"});
    AddColor(list, {.name = "Color", .id = 8, .red = 0, .green = 0, .blue = 255});
    AddCheckbox(list, {.name = "Use Layer Alpha", .id = 9, .text = " ", .dephault = true});
    AddFixedSlider(list, {.name = "Squash", .id = 10, .validMin = -100, .validMax = 100, .sliderMin = -100,
                          .sliderMax = 100, .dephault = 0, .precision = 1});
    AddAngle(list, {.name = "Angle", .id = 11, .dephault = 0});
    AddCheckbox(list, {.name = kPointsDetermineLabel, .id = 13, .text = "", .dephault = true});
    AddPoint(list, {.name = "Offset", .id = 12, .xPercent = 50, .yPercent = 50});
    AddPercentSlider(list, {.name = "Opacity", .id = 14, .dephault = 100});
    return EndParams(list, out_data);
}
// clang-format on

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    return RenderInHostMemory<Context>(in_data, [&](Context& ctx) {
        ctx.width = output->width;
        ctx.height = output->height;
        ctx.inData = in_data;
        ctx.pixelAspect = PixelAspect(in_data);
        ctx.invPixelAspect = static_cast<float>(1.0 / ctx.pixelAspect);
        ReadLook(ctx, params);
        ScaleAxes(ctx, params);
        PlaceShape(ctx, in_data, params);
        FillFalloff(ctx, IsDeep(output));
        return IterateOutput(in_data, InputLayer(params), output, &ctx, Shape::Pixel8, Shape::Pixel16, nullptr, 0);
    });
}

} // namespace Roundel
