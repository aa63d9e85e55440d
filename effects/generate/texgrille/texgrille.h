// QM Texgrille: a grid texture from the layer's own pixels. Once per render the layer is sampled along
// the row and the column through the Source Point (optionally averaged across each line); every output
// pixel combines the row's pixel at its column with the column's pixel at its row by a style, lays the
// result over the layer by a mode, and blends back toward the layer.
#pragma once

#include "sdk/pf_interface.h"

namespace Texgrille {

// Parameter indices (0 is the input layer).
enum Param { kStyle = 1, kMode, kSourcePoint, kGridSmoothing, kBlendWithOriginal, kUseLayerAlpha };

enum Style : int16_t { kHorizontal = 1, kVertical, kRubberStamp, kPipes, kBeads, kPlaid, kBright };
enum Mode : int16_t { kNormal = 1, kAdd, kMultiply, kLighten, kDarken };

struct Context {
    PF_InData* inData;
    float blend;     // 0..1 toward the input
    float smoothing; // averaging radius across each line, pixels
    int16_t style;
    int16_t mode;
    bool useLayerAlpha;
    int32_t sourceX, sourceY; // the Source Point inside the frame
    // The layer along row sourceY, one pixel per output column, and along column sourceX, one pixel per
    // output row: PF_Pixel or PF_Pixel16 by the output's depth.
    void* rowSamples;
    void* columnSamples;
    PF_SampPB sampler;
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

} // namespace Texgrille
