#include "effects/distort/fieldshove/fieldshove.h"

#include <mutex>

#include "effects/composite/transfer_modes.h"
#include "effects/distort/map_layer.h"
#include "effects/distort/source_mapping.h"
#include "framework/geometry.h"
#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"
#include "framework/supersample.h"

namespace Fieldshove {

// The field of the last render, for the process. A render rewrites it and reads it in its pixel pass
// while holding vectorTableLock, so that two renders in one process never see each other's field.
Vector VectorTable[kVectorTableLast + 1];

namespace {

std::mutex vectorTableLock;

constexpr double kPi = 3.141592653589793;
constexpr double kTwoPi = 6.283185307179586;

void RewriteVectorTable(const Context& ctx)
{
    const PF_ANSICallbacks& ansi = ctx.inData->utils->ansi;
    const float attenuation = 3.9215687e-05f; // the float nearest 1 / 25500
    const float f1 = static_cast<float>(ctx.frequency * kPi);
    const float f2 = static_cast<float>(ctx.frequency * kTwoPi);
    for (int32_t i = 0; i <= kVectorTableLast; ++i) {
        const float length = ctx.attenuate ? static_cast<float>(i * static_cast<double>(attenuation) * ctx.distance)
                                           : static_cast<float>(ctx.distance);
        float angle = 0.0f; // degrees
        switch (ctx.vectorMode) {
        case kCyclic:
            angle = static_cast<float>((1.0 - ansi.cos(i * 3.921568627450981e-05 * f2)) * 180.0 + ctx.rotation);
            break;
        case kSmoothCyclic: {
            const double t = i * static_cast<double>(f1) * 3.921568627450981e-05;
            angle = static_cast<float>((ansi.fabs(ansi.cos(t)) - ansi.fabs(ansi.sin(t))) * 180.0 + ctx.rotation);
            break;
        }
        default: // one turn over the luminance range at Frequency 1
            angle = static_cast<float>(i * ctx.frequency * 0.01411764705882353 + ctx.rotation);
            break;
        }
        Vec2f v{0.0f, length};
        RotateVector(v, angle);
        VectorTable[i] = {FixedAddHalfTruncated(v.x * static_cast<double>(ctx.pixelAspect)),
                          FixedAddHalfTruncated(v.y)};
    }
}

// ---- the pixel functions ------------------------------------------------------------------------------

struct FixedPoint {
    PF_Fixed x, y;
};

// The 16.16 position of a pixel position, and where the map is read for it.
FixedPoint At(double px, double py) { return {FixedAddHalfTruncated(px), FixedAddHalfTruncated(py)}; }

FixedPoint MapPointOf(const Context& ctx, float px, float py)
{
    if (!ctx.mapScaled) {
        return At(px, py);
    }
    const float mx = static_cast<float>(px * static_cast<double>(ctx.mapScaleX));
    const float my = static_cast<float>(py * static_cast<double>(ctx.mapScaleY));
    return At(mx, my);
}

// The map colour at map point m: the map's, by area or at the point; without a map an area of the
// layer itself (the caller supplies the point colour then).
template <typename Pixel>
void MapColour(const Context& ctx, FixedPoint m, Pixel* c)
{
    if (ctx.mapPresent && ctx.areaSample) {
        AreaSample(ctx.inData, &ctx.mapSampler, m.x, m.y, c);
    } else if (ctx.mapPresent) {
        PointSample(ctx.inData, &ctx.mapSampler, m.x, m.y, c);
    } else if (ctx.areaSample) {
        AreaSample(ctx.inData, &ctx.sampler, m.x, m.y, c);
    }
}

// The table index of a map colour: the host's luminance at 8 bits; at 16 bits its own weighted sum of
// channels read as at most full scale. Clamped into the table either way.
int32_t VectorIndex(const Context& ctx, const PF_Pixel& c)
{
    int32_t lum = 0;
    ctx.inData->utils->colorCB.Luminance(ctx.inData->effect_ref, &c, &lum);
    return lum < 0 ? 0 : (lum > kVectorTableLast ? kVectorTableLast : lum);
}

int32_t VectorIndex(const Context&, const PF_Pixel16& c)
{
    const int32_t sum = static_cast<int32_t>(30 * Channel16(c.red) + 59 * Channel16(c.green) + 11 * Channel16(c.blue));
    return ClampIndex(sum * 0.007781982422, kVectorTableLast);
}

PF_Fixed Saturated(int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<PF_Fixed>(v));
}

// Samples the layer at p moved by vector k of the field, folded into the layer.
template <typename Pixel>
void Shove(const Context& ctx, FixedPoint p, int32_t k, Pixel* out)
{
    const Vector& v = VectorTable[k];
    FixedPoint s{Saturated(static_cast<int64_t>(p.x) + v.dx), Saturated(static_cast<int64_t>(p.y) + v.dy)};
    if (ctx.edgeBehavior != kEdgeNone) {
        const float sx = ApplyEdgeBehavior(static_cast<float>(FixedToDouble(s.x)), ctx.maxX, ctx.edgeBehavior);
        const float sy = ApplyEdgeBehavior(static_cast<float>(FixedToDouble(s.y)), ctx.maxY, ctx.edgeBehavior);
        s = At(sx, sy);
    }
    PointSample(ctx.inData, &ctx.sampler, s.x, s.y, out);
}

// "Use Map Alpha": the map's alpha at m replaces the pixel's.
template <typename Pixel>
void TakeMapAlpha(const Context& ctx, FixedPoint m, Pixel* out)
{
    Pixel a{};
    PointSample(ctx.inData, &ctx.mapSampler, m.x, m.y, &a);
    out->alpha = a.alpha;
}

struct Field : SuperPixelFunctions<Field, Context> {
    template <typename Pixel>
    static void Apply(const Context& ctx, int32_t x, int32_t y, const Pixel& in, Pixel* out)
    {
        const FixedPoint m = MapPointOf(ctx, static_cast<float>(x), static_cast<float>(y));
        Pixel c = in; // without a map and without smoothing, the pixel's own colour
        MapColour(ctx, m, &c);
        Shove(ctx, At(x, y), VectorIndex(ctx, c), out);
        if (ctx.useMapAlpha) {
            TakeMapAlpha(ctx, m, out);
        }
    }

    // Each sub-position is shoved by the map colour at its own map point; without a map and without
    // smoothing that is the layer sampled at the sub-position. The 16-bit twin takes a smoothed map
    // colour once, at the pixel's own map point, and reads "Use Map Alpha" there too; the 8-bit one reads
    // it at the last sub-position's map point.
    template <typename Pixel>
    static void ApplySuper(const Context& ctx, int32_t x, int32_t y, const Pixel& input, Pixel* out)
    {
        const FixedPoint pixelMap = MapPointOf(ctx, static_cast<float>(x), static_cast<float>(y));
        int32_t smoothedIndex = -1;
        if (kDeepPixel<Pixel> && ctx.areaSample) {
            Pixel c = input;
            MapColour(ctx, pixelMap, &c);
            smoothedIndex = VectorIndex(ctx, c);
        }
        FixedPoint lastMap = pixelMap;
        SuperSamplePixel(
            ctx.superSampleCount, x, y,
            [&](float px, float py, Pixel* sub) {
                *sub = input;
                const FixedPoint p = At(px, py);
                const FixedPoint m = MapPointOf(ctx, px, py);
                lastMap = m;
                int32_t k = smoothedIndex;
                if (k < 0) {
                    Pixel c = input;
                    if (ctx.mapPresent || ctx.areaSample) {
                        MapColour(ctx, m, &c);
                    } else {
                        PointSample(ctx.inData, &ctx.sampler, p.x, p.y, &c);
                    }
                    k = VectorIndex(ctx, c);
                }
                Shove(ctx, p, k, sub);
            },
            out);
        if (ctx.useMapAlpha) {
            TakeMapAlpha(ctx, kDeepPixel<Pixel> ? pixelMap : lastMap, out);
        }
    }
};

// The field for this render, then the pass over the input into the output, as one step no other render
// of the effect can come between.
PF_Err ShoveLayer(Context& ctx, PF_InData* in_data, PF_ParamDef* params[], PF_EffectWorld* output)
{
    std::lock_guard<std::mutex> lock(vectorTableLock);
    RewriteVectorTable(ctx);
    return Field::Iterate(in_data, InputLayer(params), output, ctx);
}

} // namespace

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddLayer(list, {.name = "Vector Map", .id = 1, .dephault = kLayerNone});
    AddPopup(list, {.name = "Vector Mode", .id = 2, .numChoices = 3, .dephault = kLinear,
                    .items = "Linear|Cyclic|Smooth Cyclic"});
    AddFixedSlider(list, {.name = "Distance", .id = 3, .validMin = -10000, .validMax = 10000, .sliderMin = -200,
                          .sliderMax = 200, .dephault = 15, .precision = 2});
    AddCheckbox(list, {.name = "Attenuate Distance", .id = 9, .text = "On", .dephault = true});
    AddAngle(list, {.name = "Field Rotation", .id = 4});
    AddFixedSlider(list, {.name = "Frequency", .id = 5, .validMin = 6553 / 65536.0, .validMax = 500, .sliderMin = 1,
                          .sliderMax = 10, .dephault = 1, .precision = 2});
    AddFixedSlider(list, {.name = "Vector Smoothing", .id = 10, .validMin = 1, .validMax = 24, .sliderMin = 1,
                          .sliderMax = 10, .dephault = 1, .precision = 2});
    AddCheckbox(list, {.name = "Use Map Alpha", .id = 13, .text = "On", .dephault = false});
    AddEdgeBehaviorPopup(list, {.id = 6, .dephault = kEdgeMirror});
    AddSuperSamplePopup(list, {.id = 8});
    AddTransferModePopup(list, "Transfer Vector Map", 11, kTransferNone);
    AddPercentSlider(list, {.name = "Transfer Opacity", .id = 12, .dephault = 100});
    return EndParams(list, out_data);
}
// clang-format on

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    if (!HostIsAfterEffects(in_data)) {
        return HostGuard(in_data, output);
    }
    Context ctx{};
    LayerCheckout map(in_data, kVectorMap, in_data->current_time);
    SetUpMapDistortion(ctx, in_data, params, output, OutputBounds(output), {kEdgeBehavior, kSuperSample}, map);
    ctx.vectorMode = PopupChoice(params, kVectorMode, {.last = kSmoothCyclic, .otherwise = kLinear});
    ctx.distance = FixedParam(params, kDistance) / DownsampleFactor(in_data, kAxisX);

    // A map that could not be checked out is reported: the render lacks the field it was asked for. Its
    // fallback (the layer's own luminance) is still drawn.
    const PF_XferMode xfer = TransferModeCode(params[kTransferVectorMap]->u.pd.value);
    if (ctx.distance == 0.0 && xfer == kNoTransfer) {
        const PF_Err copyErr = PassThrough(in_data, params, output);
        return FirstError({map.checkoutErr, copyErr});
    }

    ctx.frequency = FixedParam(params, kFrequency);
    ctx.rotation = AngleParam(params, kFieldRotation) + 180.0;
    ctx.attenuate = CheckboxParam(params, kAttenuateDistance);
    ctx.transferOpacity = static_cast<uint8_t>(ClampIndex(FixedParam(params, kTransferOpacity) * 0.01 * 255.0, 255));
    ctx.smoothing = FixedParam(params, kVectorSmoothing) + 1.0;
    ctx.useMapAlpha = CheckboxParam(params, kUseMapAlpha);
    ctx.sampler.x_radius = FixedAddHalfTruncated(ctx.smoothing / DownsampleFactor(in_data, kAxisX));
    ctx.sampler.y_radius = FixedAddHalfTruncated(ctx.smoothing / DownsampleFactor(in_data, kAxisY));
    ctx.mapSampler.x_radius = ctx.sampler.x_radius;
    ctx.mapSampler.y_radius = ctx.sampler.y_radius;
    ctx.areaSample = ctx.smoothing > 2.0;

    if (xfer == kNoTransfer || !ctx.mapPresent || ctx.transferOpacity == 0) {
        const PF_Err passErr = ShoveLayer(ctx, in_data, params, output);
        return FirstError({map.checkoutErr, passErr, map.CheckIn()});
    }

    // The map laid over the shoved layer: scaled onto a world of the output's size, then composited.
    PF_EffectWorld overlay{};
    if (const PF_Err worldErr = NewWorldLikeOutput(in_data, output, &overlay)) {
        return worldErr;
    }
    const PF_Err passErr = ShoveLayer(ctx, in_data, params, output);
    const PF_Err copyErr = in_data->utils->copy(in_data->effect_ref, &map.def.u.ld, &overlay, nullptr, nullptr);
    PF_CompositeMode mode{};
    mode.xfer = xfer;
    mode.rand_seed = 0;
    mode.opacity = ctx.transferOpacity;
    mode.rgb_only = 1;
    mode.opacitySu = static_cast<uint16_t>(ctx.transferOpacity * 128);
    const PF_Err transferErr = TransferOverOutput(in_data, in_data->extent_hint, &overlay, mode, output);
    in_data->utils->dispose_world(in_data->effect_ref, &overlay);
    return FirstError({passErr, copyErr, transferErr});
}

} // namespace Fieldshove
