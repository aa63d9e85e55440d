#include "effects/transform/framequilt/framequilt.h"

#include <algorithm>
#include <cmath>

#include "effects/transform/cell_grid.h"
#include "framework/layer_checkout.h"
#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"

namespace Framequilt {

namespace {

// What the tiles drawn so far leave for the render to return.
struct Quilt {
    PF_InData* inData;
    PF_ParamDef** params;
    PF_EffectWorld* output;
    PF_Err firstFailure; // the first checkout or copy that left the picture incomplete
    PF_Err lastCheckin;
};

// Draws the layer at time t scaled into `rect`. True when the render ends here, its result in *result:
// on cancel, and on a layer without pixels, which shows the input over the whole output instead.
bool DrawTile(Quilt& q, float t, PF_Rect rect, PF_Err* result)
{
    PF_InData* in = q.inData;
    // Each tile's record starts cleared: a failed checkout cannot show the previous tile's layer.
    LayerCheckout layer(in, kLayer, TruncToInt(t));
    if (layer.checkoutErr == PF_Interrupt_CANCEL) {
        layer.CheckIn();
        *result = PF_Interrupt_CANCEL;
        return true;
    }
    // A checkout that failed otherwise has no pixels to show, whatever the record holds.
    PF_EffectWorld* pixels = layer.Pixels();
    if (pixels == nullptr) {
        KeepFirstError(q.firstFailure, layer.checkoutErr);
        layer.CheckIn();
        KeepFirstError(q.firstFailure,
                       in->utils->copy(in->effect_ref, InputLayer(q.params), q.output, nullptr, nullptr));
        *result = q.firstFailure;
        return true;
    }
    const PF_Err copied = in->utils->copy(in->effect_ref, pixels, q.output, nullptr, &rect);
    const PF_Err back = layer.CheckIn();
    if (copied == PF_Interrupt_CANCEL) {
        *result = PF_Interrupt_CANCEL;
        return true;
    }
    KeepFirstError(q.firstFailure, copied);
    q.lastCheckin = back;
    return false;
}

// Tile n's time offset from the current time, host units.
float TileTime(const PF_InData* in_data, int16_t selection, int32_t n, int32_t tiles, float stepFrames)
{
    const double total = in_data->total_time;
    switch (selection) {
    case kSequential: return static_cast<float>(in_data->time_step * (n * static_cast<double>(stepFrames)));
    case kRandom:
        return static_cast<float>(in_data->time_step * static_cast<double>(n) +
                                  Rand() / static_cast<double>(kRandMax + 1) * total);
    default: return static_cast<float>(total / tiles * n);
    }
}

} // namespace

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddLayer(list, {.name = "Layer", .id = 1, .dephault = kLayerOwn});
    AddPopup(list, {.name = "Frame Selection", .id = 2, .numChoices = 3, .dephault = kEqualDistribution,
                    .items = "Equal Distribution|Sequential|Random"});
    AddFixedSlider(list, {.name = "Global Time Offset", .id = 3, .validMin = -30000, .validMax = 30000,
                          .sliderMin = -90, .sliderMax = 90, .dephault = 0, .precision = 1});
    AddFixedSlider(list, {.name = "Sequential Time Offset", .id = 4, .validMin = -30000, .validMax = 30000,
                          .sliderMin = -90, .sliderMax = 90, .dephault = 1, .precision = 1});
    AddSlider(list, {.name = "Rows", .id = 5, .validMin = 1, .validMax = kMaxTilesPerSide, .sliderMin = 2,
                     .sliderMax = 6, .dephault = 2});
    AddSlider(list, {.name = "Columns", .id = 6, .validMin = 1, .validMax = kMaxTilesPerSide, .sliderMin = 2,
                     .sliderMax = 6, .dephault = 2});
    AddPopup(list, {.name = "Looping", .id = 7, .numChoices = 2, .dephault = kStandard, .items = "Standard|Ping-Pong"});
    AddSlider(list, {.name = "Zoom Into Tile #", .id = 8, .validMin = 1, .validMax = 256, .sliderMin = 1,
                     .sliderMax = 36, .dephault = 1});
    AddPercentSlider(list, {.name = "Zoom", .id = 9, .dephault = 0});
    AddSlider(list, {.name = "Random Seed", .id = 10, .validMin = 0, .validMax = 4096, .sliderMin = 0,
                     .sliderMax = 256, .dephault = 0});
    return EndParams(list, out_data);
}
// clang-format on

float LoopTime(const PF_InData* in_data, float t, int16_t looping)
{
    const double length = in_data->total_time;
    if (length <= 0) {
        return t;
    }
    double (*const hostFmod)(double, double) = in_data->utils->ansi.fmod;
    if (looping == kStandard) {
        return static_cast<float>(hostFmod(t, length));
    }
    // Shifted by 1024 durations so that times up to that far before the start fold the same way.
    const double shifted = 1024.0 * length + t;
    const double pass = std::trunc(shifted / length);
    const double m = hostFmod(shifted, length);
    return static_cast<float>(std::fmod(pass, 2.0) != 0.0 ? length - m : m);
}

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    if (!HostIsAfterEffects(in_data)) {
        return HostGuard(in_data, output);
    }
    // Counts outside their sliders' range are held to it: a grid of none divides by zero.
    const int32_t across = std::clamp(SliderParam(params, kRows), 1, kMaxTilesPerSide);
    const int32_t down = std::clamp(SliderParam(params, kColumns), 1, kMaxTilesPerSide);
    const int32_t tiles = across * down;
    const int32_t zoomTile = std::clamp(SliderParam(params, kZoomTile), 1, tiles) - 1;
    const float zoom = static_cast<float>(std::clamp(FixedParam(params, kZoom), 0.0, 100.0) * 0.01);
    const float globalOffset = static_cast<float>(FixedParam(params, kGlobalTimeOffset) * in_data->time_step);
    const float stepFrames = static_cast<float>(FixedParam(params, kSequentialTimeOffset));
    const int16_t selection = PopupChoice(params, kFrameSelection, {.last = kRandom, .otherwise = kEqualDistribution});
    const int16_t looping = PopupChoice(params, kLooping, {.last = kPingPong, .otherwise = kPingPong});
    const int32_t width = output->width, height = output->height;
    const float tileW = static_cast<float>(static_cast<double>(width) / across);
    const float tileH = static_cast<float>(static_cast<double>(height) / down);

    Srand(static_cast<uint32_t>(SliderParam(params, kRandomSeed)));

    Quilt q{in_data, params, output, PF_Err_NONE, PF_Err_NONE};
    PF_Err result = PF_Err_NONE;
    float zoomTime = 0.0f;
    PF_Rect zoomRect{};
    int32_t n = 0;
    for (int32_t r = 0; r < down; ++r) {
        for (int32_t c = 0; c < across; ++c, ++n) {
            const float t = TileTime(in_data, selection, n, tiles, stepFrames);
            const PF_Rect rect{CellEdge(r, down, height, tileH), CellEdge(c, across, width, tileW),
                               CellEdge(r + 1, down, height, tileH), CellEdge(c + 1, across, width, tileW)};
            if (n == zoomTile && zoom != 0.0f) {
                // Grown toward the frame's edges by the zoom, and drawn last, over the others.
                zoomTime = t;
                zoomRect.left = RectCoord(TruncToInt(rect.left - rect.left * static_cast<double>(zoom)));
                zoomRect.top = RectCoord(TruncToInt(rect.top - rect.top * static_cast<double>(zoom)));
                zoomRect.right = RectCoord(TruncToInt(rect.right + (width - rect.right) * static_cast<double>(zoom)));
                zoomRect.bottom =
                    RectCoord(TruncToInt(rect.bottom + (height - rect.bottom) * static_cast<double>(zoom)));
                continue;
            }
            if (zoom < 1.0f) {
                const float at = static_cast<float>(in_data->current_time + static_cast<double>(globalOffset) + t);
                if (DrawTile(q, LoopTime(in_data, at, looping), rect, &result)) {
                    return result;
                }
            }
        }
    }
    if (zoom != 0.0f) {
        const float at = static_cast<float>(in_data->current_time + static_cast<double>(globalOffset) + zoomTime);
        if (DrawTile(q, LoopTime(in_data, at, looping), zoomRect, &result)) {
            return result;
        }
    }
    return FirstError({q.firstFailure, q.lastCheckin});
}

} // namespace Framequilt
