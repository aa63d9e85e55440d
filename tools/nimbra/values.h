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
// A parameter is named by any label its effect gives it (exact, then any case) or as "#INDEX".
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "host/host.h"

namespace nimbra {

// "Label=value" split at the first '='; fails when there is none.
std::pair<std::string, std::string> SplitAssignment(const std::string& text);

// The labels an effect gives its parameters when a supervised pop-up or checkbox is set, learnt from
// the effect itself: each value of each such parameter is set on a scratch instance of its own, fresh
// from parameter setup, and the labels that then differ from the setup's are kept with the values that
// bring them. So a label can be used before the value that brings it is set, or after another took it.
class Labels {
public:
    // Parameter `index` reads `label` once one of `when` is set: (the parameter, its value as a user
    // writes it: the pop-up's item, "on" or "off").
    struct Other {
        int index = 0;
        std::string label; // as read
        std::string name;  // as the effect wrote it
        std::vector<std::pair<int, std::string>> when;
    };

    explicit Labels(const host::Effect& effect);

    // The parameters `label` names, as the host looks labels up, each parameter answering to the label
    // it shows now, its setup label and its other labels.
    std::vector<int> Named(const std::string& label) const;
    const std::vector<Other>& others() const { return others_; }
    // The labels parameter setup gives (`when` empty); none when no value changes a label.
    const std::vector<Other>& setup() const { return setup_; }
    const host::Effect& effect() const { return effect_; }

private:
    const host::Effect& effect_;
    std::vector<Other> setup_;
    std::vector<Other> others_;
};

// The index of the parameter named by `label`: "#INDEX", or a label as `labels` looks it up. Fails
// with the closest labels when none matches, and when several parameters answer to the label (they
// are then named by "#INDEX").
int ResolveLabel(const Labels& labels, const std::string& label);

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
