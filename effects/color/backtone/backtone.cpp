/*
 * Builds the effect's two parameters. Render fills a lookup table for the output's depth from the
 * chosen style's curve, then maps red, green and blue of each pixel through it with IterateOutput.
 * The Context holding both tables is provided by RenderInHostMemory for the render.
 */
#include "effects/color/backtone/backtone.h"

#include "effects/color/channel_tables.h"
#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"
#include "framework/render_memory.h"

namespace Backtone {

namespace {

constexpr double kPi = 3.141592653589793;

// Entry i of the style's curve at full scale max, faded in by p; an unknown style gives 0 (black).
double CurveEntry(const PF_ANSICallbacks& ansi, int32_t style, double p, int32_t max, int32_t i)
{
    const double m = max;
    // d runs from 0 at i = 0 to π at full scale, so the sine hump is 0 at both ends and m in the
    // middle.
    const double d = i / m * kPi;
    // Each case blends i toward the style's target by p: for kInvert with max 255, i 55 and p 0.5,
    // the result is 55 + 145 × 0.5 = 127.5, stored as 127.
    switch (style) {
    case kInvert: return i + (m - 2 * i) * p;
    case kSineHump: return (ansi.sin(d) * m - i) * p + i;
    case kInvertedSineHump: return i + p * (m - ansi.sin(d) * m - i);
    case kHalfCosine: return ((ansi.cos(d) * 0.5 + 0.5) * m - i) * p + i;
    case kFourthPower: return (ansi.pow(1 - i / m, 4) * m - i) * p + i;
    default: return 0.0;
    }
}

// Red, green and blue through the curve; alpha stays.
using Curve = RgbTablePixels<Context, &Context::curveTable, &Context::curveTable16>;

} // namespace

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddPopup(list, {.name = "Style", .id = 1, .numChoices = 5, .dephault = kFourthPower, .items = "1|2|3|4|5"});
    AddPercentSlider(list, {.name = "Power", .id = 2, .dephault = 100});
    return EndParams(list, out_data);
}
// clang-format on

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    return RenderInHostMemory<Context>(in_data, [&](Context& ctx) {
        ctx.power = FixedParam(params, kPower) * 0.01;
        ctx.inData = in_data;
        // An out-of-range style becomes kNoItem, which CurveEntry maps to 0, so the whole table is
        // black.
        const int32_t style = PopupChoice(params, kStyle, {.last = kFourthPower, .otherwise = kNoItem});
        const PF_ANSICallbacks& ansi = in_data->utils->ansi;
        FillTableOfDepth(output, ctx.curveTable, ctx.curveTable16,
                         [&](int32_t i, int32_t max) { return CurveEntry(ansi, style, ctx.power, max, i); });
        return IterateOutput(in_data, InputLayer(params), output, &ctx, Curve::Pixel8, Curve::Pixel16);
    });
}

} // namespace Backtone
