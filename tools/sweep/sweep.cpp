// nimbra_sweep: renders effects with parameters drawn at random, as a careless user or a fuzzer would:
// values across their valid ranges and just outside them (handed to the effect raw, as a damaged
// project could), unknown pop-up items, layers of other sizes, empty and missing layers, outputs from
// one pixel up, both depths, odd down-sampling and pixel aspects, draft quality, other hosts and other
// times. Every render must return without leaks and give the same output on one thread as on several.
// Built with the sanitizers, it is also a hunt for undefined behaviour.
//
//     nimbra_sweep [--runs N] [--seed S] [--plugins DIR] [--max-size N] [--verbose] [EFFECT...]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <random>
#include <string>
#include <vector>

#include "host/host.h"
#include "tools/nimbra/cli.h"
#include "tools/nimbra/text.h"

namespace {

struct Options {
    int runs = 200;
    uint64_t seed = 1;
    int maxSize = 96;
    std::vector<std::string> pluginDirs;
    std::vector<std::string> effects;
    bool verbose = false;
};

// printf into a string, for the notes of a draw.
template <class... Args>
std::string Printed(const char* format, Args... args)
{
    char buf[200];
    std::snprintf(buf, sizeof buf, format, args...);
    return buf;
}

[[noreturn]] void Usage(const std::string& message)
{
    std::fprintf(stderr,
                 "nimbra_sweep: %s\n"
                 "usage: nimbra_sweep [--runs N] [--seed S] [--plugins DIR] [--max-size N] [--verbose]\n"
                 "                    [EFFECT...]\n"
                 "Renders each effect (default: every installed one) N times (default 200) with settings\n"
                 "drawn at random from seed S, and reports renders that fail, leak, or differ between one\n"
                 "and several threads. Exit status 1 when any did.\n",
                 message.c_str());
    std::exit(2);
}

Options Parse(int argc, char** argv)
{
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                Usage(a + " needs a value");
            }
            return argv[++i];
        };
        if (a == "--runs") {
            o.runs = std::atoi(value().c_str());
        } else if (a == "--seed") {
            o.seed = std::strtoull(value().c_str(), nullptr, 10);
        } else if (a == "--max-size") {
            o.maxSize = std::atoi(value().c_str());
        } else if (a == "--plugins") {
            o.pluginDirs.push_back(value());
        } else if (a == "--verbose") {
            o.verbose = true;
        } else if (a == "-h" || a == "--help") {
            Usage("renders effects with random settings");
        } else if (!a.empty() && a[0] == '-') {
            Usage("unknown option " + a);
        } else {
            o.effects.push_back(a);
        }
    }
    if (o.runs < 1 || o.maxSize < 1) {
        Usage("--runs and --max-size must be positive");
    }
    return o;
}

// One draw of settings for a render, kept as text so that a failure can be reproduced by hand.
class Sweep {
public:
    Sweep(host::Host& h, const nimbra::PluginFile& file, const Options& options, uint64_t seed)
        : host_(h), file_(file), options_(options), rng_(seed)
    { }

    // Runs the sweep; returns the number of failed renders.
    int Run()
    {
        std::string reason;
        nimbra::LoadedEffect loaded = nimbra::LoadEffect(host_, file_.path, &reason);
        if (!loaded.effect) {
            std::printf("%s: cannot load: %s\n", file_.pipl.name.c_str(), reason.c_str());
            return 1;
        }
        const bool deepAware = (loaded.effect->globalFlags() & PF_OutFlag_DEEP_COLOR_AWARE) != 0;
        int failures = 0;
        for (int run = 0; run < options_.runs; ++run) {
            // A fresh instance a render, so that one draw's values do not leak into the next.
            nimbra::LoadedEffect fx = nimbra::LoadEffect(host_, file_.path, &reason);
            if (!fx.effect) {
                std::printf("%s: cannot set up: %s\n", file_.pipl.name.c_str(), reason.c_str());
                return failures + 1;
            }
            log_.clear();
            host::RenderRequest request = DrawRequest(deepAware);
            DrawParams(*fx.effect);
            failures += RenderAndCheck(*fx.effect, request, run) ? 0 : 1;
        }
        return failures;
    }

private:
    int Int(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }
    double Real(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng_); }
    bool Chance(double p) { return Real(0, 1) < p; }

    void Note(const std::string& s) { log_ += (log_.empty() ? "" : " ") + s; }

    int32_t Size()
    {
        switch (Int(0, 5)) {
        case 0: return Int(1, 3);
        case 1: return Int(1, 16);
        default: return Int(1, options_.maxSize);
        }
    }

    host::Image RandomImage(int32_t w, int32_t h, bool deep)
    {
        host::Image image(w, h, deep);
        const int style = Int(0, 3);
        const int32_t full = deep ? 32768 : 255;
        auto channel = [&](int32_t x, int32_t y, int c) -> int32_t {
            switch (style) {
            case 0: return Int(0, full); // noise
            case 1: return static_cast<int32_t>((int64_t{x} * (c + 3) * full) / std::max(w, 1) % (full + 1));
            case 2: return (x + y + c) % 2 ? full : 0;    // extremes
            default: return c == 0 ? full : Int(0, full); // opaque noise
            }
        };
        for (int32_t y = 0; y < h; ++y) {
            for (int32_t x = 0; x < w; ++x) {
                if (deep) {
                    image.At16(x, y) =
                        PF_Pixel16{static_cast<uint16_t>(channel(x, y, 0)), static_cast<uint16_t>(channel(x, y, 1)),
                                   static_cast<uint16_t>(channel(x, y, 2)), static_cast<uint16_t>(channel(x, y, 3))};
                } else {
                    image.At8(x, y) =
                        PF_Pixel{static_cast<uint8_t>(channel(x, y, 0)), static_cast<uint8_t>(channel(x, y, 1)),
                                 static_cast<uint8_t>(channel(x, y, 2)), static_cast<uint8_t>(channel(x, y, 3))};
                }
            }
        }
        return image;
    }

    // Frames first..last, around `frame` when one is given (the input must show the rendered frame;
    // a layer may lie elsewhere and show nothing).
    host::LayerSource RandomSequence(int32_t w, int32_t h, bool deep, int frame = -1)
    {
        const int first = frame >= 0 ? Int(0, frame) : Int(0, 6);
        const int last = std::max(first, frame) + Int(0, 3);
        std::vector<host::Image> frames;
        for (int f = first; f <= last; ++f) {
            frames.push_back(RandomImage(w, h, deep));
        }
        return host::LayerSource::Sequence(first, last, [frames, first](int frame, host::Image* image, std::string*) {
            *image = frames[frame - first];
            return true;
        });
    }

    host::RenderRequest DrawRequest(bool deepAware)
    {
        host::RenderRequest r;
        r.deep = deepAware && Chance(0.5);
        width_ = Size();
        height_ = Size();
        r.frame = Int(0, 8);
        if (Chance(0.25)) {
            r.input = RandomSequence(width_, height_, r.deep, r.frame);
        } else {
            r.input = host::LayerSource::Still(RandomImage(width_, height_, r.deep));
        }
        r.fps = Chance(0.8) ? 30.0 : Real(0.5, 120.0);
        r.quality = Chance(0.7) ? PF_Quality_HI : PF_Quality_LO;
        if (Chance(0.3)) {
            r.downsampleX = static_cast<uint32_t>(Int(1, 5));
            r.downsampleY = Chance(0.5) ? r.downsampleX : static_cast<uint32_t>(Int(1, 5));
        }
        static const PF_RationalScale aspects[] = {{1, 1}, {10, 11}, {2, 1}, {1, 3}, {0, 1}, {1, 0}, {7, 5}};
        r.pixelAspect = Chance(0.6) ? PF_RationalScale{1, 1} : aspects[Int(0, 6)];
        if (Chance(0.1)) {
            r.applId = 0x4E4D4252; // another host
        }
        char buf[200];
        std::snprintf(buf, sizeof buf, "%dx%d %s%s frame %d fps %g %s downsample %u,%u par %d/%u%s", width_, height_,
                      r.deep ? "16-bit" : "8-bit",
                      r.input.kind == host::LayerSource::Kind::kSequence ? " sequence" : "", r.frame, r.fps,
                      r.quality == PF_Quality_HI ? "high" : "draft", r.downsampleX, r.downsampleY, r.pixelAspect.num,
                      r.pixelAspect.den, r.applId == 0x46585443 ? "" : " other host");
        Note(buf);
        deep_ = r.deep;
        return r;
    }

    // A value inside [lo, hi] mostly, the ends often, and now and then just outside.
    double Value(double lo, double hi, bool* outside)
    {
        *outside = false;
        switch (Int(0, 9)) {
        case 0: return lo;
        case 1: return hi;
        case 2: *outside = true; return lo - std::max(1.0, (hi - lo) * Real(0, 0.1));
        case 3: *outside = true; return hi + std::max(1.0, (hi - lo) * Real(0, 0.1));
        default: return Real(lo, hi);
        }
    }

    // Every parameter but the input, in order: now and then its default, else a value drawn for its
    // type, noted as "#INDEX=value".
    void DrawParams(host::Effect& fx)
    {
        const int n = static_cast<int>(fx.params().size());
        for (int i = 1; i < n; ++i) {
            if (Chance(0.3)) {
                continue; // keep the default
            }
            const std::string value = DrawParam(fx, i);
            if (!value.empty()) {
                Note("#" + std::to_string(i) + "=" + value);
            }
        }
    }

    // A value for parameter i, set, as the note shows it; "" for a type without a value. A value
    // outside the valid range is written into the record raw, as a damaged project could.
    std::string DrawParam(host::Effect& fx, int i)
    {
        const PF_ParamDef& def = fx.params()[i].def;
        std::string error;
        switch (def.param_type) {
        case PF_Param_SLIDER: return DrawSlider(fx, i, def.u.sd);
        case PF_Param_FIX_SLIDER: return DrawFixed(fx, i, def.u.fd);
        case PF_Param_ANGLE: {
            const double v = Chance(0.2) ? Int(-8, 8) * 90.0 : Real(-3600, 3600);
            fx.SetAngle(i, v, &error);
            return Printed("%g", v);
        }
        case PF_Param_CHECKBOX: {
            const bool on = Chance(0.5);
            fx.SetCheckbox(i, on, &error);
            return on ? "on" : "off";
        }
        case PF_Param_COLOR: {
            const PF_Pixel c{255, static_cast<uint8_t>(Int(0, 255)), static_cast<uint8_t>(Int(0, 255)),
                             static_cast<uint8_t>(Int(0, 255))};
            fx.SetColor(i, c, &error);
            return Printed("%d,%d,%d", c.red, c.green, c.blue);
        }
        case PF_Param_POINT: {
            const double x = Chance(0.8) ? Real(-0.2, 1.2) * width_ : Real(-30000, 30000);
            const double y = Chance(0.8) ? Real(-0.2, 1.2) * height_ : Real(-30000, 30000);
            fx.SetPoint(i, x, y, &error);
            return Printed("%g,%g", x, y);
        }
        case PF_Param_POPUP: return DrawPopup(fx, i, def.u.pd);
        case PF_Param_LAYER: return DrawLayer(fx, i);
        default: return "";
        }
    }

    std::string DrawSlider(host::Effect& fx, int i, const PF_SliderDef& sd)
    {
        bool outside = false;
        const double v = Value(sd.valid_min, sd.valid_max, &outside);
        const int32_t iv = static_cast<int32_t>(std::clamp(v, -2147483648.0, 2147483647.0));
        std::string error;
        if (outside) {
            fx.RawParam(i).u.sd.value = iv;
        } else {
            fx.SetSlider(i, iv, &error);
        }
        return Printed("%d%s", iv, outside ? "(raw)" : "");
    }

    std::string DrawFixed(host::Effect& fx, int i, const PF_FixedSliderDef& fd)
    {
        bool outside = false;
        const double v = Value(fd.valid_min / 65536.0, fd.valid_max / 65536.0, &outside);
        std::string error;
        if (outside) {
            fx.RawParam(i).u.fd.value = static_cast<PF_Fixed>(std::clamp(v * 65536.0, -2147483648.0, 2147483647.0));
        } else {
            fx.SetFixed(i, v, &error);
        }
        return Printed("%g%s", v, outside ? "(raw)" : "");
    }

    // An item mostly; now and then 0 or past the last, raw.
    std::string DrawPopup(host::Effect& fx, int i, const PF_PopupDef& pd)
    {
        const int v = Chance(0.9) ? Int(1, pd.num_choices) : (Chance(0.5) ? 0 : pd.num_choices + Int(1, 70000));
        const bool item = v >= 1 && v <= pd.num_choices;
        std::string error;
        if (item) {
            fx.SetPopup(i, v, &error);
        } else {
            fx.RawParam(i).u.pd.value = v;
        }
        return Printed("%d%s", v, item ? "" : "(raw)");
    }

    // No layer, the effect's own, or an image or sequence of the input's size or another.
    std::string DrawLayer(host::Effect& fx, int i)
    {
        const int kind = Int(0, 4);
        host::LayerSource source;
        std::string text;
        if (kind == 0) {
            source = host::LayerSource::None();
            text = "none";
        } else if (kind == 1) {
            source = host::LayerSource::Self();
            text = "self";
        } else {
            const int32_t w = Chance(0.5) ? width_ : Size(), h = Chance(0.5) ? height_ : Size();
            source = kind == 4 ? RandomSequence(w, h, deep_) : host::LayerSource::Still(RandomImage(w, h, deep_));
            text = std::to_string(w) + "x" + std::to_string(h) + (kind == 4 ? " sequence" : "");
        }
        std::string error;
        fx.SetLayer(i, std::move(source), &error);
        return text;
    }

    bool RenderAndCheck(host::Effect& fx, const host::RenderRequest& request, int run)
    {
        host_.SetThreads(1);
        const host::RenderResult one = fx.Render(request);
        bool ok = one.leaks.empty();
        std::string what;
        if (!one.leaks.empty()) {
            what = "leaked";
            for (const std::string& l : one.leaks) {
                what += " " + l;
            }
        }
        if (ok && one.err == PF_Err_NONE && one.hostError.empty()) {
            host_.SetThreads(0);
            const host::RenderResult many = fx.Render(request);
            if (many.err != one.err || many.output != one.output) {
                // Effects that reseed per render repeat themselves; tell those from thread races.
                host_.SetThreads(1);
                const host::RenderResult again = fx.Render(request);
                ok = false;
                what = again.output != one.output ? "differs between two one-thread renders"
                                                  : "differs between one and several threads";
            }
        }
        if (options_.verbose || !ok) {
            std::printf("%s run %d: %s%s%s: %s\n", file_.pipl.name.c_str(), run, ok ? "ok " : "FAILED ",
                        host::ErrorName(one.err).c_str(),
                        one.hostError.empty() ? "" : (" (" + one.hostError + ")").c_str(),
                        (what.empty() ? log_ : what + "; " + log_).c_str());
        }
        return ok;
    }

    host::Host& host_;
    const nimbra::PluginFile& file_;
    const Options& options_;
    std::mt19937_64 rng_;
    int32_t width_ = 1, height_ = 1;
    bool deep_ = false;
    std::string log_;
};

} // namespace

int main(int argc, char** argv)
{
    const Options options = Parse(argc, argv);
    try {
        std::vector<std::string> warnings;
        std::vector<std::string> dirs = options.pluginDirs;
        if (dirs.empty()) {
            dirs = nimbra::PluginDirs({".", "../plugins", "../../plugins"});
        }
        const std::vector<nimbra::PluginFile> plugins = nimbra::FindPlugins(dirs, &warnings);
        std::vector<const nimbra::PluginFile*> chosen;
        if (options.effects.empty()) {
            for (const nimbra::PluginFile& p : plugins) {
                if (p.pipl.loadable) {
                    chosen.push_back(&p);
                }
            }
        } else {
            for (const std::string& name : options.effects) {
                chosen.push_back(&nimbra::FindEffect(plugins, name));
            }
        }
        if (chosen.empty()) {
            Usage("no effects found");
        }
        host::Host h;
        int failures = 0;
        for (size_t i = 0; i < chosen.size(); ++i) {
            // The seed of an effect depends on its word only, so that its sweep repeats alone or among all.
            uint64_t seed = options.seed * 1000003u;
            for (char c : nimbra::Lower(chosen[i]->word)) {
                seed = (seed ^ static_cast<unsigned char>(c)) * 1099511628211u;
            }
            Sweep sweep(h, *chosen[i], options, seed);
            const int f = sweep.Run();
            std::printf("%-16s %d renders, %d failed\n", chosen[i]->pipl.name.c_str(), options.runs, f);
            std::fflush(stdout);
            failures += f;
        }
        return failures == 0 ? 0 : 1;
    } catch (const nimbra::Failure& f) {
        std::fprintf(stderr, "nimbra_sweep: %s\n", f.message.c_str());
        return f.status;
    }
}
