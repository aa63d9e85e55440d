/*
 * Renders the layer as a sliding-block puzzle by replaying a seeded random walk of the blank cell
 * on each render, then drawing every tile as a host copy from its home cell. Render reads and
 * clamps the parameters into a PuzzleBoard and splits "Moves" into a whole step count and a
 * fraction. It then hands the board to ScramblePuzzle, which resets the grid to solved order and
 * calls StepBlank once a step. Render then draws every settled tile, and finally the last moved
 * tile, placed between the blank's cell and the cell the blank left.
 */
#include "effects/transform/slideblock/slideblock.h"

#include <algorithm>

#include "effects/transform/cell_grid.h"
#include "framework/geometry.h"
#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"

namespace Slideblock {

namespace {

// The blank's four ways, and the ones open to it from each kind of cell, in the order of the draw.
enum Step { kUp, kRight, kDown, kLeft };

// Up to four open steps; only the first count entries of steps are set.
struct Choices {
    int32_t count;
    Step steps[4];
};

// Corner cells give two steps, edge cells three and inner cells four, each list in the order up,
// right, down, left; StepBlank indexes the list with a random draw, so reordering it changes every
// seeded walk.
Choices OpenSteps(int32_t c, int32_t r, int32_t maxCol, int32_t maxRow)
{
    if (c == 0 && r == 0) {
        return {2, {kRight, kDown}};
    }
    if (c == maxCol && r == 0) {
        return {2, {kDown, kLeft}};
    }
    if (c == 0 && r == maxRow) {
        return {2, {kUp, kRight}};
    }
    if (c == maxCol && r == maxRow) {
        return {2, {kUp, kLeft}};
    }
    if (c == 0) {
        return {3, {kUp, kRight, kDown}};
    }
    if (r == 0) {
        return {3, {kRight, kDown, kLeft}};
    }
    if (c == maxCol) {
        return {3, {kUp, kDown, kLeft}};
    }
    if (r == maxRow) {
        return {3, {kUp, kRight, kLeft}};
    }
    return {4, {kUp, kRight, kDown, kLeft}};
}

// The cells of the output and the layer: cols x rows of equal size, covering the image.
struct CellGrid {
    int32_t cols, rows, width, height;
    float cellW, cellH;

    // Rows r to r+1 and columns c to c+1, each edge from CellEdge, so neighbouring cells share the
    // edge between them.
    PF_Rect Cell(int32_t c, int32_t r) const
    {
        return PF_Rect{CellEdge(r, rows, height, cellH), CellEdge(c, cols, width, cellW),
                       CellEdge(r + 1, rows, height, cellH), CellEdge(c + 1, cols, width, cellW)};
    }
};

// Shrinks the rect by the border on each side; the sums are taken in 64 bits before RectCoord
// narrows them back to an edge.
PF_Rect Inset(const PF_Rect& rect, int32_t borderX, int32_t borderY)
{
    return PF_Rect{RectCoord(int64_t{rect.top} + borderY), RectCoord(int64_t{rect.left} + borderX),
                   RectCoord(int64_t{rect.bottom} - borderY), RectCoord(int64_t{rect.right} - borderX)};
}

// The home cell of tile `id`.
PF_Rect HomeCell(const PuzzleBoard& board, const CellGrid& grid, int32_t id)
{
    // The host's fmod gives the column: with 4 columns, tile 6 has column 2 and row 6 / 4 = 1.
    const int32_t column = TruncToInt(board.inData->utils->ansi.fmod(id, board.cols));
    return grid.Cell(column, id / board.cols);
}

} // namespace

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddPopup(list, {.name = "Tile Animation", .id = 1, .numChoices = 2, .dephault = kEased, .items = "Eased|Linear"});
    AddPopup(list, {.name = "Blank Cell Location", .id = 2, .numChoices = 4, .dephault = kBottomRight,
                    .items = "Top-Left|Top-Right|Bottom-Left|Bottom-Right"});
    AddSlider(list, {.name = "Horizontal Cells", .id = 3, .validMin = kMinCells, .validMax = kMaxCells,
                     .sliderMin = kMinCells, .sliderMax = kMaxCells, .dephault = 4});
    AddSlider(list, {.name = "Vertical Cells", .id = 4, .validMin = kMinCells, .validMax = kMaxCells,
                     .sliderMin = kMinCells, .sliderMax = kMaxCells, .dephault = 4});
    // The seed may be typed up to 4096, though the slider only shows 0..16.
    AddSlider(list, {.name = "Scramble Seed", .id = 5, .validMin = 0, .validMax = 4096, .sliderMin = 0,
                     .sliderMax = 16, .dephault = 0});
    // Moves keeps a fraction, shown to two decimals, which Render turns into the slide of the
    // latest tile.
    AddFixedSlider(list, {.name = "Moves", .id = 6, .validMin = 0, .validMax = 20000, .sliderMin = 0,
                          .sliderMax = 100, .dephault = 0, .precision = 2});
    AddSlider(list, {.name = "Tile Border", .id = 7, .validMin = 0, .validMax = 20, .sliderMin = 0, .sliderMax = 20,
                     .dephault = 1});
    return EndParams(list, out_data);
}
// clang-format on

PF_Err StepBlank(PuzzleBoard* board)
{
    // Returns before any draw, so a null board takes nothing from the generator.
    if (board == nullptr) {
        return 2;
    }
    // stepTaken is false only while the step is being made.
    board->stepTaken = false;
    const Choices open = OpenSteps(board->blankCol, board->blankRow, board->maxCol, board->maxRow);
    // One Rand draw picks among the open steps, so the blank stays within 0..maxCol by 0..maxRow.
    switch (open.steps[Rand() % open.count]) {
    case kUp: --board->blankRow; break;
    case kRight: ++board->blankCol; break;
    case kDown: ++board->blankRow; break;
    case kLeft: --board->blankCol; break;
    }
    board->stepTaken = true;
    return PF_Err_NONE;
}

PF_Err ScramblePuzzle(PuzzleBoard* board)
{
    PuzzleBoard& b = *board;
    for (int32_t r = 0; r < b.rows; ++r) {
        for (int32_t c = 0; c < b.cols; ++c) {
            // Solved order: the tile in column c, row r is r x cols + c, which HomeCell reverses.
            b.grid[c][r] = r * b.cols + c;
        }
    }
    b.maxCol = b.cols - 1;
    b.maxRow = b.rows - 1;
    switch (b.blankLocation) {
    case kTopLeft:
        b.blankId = 0;
        b.blankCol = 0;
        b.blankRow = 0;
        break;
    case kTopRight:
        b.blankId = b.cols - 1;
        b.blankCol = b.maxCol;
        b.blankRow = 0;
        break;
    case kBottomLeft:
        b.blankId = (b.rows - 1) * b.cols;
        b.blankCol = 0;
        b.blankRow = b.maxRow;
        break;
    default:
        b.blankId = b.cols * b.rows - 1;
        b.blankCol = b.maxCol;
        b.blankRow = b.maxRow;
        break;
    }

    // Seeded right before the walk, so every draw of the walk follows from the seed.
    Srand(static_cast<uint32_t>(b.seed));
    b.prevCol = b.blankCol;
    b.prevRow = b.blankRow;
    int32_t lastCol = 0, lastRow = 0; // the cell the blank left on the step before
    for (int32_t i = 0; i < b.moves; ++i) {
        const int32_t fromCol = b.blankCol, fromRow = b.blankRow;
        StepBlank(&b);
        // Never straight back: draw again until the blank goes elsewhere.
        while (i > 0 && b.blankCol == lastCol && b.blankRow == lastRow) {
            b.blankCol = fromCol;
            b.blankRow = fromRow;
            StepBlank(&b);
        }
        // The tile in the blank's new cell slides into the cell the blank left, and the blank's id
        // takes its place.
        b.grid[b.prevCol][b.prevRow] = b.grid[b.blankCol][b.blankRow];
        b.grid[b.blankCol][b.blankRow] = b.blankId;
        lastCol = b.prevCol;
        lastRow = b.prevRow;
        // Skipped on the last step only, so prev stays on the cell the blank left there, which now
        // holds the last moved tile.
        if (i <= b.moves - 2.0) {
            b.prevCol = b.blankCol;
            b.prevRow = b.blankRow;
        }
    }
    return PF_Err_NONE;
}

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    PuzzleBoard board{};
    board.width = output->width;
    board.height = output->height;
    // Any value but Eased, including out-of-range ones, is linear; unknown blank locations act as
    // Bottom-Right.
    board.animation = PopupChoice(params, kTileAnimation, {.last = kLinear, .otherwise = kLinear});
    board.blankLocation = PopupChoice(params, kBlankCellLocation, {.last = kBottomRight, .otherwise = kBottomRight});
    // Values outside the sliders' ranges are held to them: the grid holds 100 x 100 cells, and a
    // single column or row has no neighbour for the blank to step to.
    board.cols = std::clamp(SliderParam(params, kHorizontalCells), kMinCells, kMaxCells);
    board.rows = std::clamp(SliderParam(params, kVerticalCells), kMinCells, kMaxCells);
    // The generator is seeded with the slider value plus 50.
    board.seed = std::clamp(SliderParam(params, kScrambleSeed), 0, 4096) + 50;
    // One step more than Moves: at Moves 0 the walk takes one step and frac is 0, so the moved
    // tile sits in its home cell and only the blank's corner shows empty.
    board.moves = static_cast<float>(std::clamp(FixedParam(params, kMoves), 0.0, 20000.0) + 1.0);
    const uint32_t border = static_cast<uint32_t>(std::clamp(SliderParam(params, kTileBorder), 0, 20));
    // The border is divided by the down-sample factor in whole pixels: a factor of 2 turns a
    // border of 3 into 1.
    board.borderX = static_cast<int32_t>(border / static_cast<uint32_t>(DownsampleFactor(in_data, kAxisX)));
    board.borderY = static_cast<int32_t>(border / static_cast<uint32_t>(DownsampleFactor(in_data, kAxisY)));

    double (*const hostFloor)(double) = in_data->utils->ansi.floor;
    // For Moves 2.25, moves is 3.25, so frac is 0.25 and the walk takes three steps.
    float frac = static_cast<float>(board.moves - hostFloor(board.moves));
    if (board.animation == kEased) {
        frac = static_cast<float>(SmoothStep(0.0f, 1.0f, frac));
    }
    board.moves = static_cast<float>(hostFloor(board.moves));
    board.inData = in_data;

    ScramblePuzzle(&board);

    const CellGrid grid{board.cols,
                        board.rows,
                        board.width,
                        board.height,
                        static_cast<float>(static_cast<double>(board.width) / board.cols),
                        static_cast<float>(static_cast<double>(board.height) / board.rows)};
    PF_EffectWorld* input = InputLayer(params);
    PF_Err result = PF_Err_NONE;
    const auto draw = [&](PF_Rect from, PF_Rect to) {
        KeepFirstError(result, in_data->utils->copy(in_data->effect_ref, input, output, &from, &to));
    };

    // Every tile in its cell, but the blank and the tile on its way.
    const int32_t moving = board.grid[board.prevCol][board.prevRow];
    // Each other tile is copied from its home cell in the input to the cell it now holds, inset by
    // the border.
    for (int32_t r = 0; r < board.rows; ++r) {
        for (int32_t c = 0; c < board.cols; ++c) {
            const int32_t id = board.grid[c][r];
            if (id == board.blankId || id == moving) {
                continue;
            }
            draw(HomeCell(board, grid, id), Inset(grid.Cell(c, r), board.borderX, board.borderY));
        }
    }

    // The tile on its way: from the cell the blank holds now (frac 0) to its own (frac 1).
    const PF_Rect a = grid.Cell(board.blankCol, board.blankRow);
    // b is the cell the blank left on its last step, the moved tile's destination; a is the cell
    // the tile came from.
    const PF_Rect b = grid.Cell(board.prevCol, board.prevRow);
    // Each edge is truncated after interpolation: with frac 0.5, edges 0 and 100 give 50.
    const auto between = [frac](int16_t from, int16_t to) {
        return RectCoord(TruncToInt(from + (to - from) * static_cast<double>(frac)));
    };
    const PF_Rect sliding{between(a.top, b.top), between(a.left, b.left), between(a.bottom, b.bottom),
                          between(a.right, b.right)};
    draw(HomeCell(board, grid, moving), Inset(sliding, board.borderX, board.borderY));
    // The first copy error, or none.
    return result;
}

} // namespace Slideblock
