// QM Chainform: moves, rotates and scales a layer through a chain of five transform stages (Primary to
// Quinary), each acting on the result of the stages before it. Rendered by inverse mapping: for every
// output pixel the chain runs backwards, Quinary stage first, to the source position the host samples
// (9 or 25 times with super-sampling at best quality). "Morph to Source" pulls every position back
// toward the pixel's own.
#pragma once

#include <cstdint>

#include "effects/distort/source_mapping.h"
#include "sdk/pf_interface.h"

namespace Chainform {

inline constexpr int kStageCount = 5;

// The parameters of one stage's group, by their place in it.
enum StageParam {
    kGroupStart = 0,
    kEnabled,
    kOffset,
    kAnchorPoint,
    kAngle,
    kScaling,
    kScaleX,
    kScaleY,
    kEdgeBehavior,
    kGroupEnd,
    kStageParamCount
};

// The index of a stage's parameter: stage 0 (Primary) holds indices 1 to 10, stage 4 (Quinary) 41 to 50.
constexpr int StageParamIndex(int stage, StageParam p) { return 1 + kStageParamCount * stage + p; }

enum Param { kMorphToSource = 1 + kStageParamCount * kStageCount, kSuperSample, kParamCount };

// Uniform (X only): "Scale X" serves both axes and "Scale Y" is ignored.
enum Scaling : int16_t { kUniformXOnly = 1, kNonUniform = 2 };

struct TransformStage {
    float dx, dy;           // the Offset's distance from the layer centre, pixels
    float anchorX, anchorY; // pixels
    float angle;            // radians, negated: positions turn back
    float sinAngle, cosAngle;
    float invScaleX, invScaleY;
    int16_t edge;    // EdgeBehavior
    int16_t scaling; // Scaling
    bool enabled;
    bool translate, rotate, scale; // what the stage does
};

// Bounds of the edge rules: the output's. Each stage folds by its own rule; the shared edgeBehavior
// field is not used.
struct Context : SourceSampling {
    TransformStage stages[kStageCount]; // 0 Primary .. 4 Quinary
    float morph;                        // 0..1
    double centerX, centerY;            // of the input's extent
    float invPixelAspect;
    bool aspectNotOne;
    // Where no enabled stage turns, each axis is undone alone: the 16.16 source of each of the positions
    // a pass samples on a column (and on a row), axisPositions of them per column and per row (the
    // pixel's own, or the super-sampling pattern's 3 or 5), filled once per render.
    int32_t axisPositions;
    const PF_Fixed* columnSources;
    const PF_Fixed* rowSources;
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

} // namespace Chainform
