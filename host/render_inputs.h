// What a render is handed: each layer at a frame, at the render's depth and scale, and each parameter's
// record as a render sees it (points in layer pixels).
#pragma once

#include <string>

#include "host/state.h"

namespace host::detail {

// Parameter `index`'s record as a render sees it: points in layer pixels.
PF_ParamDef RenderValue(EffectState* e, int index);
// What `source` shows at `frame`, at depth `deep`, scaled down by (dsx, dsy) with a box filter:
// nothing for no image, a frame outside a sequence or an empty image; a still that needs no change
// itself, a sequence's frame that needs none shared in `owned`, anything else made into `owned`.
// False with a reason when a frame could not be read.
bool ResolveLayer(const LayerSource& source, int frame, bool deep, uint32_t dsx, uint32_t dsy, LayerFrame* out,
                  std::string* error);
// What layer parameter `index` (0: the input) shows at `frame`, at the render's depth and scale.
bool LayerPicture(EffectState* e, int index, int frame, LayerFrame* out, std::string* error);
// The record an effect is handed for a layer showing `picture`, with the parameter's `dephault`; for
// no picture, a record without data at depth `deep`.
PF_LayerDef LayerRecord(const Image* picture, bool deep, int32_t dephault);

} // namespace host::detail
