// QM Framequilt: fills the frame with a grid of tiles, each the chosen layer scaled down at its own
// time (spread over the layer's duration, a fixed number of frames apart, or at random), times past
// the end looping round; one tile can be zoomed up over the others. There is no pixel function: each
// tile is the host's scaled copy of the layer checked out at the tile's time.
#pragma once

#include "sdk/pf_interface.h"

namespace Framequilt {

enum Param {
    kLayer = 1,
    kFrameSelection,
    kGlobalTimeOffset,
    kSequentialTimeOffset,
    kRows,
    kColumns,
    kLooping,
    kZoomTile,
    kZoom,
    kRandomSeed,
};

enum FrameSelection : int16_t { kEqualDistribution = 1, kSequential, kRandom };
// Every value other than Standard bounces.
enum Looping : int16_t { kStandard = 1, kPingPong };

// "Rows" counts the tiles side by side, "Columns" the tiles on top of each other.
inline constexpr int32_t kMaxTilesPerSide = 16;

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

// Time t (host units) folded into the layer's duration, total_time: Standard wraps (a negative time
// stays negative), any other value bounces back and forth. A duration of 0 or less leaves t alone.
float LoopTime(const PF_InData* in_data, float t, int16_t looping);

} // namespace Framequilt
