// Images the host owns: ARGB at 8 bits (0..255) or 16 bits (0..32768) per channel, in one block.
// Rows start 16 bytes apart at least, so rowbytes() can exceed width x pixel size: walk rows with
// rowbytes() (or At8/At16), never with the width. Blocks of a megabyte and more are kept when their
// image goes and handed to the next image of about their size, so that a frame's images cost the
// system's page mapping once per command, not once per frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "host/memory.h"
#include "sdk/pf_interface.h"

namespace host {

class WorkBlock;

class Image {
public:
    Image() = default;
    // Transparent black.
    Image(int32_t width, int32_t height, bool deep);
    // Takes a work block of at least that many bytes whose rows lie RowBytes(width, deep) apart,
    // without a copy (the bytes past each row's pixels are cleared); the block is kept as any image's.
    Image(int32_t width, int32_t height, bool deep, WorkBlock&& rows);
    // For a caller that writes every pixel next: the pixels hold whatever the block held before (the
    // bytes past each row's pixels are cleared). `spare` bytes past the rows come with the block,
    // uncharged: room for the filter byte of each row when the image is written (TakeBlock).
    static Image Unfilled(int32_t width, int32_t height, bool deep, size_t spare = 0);
    Image(const Image& other);
    Image(Image&& other) noexcept;
    Image& operator=(const Image& other);
    Image& operator=(Image&& other) noexcept;
    ~Image();

    // The distance between rows of an image of that width and depth; 0 when it exceeds the host's limit.
    static int64_t RowBytes(int64_t width, bool deep);
    // The bytes an image of that size and depth holds.
    static uint64_t ByteSize(int64_t width, int64_t height, bool deep);

    int32_t width() const { return width_; }
    int32_t height() const { return height_; }
    bool deep() const { return deep_; }
    bool empty() const { return width_ == 0 || height_ == 0; }
    int32_t rowbytes() const { return rowbytes_; }
    uint64_t byteSize() const { return size(); }

    PF_Pixel& At8(int32_t x, int32_t y);
    const PF_Pixel& At8(int32_t x, int32_t y) const;
    PF_Pixel16& At16(int32_t x, int32_t y);
    const PF_Pixel16& At16(int32_t x, int32_t y) const;
    uint8_t* data() { return bytes_; }
    const uint8_t* data() const { return bytes_; }
    // rowbytes() x height(): the pixels and the bytes past each row's.
    size_t size() const { return static_cast<size_t>(rowbytes_) * static_cast<size_t>(height_); }

    void Fill8(PF_Pixel p);
    void Fill16(PF_Pixel16 p);

    // The same picture at the other depth: 8 to 16 bits h = floor((v x 32768 + 127) / 255);
    // 16 to 8 bits v = floor((h x 255 + 16384) / 32768), h above 32768 read as 32768.
    Image ToDepth(bool deep) const;

    // A world record that views this image (extent_hint the whole image).
    PF_EffectWorld World();

    // The bytes the image's block holds, past its rows too.
    size_t capacity() const { return capacity_; }
    // The image's block as working memory, the pixels as they are; the image is left empty.
    WorkBlock TakeBlock();

    bool operator==(const Image& other) const;
    bool operator!=(const Image& other) const { return !(*this == other); }

    // Blocks kept for reuse, and their bytes (for tests and measurements).
    static size_t KeptBlocks();
    static size_t KeptBytes();
    // Gives every kept block back to the system.
    static void ReleaseKeptBlocks();

private:
    struct Unfilled_ { };
    Image(int32_t width, int32_t height, bool deep, size_t spare, Unfilled_);
    void ClearRowEnds();
    void Release();

    int32_t width_ = 0;
    int32_t height_ = 0;
    bool deep_ = false;
    int32_t rowbytes_ = 0;
    uint8_t* bytes_ = nullptr;
    size_t capacity_ = 0; // of the block behind bytes_
    detail::Charge charge_;
};

// Working memory beside images (a coder's buffers), taken from the same kept blocks, so that the frames
// of a sequence reuse it rather than fault in fresh pages, and charged to the memory budget as they
// are. Its bytes are whatever the block held before.
class WorkBlock {
public:
    WorkBlock() = default;
    // At least `bytes`; throws std::bad_alloc.
    explicit WorkBlock(size_t bytes);
    // The same, made only where the memory budget has room (after a reservation of this thread's,
    // ChargeTo): std::bad_alloc otherwise, for a caller that has a smaller way.
    static WorkBlock IfRoom(size_t bytes);
    WorkBlock(WorkBlock&& other) noexcept;
    WorkBlock& operator=(WorkBlock&& other) noexcept;
    WorkBlock(const WorkBlock&) = delete;
    WorkBlock& operator=(const WorkBlock&) = delete;
    ~WorkBlock();

    uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    // What the block holds, `size` and past it.
    size_t capacity() const { return capacity_; }

private:
    friend class Image;
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
    detail::Charge charge_;
};

// One channel between depths, by the rules above, and a pixel channel by channel.
uint16_t To16(uint8_t v);
uint8_t To8(uint16_t v);
PF_Pixel16 To16(const PF_Pixel& p);
PF_Pixel To8(const PF_Pixel16& p);

// Rectangles are 16-bit, so no image side may exceed this.
inline constexpr int64_t kMaxImageSide = 32767;

// "512 KiB", "1.5 GiB". With `precision` 1 to 3, that many decimals ("551.220 MiB"); from 4 on, the
// bytes themselves ("578000000 bytes"), for figures that must show apart.
std::string ByteText(uint64_t bytes, int precision = 0);
// The least precision at which two figures show apart: 0 when they do as they are, or are equal.
int PrecisionApart(uint64_t a, uint64_t b);

} // namespace host
