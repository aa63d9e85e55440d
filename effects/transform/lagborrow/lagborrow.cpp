#include "effects/transform/lagborrow/lagborrow.h"

#include "effects/composite/transfer_modes.h"
#include "framework/layer_checkout.h"
#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"

namespace Lagborrow {

static_assert(kPinLight == kBlendModeCount, "Mode runs over the blending modes without None");

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddFixedSlider(list, {.name = "Time Offset", .id = 1, .validMin = -5000, .validMax = 5000, .sliderMin = -100,
                          .sliderMax = 100, .dephault = 1, .precision = 3});
    AddLayer(list, {.name = "Layer", .id = 2, .dephault = kLayerOwn});
    AddPopup(list, {.name = "Mode", .id = 3, .numChoices = kBlendModeCount, .dephault = kAdd,
                    .items = kBlendModeItems});
    AddPercentSlider(list, {.name = "Opacity", .id = 4, .dephault = 100});
    return EndParams(list, out_data);
}
// clang-format on

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    if (!HostIsAfterEffects(in_data)) {
        return HostGuard(in_data, output);
    }
    // Times before the start or past the end go to the host as they are.
    const float offset = static_cast<float>(FixedParam(params, kTimeOffset) * in_data->time_step);
    const float sourceTime =
        static_cast<float>(static_cast<double>(static_cast<float>(in_data->current_time)) + offset);
    const float opacity = static_cast<float>(FixedParam(params, kOpacity) * 0.01);
    const int16_t mode = PopupChoice(params, kMode, {.last = kPinLight, .otherwise = kAdd});

    PF_UtilCallbacks* utils = in_data->utils;
    LayerCheckout layer(in_data, kLayer, TruncToInt(sourceTime));
    PF_Err copied = PF_Err_NONE;
    PF_Err composited = PF_Err_NONE;
    if (layer.checkoutErr != PF_Err_NONE) {
        // Without the layer the output shows the input, and the failure is reported.
        copied = utils->copy(in_data->effect_ref, InputLayer(params), output, nullptr, nullptr);
    } else if (const PF_EffectWorld* pixels = layer.Pixels()) {
        copied = utils->copy(in_data->effect_ref, InputLayer(params), output, nullptr, nullptr);
        const PF_CompositeMode composite = CompositeModeFor(TransferModeCode(mode + 1), opacity);
        composited = TransferOverOutput(in_data, in_data->extent_hint, pixels, composite, output);
    }
    // No layer chosen (or none at that time): the output is left as the host handed it over.
    return FirstError({layer.checkoutErr, copied, composited, layer.CheckIn()});
}

} // namespace Lagborrow
