// QM Greyforge: black and white. Each channel is first remapped so that a grey point becomes mid-grey,
// the colour is rotated in hue and its saturation scaled, and only then is the grey value taken as a
// weighted sum; the grey passes through a contrast curve and can be blended back toward the input.
#pragma once

#include "sdk/pf_interface.h"

namespace Greyforge {

// Parameter indices; 0 is the input layer.
enum Param { kToneShift = 1, kToneShiftIntensity, kContrastSpread, kGrayShift, kBlendWithOriginal };

// At 8 bits, what the HSL round trip takes from a pixel's largest and smallest remapped channel (the
// saturation, after the scale, and the lightness), for every pair of unit-table indices max >= min at
// max x (max + 1) / 2 + min: no pixel then divides.
struct ExtremesEntry {
    float inverseSpan; // 1 / (max - min); 0 for a grey (hue 0)
    float m1, m2, t;   // HslSpanOf's; m2 <= 0: black
};
inline constexpr int32_t kExtremesEntries = 256 * 257 / 2;

// Over 64 KB: it lives in memory taken from the host for the render.
struct Context {
    double hueShift; // turns
    double spread;   // 0..1, identity to full smooth step
    float blend;     // 0..1 toward the input
    float unitTable[256];
    uint8_t contrastTable[256];
    uint8_t greyPointTable[256];
    float unitTable16[32769];
    uint16_t contrastTable16[32769];
    uint16_t greyPointTable16[32769];
    float satFactor;                          // 0..2
    double hueFloor;                          // floor of the lowest turned hue, taken once per render
    ExtremesEntry extremes[kExtremesEntries]; // 8 bits
    PF_InData* inData;
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

} // namespace Greyforge
