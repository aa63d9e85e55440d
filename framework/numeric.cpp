#include "framework/numeric.h"

#include <atomic>

namespace {

std::atomic<uint32_t> randState{1};

uint32_t NextState(uint32_t s) { return s * 1103515245u + 12345u; }

} // namespace

void Srand(uint32_t seed) { randState.store(seed, std::memory_order_relaxed); }

int32_t Rand()
{
    uint32_t s = randState.load(std::memory_order_relaxed);
    uint32_t next = NextState(s);
    while (!randState.compare_exchange_weak(s, next, std::memory_order_relaxed)) {
        next = NextState(s);
    }
    return static_cast<int32_t>((next >> 16) & 0x7FFFu);
}
