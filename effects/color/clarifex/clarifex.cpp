#include "effects/color/clarifex/clarifex.h"

#include <cstring>

#include "framework/geometry.h"
#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"

namespace Clarifex {

namespace {

enum { kBlackPointClip = 1, kWhitePointClip, kAmount };

// Entry i moves from i toward the smooth step between the clip points by `amount`.
double CurveEntry(int32_t blackPoint, int32_t whitePoint, int32_t fullScale, double amount, int32_t i)
{
    const double step = SmoothStep(static_cast<float>(blackPoint), static_cast<float>(fullScale - whitePoint),
                                   static_cast<float>(i));
    return (step * fullScale - i) * amount + i;
}

} // namespace

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddPercentSlider(list, {.name = "Black Point Clip", .id = 0, .dephault = 0});
    AddPercentSlider(list, {.name = "White Point Clip", .id = 1, .dephault = 0});
    AddPercentSlider(list, {.name = "Amount", .id = 1, .dephault = 75});
    return EndParams(list, out_data);
}

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    Context ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.inData = in_data;
    ctx.amount = FixedParam(params, kAmount) * 0.01;
    if (IsDeep(output)) {
        ctx.blackPoint = TruncToInt(FixedParam(params, kBlackPointClip) * 163.84);
        ctx.whitePoint = TruncToInt(FixedParam(params, kWhitePointClip) * 163.84);
        for (int32_t i = 0; i <= 32768; ++i) {
            ctx.clipCurveTable16[i] = static_cast<uint16_t>(
                ClampIndex(CurveEntry(ctx.blackPoint, ctx.whitePoint, 32768, ctx.amount, i), 32768));
        }
    } else {
        ctx.blackPoint = TruncToInt(FixedParam(params, kBlackPointClip) * 1.275);
        ctx.whitePoint = TruncToInt(FixedParam(params, kWhitePointClip) * 1.275);
        for (int32_t i = 0; i <= 255; ++i) {
            ctx.clipCurveTable[i] =
                static_cast<uint8_t>(ClampIndex(CurveEntry(ctx.blackPoint, ctx.whitePoint, 255, ctx.amount, i), 255));
        }
    }
    return IterateOutput(in_data, params, output, &ctx, CurvePixel8, CurvePixel16);
}

PF_Err CurvePixel8(void* refcon, int32_t, int32_t, PF_Pixel* in, PF_Pixel* out)
{
    const Context* ctx = static_cast<const Context*>(refcon);
    *out = *in;
    out->red = ctx->clipCurveTable[in->red];
    out->green = ctx->clipCurveTable[in->green];
    out->blue = ctx->clipCurveTable[in->blue];
    return PF_Err_NONE;
}

PF_Err CurvePixel16(void* refcon, int32_t, int32_t, PF_Pixel16* in, PF_Pixel16* out)
{
    const Context* ctx = static_cast<const Context*>(refcon);
    *out = *in;
    out->red = ctx->clipCurveTable16[Channel16(in->red)];
    out->green = ctx->clipCurveTable16[Channel16(in->green)];
    out->blue = ctx->clipCurveTable16[Channel16(in->blue)];
    return PF_Err_NONE;
}

} // namespace Clarifex
