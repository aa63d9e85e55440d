/*
 * Turns the benchmark's arguments into Options, names the floors, maps an effect's kind to its
 * floor and formats a Measurement as one JSON line. ParseOptions walks the arguments once: a
 * "--name=value" argument is split at its first '=', other options take the next argument as their
 * value. Each value goes to a small parser that writes into Options or throws through Fail with a
 * one-line reason. A repeated option replaces the earlier value, except -p, which accumulates in
 * order.
 */
#include "bench/options.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "host/host.h"
#include "tools/nimbra/cli.h"
#include "tools/nimbra/text.h"

namespace bench {

namespace {

using nimbra::Fail;
using nimbra::Lower;
using nimbra::Quote;

// A whole number from lo to hi, all of `text`.
bool ParseInt(const std::string& text, int lo, int hi, int* out)
{
    // Only digits pass, so signs and spaces fail; the nine-digit cap keeps atoi within int range
    // before the range check.
    if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    const int v = std::atoi(text.c_str());
    if (v < lo || v > hi) {
        return false;
    }
    *out = v;
    return true;
}

constexpr int kMaxSide = 32768;
constexpr int kMaxThreads = 1024;

void ParseSize(const std::string& text, Options* o)
{
    // Splits at the first x or X: "1920x1080" gives 1920 and 1080, while "1920" or "x1080" fails.
    const size_t x = text.find_first_of("xX");
    if (x == std::string::npos || !ParseInt(text.substr(0, x), 1, kMaxSide, &o->width) ||
        !ParseInt(text.substr(x + 1), 1, kMaxSide, &o->height)) {
        Fail("--size " + Quote(text) + ": expected WIDTHxHEIGHT, each 1 to " + std::to_string(kMaxSide));
    }
}

void ParseDepth(const std::string& text, Options* o)
{
    if (text != "8" && text != "16") {
        Fail("--depth " + Quote(text) + ": expected 8 or 16");
    }
    // One depth replaces the default pair {8, 16}.
    o->depths = {std::atoi(text.c_str())};
}

void ParseThreads(const std::string& text, Options* o)
{
    // Clearing makes the list replace the default {1, 0} and any earlier --threads.
    o->threads.clear();
    size_t start = 0;
    while (true) {
        const size_t comma = text.find(',', start);
        const std::string item = text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        int n = 0;
        // "all", in any case, is stored as 0, the Options value for every core. Empty items, as in
        // "1,,4" or a trailing comma, fail ParseInt.
        if (Lower(item) == "all") {
            n = 0;
        } else if (!ParseInt(item, 1, kMaxThreads, &n)) {
            Fail("--threads " + Quote(text) + ": expected a list of thread counts (1 to " +
                 std::to_string(kMaxThreads) + ") or \"all\", separated by commas");
        }
        o->threads.push_back(n);
        if (comma == std::string::npos) {
            break;
        }
        start = comma + 1;
    }
}

void ParseMinTime(const std::string& text, Options* o)
{
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    // end must reach the terminator, so "0.5s" fails; isfinite rejects nan and inf.
    if (text.empty() || *end != '\0' || !std::isfinite(v) || v < 0.0 || v > 3600.0) {
        Fail("--min-time " + Quote(text) + ": expected seconds from 0 to 3600");
    }
    o->minSeconds = v;
}

} // namespace

const char* const kUsage =
    "usage: nimbra_bench [--size WxH] [--depth 8|16] [--threads LIST] [--filter WORD] [-p \"Label=value\"]...\n"
    "                    [--json] [--min-time SECONDS]\n"
    "Renders every installed effect (or those whose name holds WORD) on the test card and prints\n"
    "nanoseconds per pixel (the median run) beside the floors, in the same run, and each effect's ratio\n"
    "to its family's floor at the same depth and thread count.\n"
    "  --size WxH          the frame (default 1920x1080)\n"
    "  --depth 8|16        one depth (default both)\n"
    "  --threads LIST      thread counts, e.g. 1,4,all (default 1,all)\n"
    "  --filter WORD       only the effects whose display name holds WORD, in any case\n"
    "  -p, --param L=V     sets a parameter of every effect measured, as `nimbra render -p` does\n"
    "  --json              one JSON object a line per measurement instead of the table\n"
    "  --min-time SECONDS  time each measurement at least this long (default 0.5; at least 3 runs)\n";

Options ParseOptions(const std::vector<std::string>& args)
{
    Options o;
    for (size_t i = 0; i < args.size(); ++i) {
        std::string a = args[i];
        std::string value;
        bool hasValue = false;
        // Only "--" options split at '=', and only at the first, so "--param=Label=value" keeps
        // "Label=value" while "-p=x" is an unknown argument.
        if (a.rfind("--", 0) == 0) {
            const size_t eq = a.find('=');
            if (eq != std::string::npos) {
                value = a.substr(eq + 1);
                a = a.substr(0, eq);
                hasValue = true;
            }
        }
        // Uses the inline value if present, else consumes the next argument and advances i so the
        // loop skips it; that value is taken even if it begins with "--".
        auto take = [&]() {
            if (!hasValue) {
                if (i + 1 >= args.size()) {
                    Fail(a + " needs a value");
                }
                value = args[++i];
            }
            return value;
        };
        if (a == "--size") {
            ParseSize(take(), &o);
        } else if (a == "--depth") {
            ParseDepth(take(), &o);
        } else if (a == "--threads") {
            ParseThreads(take(), &o);
        } else if (a == "--filter") {
            o.filter = Lower(take());
        } else if (a == "-p" || a == "--param") {
            o.settings.push_back(take());
        } else if (a == "--min-time") {
            ParseMinTime(take(), &o);
        } else if (a == "--json" && !hasValue) {
            o.json = true;
        } else if ((a == "--help" || a == "-h") && !hasValue) {
            o.help = true;
        } else {
            Fail("unknown argument " + Quote(args[i]) + "; see --help");
        }
    }
    return o;
}

const char* FloorName(Floor floor)
{
    switch (floor) {
    case Floor::kMemoryCopy: return "memory copy";
    case Floor::kLookup: return "look-up pass";
    case Floor::kCallback: return "per-pixel callback";
    case Floor::kTwirl: return "bilinear twirl loop";
    }
    // Reached only for a value outside the enumerators.
    return "";
}

Floor FloorOfKind(const std::string& kind)
{
    // Only "distort" and "transform" have floors of their own; any other kind, including an empty
    // one, maps to the callback floor, and the look-up floor is never chosen here.
    if (kind == "distort") {
        return Floor::kTwirl;
    }
    if (kind == "transform") {
        return Floor::kMemoryCopy;
    }
    return Floor::kCallback;
}

namespace {

using host::JsonString;

std::string JsonNumber(std::optional<double> v)
{
    // JSON has no NaN or infinity, so those, like a missing value, become null.
    if (!v || !std::isfinite(*v)) {
        return "null";
    }
    char buf[32];
    // Four significant digits: 12.34567 prints as 12.35.
    std::snprintf(buf, sizeof buf, "%.4g", *v);
    return buf;
}

} // namespace

std::string JsonLine(const Measurement& m)
{
    // Fields come in fixed order: size appears both as a string and as width and height; floor,
    // floor_ns_per_pixel and ratio appear only for effects.
    std::string out = "{\"name\":" + JsonString(m.name) + ",\"type\":" + JsonString(m.type);
    if (!m.kind.empty()) {
        out += ",\"kind\":" + JsonString(m.kind);
    }
    out += ",\"size\":" + JsonString(std::to_string(m.width) + "x" + std::to_string(m.height));
    out += ",\"width\":" + std::to_string(m.width) + ",\"height\":" + std::to_string(m.height);
    out += ",\"depth\":" + std::to_string(m.depth) + ",\"threads\":" + std::to_string(m.threads);
    out += ",\"ns_per_pixel\":" + JsonNumber(m.nsPerPixel);
    if (m.type == "effect") {
        out += ",\"floor\":" + JsonString(m.floorName);
        out += ",\"floor_ns_per_pixel\":" + JsonNumber(m.floorNsPerPixel);
        out += ",\"ratio\":" + JsonNumber(m.ratio);
    }
    if (!m.note.empty()) {
        out += ",\"note\":" + JsonString(m.note);
    }
    return out + "}";
}

} // namespace bench
