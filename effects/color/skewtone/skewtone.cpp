/*
 * Recolours the chosen channels through a bias-curve lookup. Render clamps "Bias" into 0.00001..1
 * and stores the blend and the "Apply To" flags in a Context held in host memory. It then fills
 * the lookup of the output's depth (256 entries for 8-bit, 32769 for deep), and only then
 * iterates. Tone::Apply reads the table matching each pixel's depth, maps the selected channels
 * and blends all four toward the input.
 */
#include "effects/color/skewtone/skewtone.h"

#include "effects/color/channel_tables.h"
#include "framework/geometry.h"
#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"
#include "framework/render_memory.h"

namespace Skewtone {

namespace {

// The selected channels through the bias curve, then all four blended back toward the input.
struct Tone : PixelFunctions<Tone, Context> {
    template <typename Pixel>
    static void Apply(const Context& ctx, int32_t, int32_t, const Pixel& in, Pixel* out)
    {
        const ChannelFlags selected{ctx.applyRed, ctx.applyGreen, ctx.applyBlue, ctx.applyAlpha};
        // TableOfDepth picks the 8-bit or deep table from the Pixel type, so only the table filled
        // for this output's depth is read.
        MapSelectedChannels(TableOfDepth<Pixel>(ctx.toneTable, ctx.toneTable16), selected, out);
        BlendSelectedChannelsTowardInput(in, ctx.blend, kAllChannels, out);
    }
};

} // namespace

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddApplyToPopup(list, {.id = 1});
    AddPercentSlider(list, {.name = "Bias", .id = 2, .dephault = 50});
    AddPercentSlider(list, {.name = "Blend With Original", .id = 6, .dephault = 0});
    return EndParams(list, out_data);
}
// clang-format on

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    return RenderInHostMemory<Context>(in_data, [&](Context& ctx) {
        ctx.inData = in_data;

        // A bias of 0 would make the exponent infinite.
        double bias = FixedParam(params, kBias) * 0.01;
        // A "Bias" of 50 gives 0.5 and passes unchanged; any value below the floor, negatives
        // included, is raised to 0.00001.
        if (bias < 0.00001) {
            bias = 0.00001;
        } else if (bias > 1.0) {
            bias = 1.0;
        }
        // A "Blend With Original" of 25 gives 0.25.
        ctx.blend = static_cast<float>(FixedParam(params, kBlendWithOriginal) * 0.01);

        const ChannelFlags flags = ApplyToParam(params, kApplyTo);
        ctx.applyRed = flags.red;
        ctx.applyGreen = flags.green;
        ctx.applyBlue = flags.blue;
        ctx.applyAlpha = flags.alpha;

        // Entry i: the bias curve over i / full scale.
        FillTableOfDepth(output, ctx.toneTable, ctx.toneTable16, [bias](int32_t i, int32_t max) {
            // i runs 0..max, so the curve is read over 0..1; for example, i = 128 of max 255 reads
            // it at about 0.502.
            return PerlinBias(static_cast<float>(static_cast<double>(i) / max), static_cast<float>(bias)) * max;
        });
        return IterateOutput(in_data, InputLayer(params), output, &ctx, Tone::Pixel8, Tone::Pixel16);
    });
}

} // namespace Skewtone
