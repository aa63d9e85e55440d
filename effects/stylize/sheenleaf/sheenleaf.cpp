#include "effects/stylize/sheenleaf/sheenleaf.h"

#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"
#include "framework/sampling.h"

namespace Sheenleaf {

namespace {

// Samples stay on the layer: a coordinate below 0 takes the first column or row, one beyond `last` the
// last.
template <typename T>
T ClampCoordinate(T v, int32_t last)
{
    if (v < 0) {
        return 0;
    }
    return v > last ? static_cast<T>(last) : v;
}

// The four diagonal samples around (x, y) at offsets dx and dy, in the order (+, +), (+, -), (-, -),
// (-, +).
template <typename Pixel, typename T>
void SampleDiagonals(const Context& ctx, int32_t x, int32_t y, T dx, T dy, Pixel samples[4])
{
    const double xs[4] = {static_cast<double>(x) + dx, static_cast<double>(x) + dx, static_cast<double>(x) - dx,
                          static_cast<double>(x) - dx};
    const double ys[4] = {static_cast<double>(y) + dy, static_cast<double>(y) - dy, static_cast<double>(y) - dy,
                          static_cast<double>(y) + dy};
    for (int i = 0; i < 4; ++i) {
        const T px = ClampCoordinate(static_cast<T>(xs[i]), ctx.maxX);
        const T py = ClampCoordinate(static_cast<T>(ys[i]), ctx.maxY);
        PointSample(ctx.inData, &ctx.sampler, FixedAddHalfTruncated(px), FixedAddHalfTruncated(py), &samples[i]);
    }
}

struct Foil : PixelFunctions<Foil, Context> {
    template <typename Pixel>
    static void Apply(const Context& ctx, int32_t x, int32_t y, const Pixel& in, Pixel* out)
    {
        using Channel = decltype(Pixel::red);
        // The divisor's bias and numerator scale with the channel range: 8 and 3 at 8 bits.
        constexpr int32_t kBias = 8 * kDepthScale<Pixel>;
        constexpr double kNumerator = 3.0 * kDepthScale<Pixel>;
        const int32_t s = in.red + in.green + in.blue;
        const int32_t factorX = DownsampleFactor(ctx.inData, kAxisX);
        const int32_t factorY = DownsampleFactor(ctx.inData, kAxisY);
        const bool scaled = factorX != 1 || factorY != 1;

        Pixel samples[4];
        double m;
        if (ctx.inData->quality == PF_Quality_HI) {
            float d = static_cast<float>(s * 0.3333333);
            d = static_cast<float>(d * ctx.offsetScale);
            const float dx = scaled ? static_cast<float>(static_cast<double>(d) / factorX) : d;
            const float dy = scaled ? static_cast<float>(static_cast<double>(d) / factorY) : d;
            const float a = static_cast<float>(static_cast<float>(s * 0.5 + kBias) * 0.125);
            m = (1.0 / a) * kNumerator;
            SampleDiagonals(ctx, x, y, dx, dy, samples);
        } else {
            const int32_t d = TruncToInt((s / 3) * ctx.offsetScale);
            const int32_t dx = scaled ? d / factorX : d;
            const int32_t dy = scaled ? d / factorY : d;
            const int32_t a = ((s >> 1) + kBias) >> 3;
            m = (1.0 / a) * kNumerator;
            SampleDiagonals(ctx, x, y, dx, dy, samples);
        }

        Channel* const channels[3] = {&out->red, &out->green, &out->blue};
        const int32_t sources[3] = {in.red, in.green, in.blue};
        for (int c = 0; c < 3; ++c) {
            const auto tap = [&](int i) -> int32_t {
                const Pixel& p = samples[i];
                return c == 0 ? p.red : (c == 1 ? p.green : p.blue);
            };
            const double twice = static_cast<float>(2 * sources[c]);
            double v = (tap(0) + twice + tap(1) + tap(2) + tap(3)) * m;
            v = v < 0.0 ? 0.0 : (v > kFullScale<Pixel> ? kFullScale<Pixel> : v);
            int32_t result = TruncToInt(v);
            if (ctx.invert) {
                result = kFullScale<Pixel> - result;
            }
            if (ctx.power < 5.0) {
                const float f = static_cast<float>(ctx.fadeScale);
                result = TruncToInt(sources[c] + (result - sources[c]) * static_cast<double>(f));
            }
            *channels[c] = static_cast<Channel>(result);
        }
    }
};

} // namespace

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddPercentSlider(list, {.name = "Power", .id = 1, .dephault = 100});
    AddCheckbox(list, {.name = "Invert", .id = 2, .text = "Yes", .dephault = false});
    return EndParams(list, out_data);
}

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    Context ctx{};
    SetUpInputSampling(ctx, in_data, params, output);
    if (params[kPower]->u.fd.value == 0) {
        return PassThrough(in_data, params, output);
    }
    ctx.power = FixedParam(params, kPower);
    ctx.invert = CheckboxParam(params, kInvert) ? 1 : 0;
    ctx.offsetScale = ctx.power * 0.01;
    ctx.fadeScale = ctx.power * 0.2;
    if (IsDeep(output)) {
        // Channel sums 128 times larger cover the same distances.
        ctx.offsetScale /= 128.0;
    }
    return IterateOutput(in_data, InputLayer(params), output, &ctx, Foil::Pixel8, Foil::Pixel16);
}

} // namespace Sheenleaf
