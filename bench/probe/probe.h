// QM Probe: a fixture for the command's tests and the benchmark, built like a deliverable but never
// installed with them. In its Report mode it writes what the host handed the render into the output,
// one 32-bit value a pixel (alpha, red, green, blue bytes from the high end; at 16 bits each channel
// holds one byte): row 0 the render's records, row i parameter i. Its other modes time the host's
// services (Iterate, Copy, and Idle, which does nothing) and exercise the command's error paths (Fail,
// Leak).
#pragma once

#include "sdk/pf_interface.h"

namespace Probe {

enum Mode { kReport = 1, kIterate, kCopy, kFail, kLeak, kIdle };

// Parameter indices.
enum {
    kMode = 1,
    kCount,
    kMix,
    kScale,
    kTurn,
    kEnabled,
    kTint,
    kCenter,
    kMap,
    kBack,
    kShape,
    kExtra,
    kCount2,
    kExtraEnd,
    kParamCount
};

// Columns of row 0.
enum {
    kWorldFlags,
    kCurrentTime,
    kTimeStep,
    kTimeScale,
    kTotalTime,
    kQuality,
    kApplId,
    kDownsampleX,
    kDownsampleY,
    kAspectNum,
    kAspectDen,
    kInputWidth,
    kInputHeight,
    kOutputWidth,
    kOutputHeight,
    kInputAlphaRed,  // alpha << 16 | red of input pixel (0, 0)
    kInputGreenBlue, // green << 16 | blue
    kRowZeroColumns
};

// Columns of a layer parameter's row: the layer checked out at the current time, then one frame
// earlier.
enum {
    kLayerErr = 1,
    kLayerHasData,
    kLayerWidth,
    kLayerHeight,
    kLayerAlphaRed,
    kLayerGreenBlue,
    kEarlierErr,
    kEarlierHasData,
    kEarlierAlphaRed,
    kEarlierGreenBlue,
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

} // namespace Probe
