/*
 * Reads numbered PNG frame sequences named by a printf-like pattern. ParsePattern splits a name
 * around its single %d or %0Nd, FrameName spells a frame's file name back from it, and ScanFrames
 * finds which frames exist on disk. SequenceReader shares one State with every layer source it
 * makes. Read looks first in a small cache of recent frames, then among frames still held
 * elsewhere, then among frames decoded ahead by Prefetch, and only then decodes the file. The
 * State registers with a memory budget, which can take back the oldest kept frame or the decode
 * furthest ahead; the first known frame size fixes the size every later frame must match, and
 * Prefetch waits until it is known.
 */
#include "tools/nimbra/sequence.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>

#include "host/platform.h"
#include "host/png.h"
#include "tools/nimbra/cli.h"

namespace nimbra {

namespace fs = std::filesystem;

// Returns false, leaving *pattern untouched, when the text holds no frame number; a text that
// holds one fails on several numbers, a stray per cent sign or a slash after the number. Example:
// "shots/a_%04d.png" gives prefix "shots/a_", width 4 and suffix ".png".
bool ParsePattern(const std::string& text, Pattern* pattern)
{
    Pattern p;
    // Characters go to the prefix until the frame number is found, then to the suffix.
    std::string* part = &p.prefix;
    bool found = false;
    bool stray = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '%') {
            *part += c;
            continue;
        }
        // %% is a literal per cent sign and never starts a frame number.
        if (i + 1 < text.size() && text[i + 1] == '%') {
            *part += '%';
            ++i;
            continue;
        }
        // %d or %0Nd with N from 1 to 9
        size_t j = i + 1;
        int width = 0;
        // Only a zero followed by a nonzero digit gives a width, so %0d, %00d and %10d all end up
        // as stray per cent signs.
        if (j + 1 < text.size() && text[j] == '0' && text[j + 1] >= '1' && text[j + 1] <= '9') {
            width = text[j + 1] - '0';
            j += 2;
        }
        if (j < text.size() && text[j] == 'd') {
            if (found) {
                Fail(Quote(text) + ": a sequence pattern holds one frame number (%d or %04d), not several");
            }
            found = true;
            p.width = width;
            part = &p.suffix;
            i = j;
            continue;
        }
        // A per cent sign not starting %%, %d or %0Nd is kept as written; it is refused below only
        // if the text turns out to be a pattern.
        stray = true;
        *part += c;
    }
    if (!found) {
        return false;
    }
    if (stray) {
        Fail(Quote(text) + ": a per cent sign in a sequence pattern is written %%");
    }
    // A slash after the number would put frames in different directories, while ScanFrames lists
    // only the prefix's directory.
    if (p.suffix.find('/') != std::string::npos) {
        Fail(Quote(text) + ": the frame number of a sequence pattern must be in the file name");
    }
    *pattern = p;
    return true;
}

// Pads the magnitude with zeros to the width and puts any minus sign before the padding: frame 7
// with width 4 gives "0007", frame -7 gives "-0007", and 12345 stays "12345".
std::string FrameName(const Pattern& pattern, int frame)
{
    // Negating as long long keeps the most negative int from overflowing.
    std::string digits = std::to_string(frame < 0 ? -static_cast<long long>(frame) : frame);
    if (static_cast<int>(digits.size()) < pattern.width) {
        digits.insert(0, pattern.width - digits.size(), '0');
    }
    return pattern.prefix + (frame < 0 ? "-" : "") + digits + pattern.suffix;
}

// Lists the prefix's directory once and returns, sorted, every frame whose file name the pattern
// spells exactly; a directory that cannot be opened gives no frames. Negative frames are never
// found, as only digits are accepted between prefix and suffix.
std::vector<int> ScanFrames(const Pattern& pattern)
{
    const fs::path prefix = host::platform::PathFromUtf8(pattern.prefix);
    fs::path dir = prefix.parent_path();
    std::string namePrefix = host::platform::PathToUtf8(prefix.filename());
    // A prefix ending in a slash names the directory itself, leaving no start of a file name to
    // match.
    if (!pattern.prefix.empty() && pattern.prefix.back() == '/') {
        dir = prefix;
        namePrefix.clear();
    }
    std::vector<int> frames;
    std::error_code ec;
    // An empty directory part means the current directory; the error code keeps a missing
    // directory from throwing.
    fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec);
    if (ec) {
        return frames;
    }
    for (const fs::directory_entry& entry : it) {
        const std::string name = host::platform::PathToUtf8(entry.path().filename());
        // A name must be longer than prefix and suffix together, so at least one character is left
        // for the number.
        if (name.size() <= namePrefix.size() + pattern.suffix.size() || name.rfind(namePrefix, 0) != 0 ||
            name.compare(name.size() - pattern.suffix.size(), pattern.suffix.size(), pattern.suffix) != 0) {
            continue;
        }
        const std::string digits =
            name.substr(namePrefix.size(), name.size() - namePrefix.size() - pattern.suffix.size());
        const bool numeric = std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
        // Nine digits always fit in an int, so stoi cannot overflow; any sign or other character
        // disqualifies the name.
        if (digits.size() > 9 || !numeric) {
            continue;
        }
        const int frame = std::stoi(digits);
        // Only the exact spelling the pattern gives ("7" is not frame 7 of %04d).
        const fs::path spelled = host::platform::PathFromUtf8(FrameName(pattern, frame));
        if (host::platform::PathToUtf8(spelled.filename()) == name) {
            frames.push_back(frame);
        }
    }
    std::sort(frames.begin(), frames.end());
    return frames;
}

namespace {

// How many recently read frames are kept until KeepFrames sets another count.
constexpr size_t kCachedFrames = 8;

} // namespace

// Shared by the reader and every source it makes, and registered with the budget as something that
// can give memory back.
struct SequenceReader::State : host::Reclaimable {
    Pattern pattern;
    bool deep = false;
    std::vector<int> frames;
    host::MemoryBudget* budget = nullptr;
    std::mutex readMutex;            // one Read at a time
    mutable std::mutex mutex;        // what follows; never held while the budget makes room
    int32_t width = -1, height = -1; // of the first frame read
    std::string firstError;
    struct Kept {
        int frame;
        std::shared_ptr<const host::Image> image;
        // Budget stamp from when the frame became newest; Oldest reports it for the back of the
        // cache.
        uint64_t stamp;
    };
    std::deque<Kept> cache; // the last frames read, newest first
    // Cache length limit, never below 1 once KeepFrames has set it.
    size_t keep = kCachedFrames;
    // Every frame handed out, so that one given back while the render still holds it is not read again.
    std::map<int, std::weak_ptr<const host::Image>> handed;

    // A frame decoded ahead of its Read.
    struct Decoded {
        bool ok = false;
        std::shared_ptr<const host::Image> image;
        std::string reason;
    };
    // Pending decodes by frame number; as the map is ordered by frame, its last entry is the one
    // furthest ahead.
    std::map<int, std::future<Decoded>> prefetched;

    // Leaves the budget first so it can no longer call into this state, then waits for every
    // decode ahead, since those tasks use this state.
    ~State() override
    {
        if (budget) {
            budget->Remove(this);
        }
        for (auto& [f, pending] : prefetched) {
            pending.wait();
        }
    }

    // Under `mutex`: the frame kept as the newest.
    void KeepNewest(int frame, std::shared_ptr<const host::Image> image)
    {
        // A frame already kept is moved to the front, not kept twice.
        for (auto it = cache.begin(); it != cache.end(); ++it) {
            if (it->frame == frame) {
                cache.erase(it);
                break;
            }
        }
        // Trims to one below the limit to leave room for the frame pushed next.
        while (cache.size() >= keep) {
            cache.pop_back();
        }
        // handed holds only a weak pointer, so it never keeps an image alive by itself.
        handed[frame] = image;
        cache.push_front(Kept{frame, std::move(image), budget ? budget->Stamp() : 0});
    }

    // Tells the budget how old the least recently used frame is; with only decodes ahead it
    // reports kAheadStamp, and false when there is nothing to give back.
    bool Oldest(uint64_t* stamp) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!cache.empty()) {
            *stamp = cache.back().stamp;
            return true;
        }
        if (!prefetched.empty()) {
            *stamp = host::Reclaimable::kAheadStamp;
            return true;
        }
        return false;
    }
    void GiveBackOldest() override
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (!cache.empty()) {
            // Moving the image into a local means that, if this was its last reference, the memory
            // is freed on return, after unlocking.
            std::shared_ptr<const host::Image> gone = std::move(cache.back().image);
            cache.pop_back();
            lock.unlock(); // its memory goes back outside the lock
            return;
        }
        lock.unlock();
        DropFurthestAhead();
    }
    // The frame decoded furthest ahead goes (it would be needed last), once its decoding ends; false
    // when there is none.
    bool DropFurthestAhead()
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (prefetched.empty()) {
            return false;
        }
        auto last = std::prev(prefetched.end());
        std::future<Decoded> pending = std::move(last->second);
        prefetched.erase(last);
        lock.unlock();
        // Waiting outside the lock keeps Read and Prefetch from blocking on this decode; the
        // decoded image is freed with pending on return.
        pending.wait();
        return true;
    }

    bool Read(int frame, std::shared_ptr<const host::Image>* image, std::string* error);
    void Prefetch(int frame);
    bool FrameSize(int64_t* w, int64_t* h) const;
    uint64_t FrameBytes() const;
};

// Registers the state with the budget, which may then reclaim its frames at any time. frames must
// be sorted, as the binary searches below rely on it.
SequenceReader::SequenceReader(Pattern pattern, std::vector<int> frames, bool deep, host::MemoryBudget* budget)
    : state_(std::make_shared<State>())
{
    state_->budget = budget;
    state_->pattern = std::move(pattern);
    state_->frames = std::move(frames);
    state_->deep = deep;
    if (budget) {
        budget->Add(state_.get());
    }
}

const Pattern& SequenceReader::pattern() const { return state_->pattern; }
const std::vector<int>& SequenceReader::frames() const { return state_->frames; }

bool SequenceReader::Read(int frame, std::shared_ptr<const host::Image>* image, std::string* error)
{
    return state_->Read(frame, image, error);
}

// Takes an image the caller already has as the newest frame and sets the sequence size from it,
// even over a size already known.
void SequenceReader::Keep(int frame, host::Image image)
{
    std::shared_ptr<const host::Image> held = std::make_shared<const host::Image>(std::move(image));
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->width = held->width();
    state_->height = held->height();
    state_->KeepNewest(frame, std::move(held));
}

void SequenceReader::Prefetch(int frame) { state_->Prefetch(frame); }

void SequenceReader::KeepFrames(size_t count)
{
    // Declared before the lock, so the trimmed images are freed after the lock is released; a
    // count of zero still keeps one frame.
    std::vector<std::shared_ptr<const host::Image>> gone; // their memory goes back outside the lock
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->keep = std::max<size_t>(1, count);
    while (state_->cache.size() > state_->keep) {
        gone.push_back(std::move(state_->cache.back().image));
        state_->cache.pop_back();
    }
}

// Sets the size frames must have only when none is known yet, which also lets Prefetch start
// before any frame is read.
void SequenceReader::ExpectSize(int32_t width, int32_t height)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->width < 0) {
        state_->width = width;
        state_->height = height;
    }
}

// Drops every decode ahead, waiting for each in turn.
void SequenceReader::DropAhead()
{
    while (state_->DropFurthestAhead()) {
    }
}

bool SequenceReader::FrameSize(int64_t* width, int64_t* height) const { return state_->FrameSize(width, height); }

// A known size wins; otherwise the first frame's PNG header is read but not stored, and no frames
// or a side above kMaxImageSide give false.
bool SequenceReader::State::FrameSize(int64_t* w, int64_t* h) const
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (width >= 0) {
            *w = width;
            *h = height;
            return true;
        }
    }
    return !frames.empty() && host::ReadPngSize(FrameName(pattern, frames.front()), w, h) &&
           *w <= host::kMaxImageSide && *h <= host::kMaxImageSide;
}

// One frame's byte size, or 0 when the size cannot be learned.
uint64_t SequenceReader::State::FrameBytes() const
{
    int64_t w = 0, h = 0;
    return FrameSize(&w, &h) ? host::Image::ByteSize(w, h, deep) : 0;
}

// Starts decoding a frame on its own thread unless the size is still unknown, the frame is already
// pending or cached, or it is not in the sequence.
void SequenceReader::State::Prefetch(int frame)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (width < 0 || prefetched.count(frame) != 0 || !std::binary_search(frames.begin(), frames.end(), frame) ||
        std::any_of(cache.begin(), cache.end(), [&](const Kept& c) { return c.frame == frame; })) {
        return;
    }
    // The frame is decoded only where there is room: its image is set aside before a row is decoded, so
    // that frames decoded side by side never take more than is left together; without room it is read
    // when asked for.
    const uint64_t bytes = host::Image::ByteSize(width, height, deep);
    if (budget && budget->Left().bytes < bytes) {
        return;
    }
    // The task captures this, which is why the destructor waits for pending decodes before the
    // state goes.
    prefetched.emplace(frame, std::async(std::launch::async, [this, path = FrameName(pattern, frame), bytes] {
                           const host::OptionalMemory whereRoom;
                           Decoded decoded;
                           host::Image image;
                           // No bigger than the sequence's frames: anything else is refused when read.
                           decoded.ok = host::ReadPng(path, deep, &image, &decoded.reason,
                                                      host::DecodeLimit{bytes, "the size of the sequence's frames"});
                           if (decoded.ok) {
                               decoded.image = std::make_shared<const host::Image>(std::move(image));
                           }
                           return decoded;
                       }));
}

// Serves a frame from the cache, then from a copy still held elsewhere, then from its decode
// ahead, and only then by reading the file; a frame whose size differs from the sequence's is
// refused, and the first failure is remembered.
bool SequenceReader::State::Read(int frame, std::shared_ptr<const host::Image>* image, std::string* error)
{
    // readMutex keeps reads one at a time while mutex is released around waits and decoding, so
    // the budget and Prefetch can take mutex meanwhile.
    std::lock_guard<std::mutex> reading(readMutex);
    std::unique_lock<std::mutex> lock(mutex);
    for (const Kept& kept : cache) {
        if (kept.frame == frame) {
            *image = kept.image;
            KeepNewest(frame, *image);
            return true;
        }
    }
    // An image a render still holds is reused rather than decoded again; an expired entry is
    // dropped.
    if (auto it = handed.find(frame); it != handed.end()) {
        if ((*image = it->second.lock()) != nullptr) {
            KeepNewest(frame, *image);
            return true;
        }
        handed.erase(it);
    }
    const std::string path = FrameName(pattern, frame);
    std::string reason;
    bool ok = false;
    std::shared_ptr<const host::Image> read;
    // frames is sorted, so a binary search tells whether the scan found this frame.
    if (!std::binary_search(frames.begin(), frames.end(), frame)) {
        reason = "missing frame " + std::to_string(frame) + " of the sequence: " + path;
    } else if (auto ahead = prefetched.find(frame); ahead != prefetched.end()) {
        std::future<Decoded> pending = std::move(ahead->second);
        prefetched.erase(ahead);
        // Released while waiting, so the budget can call Oldest and GiveBackOldest meanwhile.
        lock.unlock();
        Decoded d = pending.get();
        lock.lock();
        if (d.ok) {
            read = std::move(d.image);
        }
    }
    // A frame not decoded ahead, or that failed there, is read now, so that a refusal says what it
    // always said: after what is only kept has been given back to make room for it.
    if (read == nullptr && reason.empty()) {
        lock.unlock();
        // The frame's own room, whatever a render asking for it set aside for its images: set aside
        // before the read, once what is only kept has been given back for it.
        const host::ChargeTo notTheRenders(nullptr);
        host::Image decoded;
        bool fine = true;
        if (budget) {
            // The reservation spans only this read; decoding is charged to it when it was granted.
            host::MemoryBudget::Reservation room(budget, FrameBytes(),
                                                 host::MemoryBudget::Reservation::Kind::kWhereRoomMade);
            const host::ChargeTo ownRoom(room.ok() ? &room : nullptr);
            fine = host::ReadPng(path, deep, &decoded, &reason, budget->Left(room.left()));
        } else {
            fine = host::ReadPng(path, deep, &decoded, &reason);
        }
        if (fine) {
            read = std::make_shared<const host::Image>(std::move(decoded));
        }
        lock.lock();
    }
    if (read != nullptr) {
        // The first frame read fixes the size: after a 1920x1080 frame, a 1280x720 one fails with
        // both sizes named and is not cached.
        if (width < 0) {
            width = read->width();
            height = read->height();
            ok = true;
        } else if (read->width() != width || read->height() != height) {
            reason = path + ": " + std::to_string(read->width()) + "x" + std::to_string(read->height()) +
                     " does not match the size of the sequence's other frames, " + std::to_string(width) + "x" +
                     std::to_string(height);
        } else {
            ok = true;
        }
    }
    if (!ok) {
        // Only the first failure is kept for firstError; later ones go just to the caller.
        if (firstError.empty()) {
            firstError = reason;
        }
        *error = reason;
        return false;
    }
    *image = read;
    KeepNewest(frame, std::move(read));
    return true;
}

// An empty sequence gives first 0 and last -1, a last below its first. The callback holds its own
// shared pointer, so the state lives as long as the source does.
host::LayerSource SequenceReader::Source()
{
    const std::vector<int>& f = state_->frames;
    const int first = f.empty() ? 0 : f.front();
    const int last = f.empty() ? -1 : f.back();
    std::shared_ptr<State> state = state_;
    return host::LayerSource::SharedSequence(first, last,
                                             [state](int frame, std::shared_ptr<const host::Image>* image,
                                                     std::string* error) { return state->Read(frame, image, error); });
}

// Returns a copy made under the lock, empty while no read has failed.
std::string SequenceReader::firstError() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->firstError;
}

} // namespace nimbra
