#include "host/image.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <new>
#include <stdexcept>
#include <utility>
#include <vector>

#include "host/pixels.h"
#include "host/platform.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
// Kept blocks are poisoned, so that the address sanitizer still sees a use of an image that is gone.
#define NIMBRA_POISON(data, size) ASAN_POISON_MEMORY_REGION(data, size)
#define NIMBRA_UNPOISON(data, size) ASAN_UNPOISON_MEMORY_REGION(data, size)
#else
#define NIMBRA_POISON(data, size) ((void)(data), (void)(size))
#define NIMBRA_UNPOISON(data, size) ((void)(data), (void)(size))
#endif

namespace host {

namespace {

// Rows start 16 bytes apart at least, so that an effect that assumes rowbytes == width x pixel size
// shows its fault on widths that are not a multiple of 4 (8 bits) or 2 (16 bits).
constexpr int64_t kRowAlign = 16;

// Blocks start on a cache line.
constexpr std::align_val_t kBlockAlign{64};

// Image blocks kept after their image went, for the next image of about their size. Below a
// megabyte the C library's own free lists do as well; above a few, every fresh block is mapped,
// faulted in page by page and unmapped again, which costs more than most renders.
class BlockCache {
public:
    static constexpr size_t kSmallest = size_t{1} << 20;

    // A block of `bytes` or somewhat more; its capacity in *capacity. Throws std::bad_alloc.
    uint8_t* Take(size_t bytes, size_t* capacity)
    {
        if (bytes >= kSmallest) {
            std::lock_guard<std::mutex> lock(mutex_);
            // The smallest kept block that holds it, unless it is over twice the size: a small
            // image must not pin a big block.
            size_t best = kept_.size();
            for (size_t i = 0; i < kept_.size(); ++i) {
                const size_t c = kept_[i].capacity;
                if (c >= bytes && c / 2 <= bytes && (best == kept_.size() || c < kept_[best].capacity)) {
                    best = i;
                }
            }
            if (best != kept_.size()) {
                const Block b = kept_[best];
                kept_.erase(kept_.begin() + static_cast<std::ptrdiff_t>(best));
                keptBytes_ -= b.capacity;
                *capacity = b.capacity;
                NIMBRA_UNPOISON(b.data, b.capacity);
                return b.data;
            }
        }
        *capacity = Capacity(bytes);
        try {
            return New(*capacity);
        } catch (const std::bad_alloc&) {
            // What is kept may be what the system is missing.
            ReleaseAll();
            return New(*capacity);
        }
    }

    void Give(uint8_t* data, size_t capacity)
    {
        if (capacity < kSmallest || capacity > Limit()) {
            Delete(data, capacity);
            return;
        }
        std::vector<Block> gone;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The oldest go first.
            while (keptBytes_ + capacity > Limit() && !kept_.empty()) {
                gone.push_back(kept_.front());
                keptBytes_ -= kept_.front().capacity;
                kept_.erase(kept_.begin());
            }
            NIMBRA_POISON(data, capacity);
            kept_.push_back(Block{data, capacity});
            keptBytes_ += capacity;
        }
        for (const Block& b : gone) {
            Delete(b.data, b.capacity);
        }
    }

    void ReleaseAll()
    {
        std::vector<Block> gone;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            gone.swap(kept_);
            keptBytes_ = 0;
        }
        for (const Block& b : gone) {
            Delete(b.data, b.capacity);
        }
    }

    size_t Blocks()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return kept_.size();
    }

    size_t Bytes()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return keptBytes_;
    }

private:
    struct Block {
        uint8_t* data;
        size_t capacity;
    };

    // What may stay kept: an eighth of the machine's memory, at most 4 GiB (256 MiB in a 32-bit
    // process), enough for the input, output and temporary worlds of several 8K frames in flight.
    static size_t Limit()
    {
        static const size_t limit = [] {
            const uint64_t cap = sizeof(void*) == 4 ? uint64_t{256} << 20 : uint64_t{4} << 30;
            const uint64_t memory = platform::PhysicalMemory();
            return static_cast<size_t>(memory > 0 ? std::min(memory / 8, cap) : cap);
        }();
        return limit;
    }

    // Blocks of a large page and more are whole large pages, placed on one, so that the system can
    // back them with large pages: a fresh block then faults once for every 2 MiB, not every 4 KiB.
    static constexpr size_t kLargePage = size_t{2} << 20;
    static size_t Capacity(size_t bytes)
    {
        if (bytes < kLargePage || bytes > SIZE_MAX - kLargePage) {
            return bytes;
        }
        return (bytes + kLargePage - 1) & ~(kLargePage - 1);
    }
    static std::align_val_t Alignment(size_t capacity)
    {
        return capacity >= kLargePage ? std::align_val_t{kLargePage} : kBlockAlign;
    }
    static uint8_t* New(size_t capacity)
    {
        void* data = ::operator new(capacity, Alignment(capacity));
        if (capacity >= kLargePage) {
            platform::AdviseLargePages(data, capacity);
        }
        return static_cast<uint8_t*>(data);
    }
    static void Delete(uint8_t* data, size_t capacity)
    {
        NIMBRA_UNPOISON(data, capacity);
        ::operator delete(data, Alignment(capacity));
    }

    std::mutex mutex_;
    std::vector<Block> kept_; // oldest first
    size_t keptBytes_ = 0;
};

// Never destroyed: images may outlive static destructors.
BlockCache& Cache()
{
    static BlockCache* cache = new BlockCache;
    return *cache;
}

} // namespace

uint16_t To16(uint8_t v) { return static_cast<uint16_t>((v * 32768u + 127u) / 255u); }

uint8_t To8(uint16_t v)
{
    const uint32_t h = v > 32768u ? 32768u : v;
    return static_cast<uint8_t>((h * 255u + 16384u) / 32768u);
}

PF_Pixel16 To16(const PF_Pixel& p) { return PF_Pixel16{To16(p.alpha), To16(p.red), To16(p.green), To16(p.blue)}; }

PF_Pixel To8(const PF_Pixel16& p) { return PF_Pixel{To8(p.alpha), To8(p.red), To8(p.green), To8(p.blue)}; }

int64_t Image::RowBytes(int64_t width, bool deep)
{
    const int64_t pixelBytes = deep ? 8 : 4;
    if (width <= 0 || width > std::numeric_limits<int32_t>::max() / pixelBytes - kRowAlign) {
        return 0;
    }
    return (width * pixelBytes + kRowAlign - 1) / kRowAlign * kRowAlign;
}

uint64_t Image::ByteSize(int64_t width, int64_t height, bool deep)
{
    return height <= 0 ? 0 : static_cast<uint64_t>(RowBytes(width, deep)) * static_cast<uint64_t>(height);
}

Image::Image(int32_t width, int32_t height, bool deep, Unfilled_) : deep_(deep)
{
    if (width <= 0 || height <= 0) {
        return;
    }
    const int64_t rowbytes = RowBytes(width, deep);
    if (rowbytes == 0) {
        throw std::length_error("image wider than the host's row limit");
    }
    bytes_ = Cache().Take(static_cast<size_t>(rowbytes) * static_cast<size_t>(height), &capacity_);
    width_ = width;
    height_ = height;
    rowbytes_ = static_cast<int32_t>(rowbytes);
    ClearRowEnds();
}

Image::Image(int32_t width, int32_t height, bool deep, WorkBlock&& rows) : deep_(deep)
{
    if (width <= 0 || height <= 0) {
        return;
    }
    const int64_t rowbytes = RowBytes(width, deep);
    if (rowbytes == 0 || rows.size() < static_cast<size_t>(rowbytes) * static_cast<size_t>(height)) {
        throw std::length_error("rows of the wrong size for the image");
    }
    bytes_ = std::exchange(rows.data_, nullptr);
    capacity_ = std::exchange(rows.capacity_, 0);
    rows.size_ = 0;
    width_ = width;
    height_ = height;
    rowbytes_ = static_cast<int32_t>(rowbytes);
    ClearRowEnds();
}

// What lies past a row's pixels reads the same whatever the block held before.
void Image::ClearRowEnds()
{
    const size_t used = static_cast<size_t>(width_) * (deep_ ? 8u : 4u);
    if (used < static_cast<size_t>(rowbytes_)) {
        for (int32_t y = 0; y < height_; ++y) {
            std::memset(bytes_ + static_cast<size_t>(y) * rowbytes_ + used, 0, rowbytes_ - used);
        }
    }
}

Image::Image(int32_t width, int32_t height, bool deep, std::vector<uint8_t> rows) : deep_(deep)
{
    if (width <= 0 || height <= 0) {
        return;
    }
    const int64_t rowbytes = RowBytes(width, deep);
    if (rowbytes == 0 || rows.size() != static_cast<size_t>(rowbytes) * static_cast<size_t>(height)) {
        throw std::length_error("rows of the wrong size for the image");
    }
    width_ = width;
    height_ = height;
    rowbytes_ = static_cast<int32_t>(rowbytes);
    adopted_ = std::move(rows);
    bytes_ = adopted_.data();
}

Image::Image(int32_t width, int32_t height, bool deep) : Image(width, height, deep, Unfilled_{})
{
    if (bytes_ != nullptr) {
        std::memset(bytes_, 0, size());
    }
}

Image Image::Unfilled(int32_t width, int32_t height, bool deep) { return Image(width, height, deep, Unfilled_{}); }

Image::Image(const Image& other) : Image(other.width_, other.height_, other.deep_, Unfilled_{})
{
    if (bytes_ != nullptr) {
        std::memcpy(bytes_, other.bytes_, size());
    }
}

// A moved vector keeps its block, so bytes_ stays valid.
Image::Image(Image&& other) noexcept
    : width_(other.width_), height_(other.height_), deep_(other.deep_), rowbytes_(other.rowbytes_),
      bytes_(other.bytes_), capacity_(other.capacity_), adopted_(std::move(other.adopted_))
{
    other.width_ = other.height_ = other.rowbytes_ = 0;
    other.bytes_ = nullptr;
    other.capacity_ = 0;
    other.adopted_.clear();
}

Image& Image::operator=(const Image& other)
{
    if (this != &other) {
        *this = Image(other);
    }
    return *this;
}

Image& Image::operator=(Image&& other) noexcept
{
    if (this != &other) {
        Release();
        width_ = other.width_;
        height_ = other.height_;
        deep_ = other.deep_;
        rowbytes_ = other.rowbytes_;
        bytes_ = other.bytes_;
        capacity_ = other.capacity_;
        adopted_ = std::move(other.adopted_);
        other.width_ = other.height_ = other.rowbytes_ = 0;
        other.bytes_ = nullptr;
        other.capacity_ = 0;
        other.adopted_.clear();
    }
    return *this;
}

Image::~Image() { Release(); }

void Image::Release()
{
    if (!adopted_.empty()) {
        std::vector<uint8_t>().swap(adopted_);
        bytes_ = nullptr;
    } else if (bytes_ != nullptr) {
        Cache().Give(bytes_, capacity_);
        bytes_ = nullptr;
        capacity_ = 0;
    }
}

WorkBlock::WorkBlock(size_t bytes) : size_(bytes)
{
    if (bytes > 0) {
        data_ = Cache().Take(bytes, &capacity_);
    }
}

WorkBlock::WorkBlock(WorkBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0))
{ }

WorkBlock& WorkBlock::operator=(WorkBlock&& other) noexcept
{
    if (this != &other) {
        if (data_ != nullptr) {
            Cache().Give(data_, capacity_);
        }
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
    }
    return *this;
}

WorkBlock::~WorkBlock()
{
    if (data_ != nullptr) {
        Cache().Give(data_, capacity_);
    }
}

size_t Image::KeptBlocks() { return Cache().Blocks(); }
size_t Image::KeptBytes() { return Cache().Bytes(); }
void Image::ReleaseKeptBlocks() { Cache().ReleaseAll(); }

PF_Pixel& Image::At8(int32_t x, int32_t y)
{
    return reinterpret_cast<PF_Pixel*>(bytes_ + static_cast<size_t>(y) * rowbytes_)[x];
}

const PF_Pixel& Image::At8(int32_t x, int32_t y) const
{
    return reinterpret_cast<const PF_Pixel*>(bytes_ + static_cast<size_t>(y) * rowbytes_)[x];
}

PF_Pixel16& Image::At16(int32_t x, int32_t y)
{
    return reinterpret_cast<PF_Pixel16*>(bytes_ + static_cast<size_t>(y) * rowbytes_)[x];
}

const PF_Pixel16& Image::At16(int32_t x, int32_t y) const
{
    return reinterpret_cast<const PF_Pixel16*>(bytes_ + static_cast<size_t>(y) * rowbytes_)[x];
}

void Image::Fill8(PF_Pixel p)
{
    for (int32_t y = 0; y < height_; ++y) {
        PF_Pixel* row = &At8(0, y);
        std::fill(row, row + width_, p);
    }
}

void Image::Fill16(PF_Pixel16 p)
{
    for (int32_t y = 0; y < height_; ++y) {
        PF_Pixel16* row = &At16(0, y);
        std::fill(row, row + width_, p);
    }
}

Image Image::ToDepth(bool deep) const
{
    if (deep == deep_) {
        return *this;
    }
    Image out = Unfilled(width_, height_, deep);
    for (int32_t y = 0; y < height_; ++y) {
        for (int32_t x = 0; x < width_; ++x) {
            if (deep) {
                out.At16(x, y) = To16(At8(x, y));
            } else {
                out.At8(x, y) = To8(At16(x, y));
            }
        }
    }
    return out;
}

PF_EffectWorld Image::World()
{
    PF_EffectWorld w;
    std::memset(&w, 0, sizeof w);
    w.world_flags = deep_ ? PF_WorldFlag_DEEP : 0;
    w.data = empty() ? nullptr : reinterpret_cast<PF_Pixel*>(bytes_);
    w.rowbytes = rowbytes_;
    w.width = width_;
    w.height = height_;
    w.extent_hint = detail::WholeRect(&w);
    return w;
}

bool Image::operator==(const Image& other) const
{
    if (width_ != other.width_ || height_ != other.height_ || deep_ != other.deep_) {
        return false;
    }
    const size_t used = static_cast<size_t>(width_) * (deep_ ? 8 : 4);
    for (int32_t y = 0; y < height_; ++y) {
        const size_t at = static_cast<size_t>(y) * rowbytes_;
        if (std::memcmp(bytes_ + at, other.bytes_ + at, used) != 0) {
            return false;
        }
    }
    return true;
}

std::string ByteText(uint64_t bytes)
{
    static const char* const kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double v = static_cast<double>(bytes);
    int unit = 0;
    while (v >= 1024 && unit < 6) {
        v /= 1024;
        ++unit;
    }
    char text[32];
    if (unit == 0) {
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    } else {
        std::snprintf(text, sizeof text, v < 10 ? "%.1f %s" : "%.0f %s", v, kUnits[unit]);
    }
    return text;
}

} // namespace host
