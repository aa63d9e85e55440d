#include "effects/generate/hueseed/hueseed.h"

#include "framework/channels.h"
#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"
#include "framework/sampling.h"

namespace Hueseed {

namespace {

// Two draws, the column first, pick the pixel of the layer whose colour this one takes.
struct Seed : PixelFunctions<Seed, Context> {
    template <typename Pixel>
    static void Apply(const Context& ctx, int32_t x, int32_t y, const Pixel& in, Pixel* out)
    {
        RandRun draws = DrawsOfPixel(ctx.draws, x, y);
        const int32_t sx = TruncToInt(draws.Next() * static_cast<double>(ctx.scaleX) + 0.5);
        const int32_t sy = TruncToInt(draws.Next() * static_cast<double>(ctx.scaleY) + 0.5);
        PointSample(ctx.inData, &ctx.sampler, FixedAddHalfTruncated(sx), FixedAddHalfTruncated(sy), out);
        BlendSelectedChannelsTowardInput(in, ctx.blend, kRgbChannels, out);
        if (ctx.keepAlpha) {
            out->alpha = in.alpha;
        }
    }
};

} // namespace

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddPercentSlider(list, {.name = "Blend with Original", .id = 0, .dephault = 0});
    AddCheckbox(list, {.name = "Keep Alpha Channel", .id = 1, .text = "Yes", .dephault = true});
    return EndParams(list, out_data);
}
// clang-format on

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    Context ctx{};
    // The time picks the noise. Each pixel takes its two draws where a pass over the rows in order would,
    // so that the frame is the same whatever order and threads the host calls the pixels in.
    Srand(static_cast<uint32_t>(in_data->current_time));
    ctx.draws = TakeRowOrderDraws(0, 0, output->width, output->height, 2);
    ctx.sampler.src = InputLayer(params);
    ctx.inData = in_data;
    ctx.blend = static_cast<float>(FixedParam(params, kBlendWithOriginal) * 0.01);
    ctx.scaleX = static_cast<float>((in_data->extent_hint.right - 1.0) / 32767.0);
    ctx.scaleY = static_cast<float>((in_data->extent_hint.bottom - 1.0) / 32767.0);
    ctx.keepAlpha = CheckboxParam(params, kKeepAlphaChannel);
    return IterateOutput(in_data, InputLayer(params), output, &ctx, Seed::Pixel8, Seed::Pixel16);
}

} // namespace Hueseed
