// Drawing over the layer with one of the host's blending modes: the "Transfer Mode" pop-up, its host
// codes, the record handed to transfer_rect, and the composite of an effect's drawing over its input.
// Shared by effects of every kind (their line says COMPOSITE).
#pragma once

#include <cstdint>

#include "framework/layer_checkout.h"
#include "framework/params.h"
#include "sdk/pf_interface.h"

// Values of the "Transfer Mode" pop-up: None draws straight into the output, the others composite.
enum TransferMode : int16_t {
    kTransferNone = 1,
    kTransferAdd,
    kTransferMultiply,
    kTransferScreen,
    kTransferOverlay,
    kTransferSoftLight,
    kTransferHardLight,
    kTransferDarken,
    kTransferLighten,
    kTransferDifference,
    kTransferHue,
    kTransferSaturation,
    kTransferColor,
    kTransferLuminosity,
    kTransferColorDodge,
    kTransferColorBurn,
    kTransferExclusion,
    kTransferLinearDodge,
    kTransferLinearBurn,
    kTransferLinearLight,
    kTransferVividLight,
    kTransferPinLight,
};
inline constexpr int16_t kTransferModeCount = 22;
extern const char kTransferModeItems[];

// The same modes without None, for a pop-up that always composites: its value v is TransferMode v + 1.
inline constexpr int16_t kBlendModeCount = 21;
extern const char kBlendModeItems[];

// No composite: None, and every value the pop-up cannot hold.
inline constexpr PF_XferMode kNoTransfer = -1;

// The host's code for a "Transfer Mode" value (Add 4 ... Luminosity 16, Color Dodge 23 ... Exclusion
// 25, Linear Dodge 29 ... Pin Light 33), kNoTransfer for None and for any value outside 1..22.
PF_XferMode TransferModeCode(int32_t value);

// A "Transfer Mode" pop-up row: 22 choices, the default given.
void AddTransferModePopup(ParamList& list, const char* name, int32_t id, int16_t dephault);

// The record for transfer_rect at opacity o (0..1; outside values are clamped): rand_seed 0, opacity
// trunc(o x 255), rgb_only 1 (the layer keeps its alpha), opacitySu trunc(o x 32768).
PF_CompositeMode CompositeModeFor(PF_XferMode xfer, double opacity);

// A temporary world of the output's size and depth (new_world flags 2 when deep, else 0).
PF_Err NewWorldLikeOutput(PF_InData* in_data, const PF_EffectWorld* output, PF_EffectWorld* world);

// transfer_rect of `srcRect` of `src` over the output with its top left at (0, 0), at the render's
// quality, no mask.
PF_Err TransferOverOutput(PF_InData* in_data, const PF_Rect& srcRect, const PF_EffectWorld* src,
                          const PF_CompositeMode& mode, PF_EffectWorld* output);

// A world's whole area as a rectangle (top 0, left 0, bottom its height, right its width).
PF_Rect WholeWorld(const PF_EffectWorld* world);

// An effect's drawing, composited over its input.
struct CompositeDrawing {
    void* context;             // the pixel functions' reference data
    PF_IteratePixel8Func pix8; // draw every pixel, colour and alpha
    PF_IteratePixel16Func pix16;
    PF_CompositeMode mode;
    PF_Rect sourceRect; // of the temporary world, laid at the output's (0, 0)
    // A layer checked out for the drawing, checked in once the drawing no longer needs it: after the
    // pass, or at once when no temporary world can be had. May be null.
    LayerCheckout* layer;
};

// The composite: a temporary world of the output's size and depth, the pass drawing into it, the
// input copied into the output, the temporary world laid over it with transfer_rect, and disposed of.
// A failed new_world ends it at once with that error (after the layer's check-in). A failing pass, copy or
// transfer does not stop the steps after it; the first of their errors is returned.
PF_Err CompositeDrawingOverInput(PF_InData* in_data, PF_ParamDef* params[], PF_EffectWorld* output,
                                 const CompositeDrawing& drawing);
