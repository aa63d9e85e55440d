// QM Rimbend: every column (or row) beyond a line at the Position repeats the one at the Position,
// with a power-curve band or a hard cut, combined with the layer by a simple blending mode.
#pragma once

#include "sdk/pf_interface.h"

namespace Rimbend {

// Parameter indices; 0 is the input layer.
enum Param {
    kMode = 1,
    kEdge,
    kTransition,
    kPosition,
    kSmoothingDistance,
    kSmoothingFactor,
    kPower,
    kBlend,
};

enum Mode : int16_t { kNormal = 1, kAdd, kMultiply, kLighten, kDarken };
enum Edge : int16_t { kLeft = 1, kRight, kTop, kBottom };
enum Transition : int16_t { kSmooth = 1, kHard };

struct Context {
    int16_t transition;
    int16_t edge;
    int16_t mode;
    float positionX, positionY; // pixels
    float power;                // 0..1
    float blend;                // 0..1
    int32_t width, height;
    int32_t maxX, maxY;
    // 16.16 source column (Left, Right) or row (Top, Bottom) per output column or row
    const PF_Fixed* remapTable;
    int32_t distance; // pixels, down-sampled
    float factor;
    PF_SampPB sampler;
    PF_InData* inData;
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

} // namespace Rimbend
