// QM Sectorlens: magnifies one rectangle of a layer (the source sector) into another (the
// destination), framed by a border of a solid colour or of another layer. Drawn entirely with the
// host's copy and fill; there is no pixel function.
#pragma once

#include <cstdint>

#include "sdk/pf_interface.h"

namespace Sectorlens {

enum Param {
    kSourceCorner1 = 1,
    kSourceCorner2,
    kDestinationCorner1,
    kDestinationCorner2,
    kZoom,
    kBorder,
    kBorderLayer,
    kBorderWidth,
    kBorderColor,
    kMaintainAspectRatio,
    kZoomedRegionOnly,
    kParamCount
};

// Values of "Border": any value other than Layer fills with "Border Color".
enum Border : int16_t { kColor = 1, kLayer = 2 };

// The rectangles of one render, in output pixels: the source sector, where it lands, and the border
// rectangle drawn behind it.
struct Geometry {
    PF_Rect source;
    PF_Rect destination;
    PF_Rect border;
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

} // namespace Sectorlens
