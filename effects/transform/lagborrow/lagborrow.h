// QM Lagborrow: lays a layer, taken a number of frames before or after the current time, over the
// effect's own layer with one of the host's blending modes and an opacity. It draws nothing itself: the
// input is copied to the output and the host composites the layer from the shifted time over it.
#pragma once

#include <cstdint>

#include "sdk/pf_interface.h"

namespace Lagborrow {

// Parameter indices (0 is the input layer).
enum Param { kTimeOffset = 1, kLayer, kMode, kOpacity };

// "Mode": the host's blending modes, Add (1) to Pin Light (21); every value composites. Values outside
// read as Add.
enum Mode : int16_t { kAdd = 1, kPinLight = 21 };

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

} // namespace Lagborrow
