// The floors the benchmark measures effects against, run on the benchmark's own threads in bands of
// rows: what the plainest code for each kind of work costs on this machine.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "host/image.h"

namespace bench {

// Threads that live as long as the pool; Run splits rows 0..rows into one band a thread.
class BandPool {
public:
    explicit BandPool(int threads);
    ~BandPool();
    BandPool(const BandPool&) = delete;
    BandPool& operator=(const BandPool&) = delete;

    int threads() const { return static_cast<int>(workers_.size()) + 1; }
    void Run(int32_t rows, const std::function<void(int32_t first, int32_t end)>& band);

private:
    void Work(int index);

    std::vector<std::thread> workers_;
    std::mutex mutex_;
    std::condition_variable start_, done_;
    const std::function<void(int32_t, int32_t)>* band_ = nullptr;
    int32_t rows_ = 0;
    uint64_t generation_ = 0;
    int pending_ = 0;
    bool stop_ = false;
};

// Copies the pixels of `from` into `to` (same size and depth).
void MemoryCopy(BandPool& pool, const host::Image& from, host::Image& to);

// Each colour channel of `from` through a table into `to`, alpha copied.
struct LookupTables {
    uint8_t table8[256];
    std::vector<uint16_t> table16 = std::vector<uint16_t>(32769);
    LookupTables();
};
void LookupPass(BandPool& pool, const LookupTables& tables, const host::Image& from, host::Image& to);

// A twirl of the whole frame around its centre, by an angle that falls from `twist` radians at the
// centre to 0 at the corners: per pixel a square root, a sine and a cosine, and a bilinear read of
// `from` at the turned position, straight from its rows, into `to`.
void TwirlLoop(BandPool& pool, double twist, const host::Image& from, host::Image& to);

} // namespace bench
