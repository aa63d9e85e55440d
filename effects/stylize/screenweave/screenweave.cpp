/*
 * Render reads the style, pixel arrangement, blend and three channel adjustments into a Context,
 * then picks one of two per-pixel paths. The shadow-mask style has no cell and is worked out from
 * the pixel position alone by CrtDelta. Every other style has its cell of weights copied from
 * StylePatternTable by FillCellPattern, its channels reordered by ApplyPixelArrangement, and is
 * then applied by Mask, which tiles the cell across the output. Both paths end in Finish, which
 * adds the adjustments, blends toward the input and keeps the input's alpha.
 */
#include "effects/stylize/screenweave/screenweave.h"

#include <algorithm>

#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"

namespace Screenweave {

namespace {

// The adjustment and blend every style ends with, from the channels the cell let through; the output
// takes them and the input's alpha. A channel the cell left dark, or whose source is dark, is never lit
// by an adjustment.
template <typename Pixel>
void Finish(const Context& ctx, const Pixel* in, int32_t lit[3], Pixel* out)
{
    using Channel = decltype(Pixel::red);
    constexpr int32_t kFull = kFullScale<Pixel>;
    const int32_t sources[3] = {in->red, in->green, in->blue};
    const int32_t adjust[3] = {ctx.adjustRed, ctx.adjustGreen, ctx.adjustBlue};
    for (int c = 0; c < 3; ++c) {
        if (adjust[c] != 0 && lit[c] != 0) {
            // Example at 8 bits: a Red Adjustment of 0.5 gives adjustRed 127, so a lit 200 becomes
            // 327 and is clamped to 255.
            lit[c] = std::clamp(lit[c] + adjust[c], 0, kFull);
        }
    }
    if (ctx.blend != 0.0f) {
        for (int c = 0; c < 3; ++c) {
            lit[c] = BlendTowardInput(lit[c], sources[c], ctx.blend);
        }
    }
    *out = Pixel{in->alpha, static_cast<Channel>(lit[0]), static_cast<Channel>(lit[1]), static_cast<Channel>(lit[2])};
}

struct Mask : PixelFunctions<Mask, Context> {
    template <typename Pixel>
    static void Apply(const Context& ctx, int32_t x, int32_t y, const Pixel& in, Pixel* out)
    {
        const CellPattern& cell = ctx.cellPattern;
        // The weights are stored column first, so the column comes from x and the row from y. In a
        // 3x2 cell, pixel (7, 5) reads column 1, row 1.
        const float* k = cell.weights[x % cell.cellWidth][y % cell.cellHeight];
        const int32_t sources[3] = {in.red, in.green, in.blue};
        int32_t lit[3];
        for (int c = 0; c < 3; ++c) {
            // A zero weight gives 0 without a multiply. Otherwise the product is truncated, so a
            // weight of 0.5 on a source of 201 gives 100.
            lit[c] = k[c] != 0.0f ? TruncToInt(static_cast<double>(k[c]) * sources[c]) : 0;
        }
        Finish(ctx, &in, lit, out);
    }
};

// Two red-green-blue triads per 8 columns; the second is dark on another row of 4 than the first.
struct CrtDelta : PixelFunctions<CrtDelta, Context> {
    template <typename Pixel>
    static void Apply(const Context& ctx, int32_t x, int32_t y, const Pixel& in, Pixel* out)
    {
        const int32_t sources[3] = {in.red, in.green, in.blue};
        int32_t lit[3] = {0, 0, 0};
        // u 0..2 lights red, green and blue of the first triad and u 4..6 those of the second,
        // since u % 4 maps both to 0..2; columns 3 and 7 stay dark. Example: (5, 2) gives u 5 and
        // v 2, so only green passes.
        const int32_t u = x % 8, v = y % 4;
        if ((u < 3 && v != 3) || (u >= 4 && u < 7 && v != 1)) {
            lit[u % 4] = sources[u % 4]; // 0 red, 1 green, 2 blue
        }
        Finish(ctx, &in, lit, out);
    }
};

} // namespace

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    // The choices count from 1 in the order of DisplayStyle, so the choice number is the style
    // value used to index StylePatternTable.
    AddPopup(list, {.name = "Display Style", .id = 1, .numChoices = kStyleCount, .dephault = kCrtDelta,
                    .items = "LCD (2x2)|LCD (3x3)|LCD (3x2)|LCD (4x2)|LCD Stripe (3x1)|LCD Delta (6x1)|"
                             "CRT Delta (3x3)|LED Small (5x5)|LED Billboard (10x10)|Wide (15x4)|"
                             "Round Rect (12x12)|Tile Matrix (9x9)|Tile Matrix (6x6)|Tile Matrix (4x4)|"
                             "LED Triad (5x5) |LED MultiColor Delta (8x8)|LED MultiColor Grid (8x8)"});
    AddGroupStart(list, {.name = "Modify", .id = 2});
    // The choice order matches PixelArrangement, which ApplyPixelArrangement offsets by kRgb.
    AddPopup(list, {.name = "Pixel Arrangement", .id = 3, .numChoices = 6, .dephault = kRgb,
                    .items = "RGB|RBG|GBR|GRB|BGR|BRG"});
    const char* const adjustments[3] = {"Red Adjustment", "Green Adjustment", "Blue Adjustment"};
    for (int c = 0; c < 3; ++c) {
        AddFixedSlider(list, {.name = adjustments[c], .id = 4 + c, .validMin = -1, .validMax = 1, .sliderMin = -1,
                              .sliderMax = 1, .dephault = 0, .precision = 2,
                              .displayFlags = PF_ValueDisplayFlag_PIXEL});
    }
    AddGroupEnd(list, {.id = 7});
    AddPercentSlider(list, {.name = "Blend with Original", .id = 8, .dephault = 70});
    return EndParams(list, out_data);
}
// clang-format on

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    Context ctx{};
    ctx.inData = in_data;
    // A style without a cell renders the channels black; an unknown arrangement keeps the weights.
    ctx.style = PopupChoice(params, kDisplayStyleParam, {.last = kStyleCount, .otherwise = kNoItem});
    ctx.arrangement = PopupChoice(params, kPixelArrangementParam, {.last = kBrg, .otherwise = kNoItem});
    ctx.blend = static_cast<float>(FixedParam(params, kBlendWithOriginal) * 0.01);
    // Cells are measured in output pixels, down-sampled or not.
    const double scale = IsDeep(output) ? 32768.0 : 255.0;
    // A full slider of 1 becomes 255 at 8 bits and 32768 at 16 bits.
    ctx.adjustRed = TruncToInt(FixedParam(params, kRedAdjustment) * scale);
    ctx.adjustGreen = TruncToInt(FixedParam(params, kGreenAdjustment) * scale);
    ctx.adjustBlue = TruncToInt(FixedParam(params, kBlueAdjustment) * scale);

    // The shadow mask returns before any cell work, because its table entry has no cell.
    if (ctx.style == kCrtDelta) {
        return IterateOutput(in_data, InputLayer(params), output, &ctx, CrtDelta::Pixel8, CrtDelta::Pixel16);
    }
    // The 1x1 size is set first so that, when FillCellPattern returns early, Mask still has a
    // nonzero modulus. It then reads the zero weights that ctx{} left, which gives black channels.
    ctx.cellPattern.cellWidth = 1;
    ctx.cellPattern.cellHeight = 1;
    FillCellPattern(&ctx);
    ApplyPixelArrangement(&ctx);
    return IterateOutput(in_data, InputLayer(params), output, &ctx, Mask::Pixel8, Mask::Pixel16);
}

void FillCellPattern(Context* context)
{
    if (context->style < 1 || context->style > kStyleCount) {
        return;
    }
    // The table has kStyleCount + 1 entries and is indexed by the style number itself.
    const StylePattern& pattern = StylePatternTable[context->style];
    if (pattern.width < 1 || pattern.height < 1 || pattern.width > kMaxCellSide || pattern.height > kMaxCellSide) {
        return;
    }
    CellPattern& cell = context->cellPattern;
    cell.cellWidth = pattern.width;
    cell.cellHeight = pattern.height;
    // The clear runs after the new size is set, because ClearCellPattern zeroes only the columns
    // and rows inside cellWidth and cellHeight.
    ClearCellPattern(context);
    for (int32_t v = 0; v < cell.cellHeight; ++v) {
        for (int32_t u = 0; u < cell.cellWidth; ++u) {
            // The table is laid out row by row, while the weights are stored [column][row].
            const uint8_t* hundredths = pattern.weights[v * cell.cellWidth + u];
            for (int c = 0; c < 3; ++c) {
                // Example: 100 hundredths becomes 1.0 and 50 becomes 0.5.
                cell.weights[u][v][c] = static_cast<float>(hundredths[c] / 100.0);
            }
        }
    }
}

void ClearCellPattern(Context* context)
{
    CellPattern& cell = context->cellPattern;
    for (int32_t u = 0; u < cell.cellWidth; ++u) {
        for (int32_t v = 0; v < cell.cellHeight; ++v) {
            cell.weights[u][v][0] = cell.weights[u][v][1] = cell.weights[u][v][2] = 0.0f;
        }
    }
}

void ApplyPixelArrangement(Context* context)
{
    // For each arrangement, the old channel each new red, green and blue takes.
    static constexpr int kSource[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 2, 0}, {1, 0, 2}, {2, 1, 0}, {2, 0, 1}};
    if (context->arrangement < kRgb || context->arrangement > kBrg) {
        return;
    }
    // Example: kGbr selects {1, 2, 0}, so the new red takes the old green weight, the new green
    // takes the old blue weight and the new blue takes the old red weight.
    const int* source = kSource[context->arrangement - kRgb];
    CellPattern& cell = context->cellPattern;
    for (int32_t u = 0; u < cell.cellWidth; ++u) {
        for (int32_t v = 0; v < cell.cellHeight; ++v) {
            float* w = cell.weights[u][v];
            // The old weights are copied first, because writing in place would make later channels
            // read values already overwritten.
            const float old[3] = {w[0], w[1], w[2]};
            for (int c = 0; c < 3; ++c) {
                w[c] = old[source[c]];
            }
        }
    }
}

} // namespace Screenweave
