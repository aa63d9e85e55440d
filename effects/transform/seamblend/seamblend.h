// QM Seamblend: readies a layer for seamless tiling. Inside a band along the left or right side and a
// band along the top or bottom edge, each pixel is cross-faded with the pixel at the mirrored position
// on the far side of the layer, fully at the layer's edge and fading out toward the band's inner end;
// where the bands cross, four pixels mix.
#pragma once

#include <cstdint>

#include "sdk/pf_interface.h"

namespace Seamblend {

enum Param {
    kHorizontalBlend = 1,
    kVerticalBlend,
    kBlendHorizontalFrom,
    kBlendVerticalFrom,
    kHorizontalBlendCompression,
    kVerticalBlendCompression,
    kParamCount
};

enum BlendHorizontalFrom : int16_t { kLeft = 1, kRight = 2 };
enum BlendVerticalFrom : int16_t { kTop = 1, kBottom = 2 };
// Which bands act: the horizontal one (along the side), the vertical one (along the edge) or both.
enum BlendAxes : int16_t { kHorizontal = 1, kVertical = 2, kBoth = 3 };

struct Context {
    float hBlend, vBlend;       // 0..1
    int32_t axes;               // BlendAxes
    float hLimit, vLimit;       // the bands' inner ends, pixels
    float invHLimit, invVLimit; // of the axes that act
    float hExponent, vExponent; // compression + 1
    bool fromRight, fromBottom;
    int32_t width, height, maxX, maxY;
    PF_SampPB sampler;
    PF_InData* inData;
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

} // namespace Seamblend
