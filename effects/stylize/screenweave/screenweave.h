// QM Screenweave: the layer as a display device shows it. The output is tiled with a small cell of
// red, green and blue weights; each colour channel keeps only the share that the cell position under
// the pixel lets through, can be raised or lowered per channel, and is blended back toward the layer.
#pragma once

#include <cstdint>

#include "sdk/pf_interface.h"

namespace Screenweave {

// Parameter indices (0 is the input layer).
enum Param {
    kDisplayStyleParam = 1,
    kModifyGroup,
    kPixelArrangementParam,
    kRedAdjustment,
    kGreenAdjustment,
    kBlueAdjustment,
    kModifyGroupEnd,
    kBlendWithOriginal,
};

enum DisplayStyle : int16_t {
    kLcd2x2 = 1,
    kLcd3x3,
    kLcd3x2,
    kLcd4x2,
    kLcdStripe,
    kLcdDelta,
    kCrtDelta,
    kLedSmall,
    kLedBillboard,
    kWide,
    kRoundRect,
    kTileMatrix9,
    kTileMatrix6,
    kTileMatrix4,
    kLedTriad,
    kLedMultiColorDelta,
    kLedMultiColorGrid,
};

// The letters name the old channel whose weight the new red, green and blue take, in that order.
enum PixelArrangement : int16_t { kRgb = 1, kRbg, kGbr, kGrb, kBgr, kBrg };

inline constexpr int32_t kMaxCellSide = 32;

struct CellPattern {
    int32_t cellWidth, cellHeight; // output pixels
    // [column][row][red, green, blue], each 0..1; only columns below cellWidth and rows below
    // cellHeight are used.
    float weights[kMaxCellSide][kMaxCellSide][3];
};

struct Context {
    int16_t style;
    int32_t adjustRed, adjustGreen, adjustBlue; // channel units: the slider times 255 or 32768
    CellPattern cellPattern;
    float blend; // 0..1 toward the input
    int16_t arrangement;
    PF_InData* inData;
};

// One style's cell: its size and a weight per position, row by row, each channel in hundredths.
struct StylePattern {
    int16_t width, height;
    const uint8_t (*weights)[3];
};

// Indexed by style; the entries of 0 and of the shadow mask (7) have no cell (width 0).
inline constexpr int16_t kStyleCount = 17;
extern const StylePattern StylePatternTable[kStyleCount + 1];

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

// The cell of context->style; any value without one leaves the pattern as it is.
void FillCellPattern(Context* context);
void ClearCellPattern(Context* context);
void ApplyPixelArrangement(Context* context);

} // namespace Screenweave
