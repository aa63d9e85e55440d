// What the images and working memory of a render may hold together. The host's block allocator (every
// image, every working block of a file read or written) charges the budget in use for each block it
// hands out, and a block gives its charge back when it is freed, so that what is counted is what is
// held. What is only kept for later (blocks kept for reuse, a sequence's frames, frames decoded ahead,
// writes that could wait) is a cache inside the limit, given back when a block needs the room.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace host {

// What a decoded image may take: a file whose header asks for more is refused before a row is decoded.
// `name` says what sets the limit, for the refusal ("the memory limit of 4 GiB").
struct DecodeLimit {
    DecodeLimit() = default;
    DecodeLimit(uint64_t bytes_, std::string name_) : bytes(bytes_), name(std::move(name_)) { }

    uint64_t bytes = UINT64_MAX;
    std::string name;
    // A budget's: its limit and what sets it, so that Name can show the figures with more digits.
    uint64_t limit = 0;
    std::string source;
    // `name`, its figures with `precision` (ByteText): for a refusal whose figure would read as the
    // limit's.
    std::string Name(int precision) const;
};

// Memory that can be given back when a block needs the room.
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
    // `limit` bytes; `source` says where it comes from, for refusals ("--memory-limit"). The thread that
    // makes the budget is the render's: only there does a block wait for room (for writes to finish,
    // frames decoded ahead to end).
    MemoryBudget(uint64_t limit, std::string source);
    ~MemoryBudget();
    MemoryBudget(const MemoryBudget&) = delete;
    MemoryBudget& operator=(const MemoryBudget&) = delete;

    // What the next image may take, counting `reclaimable` of what is held, and the blocks kept for
    // reuse, as free.
    DecodeLimit Left(uint64_t reclaimable = 0) const;

    // Caches register for as long as they live.
    void Add(Reclaimable* cache);
    void Remove(Reclaimable* cache);
    // The stamp of a use, later than every one before.
    uint64_t Stamp() { return stamp_++; }

    uint64_t limit() const { return limit_; }
    // The most held at once.
    uint64_t highWater() const;

    // Room set aside for blocks made later, on this thread or another (ChargeTo): they draw on it
    // before the budget. What is not drawn goes back when it ends.
    class Reservation {
    public:
        enum class Kind { kWhereRoom, kWhereRoomMade, kMakingRoom, kAsThisThread };
        // kWhereRoom: only where there is room now (ok() false when not); kWhereRoomMade: where there
        // is room once what is only kept has been given back for it; kMakingRoom: that, else set aside
        // all the same; kAsThisThread: as this thread's blocks are made (OptionalMemory: where there is
        // room). A reservation of this thread's (ChargeTo) is drawn on first. No budget: nothing to set
        // aside, and ok().
        Reservation(MemoryBudget* budget, uint64_t bytes, Kind kind);
        ~Reservation();
        Reservation(const Reservation&) = delete;
        Reservation& operator=(const Reservation&) = delete;
        bool ok() const { return ok_; }
        uint64_t left() const { return left_.load(); }
        // Up to `bytes` of what is left, taken from it, and given back.
        uint64_t Draw(uint64_t bytes);
        void Return(uint64_t bytes) { left_ += bytes; }

    private:
        MemoryBudget* budget_;
        std::atomic<uint64_t> left_{0};
        bool ok_ = true;
    };

    // For the block allocator and reservations: charges `bytes`, drawn on this thread's reservation
    // (ChargeTo) first and the rest as `kind` sets room aside; false, with nothing drawn or charged,
    // when it asks for room and finds none. Credit gives back what was charged, never more.
    bool DrawAndCharge(uint64_t bytes, Reservation::Kind kind);
    void Credit(uint64_t bytes);
    // Tells blocks charged to this budget from those of another.
    uint64_t serial() const { return serial_; }

    // For tests: called on this thread where a charge has read the room the render's thread claims and
    // not yet taken its own (null: nothing), so that a test can stop it there.
    static void PauseAfterClaimReadForTests(void (*pause)());

private:
    class Claim;

    // Charges within the limit (after giving back kept blocks); within it once what is only kept has
    // been given back for them (false when they do not fit even then); in any case, after that.
    bool TryCharge(uint64_t bytes);
    bool ChargeMakingRoom(uint64_t bytes);
    void Charge(uint64_t bytes);
    // Charges within what the limit leaves past the room claimed by the render's thread: the room and
    // the claim checked and the charge taken in one step.
    bool ChargeWithin(uint64_t bytes);
    // What is missing for `bytes` more and the room claimed by the render's thread, 0 when they fit.
    uint64_t MissingRoom(uint64_t bytes) const;
    // The room the render's thread claims, to every other thread; under countMutex_.
    uint64_t ClaimedByOthers() const;
    uint64_t Held() const;
    // Under countMutex_.
    void AddHeld(uint64_t bytes);
    // Gives back the blocks kept for reuse, then what the caches keep, oldest first, until `bytes` more
    // fit or nothing more can go; false when they do not fit. On another thread than the render's, the
    // kept blocks only.
    bool MakeRoom(uint64_t bytes);

    uint64_t limit_;
    std::string source_;
    uint64_t serial_;
    std::thread::id owner_;
    // What is held, the most held at once, and the room claimed by the render's thread: read and
    // changed together under one lock, which nothing else is taken under.
    mutable std::mutex countMutex_;
    uint64_t held_ = 0, highWater_ = 0, claimed_ = 0;
    std::atomic<uint64_t> stamp_{0};
    std::mutex mutex_; // the caches, and one MakeRoom at a time
    std::vector<Reclaimable*> caches_;
};

// The budget the host's blocks are charged to (null: none, and nothing is counted). The budget's own
// constructor and destructor set and clear it: one at a time.
MemoryBudget* CurrentMemoryBudget();

// How the blocks made on this thread are charged while a scope lives; the innermost scope holds.
class OptionalMemory {
public:
    // Only where there is room: a block beyond it is std::bad_alloc, which the caller takes as "take a
    // smaller way" (or, for a frame decoded ahead, "read it when it is asked for").
    OptionalMemory();
    ~OptionalMemory();
    OptionalMemory(const OptionalMemory&) = delete;
    OptionalMemory& operator=(const OptionalMemory&) = delete;

private:
    int previous_;
};

class UnchargedMemory {
public:
    // Not at all: the images an effect makes for itself, and buffers of a fixed size.
    UnchargedMemory();
    ~UnchargedMemory();
    UnchargedMemory(const UnchargedMemory&) = delete;
    UnchargedMemory& operator=(const UnchargedMemory&) = delete;

private:
    int previous_;
};

class ChargeTo {
public:
    // To `reservation` first (null: none, whatever the scope around draws on); what it lacks as the
    // thread's blocks are charged.
    explicit ChargeTo(MemoryBudget::Reservation* reservation);
    ~ChargeTo();
    ChargeTo(const ChargeTo&) = delete;
    ChargeTo& operator=(const ChargeTo&) = delete;

private:
    MemoryBudget::Reservation* previous_;
};

namespace detail {

// A block's charge: what it holds of the budget with `serial`.
struct Charge {
    uint64_t bytes = 0;
    uint64_t serial = 0;
};

// The charge for a block of `bytes` made on this thread now, drawn on this thread's reservation first;
// std::bad_alloc when an optional block finds no room. `ifRoom`: optional whatever the thread.
Charge ChargeBlock(uint64_t bytes, bool ifRoom = false);
// Gives a block's charge back, to its budget if it is still the one in use.
void CreditBlock(const Charge& charge);

// The blocks kept for reuse (host/image.cpp): what they hold of the budget in use, and giving them back
// to the system, oldest first, until at least `bytes` of it are freed or none is left.
uint64_t KeptCharge();
void ReleaseKeptBlocks(uint64_t bytes);

} // namespace detail

} // namespace host
