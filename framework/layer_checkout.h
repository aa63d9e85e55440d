// A layer parameter checked out for a render and checked in on every path out of it. The record is
// cleared and checked out when it is made; CheckIn gives it back where the render wants the host's
// result, or wants the layer back before its later steps; whatever is still out when the record goes
// is checked in then. After a failed checkout the record is checked in all the same (it is empty, which
// the host accepts), unless the effect's rule is that a failed checkout leaves nothing to check in.
//
//     LayerCheckout layer(in_data, kLayer, in_data->current_time);
//     PF_Err drawn = PF_Err_NONE;
//     if (const PF_EffectWorld* pixels = layer.Pixels()) {
//         drawn = in_data->utils->copy(in_data->effect_ref, pixels, output, nullptr, nullptr);
//     }
//     return FirstError({layer.checkoutErr, drawn, layer.CheckIn()});
#pragma once

#include <cstdint>

#include "sdk/pf_interface.h"

// What a failed checkout leaves to check in: the cleared record, or nothing.
enum class AfterFailedCheckout { kCheckIn, kNothing };

class LayerCheckout {
public:
    // Checks out layer parameter `index` at `time` (host units; the step and scale are the render's).
    LayerCheckout(PF_InData* in_data, PF_ParamIndex index, int32_t time,
                  AfterFailedCheckout afterFailure = AfterFailedCheckout::kCheckIn);
    ~LayerCheckout() { CheckIn(); }
    LayerCheckout(const LayerCheckout&) = delete;
    LayerCheckout& operator=(const LayerCheckout&) = delete;

    // Checks the layer in, the first time it is called, and returns that check-in's result (PF_Err_NONE
    // when there was nothing to check in).
    PF_Err CheckIn();

    // The checked-out image when it has pixels; nullptr for an empty layer ("none", a sequence outside
    // its frames) and after a failed checkout, whatever the host left in the record.
    PF_EffectWorld* Pixels();

    PF_ParamDef def{}; // the record the host fills
    const PF_Err checkoutErr;

private:
    PF_InData* inData;
    bool held;
    PF_Err checkinErr = PF_Err_NONE;
};
