#include "effects/color/backtone/backtone.h"

#include <cstring>

#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"

namespace Backtone {

namespace {

enum { kStyleParam = 1, kPowerParam };

constexpr double kPi = 3.141592653589793;

// The entries of one style for full scale max; an unknown style leaves the table as cleared (black).
template <typename Entry>
void BuildCurveTable(const PF_ANSICallbacks& ansi, int32_t style, double p, int32_t max, Entry* table)
{
    const double m = max;
    for (int32_t i = 0; i <= max; ++i) {
        const double d = i / m * kPi;
        double entry;
        switch (style) {
        case kInvert: entry = i + (m - 2 * i) * p; break;
        case kSineHump: entry = (ansi.sin(d) * m - i) * p + i; break;
        case kInvertedSineHump: entry = i + p * (m - ansi.sin(d) * m - i); break;
        case kHalfCosine: entry = ((ansi.cos(d) * 0.5 + 0.5) * m - i) * p + i; break;
        case kFourthPower: entry = (ansi.pow(1 - i / m, 4) * m - i) * p + i; break;
        default: return;
        }
        table[i] = static_cast<Entry>(ClampIndex(entry, max));
    }
}

} // namespace

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddPopup(list, {.name = "Style", .id = 1, .numChoices = 5, .dephault = kFourthPower, .items = "1|2|3|4|5"});
    AddPercentSlider(list, {.name = "Power", .id = 2, .dephault = 100});
    return EndParams(list, out_data);
}

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    Context ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.power = FixedParam(params, kPowerParam) * 0.01;
    ctx.inData = in_data;
    // A style no item has leaves the table as cleared: black.
    const int32_t style = PopupChoice(params, kStyleParam, {.last = kFourthPower, .otherwise = kNoItem});
    if (IsDeep(output)) {
        BuildCurveTable(in_data->utils->ansi, style, ctx.power, 32768, ctx.curveTable16);
    } else {
        BuildCurveTable(in_data->utils->ansi, style, ctx.power, 255, ctx.curveTable);
    }
    return IterateOutput(in_data, params, output, &ctx, CurvePixel8, CurvePixel16);
}

PF_Err CurvePixel8(void* refcon, int32_t, int32_t, PF_Pixel* in, PF_Pixel* out)
{
    const Context* ctx = static_cast<const Context*>(refcon);
    *out = *in;
    out->red = ctx->curveTable[in->red];
    out->green = ctx->curveTable[in->green];
    out->blue = ctx->curveTable[in->blue];
    return PF_Err_NONE;
}

PF_Err CurvePixel16(void* refcon, int32_t, int32_t, PF_Pixel16* in, PF_Pixel16* out)
{
    const Context* ctx = static_cast<const Context*>(refcon);
    *out = *in;
    out->red = ctx->curveTable16[Channel16(in->red)];
    out->green = ctx->curveTable16[Channel16(in->green)];
    out->blue = ctx->curveTable16[Channel16(in->blue)];
    return PF_Err_NONE;
}

} // namespace Backtone
