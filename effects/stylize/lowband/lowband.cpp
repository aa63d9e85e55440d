/*
 * Renders by scaling the frame down and back up. Render checks the host, acquires the World
 * Transform Suite, and derives the reduced size from the pixel aspect and the quality sliders. It
 * then allocates a temporary world of that size at the output's depth and passes it to
 * CopyDownAndUp, which copies the input into it and then out to the output. The temporary world is
 * disposed and the suite released before returning.
 */
#include "effects/stylize/lowband/lowband.h"

#include "framework/numeric.h"
#include "framework/params.h"
#include "framework/render.h"

namespace Lowband {

namespace {

// The reduced size along one axis: trunc(extent x fraction), at least 2 and at most the extent.
int32_t ReducedSize(int32_t extent, double fraction)
{
    // The upper cap comes after the lower bound, so an extent below 2 gives the extent itself.
    // With extent 1920 and fraction 0.25 this gives 480; with fraction 0 it gives 2.
    int32_t n = TruncToInt(extent * fraction);
    if (n < 2) {
        n = 2;
    }
    if (n > extent) {
        n = extent;
    }
    return n;
}

// The two scaled copies of a mode, down into temp and back up into the output; an unknown mode copies
// nothing. The first failing copy stops the pass (the output would be built from an unwritten image).
PF_Err CopyDownAndUp(PF_InData* in_data, const PF_WorldTransformSuite1* suite, int16_t mode, PF_EffectWorld* input,
                     PF_EffectWorld* temp, PF_EffectWorld* output)
{
    using Copy = PF_Err (*)(PF_ProgPtr, PF_EffectWorld*, PF_EffectWorld*, PF_Rect*, PF_Rect*);
    Copy down = nullptr, up = nullptr;
    switch (mode) {
    case kSmooth: down = suite->copy_hq, up = suite->copy_hq; break;
    case kSmoothBlocks: down = suite->copy, up = suite->copy_hq; break;
    case kBlocks: down = suite->copy, up = suite->copy; break;
    default: return PF_Err_NONE;
    }
    // Passing null rectangles copies the whole of each world, so the scale factor comes from the
    // two worlds' sizes.
    if (const PF_Err err = down(in_data->effect_ref, input, temp, nullptr, nullptr)) {
        return err;
    }
    return up(in_data->effect_ref, temp, output, nullptr, nullptr);
}

} // namespace

// clang-format off
PF_Err ParamsSetup(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef*[], PF_LayerDef*)
{
    ParamList list = BeginParams(in_data);
    AddPopup(list, {.name = "Mode", .id = 1, .numChoices = 3, .dephault = kSmooth,
                    .items = "Smooth|Smooth Blocks|Blocks"});
    AddPopup(list, {.name = "Use", .id = 2, .numChoices = 2, .dephault = kHorizontalAndVertical,
                    .items = "Horizontal|Horizontal and Vertical"});
    AddPercentSlider(list, {.name = "Horizontal Quality", .id = 3, .dephault = 25});
    // The two quality sliders share their identifier.
    AddPercentSlider(list, {.name = "Vertical Quality", .id = 3, .dephault = 25});
    return EndParams(list, out_data);
}
// clang-format on

PF_Err Render(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* params[], PF_LayerDef* output)
{
    const float pixelAspect = PixelAspect(in_data);
    if (!HostIsAfterEffects(in_data)) {
        return HostGuard(in_data, output);
    }

    const PF_WorldTransformSuite1* suite = nullptr;
    // A missing suite-access pointer counts as a failed acquisition, so AcquireSuite is never
    // called through null.
    const SPErr acquired =
        in_data->pica_basicP == nullptr
            ? PF_Err_BAD_CALLBACK_PARAM
            : in_data->pica_basicP->AcquireSuite(kPFWorldTransformSuite, kPFWorldTransformSuiteVersion1,
                                                 reinterpret_cast<const void**>(&suite));
    if (acquired != PF_Err_NONE || suite == nullptr) {
        // The acquire succeeded but gave a null suite, so it is still released to keep acquire and
        // release balanced.
        if (acquired == PF_Err_NONE) {
            in_data->pica_basicP->ReleaseSuite(kPFWorldTransformSuite, kPFWorldTransformSuiteVersion1);
        }
        out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
        in_data->utils->ansi.sprintf(out_data->return_msg, "Couldn't load World Transform Suite");
        return PF_Err_BAD_CALLBACK_PARAM;
    }

    const int16_t mode = PopupChoice(params, kMode, {.last = kBlocks, .otherwise = kNoItem});
    // Any value other than kHorizontalAndVertical behaves as Horizontal.
    const int32_t use = params[kUse]->u.pd.value;
    double h = FixedParam(params, kHorizontalQuality) * 0.01;
    const double v = FixedParam(params, kVerticalQuality) * 0.01;
    // Only the horizontal fraction follows the pixel aspect. With aspect 0.9 and 25%, h becomes
    // 0.225, and a width of 1920 gives 432. The vertical fraction stays unclamped, but ReducedSize
    // still bounds its result.
    h = pixelAspect * h;
    h = h < 0.0 ? 0.0 : (h > 1.0 ? 1.0 : h);
    const int32_t nw = ReducedSize(output->width, h);
    // Under Horizontal the height also uses h, so both axes shrink by the same aspect-scaled
    // fraction.
    const int32_t nh = ReducedSize(output->height, use == kHorizontalAndVertical ? v : h);

    PF_EffectWorld temp{};
    PF_Err err = in_data->utils->new_world(in_data->effect_ref, nw, nh,
                                           IsDeep(output) ? PF_NewWorldFlag_DEEP_PIXELS : PF_NewWorldFlag_NONE, &temp);
    if (err == PF_Err_NONE) {
        err = CopyDownAndUp(in_data, suite, mode, InputLayer(params), &temp, output);
        // Disposed whether or not the copies failed, but only when new_world succeeded.
        in_data->utils->dispose_world(in_data->effect_ref, &temp);
    }
    // Reached on every path after a successful acquisition, including a failed new_world.
    in_data->pica_basicP->ReleaseSuite(kPFWorldTransformSuite, kPFWorldTransformSuiteVersion1);
    return err;
}

} // namespace Lowband
