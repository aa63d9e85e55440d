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
// (-, +): two columns and two rows, each clamped and converted once.
template <typename Pixel, typename T>
void SampleDiagonals(const Context& ctx, int32_t x, int32_t y, T dx, T dy, Pixel samples[4])
{
    const auto at = [](double v, int32_t last) {
        return FixedAddHalfTruncated(ClampCoordinate(static_cast<T>(v), last));
    };
    const PF_Fixed right = at(static_cast<double>(x) + dx, ctx.maxX), left = at(static_cast<double>(x) - dx, ctx.maxX);
    const PF_Fixed down = at(static_cast<double>(y) + dy, ctx.maxY), up = at(static_cast<double>(y) - dy, ctx.maxY);
    PointSample(ctx.inData, &ctx.sampler, right, down, &samples[0]);
    PointSample(ctx.inData, &ctx.sampler, right, up, &samples[1]);
    PointSample(ctx.inData, &ctx.sampler, left, up, &samples[2]);
    PointSample(ctx.inData, &ctx.sampler, left, down, &samples[3]);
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
        const int32_t factorX = ctx.factorX, factorY = ctx.factorY;
        const bool scaled = ctx.downsampled;

        Pixel samples[4];
        double m;
        if (ctx.bestQuality) {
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
            // The taps and twice the pixel are whole numbers, so their sum is exact before the scale;
            // the result is truncated and clamped into the channel's range.
            const int32_t sum = tap(0) + 2 * sources[c] + tap(1) + tap(2) + tap(3);
            int32_t result = ClampIndex(sum * m, kFullScale<Pixel>);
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

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddPercentSlider(list, {.name = "Power", .id = 1, .dephault = 100});
    AddCheckbox(list, {.name = "Invert", .id = 2, .text = "Yes", .dephault = false});
    return EndParams(list, out_data);
}
// clang-format on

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
    ctx.bestQuality = in_data->quality == PF_Quality_HI;
    ctx.factorX = DownsampleFactor(in_data, kAxisX);
    ctx.factorY = DownsampleFactor(in_data, kAxisY);
    ctx.downsampled = ctx.factorX != 1 || ctx.factorY != 1;
    if (IsDeep(output)) {
        // Channel sums 128 times larger cover the same distances.
        ctx.offsetScale /= 128.0;
    }
    return IterateOutput(in_data, InputLayer(params), output, &ctx, Foil::Pixel8, Foil::Pixel16);
}

} // namespace Sheenleaf
