// QM Raythrust: extrudes a layer's light radially. Each pixel walks back along the ray toward the
// Center, keeps per channel the running maximum of the premultiplied samples, and takes the mean of
// those maxima; a disc around the Center stays untouched, with a soft band outside it.
#pragma once

#include <cstdint>

#include "framework/geometry.h"
#include "sdk/pf_interface.h"

namespace Raythrust {

enum Param { kFalloffParam = 1, kCenter, kDistance, kUnaffectedRadius, kQuality };

// How a ray's length follows the pixel's distance from the Center over the frame diagonal.
enum Falloff : int16_t { kLinear = 1, kExponential, kConstantLength };

struct Context {
    float rayLength;        // output pixels; negative rays reach inward
    float unaffectedRadius; // output pixels
    Vec2f center;           // pixels
    float sampleDensity;    // samples per pixel of ray length
    float invDiagonal;      // 1 / the output's diagonal
    int16_t falloff;
    PF_SampPB sampler;
    PF_InData* inData;
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

} // namespace Raythrust
