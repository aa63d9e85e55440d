// Renders each installed effect with its defaults (or the -p settings) on the test card, at 8 and 16
// bits, on each thread count asked for, and prints nanoseconds per pixel beside the floors measured in
// the same run, with each effect's ratio to its family's floor (see --help and the README).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/floors.h"
#include "bench/options.h"
#include "bench/probe/probe.h"
#include "host/image.h"
#include "host/png.h"
#include "tools/nimbra/cli.h"
#include "tools/nimbra/testcard.h"
#include "tools/nimbra/values.h"

namespace {

using Clock = std::chrono::steady_clock;

// Median seconds of one run of `body`, after a warm-up, over at least three runs and minSeconds.
template <typename Body>
std::optional<double> Time(double minSeconds, Body body)
{
    if (!body()) {
        return std::nullopt;
    }
    std::vector<double> runs;
    const Clock::time_point start = Clock::now();
    while (runs.size() < 3 || std::chrono::duration<double>(Clock::now() - start).count() < minSeconds) {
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

// The kind of each effect of this build by its word ("Sinkpull" -> "distort").
std::map<std::string, std::string> EffectKinds()
{
    std::map<std::string, std::string> kinds;
    const std::string all = NIMBRA_EFFECT_KINDS;
    size_t start = 0;
    while (start < all.size()) {
        const size_t comma = std::min(all.find(',', start), all.size());
        const std::string item = all.substr(start, comma - start);
        const size_t eq = item.find('=');
        if (eq != std::string::npos) {
            kinds[nimbra::Lower(item.substr(0, eq))] = item.substr(eq + 1);
        }
        start = comma + 1;
    }
    return kinds;
}

struct Subject {
    std::string name, kind;
    nimbra::LoadedEffect loaded;
    std::string reason; // why it cannot be measured
};

// Renders of `fx` at the host's current thread count; false with a note when one fails.
auto Renderer(host::Effect* fx, const host::RenderRequest& request, std::string* note)
{
    return [fx, &request, note]() {
        const host::RenderResult r = fx->Render(request);
        if (!r.ok()) {
            *note = r.err != PF_Err_NONE   ? "render failed: " + host::ErrorName(r.err)
                    : !r.hostError.empty() ? r.hostError
                                           : "render leaked";
            return false;
        }
        return true;
    };
}

// Sets the -p values on an effect; the reason when one cannot be set.
std::string ApplySettings(host::Effect& fx, const std::vector<std::string>& settings, const host::Image& card)
{
    nimbra::ValueContext context;
    context.layerWidth = card.width();
    context.layerHeight = card.height();
    context.openLayer = [&](const std::string& text) {
        host::Image image;
        std::string error;
        if (!host::ReadPng(text, card.deep(), &image, &error)) {
            nimbra::Fail(error);
        }
        return host::LayerSource::Still(std::move(image));
    };
    try {
        const nimbra::Labels labels(fx);
        for (const std::string& setting : settings) {
            const auto [label, value] = nimbra::SplitAssignment(setting);
            nimbra::SetValue(fx, nimbra::ResolveLabel(labels, label), value, context);
            if (fx.lastChangeError() != PF_Err_NONE) {
                return "changing " + nimbra::Quote(label) + " failed: " + host::ErrorName(fx.lastChangeError());
            }
        }
    } catch (const nimbra::Failure& f) {
        return f.message;
    }
    return {};
}

std::string Cell(std::optional<double> v, const char* format)
{
    if (!v) {
        return "-";
    }
    char buf[32];
    std::snprintf(buf, sizeof buf, format, *v);
    return buf;
}

// The installed effects whose display name holds the filter, loaded on `h`, each with its kind.
std::vector<Subject> LoadSubjects(host::Host& h, const bench::Options& o)
{
    std::vector<std::string> warnings;
    const std::vector<nimbra::PluginFile> plugins = nimbra::FindPlugins(nimbra::PluginDirs({"../plugins"}), &warnings);
    for (const std::string& w : warnings) {
        std::cerr << "nimbra_bench: warning: " << w << "\n";
    }
    const std::map<std::string, std::string> kinds = EffectKinds();
    std::vector<Subject> subjects;
    for (const nimbra::PluginFile& p : plugins) {
        if (!o.filter.empty() && nimbra::Lower(p.pipl.name).find(o.filter) == std::string::npos) {
            continue;
        }
        Subject s;
        s.name = p.pipl.name;
        const auto kind = kinds.find(nimbra::Lower(p.word));
        s.kind = kind != kinds.end() ? kind->second : "";
        s.loaded = nimbra::LoadEffect(h, p.path, &s.reason);
        subjects.push_back(std::move(s));
    }
    if (subjects.empty() && !o.filter.empty()) {
        nimbra::Fail("no installed effect's name holds " + nimbra::Quote(o.filter));
    }
    return subjects;
}

// QM Probe beside the program, set to its bare iterate pass: the per-pixel callback floor. Without it,
// the reason.
nimbra::LoadedEffect LoadProbe(host::Host& h, std::string* reason)
{
    nimbra::LoadedEffect probe = nimbra::LoadEffect(h, nimbra::ExecutableDir() + "/probe/QM Probe.aex", reason);
    if (probe.effect && !probe.effect->SetPopup(Probe::kMode, Probe::kIterate, reason)) {
        probe.effect.reset();
    }
    return probe;
}

// What one run of the benchmark measures at: frame, thread counts, and seconds to ns per pixel.
struct Setup {
    const bench::Options& o;
    std::vector<int> threadCounts;
    double pixels;

    std::optional<double> PerPixel(std::optional<double> seconds) const
    {
        if (!seconds) {
            return std::nullopt;
        }
        return *seconds * 1e9 / pixels;
    }
};

// Every floor at every thread count on `card`, as the measurements to print (floors first, in order).
std::vector<bench::Measurement> MeasureFloors(const Setup& run, host::Host& h, const host::Image& card,
                                              nimbra::LoadedEffect& probe, const std::string& probeReason)
{
    host::Image target(card.width(), card.height(), card.deep());
    const bench::LookupTables tables;
    // perFloor[f][t]: ns per pixel of floor f at thread count t.
    std::map<bench::Floor, std::vector<std::optional<double>>> perFloor;
    std::map<bench::Floor, std::string> notes;
    for (int n : run.threadCounts) {
        bench::BandPool pool(n);
        h.SetThreads(n);
        for (bench::Floor f : bench::kFloors) {
            std::optional<double> seconds;
            switch (f) {
            case bench::Floor::kMemoryCopy:
                seconds = Time(run.o.minSeconds, [&]() { return bench::MemoryCopy(pool, card, target), true; });
                break;
            case bench::Floor::kLookup:
                seconds = Time(run.o.minSeconds, [&]() { return bench::LookupPass(pool, tables, card, target), true; });
                break;
            case bench::Floor::kTwirl:
                seconds = Time(run.o.minSeconds, [&]() { return bench::TwirlLoop(pool, 1.5, card, target), true; });
                break;
            case bench::Floor::kCallback:
                if (!probe.effect) {
                    notes[f] = "QM Probe: " + probeReason;
                    break;
                }
                host::RenderRequest request;
                request.input = host::LayerSource::Still(card);
                request.deep = card.deep();
                seconds = Time(run.o.minSeconds, Renderer(probe.effect.get(), request, &notes[f]));
                break;
            }
            perFloor[f].push_back(run.PerPixel(seconds));
        }
    }
    std::vector<bench::Measurement> rows;
    for (bench::Floor f : bench::kFloors) {
        for (size_t t = 0; t < run.threadCounts.size(); ++t) {
            bench::Measurement m;
            m.name = bench::FloorName(f);
            m.type = "floor";
            m.width = card.width();
            m.height = card.height();
            m.depth = card.deep() ? 16 : 8;
            m.threads = run.threadCounts[t];
            m.nsPerPixel = perFloor[f][t];
            m.note = notes[f];
            rows.push_back(m);
        }
    }
    return rows;
}

// The floor row of `f` at thread count index t among the measured floors.
const bench::Measurement& FloorRow(const std::vector<bench::Measurement>& floors, bench::Floor f, size_t t,
                                   size_t threadCounts)
{
    const size_t index = static_cast<size_t>(std::find(std::begin(bench::kFloors), std::end(bench::kFloors), f) -
                                             std::begin(bench::kFloors));
    return floors[index * threadCounts + t];
}

// One effect at every thread count, with the -p settings, against its family's floor; printed as JSON
// lines as it goes when asked. `measured` counts it when it could be measured; `lastReason` keeps why
// the settings could not be applied.
std::vector<bench::Measurement> MeasureSubject(const Setup& run, host::Host& h, Subject& s, const host::Image& card,
                                               const std::vector<bench::Measurement>& floors, int* measured,
                                               std::string* lastReason)
{
    const bool deep = card.deep();
    const bench::Floor f = bench::FloorOfKind(s.kind);
    host::Effect* fx = s.loaded.effect.get();
    std::string note = s.reason;
    if (fx && deep && !(fx->globalFlags() & PF_OutFlag_DEEP_COLOR_AWARE)) {
        note = "8 bits only";
    } else if (fx && note.empty()) {
        note = ApplySettings(*fx, run.o.settings, card);
        *lastReason = note.empty() ? *lastReason : s.name + ": " + note;
    }
    host::RenderRequest request;
    request.input = host::LayerSource::Still(card);
    request.deep = deep;
    const bool measurable = fx && note.empty();
    *measured += measurable;
    std::vector<bench::Measurement> rows;
    for (size_t t = 0; t < run.threadCounts.size(); ++t) {
        bench::Measurement m;
        m.name = s.name;
        m.type = "effect";
        m.kind = s.kind;
        m.width = card.width();
        m.height = card.height();
        m.depth = deep ? 16 : 8;
        m.threads = run.threadCounts[t];
        m.floorName = bench::FloorName(f);
        m.floorNsPerPixel = FloorRow(floors, f, t, run.threadCounts.size()).nsPerPixel;
        if (measurable) {
            h.SetThreads(run.threadCounts[t]);
            m.nsPerPixel = run.PerPixel(Time(run.o.minSeconds, Renderer(fx, request, &note)));
        }
        m.note = note;
        if (m.nsPerPixel && m.floorNsPerPixel && *m.floorNsPerPixel > 0) {
            m.ratio = *m.nsPerPixel / *m.floorNsPerPixel;
        }
        if (run.o.json) {
            std::printf("%s\n", bench::JsonLine(m).c_str());
            std::fflush(stdout);
        }
        rows.push_back(m);
    }
    return rows;
}

void PrintHeader(const Setup& run)
{
    std::printf("%dx%d; threads", run.o.width, run.o.height);
    for (int n : run.threadCounts) {
        std::printf(" %d", n);
    }
    std::printf(" (%u hardware threads); ns per pixel, median run; x floor: the effect's time over its family's "
                "floor at the same depth and thread count\n",
                std::thread::hardware_concurrency());
}

// The rows of one depth as a table: a line per floor or effect, a column pair per thread count.
void PrintTable(const Setup& run, int depth, const std::vector<bench::Measurement>& rows)
{
    const size_t counts = run.threadCounts.size();
    std::printf("\n%d bits\n%-32s %-20s", depth, "", "floor");
    for (int n : run.threadCounts) {
        std::printf(" %8s %8s", (std::to_string(n) + (n == 1 ? " thread" : " thr")).c_str(), "x floor");
    }
    std::printf("\n");
    for (size_t i = 0; i < rows.size(); i += counts) {
        const bench::Measurement& first = rows[i];
        std::printf("%-32s %-20s", first.name.c_str(), first.type == "floor" ? "" : first.floorName.c_str());
        for (size_t t = 0; t < counts; ++t) {
            const bench::Measurement& m = rows[i + t];
            std::printf(" %8s %8s", Cell(m.nsPerPixel, "%.2f").c_str(),
                        m.type == "floor" ? "" : Cell(m.ratio, "%.2f").c_str());
        }
        std::printf("  %s\n", rows[i + counts - 1].note.c_str());
    }
    std::fflush(stdout);
}

int Run(const bench::Options& o)
{
    host::Host h;
    std::vector<Subject> subjects = LoadSubjects(h, o);
    std::string probeReason;
    nimbra::LoadedEffect probe = LoadProbe(h, &probeReason);

    Setup run{o, {}, double(o.width) * o.height};
    for (int n : o.threads) {
        run.threadCounts.push_back(n == 0 ? h.threads() : n);
    }
    if (!o.json) {
        PrintHeader(run);
    }

    int measuredEffects = 0;
    std::string lastReason;
    for (int depth : o.depths) {
        const host::Image card = nimbra::TestCard(o.width, o.height, depth == 16);
        std::vector<bench::Measurement> rows = MeasureFloors(run, h, card, probe, probeReason);
        if (o.json) {
            for (const bench::Measurement& m : rows) {
                std::printf("%s\n", bench::JsonLine(m).c_str());
            }
        }
        const std::vector<bench::Measurement> floors = rows;
        for (Subject& s : subjects) {
            std::vector<bench::Measurement> measured =
                MeasureSubject(run, h, s, card, floors, &measuredEffects, &lastReason);
            rows.insert(rows.end(), measured.begin(), measured.end());
        }
        if (!o.json) {
            PrintTable(run, depth, rows);
        }
    }
    if (!o.settings.empty() && measuredEffects == 0 && !lastReason.empty()) {
        nimbra::Fail(lastReason);
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    try {
        const bench::Options o = bench::ParseOptions(std::vector<std::string>(argv + 1, argv + argc));
        if (o.help) {
            std::cout << bench::kUsage;
            return 0;
        }
        return Run(o);
    } catch (const nimbra::Failure& f) {
        std::cerr << "nimbra_bench: " << f.message << "\n";
        return f.status;
    }
}
