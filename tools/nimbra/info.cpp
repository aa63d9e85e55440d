// nimbra list, about and params.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "tools/nimbra/commands.h"
#include "tools/nimbra/values.h"

namespace nimbra {

namespace {

using host::FormatFixed;
using host::JsonString;

// Takes the first argument that does not start with '-' as the effect name; "--json" is accepted
// only when `json` is given (params, not about), and a second name, an empty argument or any other
// option is an unknown argument.
std::string EffectArgument(const std::string& command, const Args& args, bool* json)
{
    std::string effect;
    for (size_t i = 0; i < args.size(); ++i) {
        if (json && args[i] == "--json") {
            *json = true;
        } else if (effect.empty() && !args[i].empty() && args[i][0] != '-') {
            effect = args[i];
        } else {
            UnknownArgument(command, args[i]);
        }
    }
    if (effect.empty()) {
        Fail("`nimbra " + command + "` needs an effect name; see `nimbra " + command + " --help`");
    }
    return effect;
}

// Lists the known bits by name, any other bits together as one hex value, and "8 bits only" when
// the deep colour bit is clear; zero flags give "0x00000000 (8 bits only)".
std::string FlagsText(uint32_t flags)
{
    static const std::pair<uint32_t, const char*> kNames[] = {
        {PF_OutFlag_DEEP_COLOR_AWARE, "deep colour aware"},
        {PF_OutFlag_SEND_UPDATE_PARAMS_UI, "updates its controls"},
        {PF_OutFlag_NON_PARAM_VARY, "changes over time"},
        {PF_OutFlag_WIDE_TIME_INPUT, "reads other times"},
    };
    char hex[16];
    // "0x" and eight hex digits take 10 characters, well within the buffer.
    std::snprintf(hex, sizeof hex, "0x%08X", flags);
    std::string names;
    uint32_t rest = flags;
    for (const auto& [bit, name] : kNames) {
        if (flags & bit) {
            names += (names.empty() ? "" : ", ") + std::string(name);
            rest &= ~bit;
        }
    }
    if (rest) {
        char other[24];
        std::snprintf(other, sizeof other, "0x%X", rest);
        names += (names.empty() ? "" : ", ") + std::string(other);
    }
    if (!(flags & PF_OutFlag_DEEP_COLOR_AWARE)) {
        names += (names.empty() ? "" : ", ") + std::string("8 bits only");
    }
    return std::string(hex) + " (" + names + ")";
}

// Unpacks the version word: bits 19 and up major, 15 to 18 minor, 11 to 14 bug fix, 9 and 10
// stage, 0 to 8 build; 0x00091E05 reads "1.2.3 release, build 5". The two-bit stage mask keeps the
// stage index within the four names.
std::string VersionText(uint32_t v)
{
    static const char* const kStages[] = {"development", "alpha", "beta", "release"};
    char buf[96];
    std::snprintf(buf, sizeof buf, "%u.%u.%u %s, build %u (0x%08X)", (v >> 19) & 0x1FFF, (v >> 15) & 0xF,
                  (v >> 11) & 0xF, kStages[(v >> 9) & 3], v & 0x1FF, v);
    return buf;
}

// Shortest text that reads back as the same double.
std::string JsonNumber(double v)
{
    // std::to_chars with no format gives the shortest text that reads back as the same double; on
    // an error the number is written as "0".
    char buf[64];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
    return ec == std::errc() ? std::string(buf, end) : "0";
}

// An empty list gives "[]".
std::string JsonStrings(const std::vector<std::string>& list)
{
    std::string out = "[";
    for (size_t i = 0; i < list.size(); ++i) {
        out += (i ? ", " : "") + JsonString(list[i]);
    }
    return out + "]";
}

// Per cent of the layer, as point defaults are defined.
std::string PercentText(PF_Fixed v) { return JsonNumber(v / 65536.0) + "%"; }

// The per cent flag is tested first, so a slider with both display flags shows "%".
std::string UnitOf(const PF_FixedSliderDef& fd)
{
    if (fd.display_flags & PF_ValueDisplayFlag_PERCENT) {
        return "%";
    }
    if (fd.display_flags & PF_ValueDisplayFlag_PIXEL) {
        return " px";
    }
    return "";
}

// A label that names more than one parameter, so that they are set by "#INDEX".
bool SharedLabel(const Labels& labels, const host::Param& param)
{
    // Group ends are never reported, even when their labels repeat.
    return param.def.param_type != PF_Param_GROUP_END && labels.Named(param.label()).size() > 1;
}

// The labels parameter `index` shows once other values are set: ` (also "Star Points" when "Shape" is
// Star)`, the values of one parameter joined ("is Star or Spiral").
std::string OtherLabelsText(const Labels& labels, int index)
{
    // Each other label of the parameter adds its own parenthesis; its conditions are joined with "
    // or ", and a condition on the same parameter as the one before adds only its value, so (2,
    // Star), (2, Spiral) read `"Shape" is Star or Spiral`.
    std::string out;
    for (const Labels::Other& other : labels.others()) {
        if (other.index != index) {
            continue;
        }
        out += " (also " + Quote(other.label) + " when ";
        for (size_t k = 0; k < other.when.size(); ++k) {
            const auto& [by, value] = other.when[k];
            if (k > 0 && by == other.when[k - 1].first) {
                out += " or " + value;
            } else {
                out += (k ? " or " : "") + Quote(labels.effect().params().at(by).label()) + " is " + value;
            }
        }
        out += ")";
    }
    return out;
}

// The same as JSON: `"other_labels": [{"label": ..., "when": [{"index": 2, "value": "Star"}]}]`, or
// nothing.
std::string OtherLabelsJson(const Labels& labels, int index)
{
    // Builds the entries comma-separated, then wraps them in an "other_labels" key only when there
    // is at least one, so the key is left out otherwise.
    std::string out;
    for (const Labels::Other& other : labels.others()) {
        if (other.index != index) {
            continue;
        }
        out += std::string(out.empty() ? "" : ", ") + "{\"label\": " + JsonString(other.label) + ", \"when\": [";
        for (size_t k = 0; k < other.when.size(); ++k) {
            out += (k ? ", " : "") + ("{\"index\": " + std::to_string(other.when[k].first)) +
                   ", \"value\": " + JsonString(other.when[k].second) + "}";
        }
        out += "]}";
    }
    return out.empty() ? "" : ", \"other_labels\": [" + out + "]";
}

// Fixed-point values are 16.16: an angle default of 0x2D0000 is shown as 45 degrees, and fixed
// sliders are formatted at their own precision with their unit.
std::string DescribeText(const host::Param& param)
{
    const PF_ParamDef& def = param.def;
    std::ostringstream out;
    switch (def.param_type) {
    case PF_Param_SLIDER:
        out << "valid " << def.u.sd.valid_min << " to " << def.u.sd.valid_max << ", slider " << def.u.sd.slider_min
            << " to " << def.u.sd.slider_max << ", default " << def.u.sd.dephault;
        break;
    case PF_Param_FIX_SLIDER: {
        const PF_FixedSliderDef& fd = def.u.fd;
        const std::string unit = UnitOf(fd);
        const int p = fd.precision;
        out << "valid " << FormatFixed(fd.valid_min, p) << unit << " to " << FormatFixed(fd.valid_max, p) << unit
            << ", slider " << FormatFixed(fd.slider_min, p) << unit << " to " << FormatFixed(fd.slider_max, p) << unit
            << ", default " << FormatFixed(fd.dephault, p) << unit;
        break;
    }
    case PF_Param_ANGLE: out << "default " << JsonNumber(def.u.ad.dephault / 65536.0) << " degrees"; break;
    case PF_Param_CHECKBOX:
        out << "default " << (def.u.bd.dephault ? "on" : "off");
        if (!param.checkboxText.empty()) {
            out << " (" << Quote(param.checkboxText) << ")";
        }
        break;
    case PF_Param_COLOR: out << "default " << FormatColor(def.u.cd.dephault); break;
    case PF_Param_POINT:
        out << "default " << PercentText(def.u.td.x_dephault) << "," << PercentText(def.u.td.y_dephault);
        if (def.u.td.restrict_bounds) {
            out << ", kept within the layer";
        }
        break;
    case PF_Param_POPUP: {
        out << "items";
        for (size_t i = 0; i < param.popupItems.size(); ++i) {
            out << (i ? ", " : " ") << i + 1 << " " << Quote(param.popupItems[i]);
        }
        // Pop-up defaults count from 1; a default outside the items is shown without an item name.
        const int d = def.u.pd.dephault;
        out << "; default " << d;
        if (d >= 1 && d <= static_cast<int>(param.popupItems.size())) {
            out << " (" << param.popupItems[d - 1] << ")";
        }
        break;
    }
    // A layer default of -1 is the effect's own layer; any other value is shown as none.
    case PF_Param_LAYER: out << "default " << (def.u.ld.dephault == -1 ? "self" : "none"); break;
    case PF_Param_GROUP_START: out << "group"; break;
    case PF_Param_GROUP_END: out << "end of group"; break;
    default: break;
    }
    // The range note and the flag names follow the type's text for every parameter type.
    if (param.defaultOutsideValidRange()) {
        out << " (outside the valid range: the value until one is set)";
    }
    const std::vector<std::string> flags = FlagNames(def);
    if (!flags.empty()) {
        out << " [";
        for (size_t i = 0; i < flags.size(); ++i) {
            out << (i ? ", " : "") << flags[i];
        }
        out << "]";
    }
    return out.str();
}

// Writes one JSON object with the same facts as DescribeText, but every fixed-point value divided
// by 65536 and the display unit given as a separate key rather than in the numbers.
std::string DescribeJson(const Labels& labels, const host::Param& param, int index)
{
    const PF_ParamDef& def = param.def;
    std::ostringstream out;
    out << "{\"index\": " << index << ", \"label\": " << JsonString(param.label())
        << ", \"type\": " << JsonString(host::ParamTypeKey(def.param_type)) << ", \"id\": " << def.uu.id;
    switch (def.param_type) {
    case PF_Param_SLIDER:
        out << ", \"valid\": [" << def.u.sd.valid_min << ", " << def.u.sd.valid_max << "], \"slider\": ["
            << def.u.sd.slider_min << ", " << def.u.sd.slider_max << "], \"default\": " << def.u.sd.dephault;
        break;
    case PF_Param_FIX_SLIDER: {
        const PF_FixedSliderDef& fd = def.u.fd;
        const char* display = (fd.display_flags & PF_ValueDisplayFlag_PERCENT) ? "percent"
                              : (fd.display_flags & PF_ValueDisplayFlag_PIXEL) ? "pixel"
                                                                               : "none";
        out << ", \"valid\": [" << JsonNumber(fd.valid_min / 65536.0) << ", " << JsonNumber(fd.valid_max / 65536.0)
            << "], \"slider\": [" << JsonNumber(fd.slider_min / 65536.0) << ", " << JsonNumber(fd.slider_max / 65536.0)
            << "], \"default\": " << JsonNumber(fd.dephault / 65536.0) << ", \"precision\": " << fd.precision
            << ", \"display\": \"" << display << "\"";
        break;
    }
    case PF_Param_ANGLE: out << ", \"default\": " << JsonNumber(def.u.ad.dephault / 65536.0); break;
    case PF_Param_CHECKBOX:
        out << ", \"default\": " << (def.u.bd.dephault ? "true" : "false")
            << ", \"text\": " << JsonString(param.checkboxText);
        break;
    case PF_Param_COLOR: out << ", \"default\": " << JsonString(FormatColor(def.u.cd.dephault)); break;
    case PF_Param_POINT:
        out << ", \"default\": [" << JsonNumber(def.u.td.x_dephault / 65536.0) << ", "
            << JsonNumber(def.u.td.y_dephault / 65536.0) << "], \"default_units\": \"percent\""
            << ", \"restrict_bounds\": " << (def.u.td.restrict_bounds ? "true" : "false");
        break;
    case PF_Param_POPUP:
        out << ", \"items\": " << JsonStrings(param.popupItems) << ", \"default\": " << def.u.pd.dephault;
        break;
    case PF_Param_LAYER: out << ", \"default\": " << (def.u.ld.dephault == -1 ? "\"self\"" : "\"none\""); break;
    default: break;
    }
    if (param.defaultOutsideValidRange()) {
        out << ", \"default_outside_valid_range\": true";
    }
    out << OtherLabelsJson(labels, index) << ", \"flags\": " << JsonStrings(FlagNames(def)) << "}";
    return out.str();
}

// The identity lines of `about`: the file and what its PiPL names; the version and global flags the
// effect gave, or without one (a file for another system) its format and what its PiPL gives.
void PrintIdentity(const PluginFile& file, const host::Effect* fx)
{
    const host::PiPLInfo& pipl = file.pipl;
    std::cout << "file:          " << file.path << "\n";
    // The format is shown only when no effect was loaded to speak for itself.
    if (!fx) {
        std::cout << "format:        " << pipl.format << "\n";
    }
    std::cout << "display name:  " << pipl.name << "\n"
              << "match name:    " << pipl.matchName << "\n"
              << "category:      " << pipl.category << "\n"
              << "version:       " << VersionText(fx ? fx->version() : pipl.effectVersion) << "\n"
              << "global flags:  " << FlagsText(fx ? static_cast<uint32_t>(fx->globalFlags()) : pipl.globalFlags)
              << "\n";
    if (fx) {
        // The count leaves out entry 0, as the parameter loops in this file start at 1.
        std::cout << "parameters:    " << fx->params().size() - 1 << "\n";
    }
}

} // namespace

// Looks next to the executable and in ../../plugins relative to it, after NIMBRA_PLUGIN_PATH, and
// prints each unreadable file as a warning without failing.
std::vector<PluginFile> InstalledPlugins()
{
    std::vector<std::string> warnings;
    // Next to the executable (an installed copy), then the build tree (build/tools/nimbra/nimbra).
    std::vector<PluginFile> plugins = FindPlugins(PluginDirs({".", "../../plugins"}), &warnings);
    for (const std::string& w : warnings) {
        std::cerr << "nimbra: warning: " << w << "\n";
    }
    return plugins;
}

// `list` takes no arguments, and finding no effects is not a failure here (exit 0), unlike `demo`.
int RunList(const Args& args)
{
    if (!args.empty()) {
        UnknownArgument("list", args[0]);
    }
    const std::vector<PluginFile> plugins = InstalledPlugins();
    if (plugins.empty()) {
        std::cerr << "nimbra: no effects found (looked in NIMBRA_PLUGIN_PATH, next to this program and in the "
                     "build tree)\n";
        return 0;
    }
    // Each column is padded to its longest entry plus two spaces: names "A" and "Abc" make "A"
    // followed by four spaces.
    size_t nameWidth = 0, matchWidth = 0;
    for (const PluginFile& p : plugins) {
        nameWidth = std::max(nameWidth, p.pipl.name.size());
        matchWidth = std::max(matchWidth, p.pipl.matchName.size());
    }
    for (const PluginFile& p : plugins) {
        std::cout << p.pipl.name << std::string(nameWidth - p.pipl.name.size() + 2, ' ') << p.pipl.matchName
                  << std::string(matchWidth - p.pipl.matchName.size() + 2, ' ') << p.path;
        // Files for another system are still listed, marked as not loadable.
        if (!p.pipl.loadable) {
            std::cout << "  (" << p.pipl.format << ": not loadable here)";
        }
        std::cout << "\n";
    }
    return 0;
}

// For a file that cannot load here, the identity is printed first; LoadEffect then throws the
// refusal (exit 2), so the About text is only read from an effect that loaded.
int RunAbout(const Args& args)
{
    const std::string name = EffectArgument("about", args, nullptr);
    const std::vector<PluginFile> plugins = InstalledPlugins();
    const PluginFile& file = FindEffect(plugins, name);
    if (!file.pipl.loadable) {
        // A file for another system: what its PiPL says, then the refusal to load it.
        PrintIdentity(file, nullptr);
    }
    host::Host h(1);
    const LoadedEffect loaded = LoadEffect(h, file.path);
    const std::string text = loaded.effect->about();
    std::string shown;
    // Turns both CR and CR LF into one LF: "a\r\nb\rc" becomes "a\nb\nc".
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            shown += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            shown += text[i];
        }
    }
    std::cout << shown << "\n\n";
    PrintIdentity(file, loaded.effect.get());
    return 0;
}

// Loads the effect, then writes its parameters from index 1 either as one JSON object or as an
// aligned table.
int RunParams(const Args& args)
{
    bool json = false;
    const std::string name = EffectArgument("params", args, &json);
    const std::vector<PluginFile> plugins = InstalledPlugins();
    host::Host h(1);
    const LoadedEffect loaded = LoadEffect(h, FindEffect(plugins, name).path);
    const std::vector<host::Param>& params = loaded.effect->params();
    const host::PiPLInfo& pipl = loaded.plugin->pipl();
    const Labels labels(*loaded.effect);
    if (json) {
        std::cout << "{\"effect\": " << JsonString(pipl.name) << ", \"match_name\": " << JsonString(pipl.matchName)
                  << ", \"params\": [";
        for (size_t i = 1; i < params.size(); ++i) {
            std::cout << (i > 1 ? ",\n  " : "\n  ") << DescribeJson(labels, params[i], static_cast<int>(i));
        }
        // With no parameters the array closes on the same line: `"params": []`.
        std::cout << (params.size() > 1 ? "\n" : "") << "]}\n";
        return 0;
    }
    size_t labelWidth = 0, typeWidth = 0;
    for (size_t i = 1; i < params.size(); ++i) {
        // Labels are measured and padded with TextWidth, and types with their byte length.
        labelWidth = std::max(labelWidth, TextWidth(params[i].label()));
        typeWidth = std::max(typeWidth, host::ParamTypeKey(params[i].def.param_type).size());
    }
    std::cout << pipl.name << " (" << pipl.matchName << "): " << params.size() - 1 << " parameters\n";
    for (size_t i = 1; i < params.size(); ++i) {
        const host::Param& p = params[i];
        const std::string index = "#" + std::to_string(i);
        const std::string type = host::ParamTypeKey(p.def.param_type);
        const std::string label = p.label();
        // Right-aligns the index in four characters: "#3" gets two spaces and "#1000" none.
        std::cout << "  " << std::string(4 - std::min<size_t>(4, index.size()), ' ') << index << "  " << label
                  << std::string(labelWidth - TextWidth(label) + 2, ' ') << type
                  << std::string(typeWidth - type.size() + 2, ' ') << DescribeText(p);
        if (SharedLabel(labels, p)) {
            std::cout << " (shared label: set as " << index << ")";
        }
        std::cout << OtherLabelsText(labels, static_cast<int>(i));
        std::cout << "\n";
    }
    return 0;
}

} // namespace nimbra
