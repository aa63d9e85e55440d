/*
 * Turns a "Transfer Mode" pop-up value into a host transfer code and, with an opacity, into the
 * composite record, then lays an effect's drawing over its input. CompositeDrawingOverInput keeps
 * a fixed order: a scratch world like the output is made, the drawing's pixel pass fills it from
 * the input, the input is copied into the output, and the scratch world is transferred over that
 * copy and then disposed of.
 */
#include "effects/composite/transfer_modes.h"

#include <initializer_list>

#include "framework/numeric.h"
#include "framework/render.h"

// Pipe-separated pop-up items in the order of the TransferMode values, with None first at value 1.
const char kTransferModeItems[] =
    "None|Add|Multiply|Screen|Overlay|Soft Light|Hard Light|Darken|Lighten|Difference|Hue|Saturation|Color|"
    "Luminosity|Color Dodge|Color Burn|Exclusion|Linear Dodge|Linear Burn|Linear Light|Vivid Light|Pin Light";

const char kBlendModeItems[] =
    "Add|Multiply|Screen|Overlay|Soft Light|Hard Light|Darken|Lighten|Difference|Hue|Saturation|Color|"
    "Luminosity|Color Dodge|Color Burn|Exclusion|Linear Dodge|Linear Burn|Linear Light|Vivid Light|Pin Light";

namespace {

// Values 2..22 in order; the host's codes skip 17..22 and 26..28.
constexpr PF_XferMode kCodes[kBlendModeCount] = {
    PF_Xfer_ADD,        PF_Xfer_MULTIPLY,     PF_Xfer_SCREEN,      PF_Xfer_OVERLAY,      PF_Xfer_SOFT_LIGHT,
    PF_Xfer_HARD_LIGHT, PF_Xfer_DARKEN,       PF_Xfer_LIGHTEN,     PF_Xfer_DIFFERENCE,   PF_Xfer_HUE,
    PF_Xfer_SATURATION, PF_Xfer_COLOR,        PF_Xfer_LUMINOSITY,  PF_Xfer_COLOR_DODGE,  PF_Xfer_COLOR_BURN,
    PF_Xfer_EXCLUSION,  PF_Xfer_LINEAR_DODGE, PF_Xfer_LINEAR_BURN, PF_Xfer_LINEAR_LIGHT, PF_Xfer_VIVID_LIGHT,
    PF_Xfer_PIN_LIGHT,
};

} // namespace

PF_XferMode TransferModeCode(int32_t value)
{
    // None (1) and anything outside 2..22 give no transfer, and the check also keeps the kCodes
    // index within 0..20. Example: 2 (Add) reads kCodes[0] and 22 (Pin Light) reads kCodes[20].
    if (value < kTransferAdd || value > kTransferPinLight) {
        return kNoTransfer;
    }
    return kCodes[value - kTransferAdd];
}

// clang-format off
void AddTransferModePopup(ParamList& list, const char* name, int32_t id, int16_t dephault)
{
    AddPopup(list, {.name = name, .id = id, .numChoices = kTransferModeCount, .dephault = dephault,
                    .items = kTransferModeItems});
}
// clang-format on

PF_CompositeMode CompositeModeFor(PF_XferMode xfer, double opacity)
{
    const double o = opacity > 0.0 ? (opacity < 1.0 ? opacity : 1.0) : 0.0; // NaN gives 0 too
    PF_CompositeMode mode{};
    mode.xfer = xfer;
    mode.rand_seed = 0;
    // Example: opacity 0.5 gives opacity 127 (trunc 127.5) and opacitySu 16384, and opacity 1
    // gives 255 and 32768.
    mode.opacity = static_cast<uint8_t>(TruncToInt(o * 255.0));
    mode.rgb_only = 1;
    mode.opacitySu = static_cast<uint16_t>(TruncToInt(o * 32768.0));
    return mode;
}

PF_Err NewWorldLikeOutput(PF_InData* in_data, const PF_EffectWorld* output, PF_EffectWorld* world)
{
    const int32_t flags = IsDeep(output) ? PF_NewWorldFlag_DEEP_PIXELS : PF_NewWorldFlag_NONE;
    return in_data->utils->new_world(in_data->effect_ref, output->width, output->height, flags, world);
}

PF_Err TransferOverOutput(PF_InData* in_data, const PF_Rect& srcRect, const PF_EffectWorld* src,
                          const PF_CompositeMode& mode, PF_EffectWorld* output)
{
    return in_data->utils->transfer_rect(in_data->effect_ref, in_data->quality, 0, PF_Field_FRAME, &srcRect, src, &mode,
                                         nullptr, 0, 0, output);
}

PF_Rect WholeWorld(const PF_EffectWorld* world)
{
    PF_Rect r{};
    r.top = 0;
    r.left = 0;
    r.bottom = static_cast<int16_t>(world->height);
    r.right = static_cast<int16_t>(world->width);
    return r;
}

PF_Err CompositeDrawingOverInput(PF_InData* in_data, PF_ParamDef* params[], PF_EffectWorld* output,
                                 const CompositeDrawing& drawing)
{
    PF_EffectWorld temporary{};
    const PF_Err worldErr = NewWorldLikeOutput(in_data, output, &temporary);
    if (worldErr != PF_Err_NONE) {
        // The layer is checked in on this path too, because the pass that would have used it never
        // runs.
        if (drawing.layer) {
            drawing.layer->CheckIn();
        }
        return worldErr;
    }

    PF_UtilCallbacks* utils = in_data->utils;
    PF_EffectWorld* input = InputLayer(params);
    // The temporary world has the output's depth; the progress counts the output's rows.
    const PF_Err passErr = IterateOutput(in_data, input, &temporary, drawing.context, drawing.pix8, drawing.pix16,
                                         nullptr, ProgressHeight(output));
    // Checked in right after the pass, which is the last step that reads it, and before the copy
    // and the transfer.
    if (drawing.layer) {
        drawing.layer->CheckIn();
    }
    // The copy must come first, because transfer_rect composites the temporary world over whatever
    // the output already holds, which here is the unchanged input.
    const PF_Err copyErr = utils->copy(in_data->effect_ref, input, output, nullptr, nullptr);
    const PF_Err transferErr = TransferOverOutput(in_data, drawing.sourceRect, &temporary, drawing.mode, output);
    // Disposed of only after the transfer, which reads from it. It is freed even when an earlier
    // step failed.
    utils->dispose_world(in_data->effect_ref, &temporary);

    return FirstError({passErr, copyErr, transferErr});
}
