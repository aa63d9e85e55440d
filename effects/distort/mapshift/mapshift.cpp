#include "effects/distort/mapshift/mapshift.h"

#include <cstring>

#include "effects/distort/map_layer.h"
#include "effects/distort/source_mapping.h"
#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"

namespace Mapshift {

namespace {

// Row r, column v: fold((v + r) mod 510), the fold running 0..255 up and 254..1 back down. Row 0 is the
// identity and row 255 the inversion; the Phaseprism cycle picks a row and reads it as it stands.
struct FoldTable {
    uint8_t rows[kFoldRows][256];
};

constexpr FoldTable MakeFoldTable()
{
    FoldTable t{};
    for (int32_t r = 0; r < kFoldRows; ++r) {
        for (int32_t v = 0; v < 256; ++v) {
            const int32_t n = (v + r) % kFoldRows;
            t.rows[r][v] = static_cast<uint8_t>(n <= 255 ? n : kFoldRows - n);
        }
    }
    return t;
}

constexpr FoldTable kCycleFoldTable = MakeFoldTable();

// The low byte of a callback's result, negative values wrapping.
uint8_t LowByte(int32_t v) { return static_cast<uint8_t>(static_cast<uint32_t>(v) & 0xFFu); }

// The value of map pixel m that the Source names; derived values come from the host's colour
// callbacks.
uint8_t MapValue(const Context& ctx, const PF_Pixel& m)
{
    const PF_ColorCallbacks& cb = ctx.inData->utils->colorCB;
    const PF_ProgPtr ref = ctx.inData->effect_ref;
    int32_t v = 0;
    PF_YIQ_Pixel yiq = {0, 0, 0};
    switch (ctx.source) {
    case kRed: return m.red;
    case kGreen: return m.green;
    case kBlue: return m.blue;
    case kAlpha: return m.alpha;
    case kHue: cb.Hue(ref, &m, &v); return LowByte(v);
    case kSaturation: cb.Saturation(ref, &m, &v); return LowByte(v);
    case kInPhaseChrominance: cb.RGBtoYIQ(ref, &m, yiq); return LowByte(yiq[1]);
    case kQuadratureChrominance: cb.RGBtoYIQ(ref, &m, yiq); return LowByte(yiq[2]);
    default: cb.Luminance(ref, &m, &v); return LowByte(v / 100);
    }
}

// Each position reads the map at its place, stretched to the output, and samples the input that far
// along the Direction. A value that cycles to 0 in Directional mode keeps the input pixel unresampled.
struct Shift : MappedPixels<Shift, Context> {
    static void Sample(const Context& ctx, const MapPoint& p, PF_Pixel* out)
    {
        const float mx = ClampToAxis(static_cast<float>(p.px * static_cast<double>(ctx.mapScaleX)), ctx.mapMaxX);
        const float my = ClampToAxis(static_cast<float>(p.py * static_cast<double>(ctx.mapScaleY)), ctx.mapMaxY);
        PF_Pixel m{};
        PointSample(ctx.inData, &ctx.mapSampler, mx, my, &m);
        const uint8_t w = ctx.cycleLut[MapValue(ctx, m)];
        if (w == 0 && ctx.mode == kDirectional) {
            return;
        }
        float u = static_cast<float>(p.px + ctx.offsetX[w]);
        float v = static_cast<float>(p.py + ctx.offsetY[w]);
        u = ApplyEdgeBehavior(u, ctx.maxX, ctx.edgeBehavior);
        v = ApplyEdgeBehavior(v, ctx.maxY, ctx.edgeBehavior);
        PointSample(ctx.inData, &ctx.sampler, u, v, out);
    }
};

// Map value -> offset table index: a rotation of the value range (Normal) or a row of the fold table
// (Phaseprism); black stays 0 when it is excluded from the cycle.
void BuildCycle(Context& ctx, const PF_ANSICallbacks& ansi, double cycleDegrees, bool excludeBlack)
{
    if (ctx.cycleMode == kPhaseprism) {
        const double turn = ansi.fmod(cycleDegrees + 36000.0, 360.0);
        // A true modulo keeps the row in the table for any angle.
        const int32_t r = (TruncToInt(turn / 360.0 * kFoldRows) % kFoldRows + kFoldRows) % kFoldRows;
        std::memcpy(ctx.cycleLut, kCycleFoldTable.rows[r], sizeof ctx.cycleLut);
    } else {
        const int32_t k = TruncToInt(cycleDegrees / 360.0 * 256.0);
        for (int32_t v = 0; v < 256; ++v) {
            ctx.cycleLut[v] = static_cast<uint8_t>((static_cast<uint32_t>(v) + static_cast<uint32_t>(k)) & 0xFFu);
        }
    }
    if (excludeBlack) {
        ctx.cycleLut[0] = 0;
    }
}

} // namespace

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddLayer(list, {.name = "Displacement Map", .id = 1, .dephault = kLayerOwn});
    // "Source" and "Mode" share id 5.
    AddPopup(list, {.name = "Source", .id = 5, .numChoices = 9, .dephault = kLuminance,
                    .items = "Red|Green|Blue|Alpha|Hue|Luminance|Saturation|In-Phase Chrominance|"
                             "Quadrature Chrominance"});
    AddSlider(list, {.name = "Displacement", .id = 3, .validMin = -4096, .validMax = 4096, .sliderMin = -100,
                     .sliderMax = 100, .dephault = 5});
    AddAngle(list, {.name = "Direction", .id = 4});
    AddPopup(list, {.name = "Mode", .id = 5, .numChoices = 2, .dephault = kDirectional,
                    .items = "Directional|Bi-Directional"});
    AddAngle(list, {.name = "Input Cycle", .id = 6});
    AddPopup(list, {.name = "Cycle Mode", .id = 9, .numChoices = 2, .dephault = kNormal, .items = "Normal|Phaseprism"});
    AddCheckbox(list, {.name = "Exclude Black from Cycle", .id = 10, .text = "Yes"});
    AddEdgeBehaviorPopup(list, {.id = 7, .dephault = kEdgeMirror});
    AddSuperSamplePopup(list, {.id = 8});
    return EndParams(list, out_data);
}
// clang-format on

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    if (!HostIsAfterEffects(in_data)) {
        return HostGuard(in_data, output);
    }
    Context ctx{};
    LayerCheckout map(in_data, kDisplacementMap, in_data->current_time);
    SetUpMapDistortion(ctx, in_data, params, output, OutputBounds(output), {kEdgeBehavior, kSuperSample}, map);
    if (!ctx.mapPresent) {
        // No map to shift by: the layer as it is. A checkout that failed is still reported.
        map.CheckIn();
        const PF_Err copied = PassThrough(in_data, params, output);
        return FirstError({map.checkoutErr, copied});
    }

    ctx.amount = SliderParam(params, kDisplacement) / static_cast<double>(DownsampleFactor(in_data, kAxisX));
    if (ctx.amount == 0.0) {
        map.CheckIn();
        return PassThrough(in_data, params, output);
    }

    // Pop-up values outside the items act as the defaults.
    ctx.source = PopupChoice(params, kSource, {.last = kQuadratureChrominance, .otherwise = kLuminance});
    ctx.mode = PopupChoice(params, kMode, {.last = kBiDirectional, .otherwise = kDirectional});
    ctx.cycleMode = PopupChoice(params, kCycleMode, {.last = kPhaseprism, .otherwise = kNormal});
    const PF_ANSICallbacks& ansi = in_data->utils->ansi;
    const double direction = (AngleParam(params, kDirection) + 90.0) * kDegreesToRadians;
    ctx.cosDirection = ansi.cos(direction);
    ctx.sinDirection = ansi.sin(direction);

    for (int32_t w = 0; w < 256; ++w) {
        const double d = ctx.mode == kBiDirectional ? ctx.amount * (w - 128) / 255.0 : ctx.amount * w / 255.0;
        ctx.offsetX[w] = ctx.cosDirection * d;
        ctx.offsetY[w] = ctx.sinDirection * d;
    }
    BuildCycle(ctx, ansi, AngleParam(params, kInputCycle), CheckboxParam(params, kExcludeBlack));

    // 8 bits only: the host never hands this effect a deep image.
    const PF_Err err = in_data->utils->iterate(in_data, 0, ProgressHeight(output), InputLayer(params), nullptr, &ctx,
                                               ctx.superSampleCount > 1 ? Shift::SuperPixel8 : Shift::Pixel8, output);
    // A failed pass is reported before the check-in's result.
    return FirstError({err, map.CheckIn()});
}

} // namespace Mapshift
