// QM Slicery: cuts a layer into strips of equal width and slides each along its length by its own
// amount, by one of seven styles scaled by the Movement.
#pragma once

#include <cstdint>

#include "effects/distort/source_mapping.h"
#include "sdk/pf_interface.h"

namespace Slicery {

// Parameter indices; 0 is the input layer.
enum Param { kOrientation = 1, kStyle, kFlip, kStripSize, kMovement, kNoiseSeed, kNoiseMode, kEdgeBehavior };

// Horizontal strips are bands of rows sliding along x, vertical ones bands of columns sliding along y.
enum Orientation : int16_t { kHorizontal = 1, kVertical = 2 };
enum Style : int16_t { kAlternating = 1, kNoise, kSkewed, kRounded, kSmoothed, kRamp1, kRamp2 };
enum NoiseMode : int16_t { kDirectional = 1, kBiDirectional = 2 };

// Strips with a shift of their own; any strip beyond them is not moved.
inline constexpr int32_t kMaxStrips = 16383;

// Bounds of the edge rule: the input extent's. No super-sampling.
struct Context : SourceSampling {
    int32_t stripSize; // pixels, down-sampled, at least 1
    float movement;    // pixels, negated for every style but Alternating
    int32_t seed;
    int16_t orientation;
    int16_t style;
    int16_t noiseMode;
    bool flip;
    int32_t stripCount;   // entries of `offsets`
    const float* offsets; // shift in pixels of strip k
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

} // namespace Slicery
