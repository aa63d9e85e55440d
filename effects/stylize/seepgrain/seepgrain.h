// QM Seepgrain: every output pixel takes the input at fixed random offsets of one length around it (the
// mean of up to nine of them), so the layer seeps into grain as the distance grows.
#pragma once

#include <cstdint>

#include "sdk/pf_interface.h"

namespace Seepgrain {

enum Param { kSpillDistance = 1, kNoiseSmoothing, kSpillCycle, kEdgeBehavior, kBlendWithOriginal };

inline constexpr int32_t kMaxLayers = 9; // "Noise Smoothing" 8 plus one

// One entry of the offset field: a sample's offset from its output pixel, in output pixels. The field
// holds layers x width x height of them, layer by layer, each layer row by row over the output: entry
// k x width x height + y x width + x is the offset of sample k of output pixel (x, y).
struct ScatterOffsetField {
    float dx, dy;
};

struct Context {
    float distance; // full-size pixels
    float blend;    // 0..1
    float cycle;    // radians, the negated "Spill Cycle"
    int32_t width, height;
    int32_t layers;            // samples a pixel, 1..kMaxLayers
    uint64_t layersReciprocal; // floor(2^32 / layers) + 1: a sum's mean as a product (LayerMean)
    int32_t maxX, maxY;
    int16_t edgeBehavior;
    float pixelAspect, invPixelAspect;
    PF_InData* inData;
    const ScatterOffsetField* field;  // the locked field
    int64_t layerOffsets[kMaxLayers]; // entry k: k x width x height
    PF_SampPB sampler;
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

} // namespace Seepgrain
