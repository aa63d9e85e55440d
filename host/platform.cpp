// What the systems share of the platform interface: the flag that ends waits on files.
#include "host/platform.h"

#include <atomic>

namespace host::platform {

std::atomic<bool> detail::gInterrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

void Interrupt() { detail::gInterrupted.store(true, std::memory_order_relaxed); }
void ClearInterrupt() { detail::gInterrupted.store(false, std::memory_order_relaxed); }

} // namespace host::platform
