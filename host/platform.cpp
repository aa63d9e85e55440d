// What the systems share of the platform interface: the flag that ends waits on files.
#include "host/platform.h"

#include <atomic>

namespace host::platform {

namespace {

// Set from signal handlers: it must never take a lock.
std::atomic<bool> gInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

} // namespace

void Interrupt() { gInterrupted.store(true, std::memory_order_relaxed); }
bool Interrupted() { return gInterrupted.load(std::memory_order_relaxed); }
void ClearInterrupt() { gInterrupted.store(false, std::memory_order_relaxed); }

} // namespace host::platform
