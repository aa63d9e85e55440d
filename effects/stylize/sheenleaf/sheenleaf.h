// QM Sheenleaf: a foil look. Each pixel is rebuilt from four samples on the diagonals around it, at a
// distance that grows with its brightness, and twice itself, divided by an amount that also grows with
// its brightness: flat areas go toward a middle grey while the structure shows in bright and dark
// streaks. Optionally inverted; below a Power of 5 it fades back toward the layer. Alpha is kept.
#pragma once

#include <cstdint>

#include "sdk/pf_interface.h"

namespace Sheenleaf {

// Parameter indices (0 is the input layer).
enum Param { kPower = 1, kInvert };

struct Context {
    double power; // 0..100
    int32_t width, height;
    int32_t maxX, maxY; // the last column and row a sample may use
    uint8_t invert;
    PF_SampPB sampler;
    PF_InData* inData;
    double offsetScale; // sample distance per unit of the channel sum / 3 (8-bit units on both paths)
    double fadeScale;   // power x 0.2: the share of the effect below a Power of 5
    // What every pixel would otherwise ask again: the path (float offsets at best quality, whole ones
    // below) and the down-sample factors, `downsampled` when either is above 1.
    bool bestQuality;
    bool downsampled;
    int32_t factorX, factorY;
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

} // namespace Sheenleaf
