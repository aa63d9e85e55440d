/*
 * Render fills the context from the parameters and builds one inversion table, then IterateOutput
 * runs Negate on each output pixel, which sends only the ticked channels through that table. Every
 * field Negate reads must be set before IterateOutput starts.
 */
#include "effects/color/negapick/negapick.h"

#include "effects/color/channel_tables.h"
#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"
#include "framework/render_memory.h"

namespace Negapick {

namespace {

// The ticked channels through the inversion table.
struct Negate : PixelFunctions<Negate, Context> {
    template <typename Pixel>
    static void Apply(const Context& ctx, int32_t, int32_t, const Pixel&, Pixel* out)
    {
        // Rebuilt from the context for each pixel; an unticked channel keeps its value.
        const ChannelFlags ticked{ctx.negateRed, ctx.negateGreen, ctx.negateBlue, ctx.negateAlpha};
        MapSelectedChannels(TableOfDepth<Pixel>(ctx.negateTable, ctx.negateTable16), ticked, out);
    }
};

} // namespace

// clang-format off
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
// clang-format on

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    return RenderInHostMemory<Context>(in_data, [&](Context& ctx) {
        ctx.negateRed = CheckboxParam(params, kRed);
        ctx.negateGreen = CheckboxParam(params, kGreen);
        ctx.negateBlue = CheckboxParam(params, kBlue);
        ctx.negateAlpha = CheckboxParam(params, kAlpha);
        ctx.inData = in_data;
        // At Power 100, p is 1 and entry i becomes max - i, a full inversion. At 50, every entry
        // lands on half scale: at 8 bits, entry 200 gives 200 + (255 - 400) × 0.5 = 127.5.
        const float p = static_cast<float>(FixedParam(params, kPower) * 0.01);
        // Entry i moves from i toward its inversion by p.
        FillTableOfDepth(output, ctx.negateTable, ctx.negateTable16,
                         [p](int32_t i, int32_t max) { return i + (static_cast<double>(max) - 2 * i) * p; });
        // Its error is what RenderInHostMemory hands back to the host.
        return IterateOutput(in_data, InputLayer(params), output, &ctx, Negate::Pixel8, Negate::Pixel16);
    });
}

} // namespace Negapick
