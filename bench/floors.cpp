/*
 * Runs reference kernels over an image in horizontal bands of rows, on a pool of threads that live
 * as long as the pool. BandPool::Run publishes a band callback and a row count under the mutex and
 * bumps a generation counter to wake the workers. It then does band 0 itself and waits until every
 * worker has decremented pending_. MemoryCopy, LookupPass and TwirlLoop each give Run a lambda
 * that fills rows [first, end) of `to` from `from`, choosing 8- or 16-bit pixels by from.deep().
 */
#include "bench/floors.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace bench {

BandPool::BandPool(int threads)
{
    // Band 0 belongs to the thread that calls Run, so only threads-1 workers start; with threads
    // <= 1 none start and Run does every row itself.
    for (int i = 1; i < threads; ++i) {
        workers_.emplace_back([this, i]() { Work(i); });
    }
}

BandPool::~BandPool()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Setting stop_ under the mutex stops a worker from testing its predicate and then missing
        // the notify below.
        stop_ = true;
    }
    start_.notify_all();
    for (std::thread& t : workers_) {
        t.join();
    }
}

namespace {

// Index's band is [rows*index/count, rows*(index+1)/count), computed in 64 bits so the product
// cannot overflow. For rows 10 and count 3 the bands are 0..3, 3..6 and 6..10, so every row falls
// in exactly one band; with more threads than rows some bands are empty.
void Band(int32_t rows, int index, int count, int32_t* first, int32_t* end)
{
    *first = static_cast<int32_t>(int64_t{rows} * index / count);
    *end = static_cast<int32_t>(int64_t{rows} * (index + 1) / count);
}

} // namespace

void BandPool::Run(int32_t rows, const std::function<void(int32_t, int32_t)>& band)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        band_ = &band;
        rows_ = rows;
        pending_ = static_cast<int>(workers_.size());
        // Workers wake on a changed generation, not a flag, so a spurious wakeup cannot rerun a
        // band. pending_ is set before the notify so the wait below counts every worker.
        ++generation_;
    }
    start_.notify_all();
    int32_t first = 0, end = 0;
    Band(rows, 0, threads(), &first, &end);
    band(first, end);
    std::unique_lock<std::mutex> lock(mutex_);
    // Returning only after all workers finish keeps `band` alive while they call it through band_,
    // and stops a second Run from overwriting band_ mid-run.
    done_.wait(lock, [&]() { return pending_ == 0; });
}

void BandPool::Work(int index)
{
    // Starts equal to generation_'s initial 0, so a worker idles until the first Run.
    uint64_t seen = 0;
    while (true) {
        const std::function<void(int32_t, int32_t)>* band;
        int32_t rows;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            start_.wait(lock, [&]() { return stop_ || generation_ != seen; });
            // Stop is checked before the generation, so the destructor ends workers even if a
            // generation is pending.
            if (stop_) {
                return;
            }
            seen = generation_;
            band = band_;
            // Copies are taken under the lock; the band then runs unlocked so workers overlap.
            rows = rows_;
        }
        int32_t first = 0, end = 0;
        Band(rows, index, threads(), &first, &end);
        (*band)(first, end);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --pending_;
        }
        // One notify suffices: only the thread inside Run waits on done_.
        done_.notify_one();
    }
}

void MemoryCopy(BandPool& pool, const host::Image& from, host::Image& to)
{
    // Both images are addressed with from's row stride and each band is copied as one block, so
    // `to` must share that stride; row padding is copied too.
    const size_t rowbytes = static_cast<size_t>(from.rowbytes());
    pool.Run(from.height(), [&](int32_t first, int32_t end) {
        std::memcpy(to.data() + rowbytes * first, from.data() + rowbytes * first, rowbytes * (end - first));
    });
}

LookupTables::LookupTables()
{
    // A gamma curve: any table does, as long as the compiler cannot see through it.
    for (int i = 0; i < 256; ++i) {
        // Exponent 0.8 brightens: 128 maps to round(255 * 0.502^0.8) = 147.
        table8[i] = static_cast<uint8_t>(std::lround(255.0 * std::pow(i / 255.0, 0.8)));
    }
    for (int i = 0; i <= 32768; ++i) {
        // 32769 entries cover 0..32768 inclusive; LookupRows clamps each channel to 32768, so
        // larger 16-bit values read the last entry instead of past the table.
        table16[i] = static_cast<uint16_t>(std::lround(32768.0 * std::pow(i / 32768.0, 0.8)));
    }
}

namespace {

template <typename Pixel, typename Entry>
void LookupRows(const Entry* table, const host::Image& from, host::Image& to, int32_t first, int32_t end)
{
    for (int32_t y = first; y < end; ++y) {
        const Pixel* in = reinterpret_cast<const Pixel*>(from.data() + static_cast<size_t>(from.rowbytes()) * y);
        Pixel* out = reinterpret_cast<Pixel*>(to.data() + static_cast<size_t>(to.rowbytes()) * y);
        for (int32_t x = 0; x < from.width(); ++x) {
            out[x].alpha = in[x].alpha;
            out[x].red = table[std::min<int32_t>(in[x].red, 32768)];
            out[x].green = table[std::min<int32_t>(in[x].green, 32768)];
            out[x].blue = table[std::min<int32_t>(in[x].blue, 32768)];
        }
    }
}

// The plainest loop of a twirl's maths: per pixel a square root, a sine and a cosine for the turned
// position, and a bilinear read of the four pixels around it straight from memory (outside ones
// transparent black), weighted in 1/65536 as the host's sampler weighs them and rounded to nearest.
template <typename Pixel>
void TwirlRows(double twist, const host::Image& from, host::Image& to, int32_t first, int32_t end)
{
    using C = decltype(Pixel{}.alpha);
    const int32_t width = from.width(), height = from.height();
    const uint8_t* data = from.data();
    const size_t rowbytes = static_cast<size_t>(from.rowbytes());
    const double cx = width * 0.5, cy = height * 0.5;
    // Angle falls linearly from twist at the centre to 0 at centre-to-corner distance; the max
    // with 1 keeps the divisor nonzero for frames of one pixel.
    const double invReach = 1.0 / std::max(1.0, std::hypot(cx, cy));
    auto at = [&](int32_t x, int32_t y) {
        return reinterpret_cast<const Pixel*>(data + rowbytes * static_cast<size_t>(y)) + x;
    };
    for (int32_t y = first; y < end; ++y) {
        Pixel* out = reinterpret_cast<Pixel*>(to.data() + static_cast<size_t>(to.rowbytes()) * y);
        const double dy = y - cy;
        for (int32_t x = 0; x < to.width(); ++x) {
            const double dx = x - cx;
            const double angle = twist * (1.0 - std::sqrt(dx * dx + dy * dy) * invReach);
            const double s = std::sin(angle), c = std::cos(angle);
            // Turns the offset (dx, dy) by angle about the centre to find where this output pixel
            // reads from.
            const double sx = cx + dx * c - dy * s, sy = cy + dx * s + dy * c;
            const double flx = std::floor(sx), fly = std::floor(sy);
            const int32_t ix = static_cast<int32_t>(flx), iy = static_cast<int32_t>(fly);
            // Fractions in 1/65536 steps, 0..65535: sx = 10.25 gives ix 10 and fx 16384.
            const uint64_t fx = static_cast<uint64_t>((sx - flx) * 65536.0);
            const uint64_t fy = static_cast<uint64_t>((sy - fly) * 65536.0);
            Pixel p00{}, p10{}, p01{}, p11{};
            // All four neighbours inside: read the two rows directly.
            if (ix >= 0 && iy >= 0 && ix + 1 < width && iy + 1 < height) {
                const Pixel* r0 = at(ix, iy);
                const Pixel* r1 = at(ix, iy + 1);
                p00 = r0[0], p10 = r0[1], p01 = r1[0], p11 = r1[1];
            } else if (ix >= -1 && iy >= -1 && ix < width && iy < height) {
                const bool left = ix >= 0, right = ix + 1 < width, top = iy >= 0, bottom = iy + 1 < height;
                p00 = left && top ? *at(ix, iy) : Pixel{};
                p10 = right && top ? *at(ix + 1, iy) : Pixel{};
                p01 = left && bottom ? *at(ix, iy + 1) : Pixel{};
                p11 = right && bottom ? *at(ix + 1, iy + 1) : Pixel{};
            }
            // The four weights sum to 65536^2 = 2^32, so mix shifts by 32 and adds 2^31 to round
            // to nearest; fx = fy = 32768 gives each weight 2^30, the plain mean.
            const uint64_t w00 = (65536 - fx) * (65536 - fy), w10 = fx * (65536 - fy);
            const uint64_t w01 = (65536 - fx) * fy, w11 = fx * fy;
            auto mix = [&](C a, C b, C c0, C d) {
                return static_cast<C>((w00 * a + w10 * b + w01 * c0 + w11 * d + (uint64_t{1} << 31)) >> 32);
            };
            out[x] =
                Pixel{mix(p00.alpha, p10.alpha, p01.alpha, p11.alpha), mix(p00.red, p10.red, p01.red, p11.red),
                      mix(p00.green, p10.green, p01.green, p11.green), mix(p00.blue, p10.blue, p01.blue, p11.blue)};
        }
    }
}

} // namespace

void LookupPass(BandPool& pool, const LookupTables& tables, const host::Image& from, host::Image& to)
{
    pool.Run(from.height(), [&](int32_t first, int32_t end) {
        if (from.deep()) {
            LookupRows<PF_Pixel16>(tables.table16.data(), from, to, first, end);
        } else {
            LookupRows<PF_Pixel>(tables.table8, from, to, first, end);
        }
    });
}

// A band writes only its own rows of `to` but may read any row of `from`, so the two must be
// different images.
void TwirlLoop(BandPool& pool, double twist, const host::Image& from, host::Image& to)
{
    pool.Run(from.height(), [&](int32_t first, int32_t end) {
        if (from.deep()) {
            TwirlRows<PF_Pixel16>(twist, from, to, first, end);
        } else {
            TwirlRows<PF_Pixel>(twist, from, to, first, end);
        }
    });
}

} // namespace bench
