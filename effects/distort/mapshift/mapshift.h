// QM Mapshift: moves the pixels of a layer by the values of another layer, the map. Each output pixel
// reads one value of the map at its place (a channel, or the hue, luminance, saturation or a
// chrominance), cycles it through a table and samples the layer that far along the Direction.
// 8 bits only.
#pragma once

#include <cstdint>

#include "effects/distort/map_layer.h"
#include "effects/distort/source_mapping.h"
#include "sdk/pf_interface.h"

namespace Mapshift {

// Parameter indices; 0 is the input layer.
enum Param {
    kDisplacementMap = 1,
    kSource,
    kDisplacement,
    kDirection,
    kMode,
    kInputCycle,
    kCycleMode,
    kExcludeBlack,
    kEdgeBehavior,
    kSuperSample,
};

enum Source : int16_t {
    kRed = 1,
    kGreen,
    kBlue,
    kAlpha,
    kHue,
    kLuminance,
    kSaturation,
    kInPhaseChrominance,
    kQuadratureChrominance,
};
enum Mode : int16_t { kDirectional = 1, kBiDirectional = 2 };
enum CycleMode : int16_t { kNormal = 1, kPhaseprism = 2 };

// Rows of the fold table: one period of the triangle fold, up to 255 and back down to 1.
inline constexpr int32_t kFoldRows = 510;

// Bounds of the edge rule: the output's. `sampler` samples the input layer, `mapSampler` the map.
struct Context : MapDistortion {
    int16_t mode;
    int16_t cycleMode;
    int16_t source;
    double cosDirection, sinDirection; // of the Direction + 90 degrees
    double offsetX[256];               // pixels, per cycled map value
    double offsetY[256];
    double amount;         // pixels, down-sampled on x (for both axes)
    uint8_t cycleLut[256]; // map value -> offset table index
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

} // namespace Mapshift
