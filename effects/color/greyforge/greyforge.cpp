#include "effects/color/greyforge/greyforge.h"

#include <cstring>

#include "effects/color/channel_tables.h"
#include "framework/color.h"
#include "framework/geometry.h"
#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"

namespace Greyforge {

namespace {

enum { kToneShift = 1, kToneShiftIntensity, kContrastSpread, kGrayShift, kBlendWithOriginal };

// The three tables of one depth. Full scale `max`; the grey point c (never 0, never max) goes to
// `lowScale`, the lower piece spanning 0..lowScale and the upper one starting at `highBase`.
template <typename Entry>
void BuildTables(const Context& ctx, float c, int32_t max, double lowScale, double highBase, double unit,
                 Entry* greyPointTable, float* unitTable, Entry* contrastTable)
{
    const double lowSlope = lowScale / c;
    const double highSlope = lowScale / (max - static_cast<double>(c));
    for (int32_t i = 0; i <= max; ++i) {
        const double grey = i <= c ? i * lowSlope : (i - static_cast<double>(c)) * highSlope + highBase;
        greyPointTable[i] = static_cast<Entry>(ClampIndex(grey, max));
        unitTable[i] = static_cast<float>(i * unit);
        const double step = SmoothStep(0.0f, static_cast<float>(max), static_cast<float>(i));
        contrastTable[i] = static_cast<Entry>(ClampIndex((step * max - i) * ctx.spread + i, max));
    }
}

// The grey of one pixel's remapped channel fractions after the hue turn and the saturation scale.
double Grey(const Context* ctx, float r, float g, float b, double redWeight, double greenWeight, double blueWeight)
{
    const HslTriple hsl = RgbToHsl(r, g, b);
    float h = static_cast<float>(hsl.hue + ctx->hueShift);
    h = static_cast<float>(h - ctx->inData->utils->ansi.floor(h));
    float s = static_cast<float>(static_cast<double>(hsl.saturation) * ctx->satFactor);
    s = s < 0.0f ? 0.0f : (s > 1.0f ? 1.0f : s);
    const RgbTriple rgb = HslToRgb(h, s, hsl.lightness);
    return static_cast<float>(rgb.red * redWeight + rgb.green * greenWeight + rgb.blue * blueWeight);
}

} // namespace

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddAngle(list, {.name = "Tone Shift", .id = 1, .dephault = 0});
    AddPercentSlider(list, {.name = "Tone Shift Intensity", .id = 2, .dephault = 85});
    AddPercentSlider(list, {.name = "Contrast Spread", .id = 3, .dephault = 0});
    AddPercentSlider(list, {.name = "Gray Shift", .id = 3, .dephault = 50});
    AddPercentSlider(list, {.name = "Blend with Original", .id = 5, .dephault = 0});
    return EndParams(list, out_data);
}

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    Context ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.hueShift = AngleParam(params, kToneShift) / 360.0;
    ctx.spread = FixedParam(params, kContrastSpread) * 0.01;
    ctx.satFactor = static_cast<float>(FixedParam(params, kToneShiftIntensity) * 0.02);
    ctx.blend = static_cast<float>(FixedParam(params, kBlendWithOriginal) * 0.01);
    ctx.inData = in_data;

    // The grey point, 80 % of full scale at "Gray Shift" 0 down to 20 % at 100.
    const float g = static_cast<float>(FixedParam(params, kGrayShift));
    float c = static_cast<float>((g - 0.0) * -0.6 + 80.0);
    if (IsDeep(output)) {
        c = static_cast<float>(c * 327.68);
        BuildTables(ctx, c, 32768, 16384.0, 16384.0, 0.0000305175781, ctx.greyPointTable16, ctx.unitTable16,
                    ctx.contrastTable16);
    } else {
        c = static_cast<float>(c * 2.55);
        BuildTables(ctx, c, 255, 127.0, 128.0, 0.00392156862745098, ctx.greyPointTable, ctx.unitTable,
                    ctx.contrastTable);
    }
    return IterateOutput(in_data, params, output, &ctx, GreyPixel8, GreyPixel16);
}

PF_Err GreyPixel8(void* refcon, int32_t, int32_t, PF_Pixel* in, PF_Pixel* out)
{
    const Context* ctx = static_cast<const Context*>(refcon);
    *out = *in;
    const float r = ctx->unitTable[ctx->greyPointTable[in->red]];
    const float g = ctx->unitTable[ctx->greyPointTable[in->green]];
    const float b = ctx->unitTable[ctx->greyPointTable[in->blue]];
    const int32_t e = ctx->contrastTable[ClampIndex(Grey(ctx, r, g, b, 76.5, 150.45, 28.05), 255)];
    out->red = out->green = out->blue = static_cast<uint8_t>(e);
    if (ctx->blend != 0.0f) {
        out->red = static_cast<uint8_t>(ClampIndex(BlendTowardInput(e, in->red, ctx->blend), 255));
        out->green = static_cast<uint8_t>(ClampIndex(BlendTowardInput(e, in->green, ctx->blend), 255));
        out->blue = static_cast<uint8_t>(ClampIndex(BlendTowardInput(e, in->blue, ctx->blend), 255));
    }
    return PF_Err_NONE;
}

PF_Err GreyPixel16(void* refcon, int32_t, int32_t, PF_Pixel16* in, PF_Pixel16* out)
{
    const Context* ctx = static_cast<const Context*>(refcon);
    *out = *in;
    const float r = ctx->unitTable16[ctx->greyPointTable16[Channel16(in->red)]];
    const float g = ctx->unitTable16[ctx->greyPointTable16[Channel16(in->green)]];
    const float b = ctx->unitTable16[ctx->greyPointTable16[Channel16(in->blue)]];
    const int32_t e = ctx->contrastTable16[ClampIndex(Grey(ctx, r, g, b, 9830.4, 19333.12, 3604.48), 32768)];
    out->red = out->green = out->blue = static_cast<uint16_t>(e);
    if (ctx->blend != 0.0f) {
        out->red = static_cast<uint16_t>(ClampIndex(BlendTowardInput(e, in->red, ctx->blend), 65535));
        out->green = static_cast<uint16_t>(ClampIndex(BlendTowardInput(e, in->green, ctx->blend), 65535));
        out->blue = static_cast<uint16_t>(ClampIndex(BlendTowardInput(e, in->blue, ctx->blend), 65535));
    }
    return PF_Err_NONE;
}

} // namespace Greyforge
