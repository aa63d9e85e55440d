// QM Palettor: recolours a layer through a 256-entry lookup built from a window of one of 701 built-in
// palettes (cycled, reversed, adjusted in hue, saturation and lightness, stretched toward the full
// range), or draws that lookup as a gradient strip.
#pragma once

#include "sdk/pf_interface.h"

namespace Palettor {

// Parameter indices; 0 is the input layer.
enum Param {
    kRender = 1,
    kSchemeId,
    kSchemeInput,
    kSchemeFrequency,
    kSlideScheme,
    kReverseScheme,
    kCycleInput,
    kAdjustHue,
    kAdjustSaturation,
    kAdjustLightness,
    kLightnessOverride,
    kFadeAutoLevels,
    kBlendWithOriginal,
};

// "Render"
enum RenderMode : int16_t { kFinal = 1, kScheme, kBoth };
// "Scheme Input": what indexes the lookup.
enum LookupInput : int16_t { kLuminance = 1, kRed, kGreen, kBlue };

using PaletteLut = uint8_t[3][256]; // red, green, blue rows
using PaletteLut16 = uint16_t[3][32769];
using StripRamp = int32_t; // one lookup index per output column

// Over 64 KB: it lives in memory taken from the host for the render, and so does the ramp.
struct Context {
    PaletteLut paletteLut;
    PaletteLut16 paletteLut16; // built only for a deep output
    StripRamp* ramp;           // locked handle, null when the render draws no strip
    int32_t paletteIndex;
    int32_t width, height;
    float blend;
    float slide;   // turns
    uint8_t cycle; // lookup entries, 0..254
    float paletteBlend;
    float fade;
    float lightnessOverride;
    float hueAdjust; // turns
    float saturationAdjust;
    float lightnessAdjust;
    float frequency;
    int16_t lookupInput;
    int16_t renderMode;
    bool reverse;
    PF_InData* inData;
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

} // namespace Palettor
