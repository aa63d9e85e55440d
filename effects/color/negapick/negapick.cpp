#include "effects/color/negapick/negapick.h"

#include <cstring>

#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"

namespace Negapick {

namespace {

enum { kRed = 1, kGreen, kBlue, kAlpha, kPower };

} // namespace

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddCheckbox(list, {.name = "Red", .id = 1, .text = "Invert", .dephault = false});
    AddCheckbox(list, {.name = "Green", .id = 2, .text = "Invert", .dephault = false});
    AddCheckbox(list, {.name = "Blue", .id = 3, .text = "Invert", .dephault = false});
    AddCheckbox(list, {.name = "Alpha", .id = 4, .text = "Invert", .dephault = false});
    AddPercentSlider(list, {.name = "Power", .id = 5, .dephault = 100});
    return EndParams(list, out_data);
}

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    Context ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.negateRed = CheckboxParam(params, kRed);
    ctx.negateGreen = CheckboxParam(params, kGreen);
    ctx.negateBlue = CheckboxParam(params, kBlue);
    ctx.negateAlpha = CheckboxParam(params, kAlpha);
    ctx.inData = in_data;
    const float p = static_cast<float>(FixedParam(params, kPower) * 0.01);

    // Entry i moves from i toward its inversion by p.
    if (IsDeep(output)) {
        for (int32_t i = 0; i <= 32768; ++i) {
            ctx.negateTable16[i] = static_cast<uint16_t>(ClampIndex(i + (32768.0 - 2 * i) * p, 32768));
        }
    } else {
        for (int32_t i = 0; i <= 255; ++i) {
            ctx.negateTable[i] = static_cast<uint8_t>(ClampIndex(i + (255.0 - 2 * i) * p, 255));
        }
    }
    return IterateOutput(in_data, params, output, &ctx, NegatePixel8, NegatePixel16);
}

PF_Err NegatePixel8(void* refcon, int32_t, int32_t, PF_Pixel* in, PF_Pixel* out)
{
    const Context* ctx = static_cast<const Context*>(refcon);
    *out = *in;
    if (ctx->negateRed) {
        out->red = ctx->negateTable[in->red];
    }
    if (ctx->negateGreen) {
        out->green = ctx->negateTable[in->green];
    }
    if (ctx->negateBlue) {
        out->blue = ctx->negateTable[in->blue];
    }
    if (ctx->negateAlpha) {
        out->alpha = ctx->negateTable[in->alpha];
    }
    return PF_Err_NONE;
}

PF_Err NegatePixel16(void* refcon, int32_t, int32_t, PF_Pixel16* in, PF_Pixel16* out)
{
    const Context* ctx = static_cast<const Context*>(refcon);
    *out = *in;
    if (ctx->negateRed) {
        out->red = ctx->negateTable16[Channel16(in->red)];
    }
    if (ctx->negateGreen) {
        out->green = ctx->negateTable16[Channel16(in->green)];
    }
    if (ctx->negateBlue) {
        out->blue = ctx->negateTable16[Channel16(in->blue)];
    }
    if (ctx->negateAlpha) {
        out->alpha = ctx->negateTable16[Channel16(in->alpha)];
    }
    return PF_Err_NONE;
}

} // namespace Negapick
