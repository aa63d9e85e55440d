// The memory budget under blocks charged side by side: room the render's thread makes for a block of
// its own stays its own while other threads charge blocks where there is room (frames decoded ahead).
#include <atomic>
#include <chrono>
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
    // `pause`: how long the render's thread stays after each block given back, before it charges.
    explicit Ahead(host::MemoryBudget* budget, std::chrono::microseconds pause = {}) : budget_(budget), pause_(pause)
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
        }
        std::this_thread::sleep_for(pause_);
    }

private:
    host::MemoryBudget* budget_;
    std::chrono::microseconds pause_;
    std::mutex mutex_;
    std::deque<uint64_t> kept_;
};

// A thread charges blocks where there is room as fast as it can, a bounded number of them, as frames
// are decoded ahead; the render's thread sets its own room aside again and again, which gives them
// back. Neither ever takes the budget past its limit, and every room the render asks for is set aside:
// also where the other thread stops after reading what the render's thread claims, and the render's
// thread stops after each block it gives back, so that the room is there before the render takes it.
void RoomMadeIsTheRenders(int rounds, std::chrono::microseconds chargeStops, std::chrono::microseconds makingStops)
{
    static std::chrono::microseconds stop;
    stop = chargeStops;
    host::MemoryBudget budget(4 * kUnit, "--memory-limit");
    Ahead ahead(&budget, makingStops);
    std::atomic<bool> done{false}, decoded{false};
    std::thread decoding([&] {
        if (stop.count() > 0) {
            host::MemoryBudget::PauseAfterClaimReadForTests([] { std::this_thread::sleep_for(stop); });
        }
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
    for (int i = 0; i < rounds && budget.highWater() <= budget.limit(); ++i) {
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

TEST(MemoryBudget, RoomMadeOnTheRendersThreadIsNotTakenByAnother)
{
    using std::chrono::microseconds;
    RoomMadeIsTheRenders(20000, microseconds(0), microseconds(0));
    RoomMadeIsTheRenders(150, microseconds(1000), microseconds(2000));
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
