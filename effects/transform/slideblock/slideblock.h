// QM Slideblock: the layer as a sliding-block puzzle. The layer is cut into cells, one corner cell is
// the blank, and the blank is walked from the solved picture to random neighbouring cells, each step
// sliding a tile into its place; "Moves" says how many steps have been taken and its fraction slides
// the latest tile between its two cells. The walk is replayed from the seed on every render. Every
// tile is a host copy of its home cell, inset by the border; there is no pixel function.
#pragma once

#include "sdk/pf_interface.h"

namespace Slideblock {

enum Param {
    kTileAnimation = 1,
    kBlankCellLocation,
    kHorizontalCells,
    kVerticalCells,
    kScrambleSeed,
    kMoves,
    kTileBorder,
};

// Every value other than Eased slides linearly.
enum TileAnimation : int16_t { kEased = 1, kLinear };
// The corner where the blank starts.
enum BlankCellLocation : int16_t { kTopLeft = 1, kTopRight, kBottomLeft, kBottomRight };

inline constexpr int32_t kMinCells = 2;
inline constexpr int32_t kMaxCells = 100;

// The working record of one render.
struct PuzzleBoard {
    int16_t animation;
    int16_t blankLocation;
    float moves;                        // steps to take: "Moves" + 1, then its floor
    int32_t grid[kMaxCells][kMaxCells]; // [column][row]: the tile in each cell, id = home row x cols + home column
    int32_t seed;
    int32_t borderX, borderY; // pixels, down-sampled
    int32_t width, height;    // the output's
    int32_t cols, rows;
    int32_t blankId;
    int32_t maxCol, maxRow;
    int32_t blankCol, blankRow;
    // After the walk: the cell the blank held before its last step, where the last moved tile lies.
    int32_t prevCol, prevRow;
    bool stepTaken;
    PF_InData* inData;
};

PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output);
// Numbers the cells in reading order, places the blank in its corner and replays the walk.
PF_Err ScramblePuzzle(PuzzleBoard* board);
// Moves the blank to a random neighbouring cell, one draw of the generator; 2 for a null board.
PF_Err StepBlank(PuzzleBoard* board);

} // namespace Slideblock
