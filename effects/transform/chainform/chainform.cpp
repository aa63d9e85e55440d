#include "effects/transform/chainform/chainform.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "effects/distort/source_mapping.h"
#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"
#include "framework/render_memory.h"
#include "framework/sampling.h"
#include "framework/supersample.h"

namespace Chainform {

namespace {

constexpr const char* kGroupNames[kStageCount] = {"Primary Transform", "Secondary Transform", "Tertiary Transform",
                                                  "Quaternary Transform", "Quinary Transform"};
constexpr const char* kCheckboxNames[kStageCount] = {
    "Primary Transforms", "Secondary Transforms", "Tertiary Transforms", "Quaternary Transforms", "Quinary Transforms"};

// The identifiers of each group's ten parameters. The Quaternary and Quinary groups reuse some of
// the earlier ones; saved projects know the parameters by them, so they stay.
constexpr int32_t kIds[kStageCount][kStageParamCount] = {
    {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},          {11, 12, 13, 14, 15, 16, 17, 18, 19, 20},
    {21, 22, 23, 24, 25, 26, 27, 28, 29, 30}, {21, 32, 33, 34, 35, 36, 37, 38, 39, 40},
    {41, 32, 33, 34, 35, 36, 37, 38, 39, 50},
};

// "Scale X" and "Scale Y": 0.0099945 to 100, the slider 0.0999908 to 10 (655 and 6553 in 16.16).
constexpr double kScaleValidMin = 655 / 65536.0;
constexpr double kScaleSliderMin = 6553 / 65536.0;

// 1 / the scale; a scale of 0, which no slider gives, acts as the default 1.
float InverseScale(PF_ParamDef* params[], int index)
{
    const double scale = FixedParam(params, index);
    return scale == 0.0 ? 1.0f : static_cast<float>(1.0 / scale);
}

TransformStage ReadStage(PF_InData* in_data, PF_ParamDef* params[], int stage, const Context& ctx)
{
    const auto index = [stage](StageParam p) { return StageParamIndex(stage, p); };
    const PF_ANSICallbacks& ansi = in_data->utils->ansi;
    TransformStage s{};
    s.enabled = CheckboxParam(params, index(kEnabled));
    s.dx = static_cast<float>(PointParamX(params, index(kOffset)) - ctx.centerX);
    s.dy = static_cast<float>(PointParamY(params, index(kOffset)) - ctx.centerY);
    s.anchorX = static_cast<float>(PointParamX(params, index(kAnchorPoint)));
    s.anchorY = static_cast<float>(PointParamY(params, index(kAnchorPoint)));
    s.angle = static_cast<float>(-AngleParam(params, index(kAngle)) * kDegreesToRadians);
    s.sinAngle = static_cast<float>(ansi.sin(s.angle));
    s.cosAngle = static_cast<float>(ansi.cos(s.angle));
    // Only the first item is Uniform; any other value scales each axis by its own slider.
    s.scaling = PopupChoice(params, index(kScaling), {.last = kNonUniform, .otherwise = kNonUniform});
    s.invScaleX = InverseScale(params, index(kScaleX));
    s.invScaleY = s.scaling == kUniformXOnly ? s.invScaleX : InverseScale(params, index(kScaleY));
    s.edge = EdgeBehaviorParam(params, index(kEdgeBehavior));
    s.translate = s.dx != 0.0f || s.dy != 0.0f;
    s.rotate = s.angle != 0.0f;
    s.scale = s.invScaleX != 1.0f || s.invScaleY != 1.0f;
    return s;
}

// One stage's steps on one coordinate, and the morph's, each stored in single precision.
float Moved(float c, float d) { return static_cast<float>(static_cast<double>(c) - d); }
float Scaled(float c, float anchor, float invScale)
{
    return static_cast<float>(anchor + (static_cast<double>(c) - anchor) * invScale);
}
float Morphed(float c, float morph, int32_t pixel)
{
    return static_cast<float>(c + static_cast<double>(morph) * (pixel - static_cast<double>(c)));
}

// The source of position p: the enabled stages undone from the last to the first, each folding its
// result by its own edge rule, then pulled toward the output pixel itself (not a sub-position) by the
// morph.
struct Chain : MappedPixels<Chain, Context> {
    template <typename Pixel>
    static void Sample(const Context& ctx, const MapPoint& p, Pixel* out)
    {
        float u = p.px;
        float v = p.py;
        for (int i = kStageCount - 1; i >= 0; --i) {
            const TransformStage& s = ctx.stages[i];
            if (!s.enabled) {
                continue;
            }
            if (s.translate) {
                u = Moved(u, s.dx);
                v = Moved(v, s.dy);
            }
            if (s.rotate) {
                // Distances across are widened to square pixels before turning and narrowed after.
                float a = static_cast<float>(static_cast<double>(u) - s.anchorX);
                if (ctx.aspectNotOne) {
                    a = static_cast<float>(static_cast<double>(a) * ctx.pixelAspect);
                }
                const float b = static_cast<float>(static_cast<double>(v) - s.anchorY);
                float ta =
                    static_cast<float>(static_cast<double>(a) * s.cosAngle - static_cast<double>(b) * s.sinAngle);
                if (ctx.aspectNotOne) {
                    ta = static_cast<float>(static_cast<double>(ta) * ctx.invPixelAspect);
                }
                const float tb =
                    static_cast<float>(static_cast<double>(b) * s.cosAngle + static_cast<double>(a) * s.sinAngle);
                u = static_cast<float>(static_cast<double>(s.anchorX) + ta);
                v = static_cast<float>(static_cast<double>(s.anchorY) + tb);
            }
            if (s.scale) {
                u = Scaled(u, s.anchorX, s.invScaleX);
                v = Scaled(v, s.anchorY, s.invScaleY);
            }
            u = ApplyEdgeBehavior(u, ctx.maxX, s.edge);
            v = ApplyEdgeBehavior(v, ctx.maxY, s.edge);
        }
        if (ctx.morph != 0.0f) {
            u = Morphed(u, ctx.morph, p.x);
            v = Morphed(v, ctx.morph, p.y);
        }
        PointSample(ctx.inData, &ctx.sampler, u, v, out);
    }
};

// The same chain where no enabled stage turns: each axis is undone alone, so the source of every
// position is its column's and its row's, from the tables.
struct AxisChain : SuperPixelFunctions<AxisChain, Context> {
    template <typename Pixel>
    static void Apply(const Context& ctx, int32_t x, int32_t y, const Pixel&, Pixel* out)
    {
        PointSample(ctx.inData, &ctx.sampler, ctx.columnSources[x], ctx.rowSources[y], out);
    }

    template <typename Pixel>
    static void ApplySuper(const Context& ctx, int32_t x, int32_t y, const Pixel& input, Pixel* out)
    {
        const PF_Fixed* across = ctx.columnSources + static_cast<int64_t>(x) * ctx.axisPositions;
        const PF_Fixed* down = ctx.rowSources + static_cast<int64_t>(y) * ctx.axisPositions;
        SuperSampleGrid(
            ctx.superSampleCount,
            [&](int32_t column, int32_t row, Pixel* sub) {
                *sub = input;
                PointSample(ctx.inData, &ctx.sampler, across[column], down[row], sub);
            },
            out);
    }
};

// ---- the render's steps ------------------------------------------------------------------------------

bool AnyStageTurns(const Context& ctx)
{
    for (const TransformStage& s : ctx.stages) {
        if (s.enabled && s.rotate) {
            return true;
        }
    }
    return false;
}

// Coordinate c of a position of output pixel `pixel` on one axis through the chain, where no enabled
// stage turns: Chain's steps for that axis alone.
float UndoAxis(const Context& ctx, Axis axis, float c, int32_t pixel)
{
    const bool across = axis == kAxisX;
    for (int i = kStageCount - 1; i >= 0; --i) {
        const TransformStage& s = ctx.stages[i];
        if (!s.enabled) {
            continue;
        }
        if (s.translate) {
            c = Moved(c, across ? s.dx : s.dy);
        }
        if (s.scale) {
            c = across ? Scaled(c, s.anchorX, s.invScaleX) : Scaled(c, s.anchorY, s.invScaleY);
        }
        c = ApplyEdgeBehavior(c, across ? ctx.maxX : ctx.maxY, s.edge);
    }
    if (ctx.morph != 0.0f) {
        c = Morphed(c, ctx.morph, pixel);
    }
    return c;
}

// The sources of one axis of `size` pixels: axisPositions per pixel, in the order of its positions.
void FillAxisSources(const Context& ctx, Axis axis, int32_t size, PF_Fixed* sources)
{
    float at[5];
    for (int32_t i = 0; i < size; ++i) {
        if (ctx.axisPositions == 1) {
            at[0] = static_cast<float>(i);
        } else {
            SuperSampleAxis(ctx.superSampleCount, i, at);
        }
        for (int32_t k = 0; k < ctx.axisPositions; ++k) {
            *sources++ = FixedAddHalfTruncated(UndoAxis(ctx, axis, at[k], i));
        }
    }
}

} // namespace

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    for (int stage = 0; stage < kStageCount; ++stage) {
        const int32_t* id = kIds[stage];
        AddGroupStart(list, {.name = kGroupNames[stage], .id = id[kGroupStart]});
        AddCheckbox(list, {.name = kCheckboxNames[stage], .id = id[kEnabled], .text = "Enabled",
                           .dephault = stage == 0});
        AddPoint(list, {.name = "Offset", .id = id[kOffset], .xPercent = 50, .yPercent = 50});
        AddPoint(list, {.name = "Anchor Point", .id = id[kAnchorPoint], .xPercent = 50, .yPercent = 50});
        AddAngle(list, {.name = "Angle", .id = id[kAngle], .dephault = 0});
        AddPopup(list, {.name = "Scaling", .id = id[kScaling], .numChoices = 2, .dephault = kUniformXOnly,
                        .items = "Uniform (X only)|Non-Uniform (X & Y)"});
        for (StageParam p : {kScaleX, kScaleY}) {
            AddFixedSlider(list, {.name = p == kScaleX ? "Scale X" : "Scale Y", .id = id[p], .validMin = kScaleValidMin,
                                  .validMax = 100, .sliderMin = kScaleSliderMin, .sliderMax = 10, .dephault = 1,
                                  .precision = 2});
        }
        AddEdgeBehaviorPopup(list, {.id = id[kEdgeBehavior], .dephault = kEdgeNone});
        AddGroupEnd(list, {.id = id[kGroupEnd]});
    }
    AddPercentSlider(list, {.name = "Morph to Source", .id = 52, .dephault = 0});
    AddSuperSamplePopup(list, {.id = 53});
    return EndParams(list, out_data);
}
// clang-format on

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    Context ctx{};
    // Each stage reads its own "Edge Behavior".
    SetUpSourceSampling(ctx, in_data, params, OutputBounds(output), {.superSample = kSuperSample});
    ctx.invPixelAspect = static_cast<float>(1.0 / ctx.pixelAspect);
    ctx.aspectNotOne = ctx.pixelAspect != 1.0f;
    const PF_Rect& extent = in_data->extent_hint;
    ctx.centerX = (extent.left + extent.right) * 0.5;
    ctx.centerY = (extent.top + extent.bottom) * 0.5;
    for (int stage = 0; stage < kStageCount; ++stage) {
        ctx.stages[stage] = ReadStage(in_data, params, stage, ctx);
    }
    ctx.morph = static_cast<float>(FixedParam(params, kMorphToSource) * 0.01);
    if (AnyStageTurns(ctx)) {
        return Chain::Iterate(in_data, InputLayer(params), output, ctx);
    }

    // Every axis alone: the sources of its columns and rows, in memory taken for the render.
    ctx.axisPositions = ctx.superSampleCount > 1 ? SuperSampleSide(ctx.superSampleCount) : 1;
    AxisTables<PF_Fixed> sources(in_data, output->width, output->height, ctx.axisPositions);
    if (sources.err) {
        return sources.err;
    }
    FillAxisSources(ctx, kAxisX, output->width, sources.columns);
    FillAxisSources(ctx, kAxisY, output->height, sources.rows);
    ctx.columnSources = sources.columns;
    ctx.rowSources = sources.rows;
    return AxisChain::Iterate(in_data, InputLayer(params), output, ctx);
}

} // namespace Chainform
