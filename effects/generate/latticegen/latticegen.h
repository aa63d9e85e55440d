// QM Latticegen: a grey grid of fractal stripes. One fractal profile per output column and one per
// output row, normalised to 0..1; each pixel combines its column's and its row's value by the style,
// then a trim knee and a contrast curve, and writes the grey as colour or as alpha.
#pragma once

#include "sdk/pf_interface.h"

namespace Latticegen {

enum Param {
    kStyle = 1,
    kZoom,
    kComplexity,
    kOffset,
    kPhaseAffects,
    kPhase,
    kFluctuate,
    kContrast,
    kTrim,
    kThinning,
    kApplyTo,
    kHorizontalSqueeze,
    kVerticalSqueeze,
    kInvert,
    kUseLayerAlpha,
};

enum Style : int16_t {
    kHorizontal = 1,
    kVertical,
    kRubberStamp,
    kPipes,
    kBeads,
    kPlaid,
    kBright,
    kDark,
};

enum PhaseAffects : int16_t { kAffectsNothing = 1, kRowsAndColumnsSeparately, kFullGrid };

enum ApplyTo : int16_t { kApplyToRgb = 1, kApplyToAlpha };

struct Context {
    PF_InData* inData;
    int32_t style;
    bool invert;
    bool useLayerAlpha;
    float trim;             // 0..1
    float offsetX, offsetY; // pixels
    float contrast;         // 0..1
    float scaleX, scaleY;   // noise-space step per pixel
    float phaseRadians;
    float complexity; // octaves; a whole number gets 0.001 more
    float fluctuateZ;
    const float* columnProfile; // one value per output column, 0..1
    const float* rowProfile;    // one value per output row
    int32_t thinningPower;
    int16_t applyTo;
    int16_t phaseAffects;
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

} // namespace Latticegen
