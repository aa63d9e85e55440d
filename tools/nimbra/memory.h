// What a render may hold at once: the images read from files (the input, its layers, the frames that
// sequences keep and decode ahead), the output of the frame at hand and the finished frames waiting to
// be written. A file whose header asks for more than is left is refused before it is decoded. What is
// only kept for later (a sequence's earlier frames, frames decoded ahead, writes that could wait) is a
// cache inside the limit: it is given back, oldest first, before a read is refused.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "host/png.h"

namespace nimbra {

// Memory that can be given back when a read needs the room.
class Reclaimable {
public:
    // What a kept frame is stamped with when used last; writes under way and frames decoded ahead come
    // after every kept frame, in that order.
    static constexpr uint64_t kWritesStamp = uint64_t{1} << 62;
    static constexpr uint64_t kAheadStamp = uint64_t{1} << 63;

    virtual ~Reclaimable() = default;
    // The stamp of what would go first; false when nothing can.
    virtual bool Oldest(uint64_t* stamp) = 0;
    // Gives back what Oldest named (its memory returns once nothing else holds it).
    virtual void GiveBackOldest() = 0;
};

class MemoryBudget {
public:
    // `limit` as --memory-limit gives it; without, a quarter of the machine's memory (the effect's own
    // worlds come on top).
    explicit MemoryBudget(std::optional<uint64_t> limit = std::nullopt);

    // What the next image may take, counting `reclaimable` of what is held as free.
    host::DecodeLimit Left(uint64_t reclaimable = 0) const;
    // An image read, and one let go.
    void Take(uint64_t bytes);
    void GiveBack(uint64_t bytes);
    // `image`, counted until its last holder lets it go.
    std::shared_ptr<const host::Image> Hold(host::Image image);

    // Caches register for as long as they live.
    void Add(Reclaimable* cache);
    void Remove(Reclaimable* cache);
    // The stamp of a use, later than every one before.
    uint64_t Stamp() { return stamp_++; }
    // Gives back what the caches keep, oldest first, until `bytes` fit or nothing more can go. Never
    // called with a cache's own lock held.
    void MakeRoom(uint64_t bytes);

    uint64_t limit() const { return limit_; }
    uint64_t held() const { return held_.load(); }

private:
    uint64_t limit_;
    bool given_;
    std::atomic<uint64_t> held_{0};
    std::atomic<uint64_t> stamp_{0};
    std::mutex mutex_; // the caches, and one MakeRoom at a time
    std::vector<Reclaimable*> caches_;
};

} // namespace nimbra
