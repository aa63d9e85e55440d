// QM Shoveslide: a transition from the layer to another layer ("Transition to", by default the layer
// itself). Push slides the new layer in and shoves the layer out, or opens the layer like a pair of
// doors; Stretch squeezes the layer and stretches the new layer instead. The frame is composed from
// rectangle copies through the host's copy, which scales; there is no pixel function.
#pragma once

#include <cstdint>

#include "sdk/pf_interface.h"

namespace Shoveslide {

enum Param { kTransitionTo = 1, kDirection, kType, kPush, kParamCount };

enum Direction : int16_t { kLeftToRight = 1, kRightToLeft, kTopToBottom, kBottomToTop, kHorizontalDoor, kVerticalDoor };

// Push: the layer, whole or in halves, keeps its size and moves. Stretch: it is scaled into its span.
enum Type : int16_t { kPushType = 1, kStretchType = 2 };

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

} // namespace Shoveslide
