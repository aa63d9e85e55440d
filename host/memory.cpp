/*
 * Counts the bytes held by the host's blocks against one budget at a time, reached through
 * gBudget. Each budget has its own serial, so a charge made under an earlier budget is never
 * credited to a later one. A charge draws first on the thread's reservation and takes the rest by
 * kind. TryCharge charges only where there is room; ChargeMakingRoom first gives back kept blocks
 * and, on the owner thread, the oldest cached entries; Charge counts the bytes even past the
 * limit. Thread-local scopes choose the kind for each thread, and a Claim keeps the room the owner
 * thread is making away from other threads.
 */
#include "host/memory.h"

#include <algorithm>
#include <cassert>
#include <new>
#include <optional>
#include <utility>

#include "host/image.h"

namespace host {

namespace {

std::atomic<MemoryBudget*> gBudget{nullptr};
// Serials start at 1, so the empty charge, whose serial is 0, matches no budget.
std::atomic<uint64_t> gSerial{0};

enum Mode { kMust, kOptional, kUncharged };
thread_local int tMode = kMust;
thread_local MemoryBudget::Reservation* tReservation = nullptr;
thread_local void (*tPauseAfterClaimRead)() = nullptr;

} // namespace

MemoryBudget::MemoryBudget(uint64_t limit, std::string source)
    : limit_(limit), source_(std::move(source)), serial_(++gSerial), owner_(std::this_thread::get_id())
{
    gBudget = this;
}

MemoryBudget::~MemoryBudget()
{
    MemoryBudget* self = this;
    // Clears the current budget only if it is still this one.
    gBudget.compare_exchange_strong(self, nullptr);
}

MemoryBudget* CurrentMemoryBudget() { return gBudget.load(); }

uint64_t MemoryBudget::Held() const
{
    std::lock_guard<std::mutex> lock(countMutex_);
    return held_;
}

std::string DecodeLimit::Name(int precision) const
{
    if (source.empty()) {
        return name;
    }
    std::string text = "the memory limit of " + ByteText(limit, precision);
    // What little is held does not show in the figures: the limit alone says it.
    if (bytes != limit && ByteText(bytes, precision) != ByteText(limit, precision)) {
        text = "the " + ByteText(bytes, precision) + " left of " + text;
    }
    return text + " (" + source + ")";
}

DecodeLimit MemoryBudget::Left(uint64_t reclaimable) const
{
    const uint64_t loaded = Held();
    // What counts as free is at most what is held. With 100 held, 30 reclaimable and 10 in kept
    // blocks, 60 counts as held, and a limit of 200 leaves 140.
    const uint64_t free = std::min(loaded, reclaimable + detail::KeptCharge());
    const uint64_t held = loaded - free;
    DecodeLimit left(held < limit_ ? limit_ - held : 0, "");
    left.limit = limit_;
    left.source = source_;
    left.name = left.Name(0);
    return left;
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

uint64_t MemoryBudget::MissingRoom(uint64_t bytes) const
{
    std::lock_guard<std::mutex> lock(countMutex_);
    const uint64_t wanted = bytes + ClaimedByOthers();
    // With limit 100, held 70, 20 asked and 20 claimed, the room of 30 falls short of 40 by 10.
    // The held_ > limit_ test comes first so that limit_ - held_ cannot wrap.
    return held_ > limit_ || limit_ - held_ < wanted ? held_ + wanted - limit_ : 0;
}

bool MemoryBudget::MakeRoom(uint64_t bytes)
{
    // Kept blocks go first: nothing waits for them.
    if (const uint64_t missing = MissingRoom(bytes)) {
        detail::ReleaseKeptBlocks(missing);
    }
    // Only the render's thread waits for writes and frames decoded ahead: they never wait for it.
    if (std::this_thread::get_id() != owner_) {
        return MissingRoom(bytes) == 0;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Each round gives back the entry with the smallest stamp across all caches. The loop ends
    // when the bytes fit or when no cache has anything left to give.
    while (MissingRoom(bytes) > 0) {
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
        if (const uint64_t missing = MissingRoom(bytes)) {
            detail::ReleaseKeptBlocks(missing);
        }
    }
    return true;
}

void MemoryBudget::AddHeld(uint64_t bytes)
{
    held_ += bytes;
    highWater_ = std::max(highWater_, held_);
}

bool MemoryBudget::ChargeWithin(uint64_t bytes)
{
    std::lock_guard<std::mutex> lock(countMutex_);
    const uint64_t claimed = ClaimedByOthers();
    if (tPauseAfterClaimRead != nullptr) {
        tPauseAfterClaimRead();
    }
    // Written as three comparisons so that no subtraction wraps: the bytes must fit in what the
    // limit leaves and still leave room for the claim.
    if (held_ > limit_ || limit_ - held_ < bytes || limit_ - held_ - bytes < claimed) {
        return false;
    }
    AddHeld(bytes);
    return true;
}

void MemoryBudget::PauseAfterClaimReadForTests(void (*pause)()) { tPauseAfterClaimRead = pause; }

// The owner's own claim does not stand in its way.
uint64_t MemoryBudget::ClaimedByOthers() const { return std::this_thread::get_id() == owner_ ? 0 : claimed_; }

bool MemoryBudget::TryCharge(uint64_t bytes)
{
    if (ChargeWithin(bytes)) {
        return true;
    }
    if (detail::KeptCharge() == 0) {
        return false;
    }
    if (const uint64_t missing = MissingRoom(bytes)) {
        detail::ReleaseKeptBlocks(missing);
    }
    return ChargeWithin(bytes);
}

// While the render's thread makes room for a block: the bytes it makes it for, which blocks charged on
// other threads leave be, or they would take the room before it is charged. Put back however it ends.
class MemoryBudget::Claim {
public:
    Claim(MemoryBudget* budget, uint64_t bytes) : budget_(budget)
    {
        std::lock_guard<std::mutex> lock(budget_->countMutex_);
        // The previous claim is saved and put back by the destructor, so a nested claim restores
        // the outer one.
        previous_ = std::exchange(budget_->claimed_, bytes);
    }
    ~Claim()
    {
        std::lock_guard<std::mutex> lock(budget_->countMutex_);
        budget_->claimed_ = previous_;
    }
    Claim(const Claim&) = delete;
    Claim& operator=(const Claim&) = delete;

private:
    MemoryBudget* budget_;
    uint64_t previous_ = 0;
};

bool MemoryBudget::ChargeMakingRoom(uint64_t bytes)
{
    if (ChargeWithin(bytes)) {
        return true;
    }
    std::optional<Claim> claim;
    if (std::this_thread::get_id() == owner_) {
        claim.emplace(this, bytes);
    }
    // Another thread may still take room made beyond the claim (the kept blocks of another thread's
    // block): then it is made again.
    bool charged = false;
    // Each round tries to charge first; the loop ends once charged, or when MakeRoom finds nothing
    // more to give back.
    while (!(charged = ChargeWithin(bytes)) && MakeRoom(bytes)) {
    }
    return charged;
}

void MemoryBudget::Charge(uint64_t bytes)
{
    // When no room can be made, the bytes are counted all the same. held_ can then exceed limit_,
    // which MissingRoom and ChargeWithin allow for.
    if (!ChargeMakingRoom(bytes)) {
        std::lock_guard<std::mutex> lock(countMutex_);
        AddHeld(bytes);
    }
}

void MemoryBudget::Credit(uint64_t bytes)
{
    std::lock_guard<std::mutex> lock(countMutex_);
    // A block gives back what it was charged, once: more is a fault of the count.
    assert(bytes <= held_);
    // The min keeps held_ at zero in builds where the assert is off.
    held_ -= std::min(bytes, held_);
}

uint64_t MemoryBudget::highWater() const
{
    std::lock_guard<std::mutex> lock(countMutex_);
    return highWater_;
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
        // Resolved from the thread's scope: OptionalMemory gives kWhereRoom, and anything else
        // gives kMakingRoom.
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
    // Bytes already drawn are put back when the rest fails, so a refusal leaves both the
    // reservation and the budget as they were.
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
    // The reservation's own bytes go through DrawAndCharge, so one made inside a ChargeTo scope
    // takes them from the outer reservation first.
    ok_ = budget_->DrawAndCharge(bytes, kind);
    if (ok_) {
        left_ = bytes;
    }
}

MemoryBudget::Reservation::~Reservation()
{
    // Only what blocks did not draw is credited here; the bytes they drew belong to their own
    // charges.
    if (budget_ != nullptr && left_.load() > 0) {
        budget_->Credit(left_.load());
    }
}

uint64_t MemoryBudget::Reservation::Draw(uint64_t bytes)
{
    uint64_t left = left_.load();
    // On a failed exchange `left` is reloaded and the subtraction redone. The result never goes
    // below zero: with 50 left and 80 asked, 0 is left and 50 is returned.
    while (!left_.compare_exchange_weak(left, left - std::min(left, bytes))) {
    }
    return std::min(left, bytes);
}

OptionalMemory::OptionalMemory() : previous_(tMode)
{
    // Inside an UnchargedMemory scope, an OptionalMemory scope leaves blocks uncharged.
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
    // No budget, an uncharged scope or zero bytes gives the empty charge, which CreditBlock
    // ignores.
    if (budget == nullptr || tMode == kUncharged || bytes == 0) {
        return {};
    }
    using Kind = MemoryBudget::Reservation::Kind;
    if (!budget->DrawAndCharge(bytes, ifRoom ? Kind::kWhereRoom : Kind::kAsThisThread)) {
        // Only a room-only charge can fail here; kAsThisThread outside OptionalMemory ends in
        // Charge, which always counts the bytes.
        throw std::bad_alloc();
    }
    return Charge{bytes, budget->serial()};
}

void CreditBlock(const Charge& charge)
{
    MemoryBudget* budget = gBudget.load();
    // A block that outlives its budget is not credited to the next one.
    if (charge.bytes > 0 && budget != nullptr && budget->serial() == charge.serial) {
        budget->Credit(charge.bytes);
    }
}

} // namespace detail

} // namespace host
