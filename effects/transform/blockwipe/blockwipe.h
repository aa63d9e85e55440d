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

struct Context {
    int16_t mode;
    float amount; // Power x 0.01, remapped for the wipes
    int32_t width, height;
    int32_t hBlocks, vBlocks;
    // Per column and per row: the cell's centre (TV Wall, Block Zoom) or the sine (the wipes).
    const float* columnTable;
    const float* rowTable;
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
