// Renders each installed effect with its defaults on a 1920x1080 test card, at 8 and 16 bits, on one
// thread and on every thread, and prints nanoseconds per pixel beside the host's own services: a copy
// of the frame (the copy service, as an effect calls it) and an iterate pass whose pixel function only
// copies. Both come from QM Probe, a fixture built beside the benchmark.
//
//     nimbra_bench [--filter WORD] [--min-time SECONDS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/probe/probe.h"
#include "tools/nimbra/cli.h"
#include "tools/nimbra/testcard.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;
constexpr double kPixels = double(kWidth) * kHeight;

double gMinSeconds = 0.5;

// Median seconds of one run of `body`, after a warm-up, over at least three runs and gMinSeconds.
template <typename Body>
std::optional<double> Time(Body body)
{
    if (!body()) {
        return std::nullopt;
    }
    std::vector<double> runs;
    const Clock::time_point start = Clock::now();
    while (runs.size() < 3 || std::chrono::duration<double>(Clock::now() - start).count() < gMinSeconds) {
        const Clock::time_point t0 = Clock::now();
        if (!body()) {
            return std::nullopt;
        }
        runs.push_back(std::chrono::duration<double>(Clock::now() - t0).count());
        if (runs.size() >= 1000) {
            break;
        }
    }
    std::sort(runs.begin(), runs.end());
    return runs[runs.size() / 2];
}

struct Row {
    std::string name;
    int depth = 8;
    std::optional<double> one, all; // seconds a frame
    std::string note;
};

// An effect loaded and set up once for all its rows, or why it could not be.
struct Subject {
    nimbra::LoadedEffect loaded;
    std::string reason;
};

Subject Load(host::Host& h, const std::string& path)
{
    Subject s;
    s.loaded = nimbra::LoadEffect(h, path, &s.reason);
    return s;
}

// Times renders of the subject's effect (QM Probe's in `probeMode` when given), on one thread and on
// every thread.
Row Measure(host::Host& h, const Subject& s, const std::string& name, bool deep, const host::Image& card,
            int probeMode = 0)
{
    Row row{name, deep ? 16 : 8, std::nullopt, std::nullopt, s.reason};
    host::Effect* fx = s.loaded.effect.get();
    if (!fx) {
        return row;
    }
    if (deep && !(fx->globalFlags() & PF_OutFlag_DEEP_COLOR_AWARE)) {
        row.note = "8 bits only";
        return row;
    }
    if (probeMode && !fx->SetPopup(Probe::kMode, probeMode, &row.note)) {
        return row;
    }
    host::RenderRequest request;
    request.input = host::LayerSource::Still(card);
    request.deep = deep;
    auto render = [&]() {
        host::RenderResult r = fx->Render(request);
        if (!r.ok()) {
            row.note = r.err != PF_Err_NONE ? "render failed: " + host::ErrorName(r.err) : "render leaked";
            return false;
        }
        return true;
    };
    h.SetThreads(1);
    row.one = Time(render);
    h.SetThreads(0);
    if (row.one) {
        row.all = Time(render);
    }
    return row;
}

std::string Cell(std::optional<double> seconds)
{
    if (!seconds) {
        return "-";
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", *seconds * 1e9 / kPixels);
    return buf;
}

std::string Ratio(std::optional<double> a, std::optional<double> b)
{
    if (!a || !b || *b <= 0) {
        return "-";
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", *a / *b);
    return buf;
}

} // namespace

int main(int argc, char** argv)
{
    std::string filter;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--filter" && i + 1 < argc) {
            filter = nimbra::Lower(argv[++i]);
        } else if (a.rfind("--filter=", 0) == 0) {
            filter = nimbra::Lower(a.substr(9));
        } else if (a == "--min-time" && i + 1 < argc) {
            gMinSeconds = std::max(0.0, std::atof(argv[++i]));
        } else if (a == "--help" || a == "-h") {
            std::cout << "usage: nimbra_bench [--filter WORD] [--min-time SECONDS]\n"
                         "Renders every installed effect (or those whose name holds WORD) at 1920x1080, 8 and 16\n"
                         "bits, on one thread and on every thread, beside the host's copy and iterate.\n";
            return 0;
        } else {
            std::cerr << "nimbra_bench: unknown argument " << a << "\n";
            return 2;
        }
    }

    std::vector<std::string> warnings;
    const std::vector<nimbra::PluginFile> plugins = nimbra::FindPlugins(nimbra::PluginDirs({"../plugins"}), &warnings);
    for (const std::string& w : warnings) {
        std::cerr << "nimbra_bench: warning: " << w << "\n";
    }

    host::Host h;
    const int cores = h.threads();
    const Subject probe = Load(h, nimbra::ExecutableDir() + "/probe/QM Probe.aex");
    std::vector<std::pair<std::string, Subject>> effects; // by display name
    for (const nimbra::PluginFile& p : plugins) {
        if (filter.empty() || nimbra::Lower(p.pipl.name).find(filter) != std::string::npos) {
            effects.emplace_back(p.pipl.name, Load(h, p.path));
        }
    }
    std::printf("%dx%d, %d threads on %u hardware threads; ns per pixel (median run); x copy: the render's time "
                "over the host copy's at the same depth and threads\n\n",
                kWidth, kHeight, cores, std::thread::hardware_concurrency());
    std::printf("%-30s %5s %10s %10s %9s %9s %9s  %s\n", "", "depth", "1 thread", "all", "speed-up", "x copy 1",
                "x copy N", "");

    for (bool deep : {false, true}) {
        const host::Image card = nimbra::TestCard(kWidth, kHeight, deep);
        Row copy, memoryCopy;
        auto print = [&](const Row& r) {
            const bool baseline = &r == &copy;
            std::printf("%-30s %5d %10s %10s %9s %9s %9s  %s\n", r.name.c_str(), r.depth, Cell(r.one).c_str(),
                        Cell(r.all).c_str(), Ratio(r.one, r.all).c_str(),
                        baseline ? "1.00" : Ratio(r.one, copy.one).c_str(),
                        baseline ? "1.00" : Ratio(r.all, copy.all).c_str(), r.note.c_str());
            std::fflush(stdout);
        };
        copy = Measure(h, probe, "host copy (probe)", deep, card, Probe::kCopy);

        // A plain copy of the frame's pixels in memory, for scale.
        {
            host::Image target(kWidth, kHeight, deep);
            const size_t bytes = static_cast<size_t>(card.rowbytes()) * kHeight;
            memoryCopy = Row{"memory copy of the frame", deep ? 16 : 8, std::nullopt, std::nullopt, ""};
            memoryCopy.one = Time([&]() {
                std::memcpy(target.data(), card.data(), bytes);
                return true;
            });
            print(memoryCopy);
        }
        print(copy);
        const Row empty = Measure(h, probe, "render without a pass (probe)", deep, card, Probe::kIdle);
        print(empty);
        const Row iterate = Measure(h, probe, "host iterate, copy fn (probe)", deep, card, Probe::kIterate);
        print(iterate);
        for (const auto& [name, effect] : effects) {
            print(Measure(h, effect, name, deep, card));
        }
        // Every render carries the same fixed costs (the output, the input layer): what the iterate pass
        // costs beyond a render without a pass is the host's per-pixel overhead.
        if (iterate.one && empty.one) {
            std::printf("iterate overhead, one thread: %.2f ns per pixel; iterate speed-up on %d threads: %s "
                        "(%.2f per thread)\n",
                        (*iterate.one - *empty.one) * 1e9 / kPixels, cores,
                        Ratio(iterate.one, iterate.all).c_str(),
                        iterate.all ? *iterate.one / *iterate.all / cores : 0.0);
        }
        std::printf("\n");
    }
    return 0;
}
