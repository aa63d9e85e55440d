// Parameter values as a user writes them on the command line, and as `nimbra params` shows them.
//
//   slider, fixed slider   a number in the slider's own units (per cent sliders in per cent, "50" or "50%")
//   angle                  degrees
//   checkbox               on, off, true, false, 1, 0
//   colour                 "#RRGGBB" or "R,G,B" (0..255 each)
//   point                  "X,Y" in layer pixels, or "X%,Y%" of the layer's width and height
//   popup                  an item's text (any case) or its 1-based number
//   layer                  an image file, a sequence pattern ("map_%04d.png"), "none" or "self"
//
// A parameter is named by its label (exact, then any case) or as "#INDEX".
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"

namespace nimbra {

// "Label=value" split at the first '='; fails when there is none.
std::pair<std::string, std::string> SplitAssignment(const std::string& text);

// The index of the parameter named by `label`: "#INDEX", or a label as the host looks it up. Fails
// with the closest labels when none matches, and when several parameters share the label (they are
// then named by "#INDEX").
int ResolveLabel(const host::Effect& effect, const std::string& label);

struct ValueContext {
    int32_t layerWidth = 0, layerHeight = 0; // the input layer, for per-cent points
    // Opens a layer file or sequence pattern (not "none" or "self").
    std::function<host::LayerSource(const std::string& text)> openLayer;
};

// Sets parameter `index` from its text. Fails with a one-line reason naming the parameter.
void SetValue(host::Effect& effect, int index, const std::string& text, const ValueContext& context);

// ---- showing parameters ----------------------------------------------------------------------------

// "#RRGGBB".
std::string FormatColor(const PF_Pixel& color);

// The names of a parameter's flags and ui flags ("supervise", "start collapsed", "disabled", ...).
std::vector<std::string> FlagNames(const PF_ParamDef& def);

} // namespace nimbra
