// QM Jitterline: outlines that wriggle like hand-drawn lines redrawn every frame. Each output pixel
// takes the input a fixed distance away, in a direction that an absolute fractal noise picks from the
// pixel's position and the current time; the output changes with time by itself.
#pragma once

#include <cstdint>

#include "sdk/pf_interface.h"

namespace Jitterline {

// Parameter indices (0 is the input layer).
enum Param { kSpeed = 1, kDistance, kRoughness };

struct Context {
    float speed;                // "Speed" x 0.001: noise units per host time unit
    float distance;             // pixels of the full-resolution frame
    float distanceX, distanceY; // per down-sampled axis
    float roughness;            // "Roughness" x 0.01: noise units per pixel
    float noiseZ;               // the current time x speed: the noise's third coordinate, the same for every pixel
    int32_t width, height;
    int32_t maxX, maxY; // the last column and row a source may lie on
    PF_InData* inData;
    PF_SampPB sampler;
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

} // namespace Jitterline
