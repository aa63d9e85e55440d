#include "tools/nimbra/memory.h"

#include "host/platform.h"

namespace nimbra {

namespace {

// When the system does not tell its memory.
constexpr uint64_t kUnknownMachineLimit = uint64_t{4} << 30;

} // namespace

MemoryBudget::MemoryBudget(std::optional<uint64_t> limit) : given_(limit.has_value())
{
    const uint64_t machine = host::platform::PhysicalMemory();
    limit_ = limit ? *limit : machine > 0 ? machine / 4 : kUnknownMachineLimit;
}

host::DecodeLimit MemoryBudget::Left() const
{
    const uint64_t held = held_.load();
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
    while (!held_.compare_exchange_weak(held, held > bytes ? held - bytes : 0)) {
    }
}

} // namespace nimbra
