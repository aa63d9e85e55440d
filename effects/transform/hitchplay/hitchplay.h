// QM Hitchplay: makes a layer's playback stutter. Every frame shows the chosen layer at a time a little
// before or after the current one, the offset following a smooth noise curve over time or a new random
// value per frame. There is no pixel function: the layer is checked out at the shifted time and the
// host copies it into the output.
#pragma once

#include <cstdint>

#include "sdk/pf_interface.h"

namespace Hitchplay {

// Parameter indices (0 is the input layer).
enum Param { kLayer = 1, kTimeVariance, kStutter, kStutterSeed };

// Smooth follows noise over time; Jagged draws a new offset every frame. Other values read as Smooth.
enum Stutter : int16_t { kSmooth = 1, kJagged };

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

// The offset from the current time, in host time units, for a variance in frames and a seed: Smooth's
// stored as a float, Jagged's as it is worked out.
double StutterTime(const PF_InData* in_data, int16_t stutter, float variance, float seed);

} // namespace Hitchplay
