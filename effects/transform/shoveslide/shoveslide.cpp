#include "effects/transform/shoveslide/shoveslide.h"

#include "framework/layer_checkout.h"
#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"

namespace Shoveslide {

namespace {

// A rectangle in output pixels, wide enough for spans that reach a whole frame past the output.
struct Span {
    int64_t top, left, bottom, right;
};

// Columns x0..x1 over every row, and rows y0..y1 over every column.
Span Columns(int64_t x0, int64_t x1, int64_t height) { return Span{0, x0, height, x1}; }
Span Rows(int64_t y0, int64_t y1, int64_t width) { return Span{y0, 0, y1, width}; }

bool FitsRect(const Span& s)
{
    const auto fits = [](int64_t v) { return v >= INT16_MIN && v <= INT16_MAX; };
    return fits(s.top) && fits(s.left) && fits(s.bottom) && fits(s.right);
}

PF_Rect ToRect(const Span& s)
{
    return PF_Rect{static_cast<int16_t>(s.top), static_cast<int16_t>(s.left), static_cast<int16_t>(s.bottom),
                   static_cast<int16_t>(s.right)};
}

// Cuts the destination span [d0, d1) to [lo, hi) and the source span [s0, s1) with it, at the same
// scale: exact where the spans are equal (the images Push moves), to a source pixel where they differ.
void Cut(int64_t& s0, int64_t& s1, int64_t& d0, int64_t& d1, int64_t lo, int64_t hi)
{
    const int64_t sn = s1 - s0, dn = d1 - d0;
    if (sn <= 0 || dn <= 0) {
        return;
    }
    if (d0 < lo) {
        s0 += (lo - d0) * sn / dn;
        d0 = lo;
    }
    if (d1 > hi) {
        s1 -= (d1 - hi) * sn / dn;
        d1 = hi;
    }
}

// Copies `src` (its rectangle `from`, or all of it) into the span `to` of the output, which the host
// clips. Spans that do not fit a PF_Rect (outputs over 16383 pixels) are first cut to the output.
PF_Err CopySpan(PF_InData* in_data, PF_EffectWorld* src, const Span* from, Span to, PF_EffectWorld* output)
{
    PF_UtilCallbacks* utils = in_data->utils;
    if (FitsRect(to)) {
        PF_Rect dst = ToRect(to);
        if (from == nullptr) {
            return utils->copy(in_data->effect_ref, src, output, nullptr, &dst);
        }
        PF_Rect part = ToRect(*from);
        return utils->copy(in_data->effect_ref, src, output, &part, &dst);
    }
    Span f = from != nullptr ? *from : Span{0, 0, src->height, src->width};
    Cut(f.left, f.right, to.left, to.right, 0, output->width);
    Cut(f.top, f.bottom, to.top, to.bottom, 0, output->height);
    if (!FitsRect(to) || !FitsRect(f) || to.right <= to.left || to.bottom <= to.top) {
        return PF_Err_NONE; // nothing of it lands on the output
    }
    PF_Rect part = ToRect(f), dst = ToRect(to);
    return utils->copy(in_data->effect_ref, src, output, &part, &dst);
}

// The frame at completion a (strictly between 0 and 1), in the order the copies overlap.
PF_Err Compose(PF_InData* in_data, PF_EffectWorld* input, PF_EffectWorld* next, PF_EffectWorld* output,
               int16_t direction, int16_t type, float a)
{
    const int64_t w = output->width, h = output->height;
    const PF_Rect& extent = in_data->extent_hint;
    const float cx = static_cast<float>((extent.left + extent.right) * 0.5);
    const float cy = static_cast<float>((extent.top + extent.bottom) * 0.5);
    const bool push = type == kPushType;

    PF_Err failed = PF_Err_NONE;
    const auto copy = [&](PF_EffectWorld* src, const Span* from, const Span& to) {
        KeepFirstError(failed, CopySpan(in_data, src, from, to, output));
    };

    if (direction == kHorizontalDoor || direction == kVerticalDoor) {
        const bool across = direction == kHorizontalDoor;
        const double line = across ? cx : cy;
        const int64_t size = across ? w : h, other = across ? h : w;
        const auto span = [&](int64_t a0, int64_t a1) { return across ? Columns(a0, a1, other) : Rows(a0, a1, other); };
        const int64_t d = TruncToInt(line * a);
        const int64_t middle = TruncToInt(line);
        const int64_t open0 = TruncToInt(line - d), open1 = TruncToInt(line + d);
        const Span first = span(0, middle), second = span(middle, size);
        copy(input, &first, push ? span(-d, open0) : span(0, open0));
        copy(input, &second, push ? span(open1, size + d) : span(open1, size));
        copy(next, nullptr, span(open0, open1));
        return failed;
    }

    const bool across = direction == kLeftToRight || direction == kRightToLeft;
    const int64_t size = across ? w : h, other = across ? h : w;
    const auto span = [&](int64_t a0, int64_t a1) { return across ? Columns(a0, a1, other) : Rows(a0, a1, other); };
    const int64_t moved = TruncToInt(size * static_cast<double>(a));
    // Left to Right and Top to Bottom bring the new layer in from the start of the axis.
    const bool fromStart = direction == kLeftToRight || direction == kTopToBottom;
    const int64_t d = fromStart ? moved : size - moved;
    Span layerSpan, nextSpan;
    if (push) {
        layerSpan = fromStart ? span(d, d + size) : span(d - size, d);
        nextSpan = fromStart ? span(d - size, d) : span(d, d + size);
    } else {
        layerSpan = fromStart ? span(d, size) : span(0, d);
        nextSpan = fromStart ? span(0, d) : span(d, size);
    }
    copy(input, nullptr, layerSpan);
    copy(next, nullptr, nextSpan);
    return failed;
}

} // namespace

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddLayer(list, {.name = "Transition to", .id = 2, .dephault = kLayerOwn});
    AddPopup(list, {.name = "Direction", .id = 3, .numChoices = 6, .dephault = kLeftToRight,
                    .items = "Left to Right|Right to Left|Top to Bottom|Bottom to Top|Horizontal Door|Vertical Door"});
    AddPopup(list, {.name = "Type", .id = 5, .numChoices = 2, .dephault = kPushType, .items = "Push|Stretch"});
    AddPercentSlider(list, {.name = "Push", .id = 4, .dephault = 25});
    return EndParams(list, out_data);
}
// clang-format on

PF_Err Render(PF_InData* in_data, PF_OutData*, PF_ParamDef* params[], PF_LayerDef* output)
{
    if (!HostIsAfterEffects(in_data)) {
        return HostGuard(in_data, output);
    }
    PF_UtilCallbacks* utils = in_data->utils;
    PF_EffectWorld* input = InputLayer(params);
    LayerCheckout next(in_data, kTransitionTo, in_data->current_time);
    // The first failure that leaves the frame incomplete is the render's result; without one, the
    // check-in's.
    PF_Err failed = next.checkoutErr;
    if (next.checkoutErr != PF_Err_NONE) {
        utils->copy(in_data->effect_ref, input, output, nullptr, nullptr);
    } else if (PF_EffectWorld* pixels = next.Pixels()) {
        const float a = static_cast<float>(FixedParam(params, kPush) * 0.01);
        if (a == 0.0f) {
            failed = utils->copy(in_data->effect_ref, input, output, nullptr, nullptr);
        } else if (a == 1.0f) {
            failed = utils->copy(in_data->effect_ref, pixels, output, nullptr, nullptr);
        } else {
            // Values no pop-up item gives act as the first item.
            const int16_t direction =
                PopupChoice(params, kDirection, {.last = kVerticalDoor, .otherwise = kLeftToRight});
            const int16_t type = PopupChoice(params, kType, {.last = kStretchType, .otherwise = kPushType});
            failed = Compose(in_data, input, pixels, output, direction, type, a);
        }
    }
    return FirstError({failed, next.CheckIn()});
}

} // namespace Shoveslide
