#include "effects/transform/sectorlens/sectorlens.h"

#include <algorithm>

#include "framework/layer_checkout.h"
#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"

namespace Sectorlens {

namespace {

// A rectangle edge as PF_Rect holds it: truncated toward zero, and saturated so that a corner point
// far off the layer stays on its side instead of wrapping round.
int16_t RectEdge(double v) { return static_cast<int16_t>(std::clamp<int32_t>(TruncToInt(v), INT16_MIN, INT16_MAX)); }

// The rectangle spanned by two corner points.
PF_Rect Spanned(float x1, float y1, float x2, float y2)
{
    return PF_Rect{RectEdge(std::min(y1, y2)), RectEdge(std::min(x1, x2)), RectEdge(std::max(y1, y2)),
                   RectEdge(std::max(x1, x2))};
}

// The largest rectangle of the source's shape that fits in the destination, centred in it. A side of
// length 0 has no shape to keep: the destination stays as it is.
PF_Rect FitToSource(const PF_ANSICallbacks& ansi, const PF_Rect& s, const PF_Rect& d)
{
    const float sw = static_cast<float>(s.right - s.left), sh = static_cast<float>(s.bottom - s.top);
    const float dw = static_cast<float>(d.right - d.left), dh = static_cast<float>(d.bottom - d.top);
    if (sw == 0.0f || sh == 0.0f || dw == 0.0f || dh == 0.0f) {
        return d;
    }
    const double cx = (d.left + d.right) * 0.5;
    const double cy = (d.top + d.bottom) * 0.5;
    const double across = static_cast<double>(dw) / sw, down = static_cast<double>(dh) / sh;
    // The smaller scale, as these comparisons of the two shapes pick it.
    double k;
    if (ansi.fabs(sw - dw) < ansi.fabs(sh - dh)) {
        k = static_cast<double>(dh) / dw <= static_cast<double>(sh) / sw ? down : across;
    } else {
        k = static_cast<double>(sh) / sw <= static_cast<double>(dh) / dw ? across : down;
    }
    return PF_Rect{RectEdge(cy - sh * k * 0.5), RectEdge(cx - sw * k * 0.5), RectEdge(cy + sh * k * 0.5),
                   RectEdge(cx + sw * k * 0.5)};
}

// Each edge of d moved from s's by the fraction z: 0 gives s, 1 gives d.
PF_Rect Between(const PF_Rect& s, const PF_Rect& d, double z)
{
    return PF_Rect{RectEdge(s.top + (d.top - s.top) * z), RectEdge(s.left + (d.left - s.left) * z),
                   RectEdge(s.bottom + (d.bottom - s.bottom) * z), RectEdge(s.right + (d.right - s.right) * z)};
}

Geometry Place(PF_InData* in_data, PF_ParamDef* params[])
{
    const auto x = [&](int i) { return static_cast<float>(PointParamX(params, i)); };
    const auto y = [&](int i) { return static_cast<float>(PointParamY(params, i)); };
    Geometry g;
    g.source = Spanned(x(kSourceCorner1), y(kSourceCorner1), x(kSourceCorner2), y(kSourceCorner2));
    PF_Rect d = Spanned(x(kDestinationCorner1), y(kDestinationCorner1), x(kDestinationCorner2), y(kDestinationCorner2));
    if (CheckboxParam(params, kMaintainAspectRatio)) {
        d = FitToSource(in_data->utils->ansi, g.source, d);
    }
    g.destination = Between(g.source, d, FixedParam(params, kZoom) * 0.01);

    // The border is whole pixels at this resolution; across it is narrowed by the pixel aspect.
    const uint32_t width = static_cast<uint32_t>(std::max(SliderParam(params, kBorderWidth), 0));
    const int32_t bx = static_cast<int32_t>(width / static_cast<uint32_t>(DownsampleFactor(in_data, kAxisX)));
    const int32_t by = static_cast<int32_t>(width / static_cast<uint32_t>(DownsampleFactor(in_data, kAxisY)));
    const double across = bx / static_cast<double>(PixelAspect(in_data));
    const PF_Rect& dd = g.destination;
    g.border = PF_Rect{RectEdge(dd.top - by), RectEdge(dd.left - across), RectEdge(dd.bottom + by),
                       RectEdge(dd.right + across)};
    return g;
}

} // namespace

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddPoint(list, {.name = "Source Corner 1", .id = 2, .xPercent = 45, .yPercent = 45});
    AddPoint(list, {.name = "Source Corner 2", .id = 3, .xPercent = 55, .yPercent = 55});
    AddPoint(list, {.name = "Destination Corner 1", .id = 4, .xPercent = 30, .yPercent = 30});
    AddPoint(list, {.name = "Destination Corner 2", .id = 5, .xPercent = 70, .yPercent = 70});
    AddPercentSlider(list, {.name = "Zoom", .id = 6, .dephault = 100});
    AddPopup(list, {.name = "Border", .id = 7, .numChoices = 2, .dephault = kColor, .items = "Color|Layer"});
    AddLayer(list, {.name = "Border Layer", .id = 8, .dephault = kLayerOwn});
    AddSlider(list, {.name = "Border Width", .id = 9, .validMin = 0, .validMax = 50, .sliderMin = 0, .sliderMax = 20,
                     .dephault = 3});
    AddColor(list, {.name = "Border Color", .id = 10, .red = 255, .green = 0, .blue = 0});
    AddCheckbox(list, {.name = "Maintain Aspect Ratio", .id = 11, .text = "Yes", .dephault = true});
    AddCheckbox(list, {.name = "Zoomed Region Only", .id = 12, .text = "Yes", .dephault = false});
    return EndParams(list, out_data);
}
// clang-format on

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    PF_UtilCallbacks* utils = in_data->utils;
    PF_EffectWorld* input = InputLayer(params);
    Geometry g = Place(in_data, params);

    // Every call draws part of the picture: the first that fails is the render's result.
    PF_Err failed = PF_Err_NONE;
    if (!CheckboxParam(params, kZoomedRegionOnly)) {
        KeepFirstError(failed, utils->copy(in_data->effect_ref, input, output, nullptr, nullptr));
    }
    PF_Err result = PF_Err_NONE;
    if (PopupChoice(params, kBorder, {.last = kLayer, .otherwise = kColor}) == kLayer) {
        LayerCheckout layer(in_data, kBorderLayer, in_data->current_time);
        KeepFirstError(failed, layer.checkoutErr);
        if (PF_EffectWorld* pixels = layer.Pixels()) {
            KeepFirstError(failed, utils->copy(in_data->effect_ref, pixels, output, nullptr, &g.border));
        }
        result = layer.CheckIn();
    } else {
        const PF_Pixel colour = ColorParam(params, kBorderColor);
        KeepFirstError(failed, utils->fill(in_data->effect_ref, &colour, &g.border, output));
    }
    KeepFirstError(failed, utils->copy(in_data->effect_ref, input, output, &g.source, &g.destination));
    return FirstError({failed, result});
}

} // namespace Sectorlens
