// nimbra render.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <tuple>

#include "host/platform.h"
#include "tools/nimbra/commands.h"
#include "tools/nimbra/sequence.h"
#include "tools/nimbra/values.h"

namespace nimbra {

namespace fs = std::filesystem;

namespace {

struct RenderOptions {
    std::string effect;
    std::string input, output;
    std::vector<std::string> settings; // "Label=value", in order
    std::optional<int> depth;
    std::optional<int> frame;
    std::optional<std::pair<int, int>> frames;
    std::optional<double> time;
    double fps = 30.0;
    PF_Quality quality = PF_Quality_HI;
    uint32_t downsampleX = 1, downsampleY = 1;
    PF_RationalScale pixelAspect{1, 1};
    int32_t applId = 0x46585443; // 'FXTC'
    int threads = 0;
};

bool ParseInt(const std::string& text, long long lo, long long hi, long long* value)
{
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
        Fail(name + " " + Quote(text) + ": expected a whole number from " + std::to_string(lo) + " to " +
             std::to_string(hi));
    }
    return static_cast<int>(v);
}

double NumberOption(const std::string& name, const std::string& text, double lo, double hi)
{
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(v) || v < lo || v > hi ||
        text.find_first_not_of("0123456789.+-eE") != std::string::npos) {
        char range[96];
        std::snprintf(range, sizeof range, "%g to %g", lo, hi);
        Fail(name + " " + Quote(text) + ": expected a number from " + range);
    }
    return v;
}

constexpr int kMaxFrame = 1000000;

// --frames A-B.
std::pair<int, int> FrameRangeOption(const std::string& v)
{
    const size_t dash = v.find('-', 1);
    long long first = 0, last = 0;
    if (dash == std::string::npos || !ParseInt(v.substr(0, dash), 0, kMaxFrame, &first) ||
        !ParseInt(v.substr(dash + 1), 0, kMaxFrame, &last) || last < first) {
        Fail("--frames " + Quote(v) + ": expected A-B with 0 <= A <= B <= " + std::to_string(kMaxFrame));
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
    Fail("--quality " + Quote(v) + ": expected high or draft");
}

// --downsample X[,Y]: Y is X when not given.
std::pair<uint32_t, uint32_t> DownsampleOption(const std::string& v)
{
    const size_t comma = v.find(',');
    const uint32_t x = IntOption("--downsample", v.substr(0, comma), 1, 128);
    const uint32_t y = comma == std::string::npos ? x : IntOption("--downsample", v.substr(comma + 1), 1, 128);
    return {x, y};
}

// --par NUM/DEN.
PF_RationalScale PixelAspectOption(const std::string& v)
{
    const size_t slash = v.find('/');
    long long num = 0, den = 0;
    if (slash == std::string::npos || !ParseInt(v.substr(0, slash), 1, 1000000, &num) ||
        !ParseInt(v.substr(slash + 1), 1, 1000000, &den)) {
        Fail("--par " + Quote(v) + ": expected NUM/DEN, whole numbers from 1 to 1000000");
    }
    return PF_RationalScale{static_cast<int32_t>(num), static_cast<uint32_t>(den)};
}

// --host FOUR: four characters, the first in the high byte.
int32_t HostIdOption(const std::string& v)
{
    if (v.size() != 4) {
        Fail("--host " + Quote(v) + ": expected four characters, such as FXTC");
    }
    uint32_t id = 0;
    for (char c : v) {
        id = id << 8 | static_cast<uint8_t>(c);
    }
    return static_cast<int32_t>(id);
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
        o->settings.push_back(value(a.rfind("--layer", 0) == 0 ? "--layer" : "--param"));
    } else if (IsOption(a, "--depth")) {
        const std::string v = value("--depth");
        if (v != "8" && v != "16") {
            Fail("--depth " + Quote(v) + ": expected 8 or 16");
        }
        o->depth = std::stoi(v);
    } else if (IsOption(a, "--frame")) {
        o->frame = IntOption("--frame", value("--frame"), 0, kMaxFrame);
    } else if (IsOption(a, "--frames")) {
        o->frames = FrameRangeOption(value("--frames"));
    } else if (IsOption(a, "--fps")) {
        o->fps = NumberOption("--fps", value("--fps"), 0.01, 10000);
    } else if (IsOption(a, "--time")) {
        o->time = NumberOption("--time", value("--time"), 0, 1e6);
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
    } else {
        return false;
    }
    return true;
}

RenderOptions ParseRenderArgs(const Args& args)
{
    RenderOptions o;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (TakeRenderOption(args, &i, &o)) {
            continue;
        }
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
    if (o.time && (o.frame || o.frames)) {
        Fail("--time and --frame or --frames exclude each other");
    }
    if (o.frame && o.frames) {
        Fail("--frame and --frames exclude each other");
    }
    return o;
}

// Output files of a render: written beside their final names and renamed into place only when every
// frame has rendered, so that a failure leaves nothing behind.
class PendingOutputs {
public:
    ~PendingOutputs()
    {
        for (const auto& [temp, final] : files_) {
            host::platform::RemoveFile(temp);
        }
    }
    void Write(const std::string& path, const host::Image& image)
    {
        const std::string temp = path + ".partial" + std::to_string(host::platform::ProcessId());
        std::string error;
        if (!host::WritePng(temp, image, &error)) {
            Fail(path + ": cannot write: " + error);
        }
        files_.emplace_back(temp, path);
    }
    void Commit()
    {
        for (size_t i = 0; i < files_.size(); ++i) {
            std::string error;
            if (!host::platform::RenameReplacing(files_[i].first, files_[i].second, &error)) {
                Fail(files_[i].second + ": cannot write: " + error);
            }
        }
        files_.clear();
    }

private:
    std::vector<std::pair<std::string, std::string>> files_; // temporary, final
};

void CheckWritable(const std::string& path)
{
    fs::path dir = host::platform::PathFromUtf8(path).parent_path();
    if (dir.empty()) {
        dir = ".";
    }
    const std::string dirName = host::platform::PathToUtf8(dir);
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        Fail(path + ": cannot write: no directory " + Quote(dirName));
    }
    if (!host::platform::DirectoryWritable(dirName)) {
        Fail(path + ": cannot write: the directory " + Quote(dirName) + " is not writable");
    }
    if (fs::is_directory(host::platform::PathFromUtf8(path), ec)) {
        Fail(path + ": cannot write: it is a directory");
    }
}

std::atomic<bool> gInterrupted{false};
std::atomic<host::Host*> gHost{nullptr};

// Stops the render at its next band of rows; the command then removes what it wrote.
extern "C" void OnInterrupt(int)
{
    gInterrupted = true;
    if (host::Host* h = gHost.load()) {
        h->Cancel();
    }
}

// Lets the signal handler reach the host for as long as it lives.
struct InterruptScope {
    explicit InterruptScope(host::Host& h)
    {
        gHost = &h;
        std::signal(SIGINT, OnInterrupt);
        std::signal(SIGTERM, OnInterrupt);
    }
    ~InterruptScope()
    {
        std::signal(SIGINT, SIG_DFL);
        std::signal(SIGTERM, SIG_DFL);
        gHost = nullptr;
    }
};

// A one-line progress bar on stderr, only when stderr is a terminal.
class ProgressBar {
public:
    explicit ProgressBar(int frames) : frames_(frames), shown_(host::platform::IsTerminal(stderr)) {}
    ~ProgressBar() { Finish(); }
    void Update(int frameIndex, double fraction)
    {
        if (!shown_) {
            return;
        }
        const double done = std::clamp((frameIndex + fraction) / frames_, 0.0, 1.0);
        const int width = 30;
        const int filled = static_cast<int>(done * width);
        const int percent = static_cast<int>(done * 100);
        if (drawn_ && percent == lastPercent_ && frameIndex == lastFrame_) {
            return;
        }
        lastPercent_ = percent;
        lastFrame_ = frameIndex;
        std::string bar(filled, '#');
        bar.resize(width, '.');
        std::fprintf(stderr, "\r[%s] %3d%%", bar.c_str(), percent);
        if (frames_ > 1) {
            std::fprintf(stderr, "  frame %d/%d", std::min(frameIndex + 1, frames_), frames_);
        }
        std::fflush(stderr);
        drawn_ = true;
    }
    void Finish()
    {
        if (drawn_) {
#if defined(_WIN32)
            // The console may not take escape sequences: blank the line instead.
            std::fprintf(stderr, "\r%*s\r", 79, "");
#else
            std::fprintf(stderr, "\r\033[K");
#endif
            std::fflush(stderr);
            drawn_ = false;
        }
    }

private:
    int frames_;
    bool shown_;
    bool drawn_ = false;
    int lastPercent_ = -1, lastFrame_ = -1;
};

std::string Leaks(const std::vector<std::string>& leaks)
{
    std::string out;
    for (size_t i = 0; i < leaks.size(); ++i) {
        out += (i ? ", " : "") + leaks[i];
    }
    return out;
}

} // namespace

namespace {

// What a render reads and writes: the input and output as files or sequence patterns, the frames to
// render, and the time that --time asks for instead of a frame's.
struct FramePlan {
    Pattern inPattern, outPattern;
    bool inSequence = false, outSequence = false;
    std::vector<int> frames;
    std::optional<int32_t> currentTime;

    std::string OutputName(const std::string& output, int frame) const
    {
        return outSequence ? FrameName(outPattern, frame) : output;
    }
};

FramePlan PlanFrames(const RenderOptions& o)
{
    FramePlan plan;
    plan.inSequence = ParsePattern(o.input, &plan.inPattern);
    plan.outSequence = ParsePattern(o.output, &plan.outPattern);
    if (o.frames) {
        for (int f = o.frames->first; f <= o.frames->second; ++f) {
            plan.frames.push_back(f);
        }
    } else if (o.time) {
        const double frame = std::floor(*o.time * o.fps + 1e-9);
        if (frame > kMaxFrame) {
            Fail("--time " + Quote(std::to_string(*o.time)) + " lies beyond frame " + std::to_string(kMaxFrame));
        }
        plan.frames.push_back(static_cast<int>(frame));
    } else {
        plan.frames.push_back(o.frame.value_or(0));
    }
    if (plan.frames.size() > 1 && !plan.outSequence) {
        Fail("rendering several frames needs an output pattern such as out_%04d.png");
    }
    if (o.time) {
        const int timeScale = static_cast<int>(std::lround(o.fps * 100));
        const double t = std::round(*o.time * timeScale);
        if (t > 2147483647.0) {
            Fail("--time " + std::to_string(*o.time) + " is too late for the host's time units");
        }
        plan.currentTime = static_cast<int32_t>(t);
    }
    return plan;
}

// The input's first frame to render, at its own depth (which the render's depth follows by default),
// and for a sequence the frames on disk, of which every frame to render must be one.
host::Image ReadFirstInput(const RenderOptions& o, const FramePlan& plan, std::vector<int>* found)
{
    host::Image first;
    std::string error;
    std::string path = o.input;
    if (plan.inSequence) {
        *found = ScanFrames(plan.inPattern);
        if (found->empty()) {
            Fail(o.input + ": no file matches the sequence pattern");
        }
        for (int f : plan.frames) {
            if (!std::binary_search(found->begin(), found->end(), f)) {
                Fail("missing frame " + std::to_string(f) + " of the input sequence: " + FrameName(plan.inPattern, f));
            }
        }
        path = FrameName(plan.inPattern, plan.frames[0]);
    }
    if (!host::ReadPngNative(path, &first, &error)) {
        Fail(error);
    }
    return first;
}

// 16 bits when asked for, or when the input is and the effect renders them.
bool RenderDepth(const RenderOptions& o, const host::Effect& fx, const host::Image& first, const std::string& name)
{
    const bool deep = o.depth ? *o.depth == 16 : first.deep();
    if (deep && !(fx.globalFlags() & PF_OutFlag_DEEP_COLOR_AWARE)) {
        if (o.depth) {
            Fail(name + " renders 8 bits per channel only; leave out --depth 16");
        }
        return false;
    }
    return deep;
}

// Every sequence the render reads, so that a failed read is reported even when the effect carried on.
using Readers = std::vector<std::unique_ptr<SequenceReader>>;

// The request of every frame but the frame itself. The input is the layer of every frame; the frames
// count from 0, so it lasts to the end of its last.
host::RenderRequest BaseRequest(const RenderOptions& o, const FramePlan& plan, const host::Image& first,
                                std::vector<int> found, bool deep, Readers* readers)
{
    host::RenderRequest request;
    if (plan.inSequence) {
        readers->push_back(std::make_unique<SequenceReader>(plan.inPattern, std::move(found), deep));
        readers->back()->Keep(plan.frames[0], first.ToDepth(deep));
        request.input = readers->back()->Source();
        request.totalFrames = readers->back()->frames().back() + 1;
    } else {
        request.input = host::LayerSource::Still(first.ToDepth(deep));
        request.totalFrames = plan.frames.back() + 1;
    }
    request.fps = o.fps;
    request.currentTime = plan.currentTime;
    request.deep = deep;
    request.quality = o.quality;
    request.downsampleX = o.downsampleX;
    request.downsampleY = o.downsampleY;
    request.pixelAspect = o.pixelAspect;
    request.applId = o.applId;
    return request;
}

// Sets the -p and --layer values in order; layer files are read at the render's depth.
void ApplySettings(host::Effect& fx, const RenderOptions& o, const host::Image& first, bool deep, Readers* readers,
                   const std::string& name)
{
    ValueContext context;
    context.layerWidth = first.width();
    context.layerHeight = first.height();
    context.openLayer = [&](const std::string& text) {
        Pattern pattern;
        if (ParsePattern(text, &pattern)) {
            readers->push_back(std::make_unique<SequenceReader>(pattern, ScanFrames(pattern), deep));
            if (readers->back()->frames().empty()) {
                Fail(text + ": no file matches the sequence pattern");
            }
            return readers->back()->Source();
        }
        host::Image image;
        std::string readError;
        if (!host::ReadPng(text, deep, &image, &readError)) {
            Fail(readError);
        }
        return host::LayerSource::Still(std::move(image));
    };
    for (const std::string& setting : o.settings) {
        const auto [label, value] = SplitAssignment(setting);
        SetValue(fx, ResolveLabel(fx, label), value, context);
        if (fx.lastChangeError() != PF_Err_NONE) {
            throw Failure{kExitEffect, name + ": changing " + Quote(label) + " failed: " +
                                           host::ErrorName(fx.lastChangeError())};
        }
    }
}

// Fails unless the frame rendered: a failed read, an interruption, what the host could not provide,
// the effect's error or what it did not give back. `at` names the frame, or is empty.
void CheckRendered(const host::RenderResult& result, const Readers& readers, const std::string& name,
                   const std::string& at)
{
    for (const auto& reader : readers) {
        if (!reader->firstError().empty()) {
            Fail(reader->firstError());
        }
    }
    if (gInterrupted) {
        throw Failure{130, "interrupted; nothing written"};
    }
    if (!result.hostError.empty()) {
        Fail(result.hostError);
    }
    if (result.err != PF_Err_NONE) {
        std::string message = name + ": render failed" + at + ": " + host::ErrorName(result.err);
        if (!result.returnMsg.empty()) {
            message += " (" + result.returnMsg + ")";
        }
        if (!result.leaks.empty()) {
            message += "; it also did not give back " + Leaks(result.leaks);
        }
        throw Failure{kExitEffect, message};
    }
    if (!result.leaks.empty()) {
        throw Failure{kExitEffect, name + ": the render" + at + " did not give back " + Leaks(result.leaks)};
    }
}

} // namespace

int RunRender(const Args& args)
{
    const RenderOptions o = ParseRenderArgs(args);
    const std::vector<PluginFile> plugins = InstalledPlugins();
    const PluginFile& file = FindEffect(plugins, o.effect);
    const std::string& name = file.pipl.name;

    const FramePlan plan = PlanFrames(o);
    std::vector<int> found;
    const host::Image first = ReadFirstInput(o, plan, &found);
    for (int f : plan.frames) {
        CheckWritable(plan.OutputName(o.output, f));
    }

    host::Host h(o.threads);
    const LoadedEffect loaded = LoadEffect(h, file.path);
    host::Effect& fx = *loaded.effect;
    const bool deep = RenderDepth(o, fx, first, name);
    Readers readers;
    host::RenderRequest request = BaseRequest(o, plan, first, std::move(found), deep, &readers);
    ApplySettings(fx, o, first, deep, &readers, name);

    // Nothing is written unless every frame renders.
    PendingOutputs outputs;
    const std::vector<int>& frames = plan.frames;
    ProgressBar progress(static_cast<int>(frames.size()));
    size_t current = 0;
    h.SetProgress([&](int64_t done, int64_t total) {
        progress.Update(static_cast<int>(current), total > 0 ? static_cast<double>(done) / total : 0.0);
    });
    InterruptScope interrupts(h);
    for (size_t k = 0; k < frames.size(); ++k) {
        current = k;
        progress.Update(static_cast<int>(k), 0.0);
        request.frame = frames[k];
        const host::RenderResult result = fx.Render(request);
        progress.Update(static_cast<int>(k), 1.0);
        CheckRendered(result, readers, name,
                      frames.size() > 1 || o.frame ? " at frame " + std::to_string(frames[k]) : "");
        outputs.Write(plan.OutputName(o.output, frames[k]), result.output);
    }
    outputs.Commit();
    progress.Finish();
    return 0;
}

} // namespace nimbra
