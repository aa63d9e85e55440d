// QM Eddyramp: a grey spiral around a centre. The grey is a sine of the polar angle plus a power of
// the distance, so that the bands wind outwards; the layer's alpha stays.
#pragma once

#include "sdk/pf_interface.h"

namespace Eddyramp {

// Parameter indices (0 is the input layer).
enum Param { kCenter = 1, kDensity, kBulge, kAngle, kReverse };

struct Context {
    PF_InData* inData;
    float centerX, centerY; // pixels
    float density;
    float bulgePower; // "Bulge" / 5
    float angle;      // radians, negated
    bool forward;     // "Reverse" off
    int32_t width, height;
    float inverseWidth, inverseHeight; // across the frame: 0..1 from the first to the last pixel
    float aspect;                      // the frame's true width to height, with the pixel aspect and the down-sampling
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

} // namespace Eddyramp
