// QM Fieldshove: shifts a layer along a vector field. Every output pixel looks up the luminance of the
// vector map (another layer, or the layer itself when none is chosen) at its position, turns it into an
// offset through a table of 25501 vectors built for the render, and samples the layer at the shifted
// position. The map can then be laid over the result with one of the host's blending modes.
#pragma once

#include <cstdint>

#include "effects/distort/map_layer.h"
#include "effects/distort/source_mapping.h"
#include "sdk/pf_interface.h"

namespace Fieldshove {

// Parameter indices; 0 is the input layer.
enum Param {
    kVectorMap = 1,
    kVectorMode,
    kDistance,
    kAttenuateDistance,
    kFieldRotation,
    kFrequency,
    kVectorSmoothing,
    kUseMapAlpha,
    kEdgeBehavior,
    kSuperSample,
    kTransferVectorMap,
    kTransferOpacity,
};

enum VectorMode : int16_t { kLinear = 1, kCyclic = 2, kSmoothCyclic = 3 };

// One offset of the field, in 16.16 source pixels.
struct Vector {
    PF_Fixed dx, dy;
};
// Indexed by 100 x luminance.
inline constexpr int32_t kVectorTableLast = 25500;

// Bounds of the edge rule: the output's. The source sampler (`sampler`) and the map's carry the same
// radii, used when the map is area-sampled.
struct Context : MapDistortion {
    double distance; // pixels, down-sampled on x
    double rotation; // degrees: "Field Rotation" + 180
    double frequency;
    double smoothing; // "Vector Smoothing" + 1
    int16_t vectorMode;
    bool areaSample; // smoothing above 2: the map colour is an area sample
    bool attenuate;
    bool useMapAlpha;
    uint8_t transferOpacity;
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

} // namespace Fieldshove
