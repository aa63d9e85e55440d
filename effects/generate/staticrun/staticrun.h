// QM Staticrun: television static. The noise itself is the same on every frame (the generator is
// seeded with 0 at each render); "Cycle" shifts every noise value through a periodic table, so that
// animating it makes the static shimmer. The static replaces the colour, keeps the alpha, and can blend
// back toward the layer.
#pragma once

#include "sdk/pf_interface.h"

namespace Staticrun {

// Parameter indices (0 is the input layer).
enum Param { kAnimation = 1, kCycle, kNoiseType, kBlendWithOriginal };

// "Animation": a sine-squared table or a wrapping ramp.
enum Animation : int16_t { kSmooth = 1, kCrisp = 2 };

struct Context {
    PF_InData* inData;
    int16_t animation;
    float cycle; // a fraction of a turn, negative for negative angles
    float blend; // 0..1 toward the input
    bool colorNoise;
    int32_t width, height;
    // One noise pixel per output pixel, row after row: PF_Pixel or PF_Pixel16 by the output's depth.
    // Red, green and blue are written (red only for monochrome noise).
    void* noiseBuffer;
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

} // namespace Staticrun
