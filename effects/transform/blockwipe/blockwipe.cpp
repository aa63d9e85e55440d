#include "effects/transform/blockwipe/blockwipe.h"

#include <algorithm>
#include <cmath>

#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"
#include "framework/render_memory.h"
#include "framework/sampling.h"

namespace Blockwipe {

namespace {

constexpr double kPi = 3.141592653589793;

// TV Wall on one axis: coordinate p of the cell centred on c, half a cell h wide, shows the whole cell
// shrunk about its centre to (1 - amount) of its size. Returns false when p lies outside the shrunken
// picture (it then samples its own position); else *s is where it samples.
bool WallAxis(double p, double c, double h, double amount, double* s)
{
    *s = p;
    if (p <= c) {
        const double e = c - h;
        const double b = e + amount * (c - e);
        // b == c: shrunk to nothing, and the centre itself would divide 0 by 0.
        if (p < b || b == c) {
            return false;
        }
        *s = e + (p - b) * ((c - e) / (c - b));
        return true;
    }
    const double e = c + h;
    const double b = e + amount * (c - e);
    if (p > b) {
        return false;
    }
    *s = c + (p - c) * ((e - c) / (b - c));
    return true;
}

inline uint32_t AlphaIn(const PF_Pixel& p) { return p.alpha; }
inline uint32_t AlphaIn(const PF_Pixel16& p) { return Channel16(p.alpha); }

// The wipes: the alpha fades over a narrow band of the sine product around the threshold; below the
// band the pixel is transparent, above it stays as it is. Bullnose Wipe's product is |column x row|,
// taken as |column| x |row| from its tables of magnitudes (exact: two floats multiply exactly in a
// double).
template <typename Pixel>
void Wipe(const Context& ctx, float column, float row, int32_t fullScale, Pixel* out)
{
    const float v = static_cast<float>(static_cast<double>(column) * row);
    if (std::fabs(static_cast<double>(ctx.threshold) - v) < ctx.bandHalfWidth) {
        const double alpha = (static_cast<double>(v) - ctx.bandLow) *
                             (AlphaIn(*out) / (static_cast<double>(ctx.bandHigh) - ctx.bandLow));
        out->alpha = static_cast<decltype(out->alpha)>(std::clamp(TruncToInt(alpha), 0, fullScale));
    } else if (v < ctx.bandLow) {
        out->alpha = 0;
    }
}

// TV Wall and Block Zoom sample the layer; the wipes only fade it.
bool SamplesSource(int16_t mode) { return mode == kTvWall || mode == kBlockZoom; }

struct Block : PixelFunctions<Block, Context> {
    template <typename Pixel>
    static void Apply(const Context& ctx, int32_t x, int32_t y, const Pixel&, Pixel* out)
    {
        const int32_t column = std::clamp(x, 0, ctx.width - 1);
        const int32_t row = std::clamp(y, 0, ctx.height - 1);
        if (SamplesSource(ctx.mode)) {
            const AxisSource& across = ctx.columnSources[column];
            const AxisSource& down = ctx.rowSources[row];
            PointSample(ctx.inData, &ctx.sampler, across.at, down.at, out);
            if (!across.shown || !down.shown) {
                out->alpha = 0;
            }
            return;
        }
        Wipe(ctx, ctx.columnSines[column], ctx.rowSines[row], kFullScale<Pixel>, out);
    }
};

// ---- the render's steps ------------------------------------------------------------------------------

// The grid, the mode and the amount with the wipes' band around its threshold; returns Power clamped to
// 0..100.
double ReadGrid(Context& ctx, PF_ParamDef* params[], const PF_EffectWorld* output)
{
    // Counts below one cell would divide by zero.
    ctx.hBlocks = std::clamp(SliderParam(params, kHorizontalBlocks), 1, kMaxBlocks);
    ctx.vBlocks = std::clamp(SliderParam(params, kVerticalBlocks), 1, kMaxBlocks);
    ctx.width = output->width;
    ctx.height = output->height;
    ctx.mode = PopupChoice(params, kMode, {.last = kCheckerWipe, .otherwise = kTvWall});

    const double power = std::clamp(FixedParam(params, kPower), 0.0, 100.0);
    ctx.amount = static_cast<float>(power * 0.01);
    if (ctx.mode == kBullnoseWipe) {
        ctx.amount = static_cast<float>(ctx.amount * 0.51 + 0.49);
    } else if (ctx.mode == kCheckerWipe) {
        ctx.amount = static_cast<float>(ctx.amount * 1.01);
    }
    ctx.kx = static_cast<float>(1.0 / ((static_cast<double>(ctx.width) / ctx.hBlocks) / kPi));
    ctx.ky = static_cast<float>(1.0 / ((static_cast<double>(ctx.height) / ctx.vBlocks) / kPi));
    ctx.threshold = static_cast<float>(2.0 * ctx.amount - 1.0);
    ctx.bandHalfWidth = 0.02f;
    ctx.bandLow = static_cast<float>(ctx.threshold - 0.02);
    ctx.bandHigh = static_cast<float>(ctx.threshold + 0.02);
    return power;
}

// TV Wall's and Block Zoom's sources on one axis of `size` pixels, in cells of `cell` pixels: TV Wall
// shows each cell shrunk about its centre, Block Zoom pulls each pixel toward its cell's centre.
void FillAxisSources(const Context& ctx, int32_t size, float cell, float halfCell, AxisSource* sources)
{
    for (int32_t i = 0; i < size; ++i) {
        const float centre =
            static_cast<float>(TruncToInt(i / static_cast<double>(cell)) * static_cast<double>(cell) + halfCell);
        const double p = static_cast<float>(i);
        double s = p;
        bool shown = true;
        if (ctx.mode == kTvWall) {
            shown = WallAxis(p, centre, halfCell, ctx.amount, &s);
        } else {
            s = p + ctx.amount * (centre - p);
        }
        sources[i] = {FixedAddHalfTruncated(s), shown};
    }
}

// The sine of each column and row for the wipes, its magnitude for Bullnose Wipe.
void FillSines(const PF_ANSICallbacks& ansi, int32_t size, float k, bool magnitude, float* sines)
{
    for (int32_t i = 0; i < size; ++i) {
        const float sine = static_cast<float>(ansi.sin(i * static_cast<double>(k)));
        sines[i] = magnitude ? static_cast<float>(ansi.fabs(sine)) : sine;
    }
}

// The bytes of one axis's table: a source or a sine per pixel of the axis.
uint64_t AxisTableSize(int16_t mode, int32_t size)
{
    return static_cast<uint64_t>(std::max(size, 0)) * (SamplesSource(mode) ? sizeof(AxisSource) : sizeof(float));
}

// What each column and each row gives every pixel in it, into the two blocks of `memory`: where TV Wall
// and Block Zoom sample, or the wipes' sines.
void FillAxisTables(Context& ctx, const PF_ANSICallbacks& ansi, const ScopedRenderMemory& memory)
{
    if (SamplesSource(ctx.mode)) {
        const float bw = static_cast<float>(static_cast<double>(ctx.width) / ctx.hBlocks);
        const float bh = static_cast<float>(static_cast<double>(ctx.height) / ctx.vBlocks);
        ctx.halfCellW = static_cast<float>(bw * 0.5);
        ctx.halfCellH = static_cast<float>(bh * 0.5);
        AxisSource* columns = memory.Block<AxisSource>(0);
        AxisSource* rows = memory.Block<AxisSource>(1);
        FillAxisSources(ctx, ctx.width, bw, ctx.halfCellW, columns);
        FillAxisSources(ctx, ctx.height, bh, ctx.halfCellH, rows);
        ctx.columnSources = columns;
        ctx.rowSources = rows;
    } else {
        float* columns = memory.Block<float>(0);
        float* rows = memory.Block<float>(1);
        FillSines(ansi, ctx.width, ctx.kx, ctx.mode == kBullnoseWipe, columns);
        FillSines(ansi, ctx.height, ctx.ky, ctx.mode == kBullnoseWipe, rows);
        ctx.columnSines = columns;
        ctx.rowSines = rows;
    }
}

} // namespace

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddPopup(list, {.name = "Mode", .id = 3, .numChoices = 4, .dephault = kTvWall,
                    .items = "TV Wall|Block Zoom|Bullnose Wipe|Checker Wipe"});
    AddSlider(list, {.name = "Horizontal Blocks", .id = 1, .validMin = 1, .validMax = kMaxBlocks, .sliderMin = 2,
                     .sliderMax = kMaxBlocks, .dephault = 4});
    AddSlider(list, {.name = "Vertical Blocks", .id = 2, .validMin = 1, .validMax = kMaxBlocks, .sliderMin = 2,
                     .sliderMax = kMaxBlocks, .dephault = 4});
    AddPercentSlider(list, {.name = "Power", .id = 4, .dephault = 5});
    return EndParams(list, out_data);
}
// clang-format on

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    // The progress count is the input's extent, not the output's.
    const int32_t progressFinal = in_data->extent_hint.bottom - in_data->extent_hint.top;

    Context ctx{};
    ctx.sampler.src = InputLayer(params);
    ctx.inData = in_data;
    const double power = ReadGrid(ctx, params, output);
    // Power 0 is the layer itself in every mode (the Bullnose band would otherwise still take one step
    // of alpha off wherever its sine product is 0).
    if (power == 0.0) {
        return PassThrough(in_data, params, output);
    }
    // Bullnose Wipe at full power leaves the output as the host handed it.
    if (ctx.mode == kBullnoseWipe && ctx.amount == 1.0f) {
        return PF_Err_NONE;
    }

    ScopedRenderMemory memory(in_data, {AxisTableSize(ctx.mode, ctx.width), AxisTableSize(ctx.mode, ctx.height)});
    if (memory.err) {
        return memory.err;
    }
    FillAxisTables(ctx, in_data->utils->ansi, memory);
    return IterateOutput(in_data, InputLayer(params), output, &ctx, Block::Pixel8, Block::Pixel16, nullptr,
                         progressFinal);
}

} // namespace Blockwipe
