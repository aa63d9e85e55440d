/*
 * A single atomic state feeds every draw. Rand advances it one step with a compare-and-swap.
 * RandStateAfter composes four precomputed jumps, one for each byte of the count.
 * TakeRowOrderDraws skips a whole block of draws with a single swap.
 */
#include "framework/numeric.h"

#include <array>
#include <atomic>

namespace {

std::atomic<uint32_t> randState{1};

// n steps of the sequence as one step s -> multiplier x s + increment.
struct RandJump {
    uint32_t multiplier = 1;
    uint32_t increment = 0;
};

constexpr RandJump Then(RandJump first, RandJump second)
{
    // Applying first and then second gives m2 (m1 s + i1) + i2, which is this multiplier and
    // increment.
    return {second.multiplier * first.multiplier, second.multiplier * first.increment + second.increment};
}

// kJumps[d][k]: k x 256^d steps, so that any count of steps is four jumps, one per byte of the count.
constexpr std::array<std::array<RandJump, 256>, 4> MakeJumps()
{
    std::array<std::array<RandJump, 256>, 4> jumps{};
    RandJump unit{1103515245u, 12345u}; // 256^d steps
    for (auto& row : jumps) {
        for (size_t k = 1; k < row.size(); ++k) {
            row[k] = Then(row[k - 1], unit);
        }
        // The next row's unit is 256 of the current unit's steps: row[255] followed by one more
        // unit.
        unit = Then(row[255], unit);
    }
    return jumps;
}

constexpr auto kJumps = MakeJumps();
static_assert(kJumps[0][1].multiplier == 1103515245u && kJumps[0][1].increment == 12345u);

uint32_t Jump(uint32_t state, RandJump j) { return j.multiplier * state + j.increment; }

} // namespace

void Srand(uint32_t seed) { randState.store(seed, std::memory_order_relaxed); }

int32_t Rand()
{
    uint32_t s = randState.load(std::memory_order_relaxed);
    uint32_t next = NextRandState(s);
    // On failure, s is reloaded and next is computed again, so concurrent callers each take a
    // different step.
    while (!randState.compare_exchange_weak(s, next, std::memory_order_relaxed)) {
        next = NextRandState(s);
    }
    return RandOfState(next);
}

uint32_t RandStateAfter(uint32_t state, uint32_t n)
{
    for (const auto& byteJumps : kJumps) {
        state = Jump(state, byteJumps[n & 0xFFu]);
        n >>= 8;
    }
    return state;
}

RowOrderDraws TakeRowOrderDraws(int32_t left, int32_t top, int32_t width, int32_t height, uint32_t perPixel)
{
    // The product wraps modulo 2^32, which matches the period RandStateAfter counts in.
    const uint32_t count = static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * perPixel;
    uint32_t s = randState.load(std::memory_order_relaxed);
    while (!randState.compare_exchange_weak(s, RandStateAfter(s, count), std::memory_order_relaxed)) {
    }
    // After the swap succeeds, s still holds the state before the reserved block, which is the
    // first state each pixel's draws count from.
    return {s, left, top, width, perPixel};
}
