/*
 * Counts the bytes that images hold against a limit and, when a read needs room, makes registered
 * caches give back what they keep, oldest first. Take and GiveBack move an atomic count, and Hold
 * ties a Take to an image's shared_ptr so that the matching GiveBack runs when its last holder
 * lets go. MakeRoom holds the mutex that also guards the cache list. It picks the cache whose
 * Oldest stamp is smallest, has it give that back, and repeats until Left reports enough room.
 */
#include "tools/nimbra/memory.h"

#include <algorithm>

#include "host/platform.h"

namespace nimbra {

namespace {

// When the system does not tell its memory.
constexpr uint64_t kUnknownMachineLimit = uint64_t{4} << 30;

} // namespace

MemoryBudget::MemoryBudget(std::optional<uint64_t> limit) : given_(limit.has_value())
{
    const uint64_t machine = host::platform::PhysicalMemory();
    // Without a given limit, a quarter of physical memory is used (16 GiB gives 4 GiB); a machine
    // that reports 0 gets the fixed fallback.
    limit_ = limit ? *limit : machine > 0 ? machine / 4 : kUnknownMachineLimit;
}

host::DecodeLimit MemoryBudget::Left(uint64_t reclaimable) const
{
    const uint64_t loaded = held_.load();
    const uint64_t held = loaded > reclaimable ? loaded - reclaimable : 0;
    const uint64_t left = held < limit_ ? limit_ - held : 0;
    std::string name = "the memory limit of " + host::ByteText(limit_);
    // What little is held does not show in the figures: the limit alone says it.
    if (held > 0 && host::ByteText(left) != host::ByteText(limit_)) {
        name = "the " + host::ByteText(left) + " left of " + name;
    }
    name += given_ ? " (--memory-limit)" : " (a quarter of this machine's memory; --memory-limit sets another)";
    return host::DecodeLimit{left, name};
}

void MemoryBudget::Take(uint64_t bytes) { held_ += bytes; }

void MemoryBudget::GiveBack(uint64_t bytes)
{
    uint64_t held = held_.load();
    // On failure compare_exchange_weak reloads `held` and the loop retries; the result is clamped
    // at 0, so giving back more than is held cannot wrap around.
    while (!held_.compare_exchange_weak(held, held > bytes ? held - bytes : 0)) {
    }
}

std::shared_ptr<const host::Image> MemoryBudget::Hold(host::Image image)
{
    const uint64_t bytes = image.byteSize();
    Take(bytes);
    // The deleter captures this, so the budget must outlive every copy of the returned pointer.
    return std::shared_ptr<const host::Image>(new host::Image(std::move(image)), [this, bytes](const host::Image* i) {
        delete i;
        GiveBack(bytes);
    });
}

void MemoryBudget::Add(Reclaimable* cache)
{
    std::lock_guard<std::mutex> lock(mutex_);
    caches_.push_back(cache);
}

void MemoryBudget::Remove(Reclaimable* cache)
{
    std::lock_guard<std::mutex> lock(mutex_);
    caches_.erase(std::remove(caches_.begin(), caches_.end(), cache), caches_.end());
}

void MemoryBudget::MakeRoom(uint64_t bytes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    while (Left().bytes < bytes) {
        Reclaimable* first = nullptr;
        uint64_t firstStamp = 0;
        for (Reclaimable* cache : caches_) {
            uint64_t stamp = 0;
            if (cache->Oldest(&stamp) && (first == nullptr || stamp < firstStamp)) {
                first = cache;
                firstStamp = stamp;
            }
        }
        if (first == nullptr) {
            return;
        }
        first->GiveBackOldest();
    }
}

} // namespace nimbra
