#include "effects/color/skewtone/skewtone.h"

#include <cstring>

#include "effects/color/channel_tables.h"
#include "framework/geometry.h"
#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"

namespace Skewtone {

namespace {

enum { kApplyTo = 1, kBias, kBlendWithOriginal };

// Entry i of a table with full scale `fullScale`: the bias curve over i / fullScale.
int32_t ToneEntry(int32_t i, int32_t fullScale, double bias)
{
    const double curve = PerlinBias(static_cast<float>(static_cast<double>(i) / fullScale), static_cast<float>(bias));
    return ClampIndex(curve * fullScale, fullScale);
}

} // namespace

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddApplyToPopup(list, {.id = 1});
    AddPercentSlider(list, {.name = "Bias", .id = 2, .dephault = 50});
    AddPercentSlider(list, {.name = "Blend With Original", .id = 6, .dephault = 0});
    return EndParams(list, out_data);
}

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    Context ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.inData = in_data;

    // A bias of 0 would make the exponent infinite.
    double bias = FixedParam(params, kBias) * 0.01;
    if (bias < 0.00001) {
        bias = 0.00001;
    } else if (bias > 1.0) {
        bias = 1.0;
    }
    ctx.blend = static_cast<float>(FixedParam(params, kBlendWithOriginal) * 0.01);

    const ChannelFlags flags = ApplyToParam(params, kApplyTo);
    ctx.applyRed = flags.red;
    ctx.applyGreen = flags.green;
    ctx.applyBlue = flags.blue;
    ctx.applyAlpha = flags.alpha;

    if (IsDeep(output)) {
        for (int32_t i = 0; i <= 32768; ++i) {
            ctx.toneTable16[i] = static_cast<uint16_t>(ToneEntry(i, 32768, bias));
        }
    } else {
        for (int32_t i = 0; i <= 255; ++i) {
            ctx.toneTable[i] = static_cast<uint8_t>(ToneEntry(i, 255, bias));
        }
    }
    return IterateOutput(in_data, params, output, &ctx, TonePixel8, TonePixel16);
}

PF_Err TonePixel8(void* refcon, int32_t, int32_t, PF_Pixel* in, PF_Pixel* out)
{
    const Context* ctx = static_cast<const Context*>(refcon);
    *out = *in;
    if (ctx->applyRed) {
        out->red = ctx->toneTable[in->red];
    }
    if (ctx->applyGreen) {
        out->green = ctx->toneTable[in->green];
    }
    if (ctx->applyBlue) {
        out->blue = ctx->toneTable[in->blue];
    }
    if (ctx->applyAlpha) {
        out->alpha = ctx->toneTable[in->alpha];
    }
    if (ctx->blend == 0.0f) {
        return PF_Err_NONE;
    }
    const double b = ctx->blend;
    out->alpha = static_cast<uint8_t>(BlendTowardInput(out->alpha, in->alpha, b));
    out->red = static_cast<uint8_t>(BlendTowardInput(out->red, in->red, b));
    out->green = static_cast<uint8_t>(BlendTowardInput(out->green, in->green, b));
    out->blue = static_cast<uint8_t>(BlendTowardInput(out->blue, in->blue, b));
    return PF_Err_NONE;
}

PF_Err TonePixel16(void* refcon, int32_t, int32_t, PF_Pixel16* in, PF_Pixel16* out)
{
    const Context* ctx = static_cast<const Context*>(refcon);
    *out = *in;
    if (ctx->applyRed) {
        out->red = ctx->toneTable16[Channel16(in->red)];
    }
    if (ctx->applyGreen) {
        out->green = ctx->toneTable16[Channel16(in->green)];
    }
    if (ctx->applyBlue) {
        out->blue = ctx->toneTable16[Channel16(in->blue)];
    }
    if (ctx->applyAlpha) {
        out->alpha = ctx->toneTable16[Channel16(in->alpha)];
    }
    if (ctx->blend == 0.0f) {
        return PF_Err_NONE;
    }
    const double b = ctx->blend;
    out->alpha = static_cast<uint16_t>(BlendTowardInput(out->alpha, in->alpha, b));
    out->red = static_cast<uint16_t>(BlendTowardInput(out->red, in->red, b));
    out->green = static_cast<uint16_t>(BlendTowardInput(out->green, in->green, b));
    out->blue = static_cast<uint16_t>(BlendTowardInput(out->blue, in->blue, b));
    return PF_Err_NONE;
}

} // namespace Skewtone
