#include "effects/stylize/jitterline/jitterline.h"

#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"
#include "framework/sampling.h"
#include "noise/noise.h"

namespace Jitterline {

namespace {

inline constexpr double kTwoPi = 6.283185307179586;

// The source of output pixel (x, y) in 16.16: the direction (0, 1) turned by a noise angle, scaled by
// the distance of each axis and kept on the layer.
void SourcePosition(const Context& ctx, int32_t x, int32_t y, PF_Fixed* sx, PF_Fixed* sy)
{
    const float px = static_cast<float>(static_cast<double>(x) * ctx.roughness);
    const float py = static_cast<float>(static_cast<double>(y) * ctx.roughness);
    float n = AbsFractalNoise(px, py, ctx.noiseZ, 1.0f, 3.0f, kNoiseLacunarity, 0.5f);
    n = n < -1.0f ? -1.0f : (n > 1.0f ? 1.0f : n);
    const float a = static_cast<float>(n * kTwoPi);
    const PF_ANSICallbacks& ansi = ctx.inData->utils->ansi;
    const float s = static_cast<float>(ansi.sin(a));
    const float c = static_cast<float>(ansi.cos(a));
    float u = static_cast<float>(x - static_cast<double>(s) * ctx.distanceX);
    float v = static_cast<float>(y + static_cast<double>(c) * ctx.distanceY);
    u = u < 0.0f ? 0.0f : (u > ctx.maxX ? static_cast<float>(ctx.maxX) : u);
    v = v < 0.0f ? 0.0f : (v > ctx.maxY ? static_cast<float>(ctx.maxY) : v);
    *sx = FixedAddHalfTruncated(u);
    *sy = FixedAddHalfTruncated(v);
}

// Each pixel takes the layer at its jittered source.
struct Jitter : PixelFunctions<Jitter, Context> {
    template <typename Pixel>
    static void Apply(const Context& ctx, int32_t x, int32_t y, const Pixel&, Pixel* out)
    {
        PF_Fixed sx, sy;
        SourcePosition(ctx, x, y, &sx, &sy);
        PointSample(ctx.inData, &ctx.sampler, sx, sy, out);
    }
};

} // namespace

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddFixedSlider(list, {.name = "Speed", .id = 0, .validMin = 655 / 65536.0, .validMax = 100,
                          .sliderMin = 655 / 65536.0, .sliderMax = 100, .dephault = 1, .precision = 2,
                          .flags = PF_ParamFlag_CANNOT_TIME_VARY});
    AddFixedSlider(list, {.name = "Distance", .id = 1, .validMin = 6553 / 65536.0, .validMax = 8, .sliderMin = 1,
                          .sliderMax = 8, .dephault = 4, .precision = 2});
    // The default lies above the valid maximum; the host keeps it until the user sets a value.
    AddFixedSlider(list, {.name = "Roughness", .id = 2, .validMin = 65 / 65536.0, .validMax = 3,
                          .sliderMin = 65 / 65536.0, .sliderMax = 3, .dephault = 4, .precision = 2});
    return EndParams(list, out_data);
}
// clang-format on

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    Context ctx{};
    SetUpInputSampling(ctx, in_data, params, output);
    ctx.speed = static_cast<float>(FixedParam(params, kSpeed) * 0.001);
    ctx.distance = static_cast<float>(FixedParam(params, kDistance));
    ctx.distanceX = static_cast<float>(static_cast<double>(ctx.distance) / DownsampleFactor(in_data, kAxisX));
    ctx.distanceY = static_cast<float>(static_cast<double>(ctx.distance) / DownsampleFactor(in_data, kAxisY));
    ctx.roughness = static_cast<float>(FixedParam(params, kRoughness) * 0.01);
    // The time in host units, not divided by the time scale.
    ctx.noiseZ = static_cast<float>(static_cast<double>(in_data->current_time) * ctx.speed);
    return IterateOutput(in_data, InputLayer(params), output, &ctx, Jitter::Pixel8, Jitter::Pixel16, nullptr, 0);
}

} // namespace Jitterline
