/*
 * Seamblend's render: Render reads the two blend amounts, returns the input unchanged when both
 * are 0, and otherwise fills one Context with each band's side, exponent, inner limit and its
 * inverse, then runs EdgeBlend on every output pixel. EdgeBlend finds which bands a pixel lies in,
 * fetches the pixels mirrored across the layer through the host sampler, weighs them with Weight
 * and mixes them with Blend. The Context is filled once, before iterating, and is only read per
 * pixel.
 */
#include "effects/transform/seamblend/seamblend.h"

#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"
#include "framework/sampling.h"

namespace Seamblend {

namespace {

// trunc(a + (b - a) w) on every channel: w 0 keeps a, 1 gives b.
template <typename Pixel>
Pixel Blend(const Pixel& a, const Pixel& b, float w)
{
    using Channel = decltype(a.alpha);
    const auto mix = [w](int32_t from, int32_t to) {
        // Worked in double and truncated toward zero, so a w between 0 and 1 gives a value between
        // from and to.
        return static_cast<Channel>(TruncToInt(from + (to - from) * static_cast<double>(w)));
    };
    Pixel p;
    p.alpha = mix(a.alpha, b.alpha);
    p.red = mix(a.red, b.red);
    p.green = mix(a.green, b.green);
    p.blue = mix(a.blue, b.blue);
    return p;
}

// Input pixel (x, y) through the host's sampler at its whole-pixel position, which gives it exactly.
template <typename Pixel>
Pixel Input(const Context& ctx, int32_t x, int32_t y)
{
    Pixel p{};
    // A whole pixel in 16.16 fixed point is the coordinate times 65536.
    PointSample(ctx.inData, &ctx.sampler, static_cast<PF_Fixed>(x * 65536), static_cast<PF_Fixed>(y * 65536), &p);
    return p;
}

int32_t Mirrored(int32_t c, int32_t last)
{
    // Reflects c across the axis, so with last 99 column 10 pairs with 89; the clamp only acts for
    // c outside 0..last.
    const int32_t m = last - c;
    return m < 0 ? 0 : (m > last ? last : m);
}

// A band's weight at coordinate c: 1 at the layer's edge, 0 at the band's inner end, shaped by the
// exponent.
float Weight(const PF_ANSICallbacks& ansi, int32_t c, bool fromEnd, float limit, float invLimit, int32_t last,
             float exponent)
{
    // From the start, c 0 gives 1 and c equal to the limit gives 0; from the end, c at last gives
    // 1. Example: width 100, blend 0.25 from the right: limit 75, last 99, and c 87 gives 12 / 24
    // = 0.5.
    const float w = static_cast<float>(fromEnd ? (c - static_cast<double>(limit)) / (last - static_cast<double>(limit))
                                               : 1.0 - c * static_cast<double>(invLimit));
    // The exponent is at least 1, so weights inside the band shrink: 0.5 with exponent 2 becomes
    // 0.25.
    return static_cast<float>(ansi.pow(w, exponent));
}

struct EdgeBlend : PixelFunctions<EdgeBlend, Context> {
    template <typename Pixel>
    static void Apply(const Context& ctx, int32_t x, int32_t y, const Pixel& in, Pixel* out)
    {
        // Strict comparisons keep the pixel at the limit itself out of the band, where its weight
        // would be 0.
        const bool inH = ctx.fromRight ? x > ctx.hLimit : x < ctx.hLimit;
        const bool inV = ctx.fromBottom ? y > ctx.vLimit : y < ctx.vLimit;
        // An axis with 0 blend keeps the zeroed limit 0, which from the right or bottom would put
        // almost every pixel in its band; the axes test shuts such a band out.
        const bool useH = inH && ctx.axes != kVertical;
        const bool useV = inV && ctx.axes != kHorizontal;
        if (!useH && !useV) {
            return;
        }
        const PF_ANSICallbacks& ansi = ctx.inData->utils->ansi;
        const int32_t xs = Mirrored(x, ctx.maxX);
        const int32_t ys = Mirrored(y, ctx.maxY);
        const float wH = useH ? Weight(ansi, x, ctx.fromRight, ctx.hLimit, ctx.invHLimit, ctx.maxX, ctx.hExponent) : 0;
        const float wV = useV ? Weight(ansi, y, ctx.fromBottom, ctx.vLimit, ctx.invVLimit, ctx.maxY, ctx.vExponent) : 0;
        // In the corner both rows are first blended horizontally with wH, then the two results
        // vertically with wV, mixing four pixels.
        if (useH && useV) {
            const Pixel across = Input<Pixel>(ctx, xs, y);
            const Pixel down = Input<Pixel>(ctx, x, ys);
            const Pixel opposite = Input<Pixel>(ctx, xs, ys);
            *out = Blend(Blend(in, across, wH), Blend(down, opposite, wH), wV);
        } else if (useH) {
            *out = Blend(in, Input<Pixel>(ctx, xs, y), wH);
        } else {
            *out = Blend(in, Input<Pixel>(ctx, x, ys), wV);
        }
    }
};

} // namespace

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddPercentSlider(list, {.name = "Horizontal Blend", .id = 1, .dephault = 0});
    AddPercentSlider(list, {.name = "Vertical Blend", .id = 2, .dephault = 0});
    AddPopup(list, {.name = "Blend Horizontal From", .id = 3, .numChoices = 2, .dephault = kLeft,
                    .items = "Left|Right"});
    AddPopup(list, {.name = "Blend Vertical From", .id = 4, .numChoices = 2, .dephault = kTop, .items = "Top|Bottom"});
    AddFixedSlider(list, {.name = "Horizontal Blend Compression", .id = 5, .validMin = 0, .validMax = 10,
                          .sliderMin = 0, .sliderMax = 10, .dephault = 1, .precision = 2});
    AddFixedSlider(list, {.name = "Vertical Blend Compression", .id = 6, .validMin = 0, .validMax = 10, .sliderMin = 0,
                          .sliderMax = 10, .dephault = 1, .precision = 2});
    return EndParams(list, out_data);
}
// clang-format on

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    Context ctx{};
    SetUpInputSampling(ctx, in_data, params, output);

    ctx.hBlend = static_cast<float>(FixedParam(params, kHorizontalBlend) * 0.01);
    ctx.vBlend = static_cast<float>(FixedParam(params, kVerticalBlend) * 0.01);
    // Both amounts at 0 leave nothing to blend, so the input is passed through and no sampling
    // happens.
    if (ctx.hBlend == 0.0f && ctx.vBlend == 0.0f) {
        return PassThrough(in_data, params, output);
    }
    ctx.fromRight = PopupChoice(params, kBlendHorizontalFrom, {.last = kRight, .otherwise = kLeft}) == kRight;
    ctx.fromBottom = PopupChoice(params, kBlendVerticalFrom, {.last = kBottom, .otherwise = kTop}) == kBottom;
    // Compression 0 to 10 gives exponents 1 to 11; 1 keeps the fade linear.
    ctx.hExponent = static_cast<float>(FixedParam(params, kHorizontalBlendCompression) + 1);
    ctx.vExponent = static_cast<float>(FixedParam(params, kVerticalBlendCompression) + 1);
    // Both amounts cannot be 0 here, so some band always acts.
    ctx.axes = ctx.vBlend == 0.0f ? kHorizontal : (ctx.hBlend == 0.0f ? kVertical : kBoth);

    // Only the axes that act get limits, and a limit of 0 (100 % from the far side, whose weight does
    // not use the inverse) gets no inverse: either would be 1 / 0.
    if (ctx.hBlend != 0.0f) {
        // From the right the band starts at width (1 - blend); from the left it ends at width
        // times blend.
        ctx.hLimit = static_cast<float>(ctx.fromRight ? ctx.width - ctx.width * static_cast<double>(ctx.hBlend)
                                                      : ctx.width * static_cast<double>(ctx.hBlend));
        ctx.invHLimit = ctx.hLimit != 0.0f ? static_cast<float>(1.0 / ctx.hLimit) : 0.0f;
    }
    if (ctx.vBlend != 0.0f) {
        ctx.vLimit = static_cast<float>(ctx.fromBottom ? ctx.height - ctx.height * static_cast<double>(ctx.vBlend)
                                                       : ctx.height * static_cast<double>(ctx.vBlend));
        ctx.invVLimit = ctx.vLimit != 0.0f ? static_cast<float>(1.0 / ctx.vLimit) : 0.0f;
    }
    // The progress count is the output's height, not its extent's.
    return IterateOutput(in_data, InputLayer(params), output, &ctx, EdgeBlend::Pixel8, EdgeBlend::Pixel16, nullptr,
                         output->height);
}

} // namespace Seamblend
