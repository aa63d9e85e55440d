/*
 * Turns the arguments of `nimbra render` into RenderOptions and calls Fail on the first bad one.
 * ParseRenderArgs walks the arguments, and TakeRenderOption matches each one against the known
 * options, taking both `--name value` and `--name=value`. Each value goes to a checker for its
 * kind: whole numbers, decimals, frame ranges, down-sampling, pixel aspect, host id or byte size.
 * The first bare word becomes the effect name. After the walk, the effect, input and output must
 * be present, and --time, --frame and --frames must not be combined.
 */
#include "tools/nimbra/options.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <tuple>

namespace nimbra {

namespace {

bool ParseInt(const std::string& text, long long lo, long long hi, long long* value)
{
    // At most 12 characters, so std::stoll below cannot overflow; the lo..hi check then does the
    // real bounding.
    if (text.empty() || text.size() > 12) {
        return false;
    }
    size_t i = text[0] == '-' || text[0] == '+' ? 1 : 0;
    if (i == text.size()) {
        return false;
    }
    for (size_t k = i; k < text.size(); ++k) {
        if (text[k] < '0' || text[k] > '9') {
            return false;
        }
    }
    const long long v = std::stoll(text);
    if (v < lo || v > hi) {
        return false;
    }
    *value = v;
    return true;
}

int IntOption(const std::string& name, const std::string& text, long long lo, long long hi)
{
    long long v = 0;
    if (!ParseInt(text, lo, hi, &v)) {
        Fail(name + " " + Shown(text) + ": expected a whole number from " + std::to_string(lo) + " to " +
             std::to_string(hi));
    }
    return static_cast<int>(v);
}

double NumberOption(const std::string& name, const std::string& text, double lo, double hi)
{
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // strtod alone would take hex, "inf" and leading spaces; the character-set test refuses those,
    // and *end refuses trailing text. For example, "0x10" parses as 16 but fails on the 'x'.
    if (text.empty() || *end != '\0' || !std::isfinite(v) || v < lo || v > hi ||
        text.find_first_not_of("0123456789.+-eE") != std::string::npos) {
        char range[96];
        std::snprintf(range, sizeof range, "%g to %g", lo, hi);
        Fail(name + " " + Shown(text) + ": expected a number from " + range);
    }
    return v;
}

// --frames A-B.
std::pair<int, int> FrameRangeOption(const std::string& v)
{
    // The search starts at index 1 so that a leading minus is not taken as the separator: "-3-5"
    // splits into "-3" and "5" and fails, as A must be 0 or more.
    const size_t dash = v.find('-', 1);
    long long first = 0, last = 0;
    if (dash == std::string::npos || !ParseInt(v.substr(0, dash), 0, kMaxFrame, &first) ||
        !ParseInt(v.substr(dash + 1), 0, kMaxFrame, &last) || last < first) {
        Fail("--frames " + Shown(v) + ": expected A-B with 0 <= A <= B <= " + std::to_string(kMaxFrame));
    }
    return {static_cast<int>(first), static_cast<int>(last)};
}

// --quality high|draft (or low).
PF_Quality QualityOption(const std::string& text)
{
    const std::string v = Lower(text);
    if (v == "high") {
        return PF_Quality_HI;
    }
    if (v == "draft" || v == "low") {
        return PF_Quality_LO;
    }
    Fail("--quality " + Shown(text) + ": expected high or draft");
}

// --downsample X[,Y]: Y is X when not given.
std::pair<uint32_t, uint32_t> DownsampleOption(const std::string& v)
{
    const size_t comma = v.find(',');
    long long x = 0, y = 0;
    // Without a comma, substr(0, npos) is the whole text and Y copies X, so "4" gives (4,4) and
    // "2,3" gives (2,3); "4," fails on the empty Y.
    const bool ok = ParseInt(v.substr(0, comma), 1, 128, &x) &&
                    (comma == std::string::npos ? (y = x, true) : ParseInt(v.substr(comma + 1), 1, 128, &y));
    if (!ok) {
        Fail("--downsample " + Shown(v) + ": expected X or X,Y, whole numbers from 1 to 128");
    }
    return {static_cast<uint32_t>(x), static_cast<uint32_t>(y)};
}

// --par NUM/DEN.
PF_RationalScale PixelAspectOption(const std::string& v)
{
    const size_t slash = v.find('/');
    long long num = 0, den = 0;
    if (slash == std::string::npos || !ParseInt(v.substr(0, slash), 1, 1000000, &num) ||
        !ParseInt(v.substr(slash + 1), 1, 1000000, &den)) {
        Fail("--par " + Shown(v) + ": expected NUM/DEN, whole numbers from 1 to 1000000");
    }
    return PF_RationalScale{static_cast<int32_t>(num), static_cast<uint32_t>(den)};
}

// --host FOUR: four characters, the first in the high byte.
int32_t HostIdOption(const std::string& v)
{
    if (v.size() != 4) {
        Fail("--host " + Shown(v) + ": expected four characters, such as FXTC");
    }
    uint32_t id = 0;
    for (char c : v) {
        // Each character shifts the earlier ones up a byte, so the first ends in the top byte:
        // "ABCD" gives 0x41424344. The uint8_t cast keeps characters above 127 from
        // sign-extending.
        id = id << 8 | static_cast<uint8_t>(c);
    }
    return static_cast<int32_t>(id);
}

uint64_t MemoryLimitOption(const std::string& v)
{
    const std::optional<uint64_t> bytes = ParseByteSize(v);
    if (!bytes) {
        Fail("--memory-limit " + Shown(v) + ": expected a size such as 512M or 4G (K, M, G, T: powers of 1024)");
    }
    return *bytes;
}

// Takes the option at args[*i] (and its value) into `o`; false when it is no option of render.
bool TakeRenderOption(const Args& args, size_t* i, RenderOptions* o)
{
    const std::string& a = args[*i];
    auto value = [&](const char* name) { return OptionValue(args, i, name); };
    if (IsOption(a, "--input", "-i")) {
        o->input = value("--input");
    } else if (IsOption(a, "--output", "-o")) {
        o->output = value("--output");
    } else if (IsOption(a, "--param", "-p") || IsOption(a, "--layer")) {
        // The name passed must match the spelling typed, because OptionValue strips `name=` from
        // it: `--layer=a.png` needs "--layer", while -p and --param go through "--param". Both
        // land in the same list, so their relative order is kept.
        o->settings.push_back(value(a.rfind("--layer", 0) == 0 ? "--layer" : "--param"));
    } else if (IsOption(a, "--depth")) {
        const std::string v = value("--depth");
        // Only the exact texts 8 and 16 pass, so std::stoi cannot throw.
        if (v != "8" && v != "16") {
            Fail("--depth " + Shown(v) + ": expected 8 or 16");
        }
        o->depth = std::stoi(v);
    } else if (IsOption(a, "--frame")) {
        o->frame = IntOption("--frame", value("--frame"), 0, kMaxFrame);
    } else if (IsOption(a, "--frames")) {
        o->frames = FrameRangeOption(value("--frames"));
    } else if (IsOption(a, "--fps")) {
        o->fps = NumberOption("--fps", value("--fps"), 0.01, 10000);
    } else if (IsOption(a, "--time")) {
        o->timeText = value("--time");
        o->time = NumberOption("--time", o->timeText, 0, 1e6);
    } else if (IsOption(a, "--quality")) {
        o->quality = QualityOption(value("--quality"));
    } else if (IsOption(a, "--downsample")) {
        std::tie(o->downsampleX, o->downsampleY) = DownsampleOption(value("--downsample"));
    } else if (IsOption(a, "--par")) {
        o->pixelAspect = PixelAspectOption(value("--par"));
    } else if (IsOption(a, "--host")) {
        o->applId = HostIdOption(value("--host"));
    } else if (IsOption(a, "--threads")) {
        o->threads = IntOption("--threads", value("--threads"), 1, 1024);
    } else if (IsOption(a, "--memory-limit")) {
        o->memoryLimit = MemoryLimitOption(value("--memory-limit"));
    } else {
        return false;
    }
    return true;
}

} // namespace

bool IsHelp(const std::string& arg) { return arg == "--help" || arg == "-h"; }

bool IsOption(const std::string& arg, const std::string& name, const std::string& alias)
{
    // Matches the bare name, `name=value`, or the exact alias; an alias never takes `=`, so `-p=x`
    // is not matched.
    return arg == name || arg.rfind(name + "=", 0) == 0 || (!alias.empty() && arg == alias);
}

std::string OptionValue(const Args& args, size_t* i, const std::string& name)
{
    const std::string& arg = args[*i];
    if (arg.rfind(name + "=", 0) == 0) {
        return arg.substr(name.size() + 1);
    }
    // Without the `=` form, the value is the next argument, and *i is advanced past it so the
    // caller's loop skips it; a last argument with no value fails.
    if (*i + 1 >= args.size()) {
        Fail(Cut(arg) + " needs a value");
    }
    return args[++*i];
}

void UnknownArgument(const std::string& command, const std::string& arg)
{
    if (!arg.empty() && arg[0] == '-') {
        Fail("unknown option " + Cut(arg) + " for `nimbra " + command + "`; see `nimbra " + command + " --help`");
    }
    Fail("unexpected argument " + Shown(arg) + " for `nimbra " + command + "`; see `nimbra " + command + " --help`");
}

std::optional<uint64_t> ParseByteSize(const std::string& text)
{
    size_t end = 0;
    // The number is the leading run of digits and dots; whatever follows is the unit.
    while (end < text.size() && ((text[end] >= '0' && text[end] <= '9') || text[end] == '.')) {
        ++end;
    }
    const std::string number = text.substr(0, end);
    std::string unit = Lower(text.substr(end));
    // Refused: no digits, a lone dot, two or more dots (find and rfind then differ), or a number
    // longer than 20 characters.
    if (number.empty() || number == "." || number.find('.') != number.rfind('.') || number.size() > 20) {
        return std::nullopt;
    }
    // Since unit is lowered, "KiB", "kib" and "KB" all reduce to their first letter before the
    // lookup; a plain "b" is cleared below and means bytes.
    if (unit.size() == 3 && unit.substr(1) == "ib") {
        unit.resize(1);
    } else if (unit.size() == 2 && unit[1] == 'b') {
        unit.resize(1);
    }
    static const std::string kUnits = "kmgt";
    double scale = 1;
    if (unit == "b") {
        unit.clear();
    }
    if (!unit.empty()) {
        const size_t k = unit.size() == 1 ? kUnits.find(unit[0]) : std::string::npos;
        if (k == std::string::npos) {
            return std::nullopt;
        }
        // The letter's position in "kmgt" picks the power, so "1.5G" gives 1.5 × 2^30 = 1610612736
        // bytes.
        scale = std::ldexp(1.0, 10 * static_cast<int>(k + 1));
    }
    const double bytes = std::floor(std::strtod(number.c_str(), nullptr) * scale);
    // Up to 2^60 bytes, far above any machine's memory.
    if (!(bytes >= 1) || bytes > std::ldexp(1.0, 60)) {
        return std::nullopt;
    }
    return static_cast<uint64_t>(bytes);
}

RenderOptions ParseRenderArgs(const Args& args)
{
    RenderOptions o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // TakeRenderOption may advance i past an option's value, so the loop's ++i lands on the
        // next unread argument.
        if (TakeRenderOption(args, &i, &o)) {
            continue;
        }
        // Only the first bare word is the effect; a second one, or any unknown argument starting
        // with '-', fails.
        if (!a.empty() && a[0] != '-' && o.effect.empty()) {
            o.effect = a;
        } else {
            UnknownArgument("render", a);
        }
    }
    if (o.effect.empty()) {
        Fail("`nimbra render` needs an effect name; see `nimbra render --help`");
    }
    if (o.input.empty() || o.output.empty()) {
        Fail("`nimbra render` needs an input (-i FILE) and an output (-o FILE)");
    }
    // These are optionals, so being set means the option was given, even when its value is 0.
    if (o.time && (o.frame || o.frames)) {
        Fail("--time and --frame or --frames exclude each other");
    }
    if (o.frame && o.frames) {
        Fail("--frame and --frames exclude each other");
    }
    return o;
}

} // namespace nimbra
