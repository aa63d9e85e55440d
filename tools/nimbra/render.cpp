// nimbra render.
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

#include "host/output.h"
#include "host/platform.h"
#include "host/png.h"
#include "host/memory.h"
#include "tools/nimbra/commands.h"
#include "tools/nimbra/options.h"
#include "tools/nimbra/sequence.h"
#include "tools/nimbra/stop.h"
#include "tools/nimbra/values.h"

namespace nimbra {

namespace {

// Where an output goes, by the host's rules; a refusal fails the command.
host::platform::OutputTarget OutputTargetOf(const std::string& path)
{
    host::platform::OutputTarget target;
    std::string error;
    if (!host::PlaceOutput(path, &target, &error)) {
        Fail(error);
    }
    return target;
}

// Output files of a render: written beside their final names and renamed into place only when every
// frame has rendered, so that a failure leaves nothing behind. Frames are encoded on threads of their
// own while the next frames render; a failed write is reported as the first failure in frame order,
// as if the frames had been written one after another. Devices and FIFOs cannot be renamed onto:
// their images wait in memory and are written when every frame has rendered. A frame is queued with
// the room its encoding takes set aside; where there is none, even once the earlier writes are done,
// it is written in place of the render, before the next frame.
class PendingOutputs : public host::Reclaimable {
public:
    PendingOutputs(uint64_t frameBytes, host::MemoryBudget* budget) : budget_(budget)
    {
        const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
        workers_ = std::max<size_t>(1, cores);
        // Frames queued or being written hold their pixels, and while one is encoded its deflated
        // stream takes about its pixels again: a frame a thread and one waiting (more only take fresh
        // memory, as frames render faster than they are written), and a bounded amount of memory (at
        // least one frame), a small share of the budget so that reading goes on.
        const uint64_t room = std::min<uint64_t>(uint64_t{1} << 30, budget->limit() / 4);
        const uint64_t byMemory = std::max<uint64_t>(1, room / std::max<uint64_t>(1, 2 * frameBytes));
        maxQueued_ = static_cast<size_t>(std::min<uint64_t>(workers_ + 1, byMemory));
        budget_->Add(this);
    }
    ~PendingOutputs() override
    {
        budget_->Remove(this);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            abandon_ = true;
            queue_.clear();
        }
        wake_.notify_all();
        for (std::thread& t : threads_) {
            t.join();
        }
        for (const File& f : files_) {
            if (!f.temporary.empty()) {
                host::platform::RemoveFile(f.temporary);
            }
        }
    }
    PendingOutputs(const PendingOutputs&) = delete;
    PendingOutputs& operator=(const PendingOutputs&) = delete;

    // Queues the frame's image for writing; waits while the queue is full. Fails with the first
    // failed write so far.
    void Write(const std::string& path, host::Image image)
    {
        const host::platform::OutputTarget target = OutputTargetOf(path);
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [&] { return queue_.size() + busy_ < maxQueued_ || FirstFailure() != nullptr; });
        FailWithFirstFailure(lock);
        const size_t index = files_.size();
        if (target.kind == host::platform::OutputKind::kStream) {
            files_.push_back(File{path, target, true, {}, {}, std::move(image)});
            return;
        }
        files_.push_back(File{path, target, false, {}, {}, {}});
        lock.unlock();
        // The room the frame's encoding takes, where there is room now, or once what is only kept is
        // given back and the earlier writes are done.
        const uint64_t bytes = host::PngWriteRoom(image, true);
        auto room = std::make_unique<host::MemoryBudget::Reservation>(
            budget_, bytes, host::MemoryBudget::Reservation::Kind::kWhereRoomMade);
        lock.lock();
        if (!room->ok()) {
            // No room to write the frame while the next ones render: written here, after the frames
            // before it, as if every frame were written one after another.
            room.reset();
            done_.wait(lock, [&] { return queue_.empty() && busy_ == 0; });
            lock.unlock();
            std::string temporary, reason;
            const bool ok = host::WritePngBeside(target.path, std::move(image), &temporary, &reason);
            lock.lock();
            Written(index, ok, temporary, reason);
            FailWithFirstFailure(lock);
            return;
        }
        queue_.push_back(Job{index, std::move(image), std::move(room)});
        if (threads_.size() < workers_ && threads_.size() < queue_.size() + busy_) {
            threads_.emplace_back([this] { Work(); });
        }
        lock.unlock();
        wake_.notify_one();
    }
    // Waits for every queued write; fails with the first that failed, in frame order.
    void Finish()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return queue_.empty() && busy_ == 0; });
        FailWithFirstFailure(lock);
    }
    // Once Finish has found every file written: streams first, so that a device that refuses (a full
    // disk's /dev/full) leaves every file as it was; then the files renamed into place, every one of
    // them once the first is: a signal from then on waits for the end.
    void Commit()
    {
        Finish();
        std::string reason;
        for (File& f : files_) {
            if (f.stream()) {
                if (!host::WritePngStream(f.target.path, f.image, &reason)) {
                    Fail(f.path + ": cannot write: " + reason);
                }
                f.image = host::Image();
            }
        }
        BeginCommitting();
        for (File& f : files_) {
            if (!f.temporary.empty()) {
                if (!host::PutInPlace(f.temporary, f.target.path, &reason)) {
                    Fail(f.path + ": cannot write: " + reason);
                }
                f.temporary.clear();
            }
        }
        files_.clear();
    }

    bool Oldest(uint64_t* stamp) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        *stamp = kWritesStamp;
        return !queue_.empty() || busy_ > 0;
    }
    void GiveBackOldest() override
    {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return queue_.empty() && busy_ == 0; });
    }

private:
    struct File {
        std::string path; // as given
        host::platform::OutputTarget target;
        bool done;             // written beside the target, or a stream's image kept
        std::string failure;   // "" when written
        std::string temporary; // a file's, until it is renamed into place
        host::Image image;     // a stream's, until it is written
        bool stream() const { return target.kind == host::platform::OutputKind::kStream; }
    };
    struct Job {
        size_t index;
        host::Image image;
        std::unique_ptr<host::MemoryBudget::Reservation> room; // what its encoding takes
    };

    // The failure of the earliest frame written so far, unless an earlier frame is still pending.
    const std::string* FirstFailure() const
    {
        for (const File& f : files_) {
            if (!f.done) {
                return nullptr;
            }
            if (!f.failure.empty()) {
                return &f.failure;
            }
        }
        return nullptr;
    }
    // Fails with the first failure, if there is one; `lock` holds the mutex.
    void FailWithFirstFailure(std::unique_lock<std::mutex>& lock)
    {
        if (const std::string* failure = FirstFailure()) {
            const std::string message = *failure;
            lock.unlock();
            Fail(message);
        }
    }

    void Work()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            wake_.wait(lock, [&] { return abandon_ || !queue_.empty(); });
            if (abandon_) {
                return;
            }
            Job job = std::move(queue_.front());
            queue_.pop_front();
            ++busy_;
            const size_t index = job.index;
            const std::string target = files_[index].target.path;
            lock.unlock();
            room_.notify_one();
            std::string temporary, reason;
            bool ok = false;
            {
                const host::ChargeTo encoding(job.room.get());
                ok = host::WritePngBeside(target, std::move(job.image), &temporary, &reason);
            }
            // Its memory goes back before the next frame's.
            job = Job{};
            lock.lock();
            --busy_;
            Written(index, ok, temporary, reason);
            room_.notify_all();
            done_.notify_all();
        }
    }

    // Records how the frame's write went; under the lock.
    void Written(size_t index, bool ok, const std::string& temporary, const std::string& reason)
    {
        File& f = files_[index];
        f.done = true;
        if (ok) {
            f.temporary = temporary;
        } else {
            f.failure = f.path + ": cannot write: " + reason;
        }
    }

    host::MemoryBudget* budget_;
    size_t workers_ = 1, maxQueued_ = 1;
    std::mutex mutex_;
    std::condition_variable wake_, room_, done_;
    std::deque<Job> queue_;
    std::vector<File> files_; // in frame order
    std::vector<std::thread> threads_;
    size_t busy_ = 0;
    bool abandon_ = false;
};

// Before anything renders: the output can be made, or the device or FIFO written.
void CheckWritable(const std::string& path)
{
    host::platform::OutputTarget target;
    std::string error;
    if (!host::CheckOutput(path, &target, &error)) {
        Fail(error);
    }
}

// A one-line progress bar on stderr, only when stderr is a terminal.
class ProgressBar {
public:
    explicit ProgressBar(int frames) : frames_(frames), shown_(host::platform::IsTerminal(stderr)) { }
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

// For a sequence input: the frames on disk, of which every frame to render must be one.
std::vector<int> InputFrames(const RenderOptions& o, const FramePlan& plan)
{
    if (!plan.inSequence) {
        return {};
    }
    std::vector<int> found = ScanFrames(plan.inPattern);
    if (found.empty()) {
        Fail(o.input + ": no file matches the sequence pattern");
    }
    for (int f : plan.frames) {
        if (!std::binary_search(found.begin(), found.end(), f)) {
            Fail("missing frame " + std::to_string(f) + " of the input sequence: " + FrameName(plan.inPattern, f));
        }
    }
    return found;
}

// The depth the input is read at: --depth's, or the file's own (which the render's depth follows by
// default; not given here), 8 bits for an effect that renders 8 only (`deepAware` as its PiPL says).
std::optional<bool> ReadDepth(const RenderOptions& o, bool deepAware)
{
    return o.depth     ? std::optional<bool>(*o.depth == 16 && deepAware)
           : deepAware ? std::nullopt
                       : std::optional<bool>(false);
}

// Frames of a sequence decoded ahead of the one rendering: half the cores, as a frame inflates in
// less time than it takes to deflate, and every frame decoded ahead holds a block that a frame written
// would otherwise give back for the next.
size_t FramesAhead() { return std::max(2u, std::thread::hardware_concurrency() / 2); }

// A sequence's next frames start decoding before its first is read, rather than after, at the depth
// the first frame's header says it is read at, in what the budget leaves beside the first frame (so
// that the first is refused only as it always was): the first frame's room is set aside in `firstRoom`
// until it is read. Null when there is nothing to decode ahead.
std::unique_ptr<SequenceReader> DecodeAhead(const RenderOptions& o, const FramePlan& plan, bool deepAware,
                                            const std::vector<int>& found, host::MemoryBudget* budget,
                                            std::unique_ptr<host::MemoryBudget::Reservation>* firstRoom)
{
    int64_t width = 0, height = 0;
    bool sixteen = false;
    if (!plan.inSequence || plan.frames.size() < 2 ||
        !host::ReadPngSize(FrameName(plan.inPattern, plan.frames[0]), &width, &height, &sixteen) ||
        width > host::kMaxImageSide || height > host::kMaxImageSide) {
        return nullptr;
    }
    const bool deep = ReadDepth(o, deepAware).value_or(sixteen);
    auto reader = std::make_unique<SequenceReader>(plan.inPattern, found, deep, budget);
    reader->ExpectSize(static_cast<int32_t>(width), static_cast<int32_t>(height));
    *firstRoom = std::make_unique<host::MemoryBudget::Reservation>(budget, host::Image::ByteSize(width, height, deep),
                                                                   host::MemoryBudget::Reservation::Kind::kWhereRoom);
    const size_t ahead = FramesAhead();
    for (size_t j = 1; j < plan.frames.size() && j <= ahead; ++j) {
        reader->Prefetch(plan.frames[j]);
    }
    return reader;
}

// The input's first frame to render, read at the depth the render will take, so that the memory limit
// holds there before a row is decoded; in the room set aside for it, when there is.
host::Image ReadFirstInput(const RenderOptions& o, const FramePlan& plan, bool deepAware, host::MemoryBudget* budget,
                           std::unique_ptr<host::MemoryBudget::Reservation> room)
{
    host::Image first;
    std::string error;
    const std::string path = plan.inSequence ? FrameName(plan.inPattern, plan.frames[0]) : o.input;
    const std::optional<bool> depth = ReadDepth(o, deepAware);
    const host::DecodeLimit left = budget->Left(room ? room->left() : 0);
    const host::ChargeTo intoRoom(room.get());
    const bool read =
        depth ? host::ReadPng(path, *depth, &first, &error, left) : host::ReadPngNative(path, &first, &error, left);
    if (!read) {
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

// Gives back every frame the readers decoded ahead, for a read or a render that needs the room.
void DropFramesAhead(const Readers& readers)
{
    for (const auto& reader : readers) {
        reader->DropAhead();
    }
}

// The request of every frame but the frame itself. The input is the layer of every frame; the frames
// count from 0, so it lasts to the end of its last. A sequence's reader is `ahead` when the render
// takes the depth its frames were decoded at.
host::RenderRequest BaseRequest(const RenderOptions& o, const FramePlan& plan, host::Image first,
                                std::vector<int> found, bool deep, std::unique_ptr<SequenceReader> ahead,
                                Readers* readers, host::MemoryBudget* budget)
{
    if (first.deep() != deep) {
        ahead.reset(); // its frames are at the depth read, not the render's
        // Refused before the copy at the other depth is made, as a file too large is.
        const uint64_t bytes = host::Image::ByteSize(first.width(), first.height(), deep);
        const host::DecodeLimit left = budget->Left();
        if (bytes > left.bytes) {
            const int precision = host::PrecisionApart(bytes, left.bytes);
            Fail(o.input + ": image too large: " + std::to_string(first.width()) + "x" +
                 std::to_string(first.height()) + " pixels at " + (deep ? "16" : "8") + " bits take " +
                 host::ByteText(bytes, precision) + ", more than " + left.Name(precision));
        }
    }
    host::Image layer = first.deep() == deep ? std::move(first) : first.ToDepth(deep);
    first = host::Image();
    host::RenderRequest request;
    if (plan.inSequence) {
        readers->push_back(ahead ? std::move(ahead)
                                 : std::make_unique<SequenceReader>(plan.inPattern, std::move(found), deep, budget));
        readers->back()->Keep(plan.frames[0], std::move(layer));
        request.input = readers->back()->Source();
        request.totalFrames = readers->back()->frames().back() + 1;
    } else {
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

// Sets the -p and --layer values in order; layer files are read at the render's depth. A pipe, FIFO or
// device can be read once: a layer that names the input's is "self", and one that names another
// layer's shows what that layer read.
void ApplySettings(host::Effect& fx, const RenderOptions& o, int32_t width, int32_t height, bool deep, Readers* readers,
                   host::MemoryBudget* budget, const std::string& name)
{
    struct Stream {
        host::platform::StreamId id;
        std::shared_ptr<const host::Image> image; // null: the input
    };
    std::vector<Stream> streams;
    Pattern inPattern;
    host::platform::StreamId inputId;
    if (!ParsePattern(o.input, &inPattern) && host::platform::ReadOnceStream(o.input, &inputId)) {
        streams.push_back(Stream{inputId, nullptr});
    }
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
        host::platform::StreamId id;
        const bool stream = host::platform::ReadOnceStream(text, &id);
        for (const Stream& s : streams) {
            if (stream && s.id == id) {
                if (s.image == nullptr) {
                    return host::LayerSource::Self();
                }
                return host::LayerSource::Still(*s.image);
            }
        }
        // Frames decoded ahead go before a layer that would not fit beside them is read.
        int64_t w = 0, h = 0;
        if (!host::ReadPngSize(text, &w, &h) || host::Image::ByteSize(w, h, deep) > budget->Left().bytes) {
            DropFramesAhead(*readers);
        }
        host::Image image;
        std::string readError;
        if (!host::ReadPng(text, deep, &image, &readError, budget->Left())) {
            Fail(readError);
        }
        if (stream) {
            streams.push_back(Stream{id, std::make_shared<const host::Image>(image)});
        }
        return host::LayerSource::Still(std::move(image));
    };
    const Labels labels(fx);
    for (const std::string& setting : o.settings) {
        const auto [label, value] = SplitAssignment(setting);
        SetValue(fx, ResolveLabel(labels, label), value, context);
        if (fx.lastChangeError() != PF_Err_NONE) {
            throw Failure{kExitEffect,
                          name + ": changing " + Quote(label) + " failed: " + host::ErrorName(fx.lastChangeError())};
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
    FailIfStopped();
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

// What the render of one frame takes beside the still layers, held throughout: the input's frame, the
// frames the sequences read for it, and what the host makes for it, the output and the copies it
// scales layers down to.
struct FrameNeed {
    uint64_t frames = 0, made = 0;
    std::string parts; // what it is made of, for a refusal
    uint64_t total() const { return frames + made; }
};

std::string Joined(const std::vector<std::string>& parts)
{
    std::string out;
    for (size_t i = 0; i < parts.size(); ++i) {
        out += (i == 0 ? "" : i + 1 == parts.size() ? " and " : ", ") + parts[i];
    }
    return out;
}

// The input's frame; a frame of each layer that reads a sequence, at the render's time, and for an
// effect that reads other times one more at another time, of those and of "self" (at the render's
// time "self" is the frame at hand); the output; and with down-sampling the scaled copy of each. No
// effect (`fx` null): the frame and its output alone.
FrameNeed NeedOfOneFrame(const host::Effect* fx, const host::RenderRequest& request, const Readers& readers,
                         bool inSequence, int32_t width, int32_t height)
{
    const uint32_t dsx = std::max<uint32_t>(1, request.downsampleX), dsy = std::max<uint32_t>(1, request.downsampleY);
    const bool scaled = dsx > 1 || dsy > 1;
    auto scaledBytes = [&](int64_t w, int64_t h) {
        return host::Image::ByteSize((w + dsx - 1) / dsx, (h + dsy - 1) / dsy, request.deep);
    };
    const uint64_t frameBytes = host::Image::ByteSize(width, height, request.deep);
    FrameNeed need;
    std::vector<std::string> parts;
    need.frames += frameBytes;
    parts.push_back("the frame");
    need.made += scaledBytes(width, height) * (scaled ? 2 : 1);
    parts.push_back("its output");
    const bool otherTimes = fx != nullptr && (fx->globalFlags() & PF_OutFlag_WIDE_TIME_INPUT) != 0;
    int layerFrames = 0, layers = 0;
    for (size_t i = inSequence ? 1 : 0; i < readers.size(); ++i) {
        int64_t w = 0, h = 0;
        if (readers[i]->FrameSize(&w, &h)) {
            const int n = otherTimes ? 2 : 1;
            need.frames += n * host::Image::ByteSize(w, h, request.deep);
            need.made += scaled ? n * scaledBytes(w, h) : 0;
            layerFrames += n;
            ++layers;
        }
    }
    for (size_t i = 1; fx != nullptr && i < fx->params().size(); ++i) {
        const host::LayerSource& layer = fx->params()[i].layer;
        if (layer.kind == host::LayerSource::Kind::kSelf && inSequence && otherTimes) {
            need.frames += frameBytes;
            need.made += scaled ? scaledBytes(width, height) : 0;
            ++layerFrames;
            ++layers;
        } else if (layer.kind == host::LayerSource::Kind::kStill && scaled) {
            need.made += scaledBytes(layer.still.width(), layer.still.height());
        }
    }
    if (layerFrames > 0) {
        parts.push_back((layerFrames == 1 ? std::string("a frame") : std::to_string(layerFrames) + " frames") +
                        (layers == 1 ? " of its layer" : " of its layers"));
    }
    if (scaled) {
        parts.push_back("the copies scaled down");
    }
    need.parts = Joined(parts);
    return need;
}

// Before the first frame renders: the render of one frame fits in the limit beside the still layers,
// or nothing renders. The input's first frame, read already, is counted in what one frame needs.
void CheckOneFrameFits(const FrameNeed& need, const host::MemoryBudget& budget, const Readers& readers,
                       const std::string& input, const host::RenderRequest& request, int32_t width, int32_t height)
{
    const uint64_t frameBytes = host::Image::ByteSize(width, height, request.deep);
    // Frames decoded ahead are no part of it: they go when they would not leave the room.
    if (need.total() > budget.Left(frameBytes).bytes) {
        DropFramesAhead(readers);
    }
    const host::DecodeLimit left = budget.Left(frameBytes);
    if (need.total() > left.bytes) {
        const int precision = host::PrecisionApart(need.total(), left.bytes);
        Fail(input + ": a frame of " + std::to_string(width) + "x" + std::to_string(height) + " pixels at " +
             (request.deep ? "16" : "8") + " bits takes " + host::ByteText(frameBytes) + ", and the render of one " +
             host::ByteText(need.total(), precision) + " (" + need.parts + "), more than " + left.Name(precision));
    }
}

// A still whose render cannot fit is refused from its header, before a row is decoded, as it would be
// once read: its frame and its output are what one frame needs, unless settings may add layers scaled
// down (then the check waits for the effect, after the read). A file that is not regular, or whose
// read alone is refused, is read first, so that the refusal says what it always said.
void CheckStillFits(const RenderOptions& o, const FramePlan& plan, bool deepAware, const host::MemoryBudget& budget)
{
    const bool scaled = o.downsampleX > 1 || o.downsampleY > 1;
    int64_t w = 0, h = 0;
    bool sixteen = false;
    if (plan.inSequence || (scaled && !o.settings.empty()) || (o.depth == 16 && !deepAware) ||
        !host::ReadPngSize(o.input, &w, &h, &sixteen) || w > host::kMaxImageSide || h > host::kMaxImageSide) {
        return;
    }
    host::RenderRequest request;
    request.downsampleX = o.downsampleX;
    request.downsampleY = o.downsampleY;
    request.deep = ReadDepth(o, deepAware).value_or(sixteen);
    if (host::Image::ByteSize(w, h, request.deep) > budget.Left().bytes) {
        return;
    }
    const int32_t width = static_cast<int32_t>(w), height = static_cast<int32_t>(h);
    const FrameNeed need = NeedOfOneFrame(nullptr, request, Readers(), false, width, height);
    CheckOneFrameFits(need, budget, Readers(), o.input, request, width, height);
}

// Renders the frames one after another on the one effect instance, in frame order, as the effect would
// be asked by a host playing the sequence: the effect's own state and the random generator it shares
// with every instance carry from frame to frame as they always did, and the pixel passes of each
// frame run on the host's threads. Around the renders, the input's next frames are decoded and the
// finished frames encoded on threads of their own. Nothing is written unless every frame renders.
void RenderFrames(host::Host& h, host::Effect& fx, host::RenderRequest& request, const FramePlan& plan,
                  const RenderOptions& o, const Readers& readers, host::MemoryBudget* budget, const FrameNeed& need,
                  const std::string& name, int32_t width, int32_t height)
{
    const std::vector<int>& frames = plan.frames;
    SequenceReader* input = plan.inSequence ? readers.front().get() : nullptr;
    const uint64_t frameBytes = host::Image::ByteSize(width, height, request.deep);
    const size_t ahead = FramesAhead();
    PendingOutputs outputs(frameBytes, budget);
    ProgressBar progress(static_cast<int>(frames.size()));
    size_t current = 0;
    h.SetProgress([&](int64_t done, int64_t total) {
        progress.Update(static_cast<int>(current), total > 0 ? static_cast<double>(done) / total : 0.0);
    });
    for (size_t k = 0; k < frames.size(); ++k) {
        current = k;
        // Room for what the host makes during the render (its output and the copies it scales down),
        // set aside before the frame at hand is read; the next frames are decoded ahead in what is left.
        // What the render did not take of it goes back before the output is queued for writing.
        std::optional<host::MemoryBudget::Reservation> made;
        made.emplace(budget, need.made, host::MemoryBudget::Reservation::Kind::kMakingRoom);
        std::shared_ptr<const host::Image> atHand;
        if (input != nullptr) {
            std::string error; // the render reports it
            input->Read(frames[k], &atHand, &error);
            for (size_t j = k + 1; j < frames.size() && j <= k + ahead; ++j) {
                input->Prefetch(frames[j]);
            }
        }
        progress.Update(static_cast<int>(k), 0.0);
        request.frame = frames[k];
        host::RenderResult result;
        {
            const host::ChargeTo intoMade(&*made);
            result = fx.Render(request);
        }
        made.reset();
        atHand.reset();
        progress.Update(static_cast<int>(k), 1.0);
        const bool readFailed =
            std::any_of(readers.begin(), readers.end(), [](const auto& r) { return !r->firstError().empty(); });
        if (!StopRequested() && (readFailed || !result.ok())) {
            outputs.Finish(); // an earlier frame's failed write comes first
        }
        CheckRendered(result, readers, name,
                      frames.size() > 1 || o.frame ? " at frame " + std::to_string(frames[k]) : "");
        if (k + 1 == frames.size()) {
            // Nothing renders after the last frame: a still input goes before its output is written.
            request.input = host::LayerSource::None();
        }
        outputs.Write(plan.OutputName(o.output, frames[k]), std::move(result.output));
    }
    outputs.Commit();
    progress.Finish();
}

// --memory-limit, or a quarter of the machine's memory (4 GiB where the system does not tell it).
uint64_t BudgetLimit(std::optional<uint64_t> given)
{
    const uint64_t machine = host::platform::PhysicalMemory();
    return given ? *given : machine > 0 ? machine / 4 : uint64_t{4} << 30;
}

// For tests and measurements: with NIMBRA_MEMORY_REPORT set, the most the budget held, and its limit, on
// stderr when the command ends ("memory: 12345678 of 23456789 bytes").
class MemoryReport {
public:
    explicit MemoryReport(const host::MemoryBudget& budget) : budget_(budget) { }
    ~MemoryReport()
    {
        if (std::getenv("NIMBRA_MEMORY_REPORT") != nullptr) {
            std::fprintf(stderr, "memory: %llu of %llu bytes\n", static_cast<unsigned long long>(budget_.highWater()),
                         static_cast<unsigned long long>(budget_.limit()));
        }
    }
    MemoryReport(const MemoryReport&) = delete;
    MemoryReport& operator=(const MemoryReport&) = delete;

private:
    const host::MemoryBudget& budget_;
};

// The command, whose signals RunRender has caught.
int Render(const Args& args)
{
    const RenderOptions o = ParseRenderArgs(args);
    const std::vector<PluginFile> plugins = InstalledPlugins();
    const PluginFile& file = FindEffect(plugins, o.effect);
    const std::string& name = file.pipl.name;

    const FramePlan plan = PlanFrames(o);
    // Before every image and reader: the host's blocks are charged to it from here on.
    host::MemoryBudget budget(BudgetLimit(o.memoryLimit), o.memoryLimit ? "--memory-limit"
                                                                        : "a quarter of this machine's memory; "
                                                                          "--memory-limit sets another");
    const MemoryReport report(budget);
    for (int f : plan.frames) {
        CheckWritable(plan.OutputName(o.output, f));
    }
    const bool deepAware = (file.pipl.globalFlags & PF_OutFlag_DEEP_COLOR_AWARE) != 0;
    std::vector<int> found = InputFrames(o, plan);
    CheckStillFits(o, plan, deepAware, budget);
    std::unique_ptr<host::MemoryBudget::Reservation> firstRoom;
    std::unique_ptr<SequenceReader> ahead = DecodeAhead(o, plan, deepAware, found, &budget, &firstRoom);
    host::Image first = ReadFirstInput(o, plan, deepAware, &budget, std::move(firstRoom));

    host::Host h(o.threads);
    const LoadedEffect loaded = LoadEffect(h, file.path);
    host::Effect& fx = *loaded.effect;
    const bool deep = RenderDepth(o, fx, first, name);
    const int32_t width = first.width(), height = first.height();
    Readers readers;
    host::RenderRequest request =
        BaseRequest(o, plan, std::move(first), std::move(found), deep, std::move(ahead), &readers, &budget);
    ApplySettings(fx, o, width, height, deep, &readers, &budget, name);
    // An effect that reads no other time has no use for the frames before the one at hand.
    if ((fx.globalFlags() & PF_OutFlag_WIDE_TIME_INPUT) == 0) {
        for (const auto& reader : readers) {
            reader->KeepFrames(1);
        }
    }
    const FrameNeed need = NeedOfOneFrame(&fx, request, readers, plan.inSequence, width, height);
    CheckOneFrameFits(need, budget, readers, plan.inSequence ? FrameName(plan.inPattern, plan.frames[0]) : o.input,
                      request, width, height);

    RenderFrames(h, fx, request, plan, o, readers, &budget, need, name, width, height);
    return 0;
}

} // namespace

// Every signal that would end the command stops it from its start to its end, as SIGTERM does; a signal
// that was ignored when it started (a background job of a script ignores SIGINT, nohup SIGHUP) stays
// ignored.
int RunRender(const Args& args)
{
    return RunStoppable([&] { return Render(args); });
}

} // namespace nimbra
