#include "effects/color/mattetight/mattetight.h"

#include <cstring>

#include "effects/color/channel_tables.h"
#include "framework/geometry.h"
#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"

namespace Mattetight {

namespace {

// The smooth step over 0..255, scaled back to 0..255 and truncated.
int32_t Smooth255(int32_t v) { return TruncToInt(SmoothStep(0.0f, 255.0f, static_cast<float>(v)) * 255.0); }

// Alpha through the table; at 16 bits in steps of 128, full opacity (index 256) reading the last entry.
struct Matte : PixelFunctions<Matte, Context> {
    static void Apply(const Context& ctx, int32_t, int32_t, const PF_Pixel& in, PF_Pixel* out)
    {
        out->alpha = ctx.matteTable[in.alpha];
    }
    static void Apply(const Context& ctx, int32_t, int32_t, const PF_Pixel16& in, PF_Pixel16* out)
    {
        uint32_t index = in.alpha >> 7;
        if (index > 255) {
            index = 255;
        }
        const uint8_t e = ctx.matteTable[index];
        out->alpha = e == 255 ? 32768 : static_cast<uint16_t>(e * 128);
    }
};

} // namespace

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddPercentSlider(list, {.name = "Power", .id = 1, .dephault = 100});
    return EndParams(list, out_data);
}
// clang-format on

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    Context ctx{};
    ctx.inData = in_data;
    ctx.power = FixedParam(params, kPower) / 100.0;

    // The smooth step applied twice, faded in from the identity by the power.
    FillChannelTable(ctx.matteTable, 255, [&](int32_t i) { return i + (Smooth255(Smooth255(i)) - i) * ctx.power; });
    // And the whole table once more through itself.
    uint8_t once[256];
    std::memcpy(once, ctx.matteTable, sizeof once);
    FillChannelTable(ctx.matteTable, 255, [&](int32_t i) { return once[once[i]]; });
    return IterateOutput(in_data, InputLayer(params), output, &ctx, Matte::Pixel8, Matte::Pixel16);
}

} // namespace Mattetight
