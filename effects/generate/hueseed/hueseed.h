// QM Hueseed: noise made of the layer's own colours. Every output pixel takes the layer's colour at a
// random position, from the generator seeded with the current time, so the noise changes on every frame
// while its palette stays the layer's. It can blend back toward the layer and keep the layer's alpha.
#pragma once

#include "framework/numeric.h"
#include "sdk/pf_interface.h"

namespace Hueseed {

// Parameter indices (0 is the input layer).
enum Param { kBlendWithOriginal = 1, kKeepAlphaChannel };

struct Context {
    float blend;  // 0..1 toward the input
    float scaleX; // a draw 0..32767 to a column 0..right - 1 of the extent
    float scaleY; // and to a row 0..bottom - 1
    bool keepAlpha;
    RowOrderDraws draws; // two a pixel, from the frame's seed
    PF_InData* inData;
    PF_SampPB sampler;
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

} // namespace Hueseed
