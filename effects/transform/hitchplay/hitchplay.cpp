#include "effects/transform/hitchplay/hitchplay.h"

#include <cmath>

#include "framework/layer_checkout.h"
#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"
#include "noise/noise.h"

namespace Hitchplay {

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddLayer(list, {.name = "Layer", .id = 2, .dephault = kLayerOwn});
    AddFixedSlider(list, {.name = "Time Variance +/-", .id = 1, .validMin = -5000, .validMax = 5000,
                          .sliderMin = -100, .sliderMax = 100, .dephault = 10, .precision = 3});
    AddPopup(list, {.name = "Stutter", .id = 4, .numChoices = 2, .dephault = kSmooth, .items = "Smooth|Jagged"});
    AddFixedSlider(list, {.name = "Stutter Seed", .id = 5, .validMin = -1024, .validMax = 1024, .sliderMin = -10,
                          .sliderMax = 10, .dephault = 0, .precision = 6});
    return EndParams(list, out_data);
}
// clang-format on

double StutterTime(const PF_InData* in_data, int16_t stutter, float variance, float seed)
{
    const double step = in_data->time_step;
    if (stutter == kJagged) {
        // The same frame and seed always draw the same offset. The seed goes through 64 bits, so that
        // negative and very large sums wrap instead of overflowing.
        const double start = in_data->current_time + static_cast<double>(seed) * 65536.0;
        Srand(static_cast<uint32_t>(static_cast<int64_t>(std::trunc(start))));
        const int32_t r = Rand();
        // -1 up to just under +1 times the variance.
        return (r - 16384) / 32768.0 * 2.0 * (step * static_cast<double>(variance));
    }
    // The noise is never negative, so the offset keeps the variance's sign. Only the offset is stored
    // as a float.
    const double n = AbsFractalNoise(static_cast<float>(in_data->current_time * 0.001), 0.0f, seed, 1.0f, 2.0f,
                                     kNoiseLacunarity, 0.5f);
    return static_cast<float>(step * static_cast<double>(variance) * n);
}

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    if (!HostIsAfterEffects(in_data)) {
        return HostGuard(in_data, output);
    }
    const float variance = static_cast<float>(FixedParam(params, kTimeVariance));
    const float seed = static_cast<float>(FixedParam(params, kStutterSeed));
    const float now = static_cast<float>(in_data->current_time);
    const int16_t stutter = PopupChoice(params, kStutter, {.last = kJagged, .otherwise = kSmooth});
    const double offset = StutterTime(in_data, stutter, variance, seed);

    float t = static_cast<float>(static_cast<double>(now) + offset);
    // Compared with the duration itself; only the clamped time is stored as a float.
    const double end = in_data->total_time;
    if (t < 0.0f) {
        t = 0.0f;
    }
    if (t > end) {
        t = static_cast<float>(end);
    }

    PF_UtilCallbacks* utils = in_data->utils;
    LayerCheckout layer(in_data, kLayer, TruncToInt(t), AfterFailedCheckout::kNothing);
    if (layer.checkoutErr != PF_Err_NONE) {
        // Nothing to check in. The input stands in for the layer, and the failure is reported.
        const PF_Err copied = utils->copy(in_data->effect_ref, InputLayer(params), output, nullptr, nullptr);
        return FirstError({layer.checkoutErr, copied});
    }
    // No layer chosen (or none at that time): the output is left as the host handed it over.
    PF_Err copied = PF_Err_NONE;
    if (PF_EffectWorld* pixels = layer.Pixels()) {
        copied = utils->copy(in_data->effect_ref, pixels, output, nullptr, nullptr);
    }
    return FirstError({copied, layer.CheckIn()});
}

} // namespace Hitchplay
