#include "effects/color/mattetight/mattetight.h"

#include <cstring>

#include "framework/geometry.h"
#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"

namespace Mattetight {

namespace {

enum { kPower = 1 };

// The smooth step over 0..255, scaled back to 0..255 and truncated.
int32_t Smooth255(int32_t v) { return TruncToInt(SmoothStep(0.0f, 255.0f, static_cast<float>(v)) * 255.0); }

} // namespace

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddPercentSlider(list, {.name = "Power", .id = 1, .dephault = 100});
    return EndParams(list, out_data);
}

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    Context ctx;
    std::memset(&ctx, 0, sizeof ctx);
    ctx.inData = in_data;
    ctx.power = FixedParam(params, kPower) / 100.0;

    // The smooth step applied twice, faded in from the identity by the power.
    for (int32_t i = 0; i <= 255; ++i) {
        const int32_t a = Smooth255(i);
        const int32_t b = Smooth255(a);
        ctx.matteTable[i] = static_cast<uint8_t>(ClampIndex(i + (b - i) * ctx.power, 255));
    }
    // And the whole table once more through itself.
    uint8_t once[256];
    std::memcpy(once, ctx.matteTable, sizeof once);
    for (int32_t i = 0; i <= 255; ++i) {
        ctx.matteTable[i] = once[once[i]];
    }
    return IterateOutput(in_data, params, output, &ctx, MattePixel8, MattePixel16);
}

PF_Err MattePixel8(void* refcon, int32_t, int32_t, PF_Pixel* in, PF_Pixel* out)
{
    const Context* ctx = static_cast<const Context*>(refcon);
    *out = *in;
    out->alpha = ctx->matteTable[in->alpha];
    return PF_Err_NONE;
}

PF_Err MattePixel16(void* refcon, int32_t, int32_t, PF_Pixel16* in, PF_Pixel16* out)
{
    const Context* ctx = static_cast<const Context*>(refcon);
    *out = *in;
    // Steps of 128 through the 8-bit table; full opacity (index 256) reads the last entry.
    uint32_t index = in->alpha >> 7;
    if (index > 255) {
        index = 255;
    }
    const uint8_t e = ctx->matteTable[index];
    out->alpha = e == 255 ? 32768 : static_cast<uint16_t>(e * 128);
    return PF_Err_NONE;
}

} // namespace Mattetight
