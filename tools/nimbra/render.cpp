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
#include "tools/nimbra/memory.h"
#include "tools/nimbra/options.h"
#include "tools/nimbra/sequence.h"
#include "tools/nimbra/values.h"

namespace nimbra {

namespace fs = std::filesystem;

namespace {


// Where an output goes: a symbolic link's target; a device or FIFO as it is; a directory or anything
// else that is not a file, never.
host::platform::OutputTarget OutputTargetOf(const std::string& path)
{
    host::platform::OutputTarget target;
    std::string reason;
    if (!host::platform::ResolveOutput(path, &target, &reason)) {
        Fail(path + ": cannot write: " + reason);
    }
    switch (target.kind) {
    case host::platform::OutputKind::kDirectory:
        Fail(path + ": cannot write: it is a directory");
    case host::platform::OutputKind::kRefused:
        Fail(path + ": cannot write: it is " + target.what + ", which nimbra does not write");
    default:
        return target;
    }
}

// Output files of a render: written beside their final names and renamed into place only when every
// frame has rendered, so that a failure leaves nothing behind. Devices and FIFOs cannot be renamed
// onto: their images wait in memory and are written when every frame has rendered.
class PendingOutputs {
public:
    ~PendingOutputs()
    {
        for (const Pending& p : pending_) {
            if (!p.temporary.empty()) {
                host::platform::RemoveFile(p.temporary);
            }
        }
    }
    void Write(const std::string& path, host::Image image)
    {
        Pending p{path, OutputTargetOf(path), "", {}};
        std::string reason;
        if (p.target.kind == host::platform::OutputKind::kStream) {
            p.image = std::move(image);
        } else if (!host::WritePngBeside(p.target.path, image, &p.temporary, &reason)) {
            Fail(path + ": cannot write: " + reason);
        }
        pending_.push_back(std::move(p));
    }
    // Streams first: a device that refuses (a full disk's /dev/full) then leaves every file as it was.
    void Commit()
    {
        std::string reason;
        for (Pending& p : pending_) {
            if (p.temporary.empty() && !host::WritePngStream(p.target.path, p.image, &reason)) {
                Fail(p.path + ": cannot write: " + reason);
            }
        }
        for (Pending& p : pending_) {
            if (!p.temporary.empty()) {
                if (!host::platform::RenameReplacing(p.temporary, p.target.path, &reason)) {
                    Fail(p.path + ": cannot write: " + reason);
                }
                p.temporary.clear();
            }
        }
        pending_.clear();
    }

private:
    struct Pending {
        std::string path; // as given
        host::platform::OutputTarget target;
        std::string temporary; // a file's, until it is renamed into place
        host::Image image;     // a stream's, until it is written
    };
    std::vector<Pending> pending_;
};

// Before anything renders: the output can be made, or the device or FIFO written.
void CheckWritable(const std::string& path)
{
    const host::platform::OutputTarget target = OutputTargetOf(path);
    if (target.kind == host::platform::OutputKind::kStream) {
        if (!host::platform::MayWrite(target.path)) {
            Fail(path + ": cannot write: permission denied");
        }
        return;
    }
    fs::path dir = host::platform::PathFromUtf8(target.path).parent_path();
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
}

// The signal that stopped the render, 0 while none has.
std::atomic<int> gStopSignal{0};
std::atomic<host::Host*> gHost{nullptr};

// Stops the render at its next band of rows; the command then removes what it wrote.
extern "C" void OnStopSignal(int signal)
{
    gStopSignal = signal;
    if (host::Host* h = gHost.load()) {
        h->Cancel();
    }
}

// Lets the signal handler reach the host for as long as it lives. A signal that was ignored when the
// command started (a background job of a script ignores SIGINT) stays ignored.
class InterruptScope {
public:
    explicit InterruptScope(host::Host& h)
    {
        gHost = &h;
        for (Handler& handler : handlers_) {
            handler.previous = std::signal(handler.signal, OnStopSignal);
            handler.installed = handler.previous != SIG_IGN && handler.previous != SIG_ERR;
            if (!handler.installed && handler.previous == SIG_IGN) {
                std::signal(handler.signal, SIG_IGN);
            }
        }
    }
    ~InterruptScope()
    {
        for (Handler& handler : handlers_) {
            if (handler.installed) {
                std::signal(handler.signal, handler.previous);
            }
        }
        gHost = nullptr;
    }
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;

private:
    struct Handler {
        int signal;
        void (*previous)(int) = SIG_DFL;
        bool installed = false;
    };
    Handler handlers_[2] = {{SIGINT}, {SIGTERM}};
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
            Fail("--time " + Shown(o.timeText) + ": lies beyond frame " + std::to_string(kMaxFrame) + " at " +
                 Cut(std::to_string(o.fps)) + " frames per second");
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
            Fail("--time " + Shown(o.timeText) + ": too late for the host's time units");
        }
        plan.currentTime = static_cast<int32_t>(t);
    }
    return plan;
}

// The input's first frame to render, at its own depth (which the render's depth follows by default),
// and for a sequence the frames on disk, of which every frame to render must be one.
host::Image ReadFirstInput(const RenderOptions& o, const FramePlan& plan, std::vector<int>* found, MemoryBudget* budget)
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
    if (!host::ReadPngNative(path, &first, &error, budget->Left())) {
        Fail(error);
    }
    budget->Take(first.byteSize());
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
host::RenderRequest BaseRequest(const RenderOptions& o, const FramePlan& plan, host::Image first,
                                std::vector<int> found, bool deep, Readers* readers, MemoryBudget* budget)
{
    const uint64_t readBytes = first.byteSize();
    if (first.deep() != deep) {
        // Refused before the copy at the other depth is made, as a file too large is.
        const uint64_t bytes = host::Image::ByteSize(first.width(), first.height(), deep);
        const host::DecodeLimit left = budget->Left();
        if (bytes > left.bytes) {
            Fail(o.input + ": image too large: " + std::to_string(first.width()) + "x" +
                 std::to_string(first.height()) + " pixels at " + (deep ? "16" : "8") + " bits take " +
                 host::ByteText(bytes) + ", more than " + left.name);
        }
    }
    host::Image layer = first.deep() == deep ? std::move(first) : first.ToDepth(deep);
    first = host::Image();
    budget->GiveBack(readBytes);
    host::RenderRequest request;
    if (plan.inSequence) {
        readers->push_back(std::make_unique<SequenceReader>(plan.inPattern, std::move(found), deep, budget));
        readers->back()->Keep(plan.frames[0], std::move(layer));
        request.input = readers->back()->Source();
        request.totalFrames = readers->back()->frames().back() + 1;
    } else {
        budget->Take(layer.byteSize());
        request.input = host::LayerSource::Still(std::move(layer));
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
void ApplySettings(host::Effect& fx, const RenderOptions& o, int32_t width, int32_t height, bool deep,
                   Readers* readers, MemoryBudget* budget, const std::string& name)
{
    ValueContext context;
    context.layerWidth = width;
    context.layerHeight = height;
    context.openLayer = [&](const std::string& text) {
        Pattern pattern;
        if (ParsePattern(text, &pattern)) {
            readers->push_back(std::make_unique<SequenceReader>(pattern, ScanFrames(pattern), deep, budget));
            if (readers->back()->frames().empty()) {
                Fail(text + ": no file matches the sequence pattern");
            }
            return readers->back()->Source();
        }
        host::Image image;
        std::string readError;
        if (!host::ReadPng(text, deep, &image, &readError, budget->Left())) {
            Fail(readError);
        }
        budget->Take(image.byteSize());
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
    if (const int signal = gStopSignal.load()) {
        // The shell's convention: 128 and the signal's number (130 for Ctrl-C, 143 for SIGTERM).
        throw Failure{128 + signal, signal == SIGINT ? "interrupted; nothing written" : "terminated; nothing written"};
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
    // Before every reader, which give back to it what they keep as they go.
    MemoryBudget budget(o.memoryLimit);
    std::vector<int> found;
    host::Image first = ReadFirstInput(o, plan, &found, &budget);
    for (int f : plan.frames) {
        CheckWritable(plan.OutputName(o.output, f));
    }

    host::Host h(o.threads);
    const LoadedEffect loaded = LoadEffect(h, file.path);
    host::Effect& fx = *loaded.effect;
    const bool deep = RenderDepth(o, fx, first, name);
    const int32_t width = first.width(), height = first.height();
    Readers readers;
    host::RenderRequest request = BaseRequest(o, plan, std::move(first), std::move(found), deep, &readers, &budget);
    ApplySettings(fx, o, width, height, deep, &readers, &budget, name);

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
        host::RenderResult result = fx.Render(request);
        progress.Update(static_cast<int>(k), 1.0);
        CheckRendered(result, readers, name,
                      frames.size() > 1 || o.frame ? " at frame " + std::to_string(frames[k]) : "");
        outputs.Write(plan.OutputName(o.output, frames[k]), std::move(result.output));
    }
    outputs.Commit();
    progress.Finish();
    return 0;
}

} // namespace nimbra
