/*
 * Adds a fixed offset to each channel, with a master offset added to red, green and blue only.
 * Render turns the sliders into offsets at the output's depth. At 8 bits it fills one clamped
 * table per channel; at 16 bits it stores the offsets, and Offset adds them per pixel with a
 * clamp.
 */
#include "effects/color/gainstep/gainstep.h"

#include "effects/color/channel_tables.h"
#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"

namespace Gainstep {

namespace {

// The slider value unscaled, as a float: 1 stands for one full channel scale.
float SliderFraction(PF_ParamDef* params[], int index) { return static_cast<float>(FixedParam(params, index)); }

// The offsets come from a host's values unchecked, so sums are formed in 64 bits before the clamp.
int32_t Clamp(int64_t v, int32_t max) { return v < 0 ? 0 : (v > max ? max : static_cast<int32_t>(v)); }

// Every offset slider drags over -1..1 but accepts ±validRange when typed in, which is ±2 for the
// master.
FixedSliderRow OffsetRow(const char* name, int32_t id, double validRange)
{
    return {.name = name,
            .id = id,
            .validMin = -validRange,
            .validMax = validRange,
            .sliderMin = -1,
            .sliderMax = 1,
            .dephault = 0,
            .precision = 0,
            .displayFlags = PF_ValueDisplayFlag_PIXEL};
}

// 8 bits through the offset tables, 16 bits by adding the offsets and clamping to 0..32768.
struct Offset : PixelFunctions<Offset, Context> {
    // Each channel indexes its own table, so alpha takes only its own offset.
    static void Apply(const Context& ctx, int32_t, int32_t, const PF_Pixel& in, PF_Pixel* out)
    {
        out->alpha = ctx.offsetTable[kAlpha][in.alpha];
        out->red = ctx.offsetTable[kRed][in.red];
        out->green = ctx.offsetTable[kGreen][in.green];
        out->blue = ctx.offsetTable[kBlue][in.blue];
    }
    static void Apply(const Context& ctx, int32_t, int32_t, const PF_Pixel16& in, PF_Pixel16* out)
    {
        // Example: alpha 30000 plus offset 6553 is 36553, clamped to 32768.
        out->alpha = static_cast<uint16_t>(Clamp(static_cast<int64_t>(in.alpha) + ctx.offset16[kAlpha], 32768));
        out->red = static_cast<uint16_t>(Clamp(static_cast<int64_t>(in.red) + ctx.offset16[kRed], 32768));
        out->green = static_cast<uint16_t>(Clamp(static_cast<int64_t>(in.green) + ctx.offset16[kGreen], 32768));
        out->blue = static_cast<uint16_t>(Clamp(static_cast<int64_t>(in.blue) + ctx.offset16[kBlue], 32768));
    }
};

} // namespace

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddFixedSlider(list, OffsetRow("Master", 1, 2));
    AddFixedSlider(list, OffsetRow("Red", 2, 1));
    AddFixedSlider(list, OffsetRow("Green", 3, 1));
    AddFixedSlider(list, OffsetRow("Blue", 4, 1));
    AddFixedSlider(list, OffsetRow("Alpha", 5, 1));
    return EndParams(list, out_data);
}
// clang-format on

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    // Value-initialised, so the tables or offsets for the depth not filled below stay zero.
    Context ctx{};
    ctx.inData = in_data;
    const float master = SliderFraction(params, kMaster);
    // Indexed by the channel constants, so both loops depend on kRed, kGreen, kBlue and kAlpha
    // following this red, green, blue, alpha order.
    const float channels[4] = {SliderFraction(params, kRedParam), SliderFraction(params, kGreenParam),
                               SliderFraction(params, kBlueParam), SliderFraction(params, kAlphaParam)};

    if (IsDeep(output)) {
        // The master is added before truncating.
        const float masterOffset = static_cast<float>(master * 32768.0);
        // Example: master 0.5 and red 0.2 give 6553.6 + 16384 = 22937.6, truncated to 22937.
        for (int c = kRed; c <= kBlue; ++c) {
            ctx.offset16[c] = TruncToInt(channels[c] * 32768.0 + masterOffset);
        }
        ctx.offset16[kAlpha] = TruncToInt(channels[kAlpha] * 32768.0);
    } else {
        // The master and the channel offset are truncated apart and added as integers.
        const int32_t masterOffset = TruncToInt(master * 255.0);
        // With the same sliders, trunc(51.0) + trunc(127.5) = 178, so entry 100 maps to 278 and is
        // clamped to 255.
        for (int c = kRed; c <= kAlpha; ++c) {
            const int64_t offset =
                static_cast<int64_t>(TruncToInt(channels[c] * 255.0)) + (c == kAlpha ? 0 : masterOffset);
            FillChannelTable(ctx.offsetTable[c], 255, [offset](int32_t i) { return static_cast<double>(i + offset); });
        }
    }
    return IterateOutput(in_data, InputLayer(params), output, &ctx, Offset::Pixel8, Offset::Pixel16);
}

} // namespace Gainstep
