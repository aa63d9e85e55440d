#include "effects/color/clarifex/clarifex.h"

#include "effects/color/channel_tables.h"
#include "framework/geometry.h"
#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"
#include "framework/render_memory.h"

namespace Clarifex {

namespace {

// Entry i moves from i toward the smooth step between the clip points by `amount`.
double CurveEntry(const Context& ctx, int32_t fullScale, int32_t i)
{
    const double step = SmoothStep(static_cast<float>(ctx.blackPoint), static_cast<float>(fullScale - ctx.whitePoint),
                                   static_cast<float>(i));
    return (step * fullScale - i) * ctx.amount + i;
}

// Red, green and blue through the curve; alpha stays.
using Curve = RgbTablePixels<Context, &Context::clipCurveTable, &Context::clipCurveTable16>;

} // namespace

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddPercentSlider(list, {.name = "Black Point Clip", .id = 0, .dephault = 0});
    // Intended: "White Point Clip" and "Amount" share id 1.
    AddPercentSlider(list, {.name = "White Point Clip", .id = 1, .dephault = 0});
    AddPercentSlider(list, {.name = "Amount", .id = 1, .dephault = 75});
    return EndParams(list, out_data);
}
// clang-format on

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    return RenderInHostMemory<Context>(in_data, [&](Context& ctx) {
        ctx.inData = in_data;
        ctx.amount = FixedParam(params, kAmount) * 0.01;
        // 100 % is half of full scale: 16384 at 16 bits, 127 at 8.
        const double clipScale = IsDeep(output) ? 163.84 : 1.275;
        ctx.blackPoint = TruncToInt(FixedParam(params, kBlackPointClip) * clipScale);
        ctx.whitePoint = TruncToInt(FixedParam(params, kWhitePointClip) * clipScale);
        FillTableOfDepth(output, ctx.clipCurveTable, ctx.clipCurveTable16,
                         [&](int32_t i, int32_t max) { return CurveEntry(ctx, max, i); });
        return IterateOutput(in_data, InputLayer(params), output, &ctx, Curve::Pixel8, Curve::Pixel16);
    });
}

} // namespace Clarifex
