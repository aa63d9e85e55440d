// What the images read from files may take together: the input, its layers and the frames that
// sequences keep. A file whose header asks for more than is left is refused before it is decoded.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "host/png.h"

namespace nimbra {

class MemoryBudget {
public:
    // `limit` as --memory-limit gives it; without, a quarter of the machine's memory (the host's
    // worlds and the output of a render come on top of what is read).
    explicit MemoryBudget(std::optional<uint64_t> limit = std::nullopt);

    // What the next image may take.
    host::DecodeLimit Left() const;
    // An image read, and one let go.
    void Take(uint64_t bytes);
    void GiveBack(uint64_t bytes);

    uint64_t limit() const { return limit_; }

private:
    uint64_t limit_;
    bool given_;
    std::atomic<uint64_t> held_{0};
};

} // namespace nimbra
