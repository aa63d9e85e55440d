#include "bench/floors.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace bench {

BandPool::BandPool(int threads)
{
    for (int i = 1; i < threads; ++i) {
        workers_.emplace_back([this, i]() { Work(i); });
    }
}

BandPool::~BandPool()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    start_.notify_all();
    for (std::thread& t : workers_) {
        t.join();
    }
}

namespace {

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
        ++generation_;
    }
    start_.notify_all();
    int32_t first = 0, end = 0;
    Band(rows, 0, threads(), &first, &end);
    band(first, end);
    std::unique_lock<std::mutex> lock(mutex_);
    done_.wait(lock, [&]() { return pending_ == 0; });
}

void BandPool::Work(int index)
{
    uint64_t seen = 0;
    while (true) {
        const std::function<void(int32_t, int32_t)>* band;
        int32_t rows;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            start_.wait(lock, [&]() { return stop_ || generation_ != seen; });
            if (stop_) {
                return;
            }
            seen = generation_;
            band = band_;
            rows = rows_;
        }
        int32_t first = 0, end = 0;
        Band(rows, index, threads(), &first, &end);
        (*band)(first, end);
        {
            std::lock_guard<std::mutex> lock(mutex_);
            --pending_;
        }
        done_.notify_one();
    }
}

void MemoryCopy(BandPool& pool, const host::Image& from, host::Image& to)
{
    const size_t rowbytes = static_cast<size_t>(from.rowbytes());
    pool.Run(from.height(), [&](int32_t first, int32_t end) {
        std::memcpy(to.data() + rowbytes * first, from.data() + rowbytes * first, rowbytes * (end - first));
    });
}

LookupTables::LookupTables()
{
    // A gamma curve: any table does, as long as the compiler cannot see through it.
    for (int i = 0; i < 256; ++i) {
        table8[i] = static_cast<uint8_t>(std::lround(255.0 * std::pow(i / 255.0, 0.8)));
    }
    for (int i = 0; i <= 32768; ++i) {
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

// The host's bilinear rule: the four pixels around the 16.16 position, outside ones transparent
// black, each channel rounded to nearest.
template <typename Pixel>
Pixel Bilinear(const host::Image& from, int32_t fxX, int32_t fxY)
{
    const int64_t ix = fxX >> 16, iy = fxY >> 16;
    const uint64_t fx = static_cast<uint32_t>(fxX) & 0xFFFFu, fy = static_cast<uint32_t>(fxY) & 0xFFFFu;
    auto at = [&](int64_t x, int64_t y) {
        if (x < 0 || y < 0 || x >= from.width() || y >= from.height()) {
            return Pixel{};
        }
        return reinterpret_cast<const Pixel*>(from.data() + static_cast<size_t>(from.rowbytes()) * y)[x];
    };
    const Pixel p00 = at(ix, iy), p10 = at(ix + 1, iy), p01 = at(ix, iy + 1), p11 = at(ix + 1, iy + 1);
    const uint64_t w00 = (65536 - fx) * (65536 - fy), w10 = fx * (65536 - fy), w01 = (65536 - fx) * fy,
                   w11 = fx * fy;
    using C = decltype(Pixel{}.alpha);
    auto mix = [&](C a, C b, C c, C d) {
        return static_cast<C>((w00 * a + w10 * b + w01 * c + w11 * d + (uint64_t{1} << 31)) >> 32);
    };
    return Pixel{mix(p00.alpha, p10.alpha, p01.alpha, p11.alpha), mix(p00.red, p10.red, p01.red, p11.red),
                 mix(p00.green, p10.green, p01.green, p11.green), mix(p00.blue, p10.blue, p01.blue, p11.blue)};
}

int32_t ToFixed(double v)
{
    const double f = std::floor(v * 65536.0 + 0.5);
    return f < -2147483648.0 ? INT32_MIN : (f > 2147483647.0 ? INT32_MAX : static_cast<int32_t>(f));
}

template <typename Pixel>
void TwirlRows(double twist, const host::Image& from, host::Image& to, int32_t first, int32_t end)
{
    const double cx = from.width() * 0.5, cy = from.height() * 0.5;
    const double invReach = 1.0 / std::max(1.0, std::hypot(cx, cy));
    for (int32_t y = first; y < end; ++y) {
        Pixel* out = reinterpret_cast<Pixel*>(to.data() + static_cast<size_t>(to.rowbytes()) * y);
        const double dy = y - cy;
        for (int32_t x = 0; x < to.width(); ++x) {
            const double dx = x - cx;
            const double angle = twist * (1.0 - std::sqrt(dx * dx + dy * dy) * invReach);
            const double s = std::sin(angle), c = std::cos(angle);
            out[x] = Bilinear<Pixel>(from, ToFixed(cx + dx * c - dy * s), ToFixed(cy + dx * s + dy * c));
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
