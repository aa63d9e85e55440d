// QM Blockwipe: grid-based transitions over Horizontal x Vertical Blocks cells, driven by Power. TV
// Wall shrinks each cell's picture toward the cell's centre and leaves the rest transparent; Block
// Zoom pulls every pixel toward its cell's centre until the cells are flat blocks; Bullnose Wipe and
// Checker Wipe fade the layer out through a threshold on a product of sines with one hump per cell
// (the checker's humps alternate in sign, so that it opens as a checkerboard).
#pragma once

#include "sdk/pf_interface.h"

namespace Blockwipe {

enum Param { kMode = 1, kHorizontalBlocks, kVerticalBlocks, kPower };

enum Mode : int16_t { kTvWall = 1, kBlockZoom, kBullnoseWipe, kCheckerWipe };

inline constexpr int32_t kMaxBlocks = 500;

// Where TV Wall and Block Zoom sample on one axis: the 16.16 coordinate, and whether the cell's shrunken
// picture covers the pixel there (TV Wall; where it does not, on either axis, the pixel turns
// transparent).
struct AxisSource {
    PF_Fixed at;
    bool shown;
};

struct Context {
    int16_t mode;
    float amount; // Power x 0.01, remapped for the wipes
    int32_t width, height;
    int32_t hBlocks, vBlocks;
    // Per column and per row: where TV Wall and Block Zoom sample, or the wipes' sine.
    const AxisSource* columnSources;
    const AxisSource* rowSources;
    const float* columnSines; // Bullnose Wipe: their magnitudes
    const float* rowSines;
    float halfCellW, halfCellH;
    float kx, ky; // pi x blocks / size
    float threshold;
    float bandLow, bandHigh;
    float bandHalfWidth;
    PF_SampPB sampler;
    PF_InData* inData;
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

} // namespace Blockwipe
