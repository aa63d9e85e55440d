/*
 * Turns a "Label=value" assignment into a call on the effect: SplitAssignment separates the two,
 * ResolveLabel finds the parameter by "#INDEX" or by label, and SetValue parses the text by the
 * parameter's type and hands it to the effect's setter. Parsing faults fail here with the quoted
 * label (Bad); the effect's own refusals pass on through Check. Labels gathers, on a scratch host,
 * the names that supervised pop-ups and checkboxes give other parameters, so those resolve too.
 * FormatColor and FlagNames word values for listings.
 */
#include "tools/nimbra/values.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "tools/nimbra/cli.h"
#include "tools/nimbra/text.h"

namespace nimbra {

namespace {

// A finite decimal number: optional sign, digits, optional fraction and exponent. No hex, inf or nan.
bool ParseNumber(const std::string& raw, double* value)
{
    // One leading '+' is dropped because from_chars takes none, and a second is refused; the
    // character filter keeps out "inf" and "nan". The whole text must be consumed: "12px" fails,
    // and "1e400" overflows and fails.
    std::string text = Trim(raw);
    if (!text.empty() && text[0] == '+') {
        text.erase(0, 1);
    }
    if (text.empty() || text[0] == '+' || text.find_first_not_of("0123456789.-eE") != std::string::npos) {
        return false;
    }
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, *value, std::chars_format::general);
    return ec == std::errc() && ptr == end && std::isfinite(*value);
}

// Digits only, with an optional sign: a whole number, however large.
bool WholeDigits(const std::string& text)
{
    // At least one digit after the sign; this accepts runs of hundreds of digits that overflow a
    // double and so fail ParseNumber.
    const size_t start = !text.empty() && (text[0] == '-' || text[0] == '+') ? 1 : 0;
    return text.size() > start && text.find_first_not_of("0123456789", start) == std::string::npos;
}

std::vector<std::string> SplitComma(const std::string& text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        parts.push_back(Trim(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start)));
        if (comma == std::string::npos) {
            return parts;
        }
        start = comma + 1;
    }
}

[[noreturn]] void Bad(const host::Param& param, const std::string& what) { Fail(Quote(param.label()) + ": " + what); }

// Passes the host's refusal on: it names the parameter, and for a value outside the valid range
// shows the value as typed and the range.
void Check(bool ok, const std::string& error)
{
    if (!ok) {
        Fail(error);
    }
}

// A whole number as the host is handed it, to hold to the range: one past 32 bits is outside every
// range a parameter can have, and stands for any larger (`text`, digits only, that no double holds).
int64_t WholeForHost(bool number, double v, const std::string& text)
{
    // 2^32; the clamp keeps the cast to int64_t defined, so 1e20 becomes 4294967296. Unparsable
    // digits go by their sign, a leading '+' counting as positive.
    constexpr double kBeyond = 4294967296.0;
    if (!number) {
        return static_cast<int64_t>(text[0] == '-' ? -kBeyond : kBeyond);
    }
    return static_cast<int64_t>(std::clamp(v, -kBeyond, kBeyond));
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

PF_Pixel ParseColor(const host::Param& param, const std::string& text)
{
    const char* usage = "a colour is \"#RRGGBB\" or \"R,G,B\" with 0 to 255 each";
    // Exactly '#' and six hex digits of either case: "#FF8000" gives red 255, green 128, blue 0,
    // always with alpha 255.
    if (!text.empty() && text[0] == '#') {
        if (text.size() != 7) {
            Bad(param, Shown(text) + " is not a colour: " + usage);
        }
        uint8_t c[3];
        for (int k = 0; k < 3; ++k) {
            const int hi = HexDigit(text[1 + 2 * k]);
            const int lo = HexDigit(text[2 + 2 * k]);
            if (hi < 0 || lo < 0) {
                Bad(param, Shown(text) + " is not a colour: " + usage);
            }
            c[k] = static_cast<uint8_t>(hi * 16 + lo);
        }
        return PF_Pixel{255, c[0], c[1], c[2]};
    }
    // Each part must be whole: "12.5" fails with the usage, "300" with the range, and "1e2" passes
    // as 100.
    const std::vector<std::string> parts = SplitComma(text);
    if (parts.size() != 3) {
        Bad(param, Shown(text) + " is not a colour: " + usage);
    }
    uint8_t c[3];
    for (int k = 0; k < 3; ++k) {
        double v = 0;
        if (!ParseNumber(parts[k], &v) || v != std::floor(v)) {
            Bad(param, Shown(text) + " is not a colour: " + usage);
        }
        if (v < 0 || v > 255) {
            Bad(param, Shown(text) + ": " + Cut(parts[k]) + " is outside the valid range 0 to 255");
        }
        c[k] = static_cast<uint8_t>(v);
    }
    return PF_Pixel{255, c[0], c[1], c[2]};
}

// The item's number, or the number typed, for the host to hold to the items.
int64_t ParsePopup(const host::Param& param, const std::string& text)
{
    const std::vector<std::string>& items = param.popupItems;
    // Three passes over all items, so an exact match beats an earlier item matching only in
    // another case, which beats one matching only once trimmed. The number is 1-based.
    for (size_t i = 0; i < items.size(); ++i) {
        if (items[i] == text) {
            return static_cast<int64_t>(i + 1);
        }
    }
    for (size_t i = 0; i < items.size(); ++i) {
        if (EqualNoCase(items[i], text)) {
            return static_cast<int64_t>(i + 1);
        }
    }
    // Blanks around an item cannot be seen, so they need not be typed ("LED Triad (5x5) ").
    for (size_t i = 0; i < items.size(); ++i) {
        if (EqualNoCase(Trim(items[i]), text)) {
            return static_cast<int64_t>(i + 1);
        }
    }
    // A whole number goes on unchecked, even 0 or past num_choices; digits no double holds become
    // plus or minus 2^32.
    double v = 0;
    const bool number = ParseNumber(text, &v);
    if (number || WholeDigits(text)) {
        if (number && v != std::floor(v)) {
            Bad(param, Shown(text) + " is not a whole number: an item's text, or its number from 1 to " +
                           std::to_string(param.def.u.pd.num_choices));
        }
        return WholeForHost(number, v, text);
    }
    std::string list;
    for (size_t i = 0; i < items.size(); ++i) {
        list += (i ? ", " : "") + Quote(items[i]);
    }
    // A close item is suggested; with none, every item is listed quoted.
    std::string hint = DidYouMean(text, items);
    Bad(param, "unknown item " + Shown(text) + (hint.empty() ? "; the items are " + list : hint));
}

bool ParseCheckbox(const host::Param& param, const std::string& text)
{
    // Case is ignored, so "ON" and "True" work, while "1.0" or "yes" fail.
    const std::string t = Lower(text);
    if (t == "on" || t == "true" || t == "1") {
        return true;
    }
    if (t == "off" || t == "false" || t == "0") {
        return false;
    }
    Bad(param, Shown(text) + " is not a checkbox value: on, off, true, false, 1 or 0");
}

// One coordinate of a point, in layer pixels: "12.5" or "25%" of `size`.
double ParseCoordinate(const host::Param& param, const std::string& text, const std::string& whole, int32_t size)
{
    std::string t = text;
    // Only a trailing '%' marks per cent: "25%" of a size of 640 is 160. Neither form is held to
    // the layer here, and negative values pass.
    const bool percent = !t.empty() && t.back() == '%';
    if (percent) {
        t.pop_back();
    }
    double v = 0;
    if (!ParseNumber(t, &v)) {
        Bad(param, Shown(whole) + " is not a point: \"X,Y\" in layer pixels or \"X%,Y%\" of the layer");
    }
    return percent ? v * 0.01 * size : v;
}

} // namespace

std::pair<std::string, std::string> SplitAssignment(const std::string& text)
{
    // The first '=' splits, so a value may itself hold '='; both sides are trimmed, and the value
    // may be empty.
    const size_t eq = text.find('=');
    if (eq == std::string::npos) {
        Fail(Shown(text) + ": a parameter is set as \"Label=value\"");
    }
    const std::string label = Trim(text.substr(0, eq));
    if (label.empty()) {
        Fail(Shown(text) + ": no label before '='; a parameter is set as \"Label=value\" or \"#INDEX=value\"");
    }
    return {label, Trim(text.substr(eq + 1))};
}

namespace {

// A value of a supervised pop-up or checkbox as a user writes it.
std::string ValueText(const host::Param& param, int value)
{
    // Pop-up values are 1-based item numbers; one with no item is shown as digits.
    if (param.def.param_type == PF_Param_CHECKBOX) {
        return value ? "on" : "off";
    }
    return value >= 1 && value <= static_cast<int>(param.popupItems.size()) ? param.popupItems[value - 1]
                                                                            : std::to_string(value);
}

} // namespace

Labels::Labels(const host::Effect& effect) : effect_(effect)
{
    const std::vector<host::Param>& params = effect.params();
    // Apart from the caller's host: nothing it counts or records is touched.
    std::unique_ptr<host::Host> scratch;
    // Only supervised pop-ups and checkboxes are probed, from index 1 on; the scratch host is made
    // at the first value probed, so an effect with none builds no host.
    for (size_t by = 1; by < params.size(); ++by) {
        const PF_ParamDef& def = params[by].def;
        const bool popup = def.param_type == PF_Param_POPUP;
        if ((def.flags & PF_ParamFlag_SUPERVISE) == 0 || (!popup && def.param_type != PF_Param_CHECKBOX)) {
            continue;
        }
        const int first = popup ? 1 : 0, last = popup ? def.u.pd.num_choices : 1;
        for (int value = first; value <= last; ++value) {
            if (!scratch) {
                scratch = std::make_unique<host::Host>(1);
            }
            // A fresh instance for each value, so each change is measured against the state after
            // setup, not the previous value. One that fails setup or shows another parameter count
            // ends the probing with what was found so far.
            host::Effect fx(*scratch, effect.plugin());
            if (fx.setupError() != PF_Err_NONE || fx.params().size() != params.size()) {
                return;
            }
            // setup_ is filled once, from the first instance: every parameter from index 1 with
            // its label and name after setup.
            const bool firstInstance = setup_.empty();
            std::vector<std::string> setup;
            for (size_t i = 0; i < params.size(); ++i) {
                setup.push_back(fx.params()[i].name());
                if (firstInstance && i > 0) {
                    setup_.push_back(Other{static_cast<int>(i), fx.params()[i].label(), setup.back(), {}});
                }
            }
            std::string error;
            const bool set = popup ? fx.SetPopup(static_cast<int>(by), value, &error)
                                   : fx.SetCheckbox(static_cast<int>(by), value != 0, &error);
            if (!set || fx.lastChangeError() != PF_Err_NONE) {
                continue; // the value brings nothing: a render refuses it
            }
            const std::pair<int, std::string> when{static_cast<int>(by), ValueText(params[by], value)};
            // A renamed parameter is recorded once per index and name, and every setting giving
            // that name adds to its `when`: if items 2 and 3 of pop-up #2 both rename #5, one
            // entry holds both settings with the items' texts.
            for (size_t i = 1; i < params.size(); ++i) {
                const host::Param& p = fx.params()[i];
                if (p.name() == setup[i]) {
                    continue;
                }
                auto same = std::find_if(others_.begin(), others_.end(), [&](const Other& o) {
                    return o.index == static_cast<int>(i) && o.name == p.name();
                });
                if (same == others_.end()) {
                    others_.push_back(Other{static_cast<int>(i), p.label(), p.name(), {}});
                    same = others_.end() - 1;
                }
                same->when.push_back(when);
            }
        }
    }
    // Stable, so entries of one index keep the order they were found in.
    std::stable_sort(others_.begin(), others_.end(), [](const Other& a, const Other& b) { return a.index < b.index; });
}

std::vector<int> Labels::Named(const std::string& label) const
{
    // Both the label and the name of each recorded entry are offered as further names for its
    // index.
    std::vector<std::pair<int, std::string>> more;
    for (const std::vector<Other>* list : {&setup_, &others_}) {
        for (const Other& other : *list) {
            more.emplace_back(other.index, other.label);
            more.emplace_back(other.index, other.name);
        }
    }
    return effect_.ParamsLabelled(label, more);
}

int ResolveLabel(const Labels& labels, const std::string& label)
{
    const std::vector<host::Param>& params = labels.effect().params();
    const int count = static_cast<int>(params.size());
    // A whole number from 1 to count - 1; "#2.0" is taken as 2. With five parameters, "#0" and
    // "#5" fail, naming #1 to #4.
    if (!label.empty() && label[0] == '#') {
        double v = 0;
        if (!ParseNumber(label.substr(1), &v) || v != std::floor(v) || v < 1 || v >= count) {
            Fail("no parameter " + Shown(label) + ": the parameters are #1 to #" + std::to_string(count - 1));
        }
        return static_cast<int>(v);
    }
    const std::vector<int> found = labels.Named(label);
    if (found.size() == 1) {
        return found[0];
    }
    if (found.size() > 1) {
        std::string which;
        for (size_t k = 0; k < found.size(); ++k) {
            // Lists them as "#2, #4 and #7".
            which += (k ? (k + 1 == found.size() ? " and " : ", ") : "") + ("#" + std::to_string(found[k]));
        }
        Fail("the label " + Quote(label) + " is shared by parameters " + which + "; name one as \"#INDEX=value\"");
    }
    // Suggestions come from every label but group ends, and from recorded labels not already among
    // them.
    std::vector<std::string> names;
    for (int i = 1; i < count; ++i) {
        if (params[i].def.param_type != PF_Param_GROUP_END) {
            names.push_back(params[i].label());
        }
    }
    for (const std::vector<Labels::Other>* list : {&labels.setup(), &labels.others()}) {
        for (const Labels::Other& other : *list) {
            if (std::find(names.begin(), names.end(), other.label) == names.end()) {
                names.push_back(other.label);
            }
        }
    }
    const std::string hint = DidYouMean(label, names);
    Fail("unknown parameter " + Shown(label) + (hint.empty() ? "; `nimbra params EFFECT` lists them" : hint));
}

namespace {

// A whole number, which the host holds to the slider's range.
void SetSliderText(host::Effect& effect, int index, const host::Param& param, const std::string& text)
{
    double v = 0;
    const bool number = ParseNumber(text, &v);
    // Whole numbers only: "3.5" fails, "1e3" passes as 1000.
    if (!number && !WholeDigits(text)) {
        Bad(param, Shown(text) + " is not a whole number");
    }
    if (number && v != std::floor(v)) {
        Bad(param, Shown(text) + " is not a whole number");
    }
    std::string error;
    Check(effect.SetSlider(index, WholeForHost(number, v, text), &error, Cut(text)), error);
}

// A number in the slider's own units ("50" or "50%" for a per cent slider).
void SetFixedText(host::Effect& effect, int index, const host::Param& param, const std::string& text)
{
    const PF_FixedSliderDef& fd = param.def.u.fd;
    const bool percent = (fd.display_flags & PF_ValueDisplayFlag_PERCENT) != 0;
    std::string t = text;
    // A '%' is stripped only when the slider shows per cent, and the number is not scaled, so
    // "50%" and "50" set the same value; elsewhere "50%" is not a number.
    if (percent && !t.empty() && t.back() == '%') {
        t.pop_back();
    }
    double v = 0;
    if (!ParseNumber(t, &v)) {
        Bad(param, Shown(text) + " is not a number");
    }
    std::string error;
    Check(effect.SetFixed(index, v, &error, Cut(t) + (percent ? "%" : "")), error);
}

// "X,Y" in layer pixels, each coordinate optionally in per cent of the layer.
void SetPointText(host::Effect& effect, int index, const host::Param& param, const std::string& text,
                  const ValueContext& context)
{
    const std::vector<std::string> parts = SplitComma(text);
    if (parts.size() != 2) {
        Bad(param, Shown(text) + " is not a point: \"X,Y\" in layer pixels or \"X%,Y%\" of the layer");
    }
    // Each coordinate is parsed on its own, per cent of its own dimension: "50%,25%" on a 640x480
    // layer gives (320, 120), and "10,50%" mixes pixels and per cent.
    const double x = ParseCoordinate(param, parts[0], text, context.layerWidth);
    const double y = ParseCoordinate(param, parts[1], text, context.layerHeight);
    std::string error;
    Check(effect.SetPoint(index, x, y, &error, Shown(text)), error);
}

// "none", "self", or a file or sequence that the context opens.
void SetLayerText(host::Effect& effect, int index, const host::Param& param, const std::string& text,
                  const ValueContext& context)
{
    host::LayerSource source;
    // The words, in any case, come before a file of that name; an empty text fails here instead of
    // reaching openLayer.
    if (EqualNoCase(text, "none")) {
        source = host::LayerSource::None();
    } else if (EqualNoCase(text, "self")) {
        source = host::LayerSource::Self();
    } else if (text.empty()) {
        Bad(param, "a layer is an image file, a sequence pattern, \"none\" or \"self\"");
    } else {
        source = context.openLayer(text);
    }
    std::string error;
    Check(effect.SetLayer(index, std::move(source), &error), error);
}

} // namespace

void SetValue(host::Effect& effect, int index, const std::string& text, const ValueContext& context)
{
    // at() throws std::out_of_range for an index outside the parameters.
    const host::Param& param = effect.params().at(index);
    std::string error;
    switch (param.def.param_type) {
    case PF_Param_SLIDER: return SetSliderText(effect, index, param, text);
    case PF_Param_FIX_SLIDER: return SetFixedText(effect, index, param, text);
    case PF_Param_ANGLE: {
        double v = 0;
        if (!ParseNumber(text, &v)) {
            Bad(param, Shown(text) + " is not an angle in degrees");
        }
        return Check(effect.SetAngle(index, v, &error, Cut(text)), error);
    }
    case PF_Param_CHECKBOX: return Check(effect.SetCheckbox(index, ParseCheckbox(param, text), &error), error);
    case PF_Param_COLOR: return Check(effect.SetColor(index, ParseColor(param, text), &error), error);
    case PF_Param_POINT: return SetPointText(effect, index, param, text, context);
    case PF_Param_POPUP: return Check(effect.SetPopup(index, ParsePopup(param, text), &error, Cut(text)), error);
    case PF_Param_LAYER: return SetLayerText(effect, index, param, text, context);
    // Group markers and unhandled types fail instead of being skipped.
    case PF_Param_GROUP_START:
    case PF_Param_GROUP_END: Bad(param, "a group has no value");
    default: Bad(param, "parameters of type " + std::to_string(param.def.param_type) + " cannot be set");
    }
}

std::string FormatColor(const PF_Pixel& color)
{
    // Seven characters and the terminator; alpha is left out, and the result reads back through
    // ParseColor's "#RRGGBB" form.
    char buf[8];
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", color.red, color.green, color.blue);
    return buf;
}

std::vector<std::string> FlagNames(const PF_ParamDef& def)
{
    std::vector<std::string> names;
    if (def.flags & PF_ParamFlag_CANNOT_TIME_VARY) {
        names.push_back("cannot_time_vary");
    }
    if (def.flags & PF_ParamFlag_START_COLLAPSED) {
        names.push_back("start_collapsed");
    }
    if (def.flags & PF_ParamFlag_SUPERVISE) {
        names.push_back("supervise");
    }
    const int32_t known = PF_ParamFlag_CANNOT_TIME_VARY | PF_ParamFlag_START_COLLAPSED | PF_ParamFlag_SUPERVISE;
    // Bits without a name are shown together as hex, a leftover 0x100 as "flags_0x100", so none
    // goes unlisted; ui_flags beyond DISABLED are shown the same way.
    if (def.flags & ~known) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "flags_0x%X", static_cast<unsigned>(def.flags & ~known));
        names.push_back(buf);
    }
    if (def.ui_flags & PF_PUI_DISABLED) {
        names.push_back("disabled");
    }
    if (def.ui_flags & ~PF_PUI_DISABLED) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "ui_flags_0x%X", static_cast<unsigned>(def.ui_flags & ~PF_PUI_DISABLED));
        names.push_back(buf);
    }
    return names;
}

} // namespace nimbra
