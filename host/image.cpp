#include "host/image.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

#include "host/pixels.h"

namespace host {

namespace {

// Rows start 16 bytes apart at least, so that an effect that assumes rowbytes == width x pixel size
// shows its fault on widths that are not a multiple of 4 (8 bits) or 2 (16 bits).
constexpr int64_t kRowAlign = 16;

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

Image::Image(int32_t width, int32_t height, bool deep) : deep_(deep)
{
    if (width <= 0 || height <= 0) {
        return;
    }
    const int64_t rowbytes = RowBytes(width, deep);
    if (rowbytes == 0) {
        throw std::length_error("image wider than the host's row limit");
    }
    width_ = width;
    height_ = height;
    rowbytes_ = static_cast<int32_t>(rowbytes);
    bytes_.assign(static_cast<size_t>(rowbytes) * static_cast<size_t>(height), 0);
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
    bytes_ = std::move(rows);
}

PF_Pixel& Image::At8(int32_t x, int32_t y)
{
    return reinterpret_cast<PF_Pixel*>(bytes_.data() + static_cast<size_t>(y) * rowbytes_)[x];
}

const PF_Pixel& Image::At8(int32_t x, int32_t y) const
{
    return reinterpret_cast<const PF_Pixel*>(bytes_.data() + static_cast<size_t>(y) * rowbytes_)[x];
}

PF_Pixel16& Image::At16(int32_t x, int32_t y)
{
    return reinterpret_cast<PF_Pixel16*>(bytes_.data() + static_cast<size_t>(y) * rowbytes_)[x];
}

const PF_Pixel16& Image::At16(int32_t x, int32_t y) const
{
    return reinterpret_cast<const PF_Pixel16*>(bytes_.data() + static_cast<size_t>(y) * rowbytes_)[x];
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
    Image out(width_, height_, deep);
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
    w.data = empty() ? nullptr : reinterpret_cast<PF_Pixel*>(bytes_.data());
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
        if (std::memcmp(bytes_.data() + at, other.bytes_.data() + at, used) != 0) {
            return false;
        }
    }
    return true;
}

} // namespace host
