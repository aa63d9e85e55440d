#include "effects/generate/texgrille/texgrille.h"

#include <algorithm>

#include "framework/channels.h"
#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"
#include "framework/render_memory.h"
#include "framework/sampling.h"

namespace Texgrille {

namespace {

// The layer along the row and the column through the source point: single pixels, or with smoothing
// the mean of a band across each line (one pixel along it).
template <typename Pixel>
void SampleLines(Context& ctx, int32_t width, int32_t height)
{
    Pixel* row = static_cast<Pixel*>(ctx.rowSamples);
    Pixel* column = static_cast<Pixel*>(ctx.columnSamples);
    const PF_Fixed sx = FixedAddHalfTruncated(ctx.sourceX);
    const PF_Fixed sy = FixedAddHalfTruncated(ctx.sourceY);
    if (ctx.smoothing == 0.0f) {
        for (int32_t i = 0; i < width; ++i) {
            PointSample(ctx.inData, &ctx.sampler, FixedAddHalfTruncated(i), sy, &row[i]);
        }
        for (int32_t j = 0; j < height; ++j) {
            PointSample(ctx.inData, &ctx.sampler, sx, FixedAddHalfTruncated(j), &column[j]);
        }
        return;
    }
    const PF_Fixed one = 65536;
    const PF_Fixed across = FixedAddHalfTruncated(ctx.smoothing);
    ctx.sampler.x_radius = one;
    ctx.sampler.y_radius = across;
    for (int32_t i = 0; i < width; ++i) {
        AreaSample(ctx.inData, &ctx.sampler, FixedAddHalfTruncated(i), sy, &row[i]);
    }
    ctx.sampler.x_radius = across;
    ctx.sampler.y_radius = one;
    for (int32_t j = 0; j < height; ++j) {
        AreaSample(ctx.inData, &ctx.sampler, sx, FixedAddHalfTruncated(j), &column[j]);
    }
}

// One channel of the style's combination of the row's pixel r and the column's pixel c.
int32_t Styled(int16_t style, int32_t r, int32_t c, int32_t in, int32_t max, const PF_ANSICallbacks& ansi)
{
    switch (style) {
    case kHorizontal: return c;
    case kVertical: return r;
    case kRubberStamp: return std::min(r, c);
    case kPipes: return std::max(r, c);
    case kBeads: return TruncToInt(ansi.fabs(static_cast<double>(r - c)));
    case kPlaid: return (r + c) >> 1;
    case kBright: return std::min(r + c, max);
    default: return in;
    }
}

// One colour channel of the styled value o laid over the input's i by the mode.
int32_t Moded(int16_t mode, int32_t i, int32_t o, int32_t max, double unit)
{
    switch (mode) {
    case kAdd: return std::min(i + o, max);
    case kMultiply: return std::clamp(TruncToInt(static_cast<double>(i) * o * unit), 0, max);
    case kLighten: return std::max(i, o);
    case kDarken: return std::min(i, o);
    default: return o;
    }
}

// The style's combination of the row's and the column's pixels, laid over the input by the mode.
struct Grille : PixelFunctions<Grille, Context> {
    template <typename Pixel>
    static void Apply(const Context& ctx, int32_t x, int32_t y, const Pixel& in, Pixel* out)
    {
        using Channel = decltype(Pixel::red);
        constexpr int32_t max = kFullScale<Pixel>;
        // Just above 1 / 255 and 1 / 32768.
        constexpr double unit = kDeepPixel<Pixel> ? 3.05175789568e-05 : 0.003921568627449;
        const PF_ANSICallbacks& ansi = ctx.inData->utils->ansi;
        const Pixel& r = static_cast<const Pixel*>(ctx.rowSamples)[x];
        const Pixel& col = static_cast<const Pixel*>(ctx.columnSamples)[y];
        // Every value lies within the channel's range, so it is stored before the blend.
        out->alpha = static_cast<Channel>(Styled(ctx.style, r.alpha, col.alpha, in.alpha, max, ansi));
        out->red = static_cast<Channel>(
            Moded(ctx.mode, in.red, Styled(ctx.style, r.red, col.red, in.red, max, ansi), max, unit));
        out->green = static_cast<Channel>(
            Moded(ctx.mode, in.green, Styled(ctx.style, r.green, col.green, in.green, max, ansi), max, unit));
        out->blue = static_cast<Channel>(
            Moded(ctx.mode, in.blue, Styled(ctx.style, r.blue, col.blue, in.blue, max, ansi), max, unit));
        BlendSelectedChannelsTowardInput(in, ctx.blend, ctx.useLayerAlpha ? kRgbChannels : kAllChannels, out);
        if (ctx.useLayerAlpha) {
            out->alpha = in.alpha;
        }
    }
};

} // namespace

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddPopup(list, {.name = "Style", .id = 1, .numChoices = 7, .dephault = kRubberStamp,
                    .items = "Horizontal|Vertical|Rubber Stamp|Pipes|Beads|Plaid|Bright"});
    AddPopup(list, {.name = "Mode", .id = 6, .numChoices = 5, .dephault = kNormal,
                    .items = "Normal|Add|Multiply|Lighten|Darken"});
    AddPoint(list, {.name = "Source Point", .id = 2, .xPercent = 50, .yPercent = 50, .restrictBounds = true});
    AddPercentSlider(list, {.name = "Grid Smoothing", .id = 5, .dephault = 0});
    AddPercentSlider(list, {.name = "Blend with Original", .id = 3, .dephault = 0});
    AddCheckbox(list, {.name = "Use Layer Alpha", .id = 4, .text = " ", .dephault = true});
    return EndParams(list, out_data);
}
// clang-format on

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    Context ctx{};
    ctx.inData = in_data;
    ctx.sampler.src = InputLayer(params);
    const int32_t width = std::max(output->width, 0);
    const int32_t height = std::max(output->height, 0);
    // A point outside the frame samples along the nearest edge row or column.
    ctx.sourceX = ClampIndex(PointParamX(params, kSourcePoint), std::max(width - 1, 0));
    ctx.sourceY = ClampIndex(PointParamY(params, kSourcePoint), std::max(height - 1, 0));
    // An unknown style leaves the pixel the input's; an unknown mode lays the style on as Normal does.
    ctx.style = PopupChoice(params, kStyle, {.last = kBright, .otherwise = kNoItem});
    ctx.mode = PopupChoice(params, kMode, {.last = kDarken, .otherwise = kNormal});
    ctx.blend = static_cast<float>(FixedParam(params, kBlendWithOriginal) * 0.01);
    ctx.smoothing = static_cast<float>(FixedParam(params, kGridSmoothing) * 0.01 * 16);
    ctx.useLayerAlpha = CheckboxParam(params, kUseLayerAlpha);

    const bool deep = IsDeep(output);
    const uint64_t pixelSize = deep ? sizeof(PF_Pixel16) : sizeof(PF_Pixel);
    ScopedRenderMemory memory(in_data, {width * pixelSize, height * pixelSize});
    if (memory.err) {
        return memory.err;
    }
    ctx.rowSamples = memory.Block<void>(0);
    ctx.columnSamples = memory.Block<void>(1);
    if (deep) {
        SampleLines<PF_Pixel16>(ctx, width, height);
    } else {
        SampleLines<PF_Pixel>(ctx, width, height);
    }
    return IterateOutput(in_data, InputLayer(params), output, &ctx, Grille::Pixel8, Grille::Pixel16);
}

} // namespace Texgrille
