// QM Pullmesh: pulls a layer into a grid of cells. Every column moves sideways by a sine of its own
// position and every row up or down by a sine of its own, so each output pixel samples the crossing of
// its column's source and its row's source.
#pragma once

#include "effects/distort/source_mapping.h"
#include "sdk/pf_interface.h"

namespace Pullmesh {

// Parameter indices; 0 is the input layer.
enum Param {
    kColumns = 1,
    kRows,
    kHorizontalPull,
    kVerticalPull,
    kHorizontalPhase,
    kVerticalPhase,
    kEdgeBehavior,
    kPower,
    kSuperSample,
};

// Bounds of the edge rule: the input extent's.
struct Context : SourceSampling {
    double columns, rows; // sine periods across the extent
    Point2d center;       // middle of the input extent; an axis whose middle is 0 takes no pull
    float phaseX, phaseY; // pixels: the phase's fraction of a turn times the extent's right (bottom)
    float horizontalPull; // pixels, with the power, down-sampled
    float verticalPull;
    const PF_Fixed* sourceX; // 16.16 source column per output column, folded by the edge rule
    const PF_Fixed* sourceY; // and source row per output row
    // The same pull for the super-sampled twins, which compute it per sub-position.
    float columnsPi, rowsPi;
    float phaseCenterX, phaseCenterY;
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

} // namespace Pullmesh
