#include "effects/color/softband/softband.h"

#include <algorithm>
#include <cstring>

#include "effects/color/channel_tables.h"
#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"

namespace Softband {

namespace {

// Smoothing passes at "Smooth" 100 %.
constexpr int32_t kMaxPasses = 40;

// "Levels" equal steps from 0 to white, each about 255 / levels entries wide.
void BuildStaircase(int32_t levels, uint8_t* table)
{
    const float step = static_cast<float>(255.0 / levels);
    const float rise = static_cast<float>(255.0 / (levels - 1));
    float total = 0.0f;
    float count = 0.0f;
    // The running total passes 255 after the last entry it fills; the last entry is white anyway.
    for (int32_t i = 0; i < 255; ++i) {
        table[i] = static_cast<uint8_t>(ClampIndex(total, 255));
        count = static_cast<float>(count + 1.0);
        if (count > step) {
            count = static_cast<float>(static_cast<double>(count) - step);
            total = static_cast<float>(static_cast<double>(total) + rise);
        }
    }
    table[255] = 255;
}

// Each pass replaces every inner entry by a 1-4-1 mean of the previous pass; the ends stay.
void Smooth(int32_t passes, uint8_t* table)
{
    uint8_t scratch[256];
    std::memcpy(scratch, table, sizeof scratch);
    for (int32_t pass = 0; pass < passes; ++pass) {
        for (int32_t i = 1; i <= 254; ++i) {
            scratch[i] = static_cast<uint8_t>(TruncToInt((4 * table[i] + table[i - 1] + table[i + 1]) / 6.0 + 0.5));
        }
        std::memcpy(table, scratch, sizeof scratch);
    }
}

// The selected channels through the band table (8 bits only).
struct Band : PixelFunctions<Band, Context> {
    static void Apply(const Context& ctx, int32_t, int32_t, const PF_Pixel&, PF_Pixel* out)
    {
        const ChannelFlags selected{ctx.applyRed, ctx.applyGreen, ctx.applyBlue, ctx.applyAlpha};
        MapSelectedChannels(ctx.bandTable, selected, out);
    }
};

} // namespace

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddApplyToPopup(list, {.id = 1});
    AddSlider(list, {.name = "Levels", .id = 2, .validMin = 2, .validMax = 255, .sliderMin = 2, .sliderMax = 255,
                     .dephault = 7});
    AddPercentSlider(list, {.name = "Smooth", .id = 3, .dephault = 50});
    AddPercentSlider(list, {.name = "Blend With Original", .id = 4, .dephault = 0});
    return EndParams(list, out_data);
}
// clang-format on

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    // Every field is written below, so the record is not cleared as a whole.
    Context ctx;
    // The steps divide by the levels and by one less: below the slider's 2 they read as 2.
    const int32_t levels = std::max(SliderParam(params, kLevels), 2);
    const float smooth = static_cast<float>(FixedParam(params, kSmooth) * 0.01);
    const float blend = static_cast<float>(FixedParam(params, kBlendWithOriginal) * 0.01);

    const ChannelFlags flags = ApplyToParam(params, kApplyTo);
    ctx.applyRed = flags.red != 0;
    ctx.applyGreen = flags.green != 0;
    ctx.applyBlue = flags.blue != 0;
    ctx.applyAlpha = flags.alpha != 0;
    ctx.inData = in_data;

    BuildStaircase(levels, ctx.bandTable);
    const int32_t passes = TruncToInt(smooth * static_cast<double>(kMaxPasses));
    if (passes > 0) {
        Smooth(passes, ctx.bandTable);
    }
    // The blend toward the input is folded into the table.
    FillChannelTable(ctx.bandTable, 255, [&](int32_t i) { return BlendTowardInput(ctx.bandTable[i], i, blend); });

    // 8 bits only: the host never hands this effect a deep image.
    return in_data->utils->iterate(in_data, 0, ProgressHeight(output), InputLayer(params), nullptr, &ctx, Band::Pixel8,
                                   output);
}

} // namespace Softband
