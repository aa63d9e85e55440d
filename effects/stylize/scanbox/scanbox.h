// QM Scanbox: a picture on a television set. Bands of rows darkened by turns (scan lines), a grid of
// random grey cells mixed in (static) and random rows brightened along a streak (interference), drawn
// afresh for every frame from the generator seeded with the time. Alpha is never changed.
#pragma once

#include <cstdint>

#include "sdk/pf_interface.h"

namespace Scanbox {

enum Param {
    kLineSize = 1,
    kLineContrast,
    kLineOffset,
    kStatic,
    kStaticSize,
    kInterference,
    kInterferenceDensity,
};

// One row's streak: the row is brightened by z between columns x1 and x2 (both excluded); a row without
// one holds (-1, -1, 0).
struct Streak {
    float x1, x2, z;
};

struct Context {
    int32_t lineSize; // rows a scan-line band, 1..1000
    float lineContrast;
    float staticMix;
    int32_t streakDivisor; // about one row in this many carries a streak
    int32_t lineOffset;
    float staticSize; // cell side in output pixels, 1..20
    int32_t staticColumns, staticRows;
    float invCellX, invCellY;
    // The grey level (0, 85, 170 or 255) of each static cell, row by row, staticColumns a row.
    const uint8_t* statics;
    int64_t staticCells;
    const Streak* streaks;    // one per output row
    const uint8_t* lineFlags; // one per output row: 1 for a darkened row
    PF_InData* inData;
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);

} // namespace Scanbox
