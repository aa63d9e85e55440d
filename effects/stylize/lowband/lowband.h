// QM Lowband: low-bandwidth video. The frame is scaled down to a fraction of its size and back up by
// the host's World Transform Suite: smoothly both ways, plainly down and smoothly up, or plainly both
// ways (blocks). The effect has no pixel function; hosts other than the one it is written for get
// opaque blue.
#pragma once

#include <cstdint>

#include "sdk/pf_interface.h"

namespace Lowband {

// Parameter indices (0 is the input layer).
enum Param { kMode = 1, kUse, kHorizontalQuality, kVerticalQuality };

// "Mode": how the frame goes down and back up.
enum Mode : int16_t { kSmooth = 1, kSmoothBlocks, kBlocks };

// "Use": which sliders set the fractions.
enum Use : int16_t { kHorizontal = 1, kHorizontalAndVertical };

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

} // namespace Lowband
