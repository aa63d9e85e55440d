/*
 * The constructor checks the layer out at once and records whether a check-in is owed. CheckIn
 * clears that flag before it calls the host, so the destructor's later call only returns the
 * stored result.
 */
#include "framework/layer_checkout.h"

// Declaration order matters here: def is declared before checkoutErr, so the record is cleared
// before the host fills it, and held is set after checkoutErr is known.
LayerCheckout::LayerCheckout(PF_InData* in_data, PF_ParamIndex index, int32_t time, AfterFailedCheckout afterFailure)
    : checkoutErr(in_data->inter.checkout_param(in_data->effect_ref, index, time, in_data->time_step,
                                                in_data->time_scale, &def)),
      inData(in_data), held(checkoutErr == PF_Err_NONE || afterFailure == AfterFailedCheckout::kCheckIn)
{ }

PF_Err LayerCheckout::CheckIn()
{
    if (held) {
        held = false;
        checkinErr = inData->inter.checkin_param(inData->effect_ref, &def);
    }
    return checkinErr;
}

PF_EffectWorld* LayerCheckout::Pixels()
{
    if (checkoutErr != PF_Err_NONE || def.u.ld.data == nullptr || def.u.ld.width <= 0 || def.u.ld.height <= 0) {
        return nullptr;
    }
    return &def.u.ld;
}
