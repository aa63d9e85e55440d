#include "host/memory.h"

#include <algorithm>
#include <new>

#include "host/image.h"

namespace host {

namespace {

std::atomic<MemoryBudget*> gBudget{nullptr};
std::atomic<uint64_t> gSerial{0};

enum Mode { kMust, kOptional, kUncharged };
thread_local int tMode = kMust;
thread_local MemoryBudget::Reservation* tReservation = nullptr;

} // namespace

MemoryBudget::MemoryBudget(uint64_t limit, std::string source)
    : limit_(limit), source_(std::move(source)), serial_(++gSerial), owner_(std::this_thread::get_id())
{
    gBudget = this;
}

MemoryBudget::~MemoryBudget()
{
    MemoryBudget* self = this;
    gBudget.compare_exchange_strong(self, nullptr);
}

MemoryBudget* CurrentMemoryBudget() { return gBudget.load(); }

DecodeLimit MemoryBudget::Left(uint64_t reclaimable) const
{
    const uint64_t loaded = held_.load();
    const uint64_t free = std::min(loaded, reclaimable + detail::KeptCharge());
    const uint64_t held = loaded - free;
    const uint64_t left = held < limit_ ? limit_ - held : 0;
    std::string name = "the memory limit of " + ByteText(limit_);
    // What little is held does not show in the figures: the limit alone says it.
    if (held > 0 && ByteText(left) != ByteText(limit_)) {
        name = "the " + ByteText(left) + " left of " + name;
    }
    name += " (" + source_ + ")";
    return DecodeLimit{left, name};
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

bool MemoryBudget::MakeRoom(uint64_t bytes)
{
    const uint64_t wanted = bytes + ClaimedByOthers();
    auto missingRoom = [&] {
        const uint64_t held = held_.load();
        return held > limit_ || limit_ - held < wanted ? held + wanted - limit_ : 0;
    };
    // Kept blocks go first: nothing waits for them.
    if (const uint64_t missing = missingRoom()) {
        detail::ReleaseKeptBlocks(missing);
    }
    // Only the render's thread waits for writes and frames decoded ahead: they never wait for it.
    if (std::this_thread::get_id() != owner_) {
        return missingRoom() == 0;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    while (missingRoom() > 0) {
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
            return false;
        }
        first->GiveBackOldest();
        // What they gave back may have gone to the kept blocks.
        if (const uint64_t missing = missingRoom()) {
            detail::ReleaseKeptBlocks(missing);
        }
    }
    return true;
}

void MemoryBudget::Raise(uint64_t held)
{
    uint64_t high = highWater_.load();
    while (held > high && !highWater_.compare_exchange_weak(high, held)) {
    }
}

bool MemoryBudget::ChargeWithin(uint64_t bytes, uint64_t claimed)
{
    uint64_t held = held_.load();
    while (held <= limit_ && limit_ - held >= bytes && limit_ - held - bytes >= claimed) {
        if (held_.compare_exchange_weak(held, held + bytes)) {
            Raise(held + bytes);
            return true;
        }
    }
    return false;
}

uint64_t MemoryBudget::ClaimedByOthers() const { return std::this_thread::get_id() == owner_ ? 0 : claimed_.load(); }

bool MemoryBudget::TryCharge(uint64_t bytes)
{
    if (ChargeWithin(bytes, ClaimedByOthers())) {
        return true;
    }
    if (detail::KeptCharge() == 0) {
        return false;
    }
    const uint64_t wanted = held_.load() + bytes + ClaimedByOthers();
    detail::ReleaseKeptBlocks(wanted > limit_ ? wanted - limit_ : 0);
    return ChargeWithin(bytes, ClaimedByOthers());
}

bool MemoryBudget::ChargeMakingRoom(uint64_t bytes)
{
    if (ChargeWithin(bytes, ClaimedByOthers())) {
        return true;
    }
    const bool owner = std::this_thread::get_id() == owner_;
    const uint64_t previous = owner ? claimed_.exchange(bytes) : 0;
    bool charged = false;
    // Room made can still go to a block another thread charges in any case: then it is made again.
    while (!(charged = ChargeWithin(bytes, ClaimedByOthers())) && MakeRoom(bytes)) {
    }
    if (owner) {
        claimed_ = previous;
    }
    return charged;
}

void MemoryBudget::Charge(uint64_t bytes)
{
    if (!ChargeMakingRoom(bytes)) {
        Raise(held_ += bytes);
    }
}

void MemoryBudget::Credit(uint64_t bytes)
{
    uint64_t held = held_.load();
    while (!held_.compare_exchange_weak(held, held > bytes ? held - bytes : 0)) {
    }
}

bool MemoryBudget::DrawAndCharge(uint64_t bytes, Reservation::Kind kind)
{
    using Kind = Reservation::Kind;
    const uint64_t drawn = tReservation != nullptr ? tReservation->Draw(bytes) : 0;
    const uint64_t rest = bytes - drawn;
    if (rest == 0) {
        return true;
    }
    if (kind == Kind::kAsThisThread) {
        kind = tMode == kOptional ? Kind::kWhereRoom : Kind::kMakingRoom;
    }
    bool charged = true;
    if (kind == Kind::kWhereRoom) {
        charged = TryCharge(rest);
    } else if (kind == Kind::kWhereRoomMade) {
        charged = ChargeMakingRoom(rest);
    } else {
        Charge(rest);
    }
    if (!charged && drawn > 0) {
        tReservation->Return(drawn);
    }
    return charged;
}

MemoryBudget::Reservation::Reservation(MemoryBudget* budget, uint64_t bytes, Kind kind) : budget_(budget)
{
    if (budget_ == nullptr || bytes == 0) {
        return;
    }
    ok_ = budget_->DrawAndCharge(bytes, kind);
    if (ok_) {
        left_ = bytes;
    }
}

MemoryBudget::Reservation::~Reservation()
{
    if (budget_ != nullptr && left_.load() > 0) {
        budget_->Credit(left_.load());
    }
}

uint64_t MemoryBudget::Reservation::Draw(uint64_t bytes)
{
    uint64_t left = left_.load();
    while (!left_.compare_exchange_weak(left, left - std::min(left, bytes))) {
    }
    return std::min(left, bytes);
}

OptionalMemory::OptionalMemory() : previous_(tMode)
{
    if (tMode != kUncharged) {
        tMode = kOptional;
    }
}

OptionalMemory::~OptionalMemory() { tMode = previous_; }

UnchargedMemory::UnchargedMemory() : previous_(tMode) { tMode = kUncharged; }

UnchargedMemory::~UnchargedMemory() { tMode = previous_; }

ChargeTo::ChargeTo(MemoryBudget::Reservation* reservation) : previous_(tReservation) { tReservation = reservation; }

ChargeTo::~ChargeTo() { tReservation = previous_; }

namespace detail {

Charge ChargeBlock(uint64_t bytes, bool ifRoom)
{
    MemoryBudget* budget = gBudget.load();
    if (budget == nullptr || tMode == kUncharged || bytes == 0) {
        return {};
    }
    using Kind = MemoryBudget::Reservation::Kind;
    if (!budget->DrawAndCharge(bytes, ifRoom ? Kind::kWhereRoom : Kind::kAsThisThread)) {
        throw std::bad_alloc();
    }
    return Charge{bytes, budget->serial()};
}

void CreditBlock(const Charge& charge)
{
    MemoryBudget* budget = gBudget.load();
    if (charge.bytes > 0 && budget != nullptr && budget->serial() == charge.serial) {
        budget->Credit(charge.bytes);
    }
}

} // namespace detail

} // namespace host
