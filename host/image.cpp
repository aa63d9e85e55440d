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

#include "host/memory.h"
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
// faulted in page by page and unmapped again, which costs more than most renders. Every block handed
// out is charged to the memory budget in use (host/memory.h), and a kept block keeps its charge until
// it goes back to the system: the budget gives kept blocks back first when it needs the room.
class BlockCache {
public:
    static constexpr size_t kSmallest = size_t{1} << 20;

    // A block of `bytes` or somewhat more, charged for `charged` of them; its capacity in *capacity and
    // its charge in *charge. Throws std::bad_alloc, also when the budget has no room for an optional
    // block.
    uint8_t* Take(size_t bytes, size_t charged, size_t* capacity, detail::Charge* charge, bool ifRoom = false)
    {
        if (bytes >= kSmallest) {
            std::unique_lock<std::mutex> lock(mutex_);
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
                lock.unlock();
                NIMBRA_UNPOISON(b.data, b.capacity);
                // The block still holds what it held before past this request: charged as it is where
                // there is room, else given back to the system (where it can be) and charged no more.
                detail::CreditBlock(b.charge);
                try {
                    *charge = Recharge(b, bytes, charged, ifRoom);
                } catch (const std::bad_alloc&) {
                    Delete(b.data, b.capacity);
                    throw;
                }
                *capacity = b.capacity;
                return b.data;
            }
        }
        *capacity = Capacity(bytes);
        *charge = detail::ChargeBlock(charged, ifRoom);
        try {
            try {
                return New(*capacity);
            } catch (const std::bad_alloc&) {
                // What is kept may be what the system is missing.
                ReleaseAll();
                return New(*capacity);
            }
        } catch (const std::bad_alloc&) {
            detail::CreditBlock(*charge);
            throw;
        }
    }

    // A block back, of which `used` bytes were asked for last.
    void Give(uint8_t* data, size_t capacity, size_t used, const detail::Charge& charge)
    {
        if (capacity < kSmallest || capacity > Limit()) {
            Delete(data, capacity);
            detail::CreditBlock(charge);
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
            kept_.push_back(Block{data, capacity, std::max<size_t>(used, charge.bytes), charge});
            keptBytes_ += capacity;
        }
        Free(gone);
    }

    // Gives kept blocks back to the system, oldest first, until `bytes` of the budget's charge are
    // freed (every one when `bytes` is the largest).
    void Release(uint64_t bytes)
    {
        std::vector<Block> gone;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            const MemoryBudget* budget = CurrentMemoryBudget();
            uint64_t freed = 0;
            while (freed < bytes && !kept_.empty()) {
                const Block& b = kept_.front();
                if (budget != nullptr && b.charge.serial == budget->serial()) {
                    freed += b.charge.bytes;
                }
                gone.push_back(b);
                keptBytes_ -= b.capacity;
                kept_.erase(kept_.begin());
            }
        }
        Free(gone);
    }

    void ReleaseAll() { Release(UINT64_MAX); }

    // What the kept blocks hold of the budget in use.
    uint64_t Charged()
    {
        const MemoryBudget* budget = CurrentMemoryBudget();
        if (budget == nullptr) {
            return 0;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        uint64_t charged = 0;
        for (const Block& b : kept_) {
            charged += b.charge.serial == budget->serial() ? b.charge.bytes : 0;
        }
        return charged;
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

    static void Delete(uint8_t* data, size_t capacity)
    {
        NIMBRA_UNPOISON(data, capacity);
        if (Mapped(capacity)) {
            platform::UnmapBlock(data, capacity);
        } else {
            ::operator delete(data, Alignment(capacity));
        }
    }

private:
    struct Block {
        uint8_t* data;
        size_t capacity;
        size_t used; // asked for last
        detail::Charge charge;
    };

    // The charge of kept block `b` taken for a request of `bytes`, charged for `charged`: with what it
    // held past the request where there is room for that, else with that given back.
    static detail::Charge Recharge(const Block& b, size_t bytes, size_t charged, bool ifRoom)
    {
        if (b.used > bytes) {
            try {
                return detail::ChargeBlock(charged + (b.used - bytes), true);
            } catch (const std::bad_alloc&) {
                platform::DiscardPages(b.data + bytes, b.used - bytes);
            }
        }
        return detail::ChargeBlock(charged, ifRoom);
    }

    static void Free(const std::vector<Block>& gone)
    {
        for (const Block& b : gone) {
            Delete(b.data, b.capacity);
            detail::CreditBlock(b.charge);
        }
    }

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
    // A big block is mapped on its own, so that it goes back to the system when freed unless kept here
    // (what is held is what is counted), without changing how the C library serves the process's other
    // blocks. The address sanitizer's build takes them from its allocator, which guards their ends.
    static bool Mapped(size_t capacity)
    {
#if defined(__SANITIZE_ADDRESS__)
        (void)capacity;
        return false;
#else
        return capacity >= kSmallest;
#endif
    }
    static uint8_t* New(size_t capacity)
    {
        void* data = nullptr;
        if (Mapped(capacity)) {
            data = platform::MapBlock(capacity, static_cast<size_t>(Alignment(capacity)));
            if (data == nullptr) {
                throw std::bad_alloc();
            }
        } else {
            data = ::operator new(capacity, Alignment(capacity));
        }
        if (capacity >= kLargePage) {
            platform::AdviseLargePages(data, capacity);
        }
        return static_cast<uint8_t*>(data);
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

Image::Image(int32_t width, int32_t height, bool deep, size_t spare, Unfilled_) : deep_(deep)
{
    if (width <= 0 || height <= 0) {
        return;
    }
    const int64_t rowbytes = RowBytes(width, deep);
    if (rowbytes == 0) {
        throw std::length_error("image wider than the host's row limit");
    }
    const size_t bytes = static_cast<size_t>(rowbytes) * static_cast<size_t>(height);
    bytes_ = Cache().Take(bytes + spare, bytes, &capacity_, &charge_);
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
    charge_ = std::exchange(rows.charge_, detail::Charge{});
    const size_t used = std::exchange(rows.size_, 0);
    width_ = width;
    height_ = height;
    rowbytes_ = static_cast<int32_t>(rowbytes);
    // What the block held past the image goes back, and the image is charged as any image of its size.
    const size_t bytes = size();
    const size_t held = std::max<size_t>(used, charge_.bytes);
    if (held > bytes) {
        platform::DiscardPages(bytes_ + bytes, held - bytes);
    }
    if (charge_.bytes > bytes) {
        detail::CreditBlock(detail::Charge{charge_.bytes - bytes, charge_.serial});
        charge_.bytes = bytes;
    }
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

Image::Image(int32_t width, int32_t height, bool deep) : Image(width, height, deep, 0, Unfilled_{})
{
    if (bytes_ != nullptr) {
        std::memset(bytes_, 0, size());
    }
}

Image Image::Unfilled(int32_t width, int32_t height, bool deep, size_t spare)
{
    return Image(width, height, deep, spare, Unfilled_{});
}

Image::Image(const Image& other) : Image(other.width_, other.height_, other.deep_, 0, Unfilled_{})
{
    if (bytes_ != nullptr) {
        std::memcpy(bytes_, other.bytes_, size());
    }
}

Image::Image(Image&& other) noexcept
    : width_(std::exchange(other.width_, 0)), height_(std::exchange(other.height_, 0)), deep_(other.deep_),
      rowbytes_(std::exchange(other.rowbytes_, 0)), bytes_(std::exchange(other.bytes_, nullptr)),
      capacity_(std::exchange(other.capacity_, 0)), charge_(std::exchange(other.charge_, detail::Charge{}))
{ }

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
        width_ = std::exchange(other.width_, 0);
        height_ = std::exchange(other.height_, 0);
        deep_ = other.deep_;
        rowbytes_ = std::exchange(other.rowbytes_, 0);
        bytes_ = std::exchange(other.bytes_, nullptr);
        capacity_ = std::exchange(other.capacity_, 0);
        charge_ = std::exchange(other.charge_, detail::Charge{});
    }
    return *this;
}

Image::~Image() { Release(); }

void Image::Release()
{
    if (bytes_ != nullptr) {
        Cache().Give(bytes_, capacity_, size(), charge_);
        bytes_ = nullptr;
        capacity_ = 0;
        charge_ = detail::Charge{};
    }
}

WorkBlock Image::TakeBlock()
{
    WorkBlock block;
    block.size_ = size();
    block.data_ = std::exchange(bytes_, nullptr);
    block.capacity_ = std::exchange(capacity_, 0);
    block.charge_ = std::exchange(charge_, detail::Charge{});
    width_ = height_ = rowbytes_ = 0;
    return block;
}

WorkBlock::WorkBlock(size_t bytes) : size_(bytes)
{
    if (bytes > 0) {
        data_ = Cache().Take(bytes, bytes, &capacity_, &charge_);
    }
}

WorkBlock WorkBlock::IfRoom(size_t bytes)
{
    WorkBlock block;
    if (bytes > 0) {
        block.size_ = bytes;
        block.data_ = Cache().Take(bytes, bytes, &block.capacity_, &block.charge_, true);
    }
    return block;
}

WorkBlock::WorkBlock(WorkBlock&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)), charge_(std::exchange(other.charge_, detail::Charge{}))
{ }

WorkBlock& WorkBlock::operator=(WorkBlock&& other) noexcept
{
    if (this != &other) {
        if (data_ != nullptr) {
            Cache().Give(data_, capacity_, size_, charge_);
        }
        data_ = std::exchange(other.data_, nullptr);
        size_ = std::exchange(other.size_, 0);
        capacity_ = std::exchange(other.capacity_, 0);
        charge_ = std::exchange(other.charge_, detail::Charge{});
    }
    return *this;
}

WorkBlock::~WorkBlock()
{
    if (data_ != nullptr) {
        Cache().Give(data_, capacity_, size_, charge_);
    }
}

size_t Image::KeptBlocks() { return Cache().Blocks(); }
size_t Image::KeptBytes() { return Cache().Bytes(); }
void Image::ReleaseKeptBlocks() { Cache().ReleaseAll(); }

namespace detail {

uint64_t KeptCharge() { return Cache().Charged(); }
void ReleaseKeptBlocks(uint64_t bytes) { Cache().Release(bytes); }

} // namespace detail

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

std::string ByteText(uint64_t bytes, int precision)
{
    static const char* const kUnits[] = {"bytes", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
    double v = static_cast<double>(bytes);
    int unit = 0;
    while (v >= 1024 && unit < 6) {
        v /= 1024;
        ++unit;
    }
    char text[40];
    if (unit == 0 || precision > 3) {
        std::snprintf(text, sizeof text, "%llu bytes", static_cast<unsigned long long>(bytes));
    } else if (precision > 0) {
        std::snprintf(text, sizeof text, "%.*f %s", precision, v, kUnits[unit]);
    } else {
        std::snprintf(text, sizeof text, v < 10 ? "%.1f %s" : "%.0f %s", v, kUnits[unit]);
    }
    return text;
}

int PrecisionApart(uint64_t a, uint64_t b)
{
    int precision = 0;
    while (a != b && ByteText(a, precision) == ByteText(b, precision)) {
        ++precision;
    }
    return precision;
}

} // namespace host
