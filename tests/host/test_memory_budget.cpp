// The memory budget under blocks charged side by side: room the render's thread makes for a block of
// its own stays its own while other threads charge blocks where there is room (frames decoded ahead).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <deque>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "host/memory.h"

namespace {

using Kind = host::MemoryBudget::Reservation::Kind;

constexpr uint64_t kUnit = 4096;

// Blocks another thread charged where there was room, given back oldest first when room is needed.
class Ahead : public host::Reclaimable {
public:
    // `afterGivingBack`: called on the render's thread with the count of blocks given back so far.
    explicit Ahead(host::MemoryBudget* budget, std::function<void(int)> afterGivingBack = {})
        : budget_(budget), afterGivingBack_(std::move(afterGivingBack))
    {
        budget_->Add(this);
    }
    ~Ahead() override { budget_->Remove(this); }

    void Keep(uint64_t bytes)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        kept_.push_back(bytes);
    }
    bool Oldest(uint64_t* stamp) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        *stamp = kAheadStamp;
        return !kept_.empty();
    }
    void GiveBackOldest() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!kept_.empty()) {
            budget_->Credit(kept_.front());
            kept_.pop_front();
            ++givenBack_;
        }
        if (afterGivingBack_) {
            afterGivingBack_(givenBack_);
        }
    }

private:
    host::MemoryBudget* budget_;
    std::function<void(int)> afterGivingBack_;
    int givenBack_ = 0;
    std::mutex mutex_;
    std::deque<uint64_t> kept_;
};

// A thread charges blocks where there is room as fast as it can, a bounded number of them, as frames
// are decoded ahead; the render's thread sets its own room aside again and again, which gives them
// back. Neither ever takes the budget past its limit, and every room the render asks for is set aside.
TEST(MemoryBudget, RoomMadeOnTheRendersThreadIsNotTakenByAnother)
{
    host::MemoryBudget budget(4 * kUnit, "--memory-limit");
    Ahead ahead(&budget);
    std::atomic<bool> done{false}, decoded{false};
    std::thread decoding([&] {
        for (int frames = 200000; frames > 0 && !done.load();) {
            if (budget.DrawAndCharge(kUnit, Kind::kWhereRoom)) {
                ahead.Keep(kUnit);
                --frames;
            } else {
                std::this_thread::yield();
            }
        }
        decoded = true;
    });
    for (int i = 0; i < 20000 && budget.highWater() <= budget.limit(); ++i) {
        // Once the decoding thread has filled what the limit leaves.
        while (budget.Left().bytes > 0 && !decoded.load()) {
            std::this_thread::yield();
        }
        const Kind kind = i % 2 == 0 ? Kind::kMakingRoom : Kind::kWhereRoomMade;
        const host::MemoryBudget::Reservation room(&budget, 3 * kUnit, kind);
        ASSERT_TRUE(room.ok());
        ASSERT_EQ(room.left(), 3 * kUnit);
    }
    done = true;
    decoding.join();
    EXPECT_LE(budget.highWater(), budget.limit());
}

// The steps of one interleaving: another thread has read the room the render's thread claims (none
// yet) and stops there, until the render's thread has claimed its room and given back two kept
// blocks for it, or a while has passed.
struct Interleaving {
    std::mutex mutex;
    std::condition_variable changed;
    bool stopped = false, roomMade = false;
};
Interleaving* gInterleaving = nullptr;

void StopAfterReadingTheClaim()
{
    Interleaving& i = *gInterleaving;
    std::unique_lock<std::mutex> lock(i.mutex);
    i.stopped = true;
    i.changed.notify_all();
    i.changed.wait_for(lock, std::chrono::milliseconds(200), [&] { return i.roomMade; });
}

// The budget is full of kept blocks when a frame decoded ahead asks for two where there is room, and
// the render's thread for three, of four. Whatever the order, the render's room is set aside (it can
// be: every kept block may go) and the budget never holds more than its limit; the other block gets
// room only beyond the render's.
TEST(MemoryBudget, RoomIsCheckedAndTakenInOneStep)
{
    for (const Kind kind : {Kind::kWhereRoomMade, Kind::kMakingRoom}) {
        Interleaving steps;
        gInterleaving = &steps;
        host::MemoryBudget budget(4 * kUnit, "--memory-limit");
        Ahead ahead(&budget, [&](int givenBack) {
            if (givenBack == 2) {
                std::lock_guard<std::mutex> lock(steps.mutex);
                steps.roomMade = true;
                steps.changed.notify_all();
            }
            // Long enough for the other thread to charge, were it still going on what it read.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        });
        for (int k = 0; k < 4; ++k) {
            ASSERT_TRUE(budget.DrawAndCharge(kUnit, Kind::kWhereRoom));
            ahead.Keep(kUnit);
        }
        bool charged = false;
        std::thread ahead2([&] {
            host::MemoryBudget::PauseAfterClaimReadForTests(StopAfterReadingTheClaim);
            charged = budget.DrawAndCharge(2 * kUnit, Kind::kWhereRoom);
            host::MemoryBudget::PauseAfterClaimReadForTests(nullptr);
        });
        {
            std::unique_lock<std::mutex> lock(steps.mutex);
            steps.changed.wait(lock, [&] { return steps.stopped; });
        }
        {
            const host::MemoryBudget::Reservation room(&budget, 3 * kUnit, kind);
            EXPECT_TRUE(room.ok());
            EXPECT_EQ(room.left(), 3 * kUnit);
        }
        ahead2.join();
        EXPECT_FALSE(charged);
        EXPECT_LE(budget.highWater(), budget.limit());
        gInterleaving = nullptr;
    }
}

// What is given back is what was charged: more is a fault of the count, which the checked build stops at.
TEST(MemoryBudgetDeathTest, GivingBackMoreThanIsHeldIsAFault)
{
    host::MemoryBudget budget(4 * kUnit, "--memory-limit");
    ASSERT_TRUE(budget.DrawAndCharge(kUnit, Kind::kWhereRoom));
    EXPECT_DEBUG_DEATH(budget.Credit(2 * kUnit), "");
}

// Room where there is room once what is only kept is given back: refused when even that leaves too
// little, and then nothing stays charged.
TEST(MemoryBudget, RoomThatCannotBeMadeIsRefusedAndNothingStaysCharged)
{
    host::MemoryBudget budget(4 * kUnit, "--memory-limit");
    Ahead ahead(&budget);
    ASSERT_TRUE(budget.DrawAndCharge(kUnit, Kind::kWhereRoom));
    ahead.Keep(kUnit);
    const host::MemoryBudget::Reservation held(&budget, 2 * kUnit, Kind::kWhereRoom);
    ASSERT_TRUE(held.ok());
    {
        const host::MemoryBudget::Reservation room(&budget, 3 * kUnit, Kind::kWhereRoomMade);
        EXPECT_FALSE(room.ok());
        EXPECT_EQ(room.left(), 0u);
    }
    // What was kept went for it all the same, and the room it left is there for a smaller block.
    uint64_t stamp = 0;
    EXPECT_FALSE(ahead.Oldest(&stamp));
    const host::MemoryBudget::Reservation room(&budget, 2 * kUnit, Kind::kWhereRoomMade);
    EXPECT_TRUE(room.ok());
    EXPECT_EQ(budget.highWater(), 4 * kUnit);
}

} // namespace
