#include "host/png.h"
#include "tools/nimbra/sequence.h"

#include <algorithm>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>

#include "host/platform.h"
#include "tools/nimbra/cli.h"

namespace nimbra {

namespace fs = std::filesystem;

bool ParsePattern(const std::string& text, Pattern* pattern)
{
    Pattern p;
    std::string* part = &p.prefix;
    bool found = false;
    bool stray = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '%') {
            *part += c;
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '%') {
            *part += '%';
            ++i;
            continue;
        }
        // %d or %0Nd with N from 1 to 9
        size_t j = i + 1;
        int width = 0;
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
        stray = true;
        *part += c;
    }
    if (!found) {
        return false;
    }
    if (stray) {
        Fail(Quote(text) + ": a per cent sign in a sequence pattern is written %%");
    }
    if (p.suffix.find('/') != std::string::npos) {
        Fail(Quote(text) + ": the frame number of a sequence pattern must be in the file name");
    }
    *pattern = p;
    return true;
}

std::string FrameName(const Pattern& pattern, int frame)
{
    std::string digits = std::to_string(frame < 0 ? -static_cast<long long>(frame) : frame);
    if (static_cast<int>(digits.size()) < pattern.width) {
        digits.insert(0, pattern.width - digits.size(), '0');
    }
    return pattern.prefix + (frame < 0 ? "-" : "") + digits + pattern.suffix;
}

std::vector<int> ScanFrames(const Pattern& pattern)
{
    const fs::path prefix = host::platform::PathFromUtf8(pattern.prefix);
    fs::path dir = prefix.parent_path();
    std::string namePrefix = host::platform::PathToUtf8(prefix.filename());
    if (!pattern.prefix.empty() && pattern.prefix.back() == '/') {
        dir = prefix;
        namePrefix.clear();
    }
    std::vector<int> frames;
    std::error_code ec;
    fs::directory_iterator it(dir.empty() ? fs::path(".") : dir, ec);
    if (ec) {
        return frames;
    }
    for (const fs::directory_entry& entry : it) {
        const std::string name = host::platform::PathToUtf8(entry.path().filename());
        if (name.size() <= namePrefix.size() + pattern.suffix.size() || name.rfind(namePrefix, 0) != 0 ||
            name.compare(name.size() - pattern.suffix.size(), pattern.suffix.size(), pattern.suffix) != 0) {
            continue;
        }
        const std::string digits =
            name.substr(namePrefix.size(), name.size() - namePrefix.size() - pattern.suffix.size());
        const bool numeric = std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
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

struct SequenceReader::State {
    Pattern pattern;
    bool deep = false;
    std::vector<int> frames;
    std::mutex mutex;
    int32_t width = -1, height = -1; // of the first frame read
    std::string firstError;
    std::deque<std::pair<int, host::Image>> cache; // the last frames read, newest first
    MemoryBudget* budget = nullptr;
    ~State()
    {
        for (const auto& [f, image] : cache) {
            GiveBack(image);
        }
        for (auto& [f, pending] : prefetched) {
            Decoded d = pending.get();
            if (d.ok) {
                GiveBack(d.image);
            }
        }
    }
    void TakeFor(const host::Image& image)
    {
        if (budget) {
            budget->Take(image.byteSize());
        }
    }
    void GiveBack(const host::Image& image)
    {
        if (budget) {
            budget->GiveBack(image.byteSize());
        }
    }

    // A frame decoded ahead of its Read.
    struct Decoded {
        bool ok = false;
        host::Image image;
        std::string reason;
    };
    std::map<int, std::future<Decoded>> prefetched;

    bool Read(int frame, host::Image* image, std::string* error);
    void Prefetch(int frame);
};

namespace {
constexpr size_t kCachedFrames = 8;
}

SequenceReader::SequenceReader(Pattern pattern, std::vector<int> frames, bool deep, MemoryBudget* budget)
    : state_(std::make_shared<State>())
{
    state_->budget = budget;
    state_->pattern = std::move(pattern);
    state_->frames = std::move(frames);
    state_->deep = deep;
}

const Pattern& SequenceReader::pattern() const { return state_->pattern; }
const std::vector<int>& SequenceReader::frames() const { return state_->frames; }

bool SequenceReader::Read(int frame, host::Image* image, std::string* error)
{
    return state_->Read(frame, image, error);
}

void SequenceReader::Keep(int frame, host::Image image)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->width = image.width();
    state_->height = image.height();
    state_->TakeFor(image);
    state_->cache.emplace_front(frame, std::move(image));
}

void SequenceReader::Prefetch(int frame) { state_->Prefetch(frame); }

void SequenceReader::State::Prefetch(int frame)
{
    std::lock_guard<std::mutex> lock(mutex);
    if (width < 0 || prefetched.count(frame) != 0 || !std::binary_search(frames.begin(), frames.end(), frame) ||
        std::any_of(cache.begin(), cache.end(), [&](const auto& c) { return c.first == frame; })) {
        return;
    }
    // The frame's memory is set aside before it is decoded, so that frames decoded side by side never
    // take more than is left together; without room it is read when asked for, as it always was.
    const uint64_t bytes = host::Image::ByteSize(width, height, deep);
    if (budget) {
        if (budget->Left().bytes < bytes) {
            return;
        }
        budget->Take(bytes);
    }
    prefetched.emplace(frame, std::async(std::launch::async, [path = FrameName(pattern, frame), d = deep,
                                                              budget = budget, bytes] {
                           Decoded decoded;
                           // No bigger than the sequence's frames: anything else is refused when read.
                           decoded.ok = host::ReadPng(path, d, &decoded.image, &decoded.reason,
                                                      host::DecodeLimit{bytes, "the size of the sequence's frames"});
                           if (budget) {
                               budget->GiveBack(bytes);
                               if (decoded.ok) {
                                   budget->Take(decoded.image.byteSize());
                               }
                           }
                           return decoded;
                       }));
}

bool SequenceReader::State::Read(int frame, host::Image* image, std::string* error)
{
    std::unique_lock<std::mutex> lock(mutex);
    for (const auto& [f, cached] : cache) {
        if (f == frame) {
            *image = cached;
            return true;
        }
    }
    const std::string path = FrameName(pattern, frame);
    std::string reason;
    bool ok = false;
    bool decoded = false;
    if (!std::binary_search(frames.begin(), frames.end(), frame)) {
        reason = "missing frame " + std::to_string(frame) + " of the sequence: " + path;
    } else if (auto it = prefetched.find(frame); it != prefetched.end()) {
        std::future<Decoded> pending = std::move(it->second);
        prefetched.erase(it);
        lock.unlock();
        Decoded d = pending.get();
        lock.lock();
        if (d.ok) {
            GiveBack(d.image); // counted again below, once it is kept
            decoded = true;
            *image = std::move(d.image);
        }
    }
    // A frame not decoded ahead, or that failed there, is read now, so that a refusal says what it
    // always said.
    if (!decoded && reason.empty()) {
        decoded = host::ReadPng(path, deep, image, &reason, budget ? budget->Left() : host::DecodeLimit{});
    }
    if (decoded) {
        if (width < 0) {
            width = image->width();
            height = image->height();
            ok = true;
        } else if (image->width() != width || image->height() != height) {
            reason = path + ": " + std::to_string(image->width()) + "x" + std::to_string(image->height()) +
                     " does not match the size of the sequence's other frames, " + std::to_string(width) + "x" +
                     std::to_string(height);
        } else {
            ok = true;
        }
    }
    if (!ok) {
        if (firstError.empty()) {
            firstError = reason;
        }
        *error = reason;
        return false;
    }
    if (cache.size() >= kCachedFrames) {
        GiveBack(cache.back().second);
        cache.pop_back();
    }
    TakeFor(*image);
    cache.emplace_front(frame, *image);
    return true;
}

host::LayerSource SequenceReader::Source()
{
    const std::vector<int>& f = state_->frames;
    const int first = f.empty() ? 0 : f.front();
    const int last = f.empty() ? -1 : f.back();
    std::shared_ptr<State> state = state_;
    return host::LayerSource::Sequence(first, last, [state](int frame, host::Image* image, std::string* error) {
        return state->Read(frame, image, error);
    });
}

std::string SequenceReader::firstError() const
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->firstError;
}

} // namespace nimbra
