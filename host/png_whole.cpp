// Plain PNG files in one step: RGB or RGBA at 8 or 16 bits, not interlaced, every chunk whole with its
// CRC holding and the image data in consecutive chunks. The image data is inflated at once by zlib, as
// under libpng's reader, so that the same streams pass (its length checked exactly, its checksum by
// libdeflate's faster sum), and the rows are unfiltered where they were inflated, which takes about half
// of what libpng's reader takes. Anything
// else, and any doubt, is declined: libpng's reader then reads the same bytes and says what is wrong,
// so a file reads the same either way.
#include <libdeflate.h>
#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <optional>
#include <vector>

#include "host/image.h"
#include "host/platform.h"
#include "host/png_internal.h"

namespace host::png_detail {

namespace {

// Ancillary chunks that change nothing read here and of which libpng at most warns. Any other chunk
// (a transparency chunk, a palette, an animation's) is declined.
constexpr const char* kQuietChunks[] = {"bKGD", "cHRM", "eXIf", "gAMA", "iCCP", "iTXt",
                                        "pHYs", "sBIT", "sRGB", "tEXt", "tIME", "zTXt"};
// Bigger ancillary chunks meet libpng's own limits: declined.
constexpr uint32_t kMaxQuietChunk = 1u << 20;

bool Letters(const uint8_t* type)
{
    for (int i = 0; i < 4; ++i) {
        const uint8_t c = type[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) {
            return false;
        }
    }
    return true;
}

bool Quiet(const uint8_t* type)
{
    for (const char* name : kQuietChunks) {
        if (std::memcmp(type, name, 4) == 0) {
            return true;
        }
    }
    return false;
}

struct Span {
    uint8_t* data;
    size_t size;
};

// The image data's chunks, when every chunk after the header passes; false to decline.
bool ImageData(uint8_t* file, size_t size, uint64_t filteredSize, std::vector<Span>* spans)
{
    size_t at = 33;
    bool after = false; // a chunk came after the image data
    while (size - at >= 12) {
        const uint32_t length = BigEndian32(file + at);
        uint8_t* type = file + at + 4;
        if (length > 0x7FFFFFFFu || size - at - 12 < length || !Letters(type) ||
            libdeflate_crc32(0, type, size_t{length} + 4) != BigEndian32(type + 4 + length)) {
            return false;
        }
        if (std::memcmp(type, "IDAT", 4) == 0) {
            // No more than the rows stored without compression: libpng allows somewhat more.
            if (after || length == 0 || length > filteredSize + 6 + 5 * (filteredSize / 65535 + 1)) {
                return false;
            }
            spans->push_back(Span{type + 4, length});
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            // The end, and nothing after it.
            return length == 0 && size - at == 12 && !spans->empty();
        } else {
            if (!Quiet(type) || length > kMaxQuietChunk) {
                return false;
            }
            after = !spans->empty();
        }
        at += size_t{length} + 12;
    }
    return false;
}

// A filtered row back to its bytes, in place; `prev` is the row above, unfiltered (null above the
// first: zeros). False for a filter that does not exist.
bool Unfilter(uint8_t filter, uint8_t* row, const uint8_t* prev, size_t n, size_t bpp)
{
    if (prev == nullptr) {
        // Above the first row: Up filters nothing, Average halves the left, Paeth takes the left.
        filter = filter == 2 ? 0 : filter == 4 ? 1 : filter;
        if (filter == 3) {
            for (size_t i = bpp; i < n; ++i) {
                row[i] = static_cast<uint8_t>(row[i] + (row[i - bpp] >> 1));
            }
            return true;
        }
    }
    switch (filter) {
    case 0: return true;
    case 1:
        for (size_t i = bpp; i < n; ++i) {
            row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
        }
        return true;
    case 2: {
        size_t i = 0;
#if defined(__SSE2__)
        for (; i + 16 <= n; i += 16) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + i));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(prev + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(row + i), _mm_add_epi8(a, b));
        }
#endif
        for (; i < n; ++i) {
            row[i] = static_cast<uint8_t>(row[i] + prev[i]);
        }
        return true;
    }
    case 3:
        for (size_t i = 0; i < n; ++i) {
            const unsigned left = i >= bpp ? row[i - bpp] : 0;
            row[i] = static_cast<uint8_t>(row[i] + ((left + prev[i]) >> 1));
        }
        return true;
    case 4:
        for (size_t i = 0; i < n; ++i) {
            const int a = i >= bpp ? row[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
            const int pa = b > c ? b - c : c - b, pb = a > c ? a - c : c - a;
            const int pc = a + b - 2 * c >= 0 ? a + b - 2 * c : 2 * c - a - b;
            const int predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
            row[i] = static_cast<uint8_t>(row[i] + predicted);
        }
        return true;
    default: return false;
    }
}

// Each pixel of the rows below is read before its place is written: `out` may lie at or before `s` in
// the same block.

// An 8-bit RGBA row as the image's ARGB.
void RgbaToArgb(const uint8_t* s, uint32_t width, uint8_t* out)
{
    uint32_t x = 0;
#if defined(__SSE2__)
    for (; x + 4 <= width; x += 4) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + size_t{x} * 4));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size_t{x} * 4),
                         _mm_or_si128(_mm_slli_epi32(v, 8), _mm_srli_epi32(v, 24)));
    }
#endif
    for (; x < width; ++x) {
        const uint8_t* p = s + size_t{x} * 4;
        const uint8_t r = p[0], g = p[1], b = p[2], a = p[3];
        uint8_t* o = out + size_t{x} * 4;
        o[0] = a;
        o[1] = r;
        o[2] = g;
        o[3] = b;
    }
}

// An 8-bit RGB row as the image's ARGB, opaque.
void RgbToArgb(const uint8_t* s, uint32_t width, uint8_t* out)
{
    for (uint32_t x = 0; x < width; ++x, s += 3, out += 4) {
        const uint8_t r = s[0], g = s[1], b = s[2];
        out[0] = 0xFF;
        out[1] = r;
        out[2] = g;
        out[3] = b;
    }
}

// An RGB row with an opaque alpha after each pixel, as libpng's filler gives it.
void AddAlpha(const uint8_t* s, uint32_t width, size_t sampleBytes, uint8_t* out)
{
    const size_t pixel = 3 * sampleBytes;
    for (uint32_t x = 0; x < width; ++x, s += pixel, out += pixel + sampleBytes) {
        std::memcpy(out, s, pixel);
        std::memset(out + pixel, 0xFF, sampleBytes);
    }
}

// The image data's chunks joined into one stream where the file lies, each chunk's data moved up
// over the chunk boundaries before it; the file is put back as it was unless Keep is called, so that
// libpng's reader can read it after all.
class JoinedData {
public:
    explicit JoinedData(std::vector<Span> spans) : spans_(std::move(spans))
    {
        start_ = spans_.front().data;
        size_ = spans_.front().size;
        gaps_.resize(spans_.size());
        for (size_t k = 1; k < spans_.size(); ++k) {
            // Before anything moved over them: the CRC and the header between this chunk and the last.
            std::memcpy(gaps_[k].data(), spans_[k].data - 12, 12);
            std::memmove(start_ + size_, spans_[k].data, spans_[k].size);
            size_ += spans_[k].size;
        }
    }
    ~JoinedData()
    {
        if (kept_) {
            return;
        }
        size_t at = size_;
        for (size_t k = spans_.size(); k-- > 1;) {
            at -= spans_[k].size;
            uint8_t* place = spans_[k].data;
            std::memmove(place, start_ + at, spans_[k].size);
            std::memcpy(place - 12, gaps_[k].data(), 12);
        }
    }
    JoinedData(const JoinedData&) = delete;
    JoinedData& operator=(const JoinedData&) = delete;

    const uint8_t* data() const { return start_; }
    size_t size() const { return size_; }
    // The file is not needed again.
    void Keep() { kept_ = true; }

private:
    std::vector<Span> spans_;
    std::vector<std::array<uint8_t, 12>> gaps_;
    uint8_t* start_ = nullptr;
    size_t size_ = 0;
    bool kept_ = false;
};

// The joined image data inflated into exactly `size` bytes at `out`, to the end of its stream and with
// nothing after it, in one call (a call for each chunk would cost zlib a copy of the rows into its
// window). zlib says whether the stream keeps the deflate format and where it ends, and reads its
// checksum; the checksum is compared here, by libdeflate's faster sum.
bool InflateExactly(const uint8_t* data, size_t length, uint8_t* out, size_t size)
{
    z_stream z{};
    // The window the stream's header states, as libpng's inflate takes it.
    if (length < 4 || length > UINT32_MAX || size > UINT32_MAX || inflateInit2(&z, 0) != Z_OK) {
        return false;
    }
    inflateValidate(&z, 0);
    z.next_in = const_cast<uint8_t*>(data);
    z.avail_in = static_cast<uInt>(length);
    z.next_out = out;
    z.avail_out = static_cast<uInt>(size);
    int result = inflate(&z, Z_FINISH);
    if (result != Z_STREAM_END && z.avail_out == 0) {
        // The rows are out: the stream may still hold its end, or more.
        uint8_t more = 0;
        z.next_out = &more;
        z.avail_out = 1;
        result = inflate(&z, Z_FINISH);
    }
    const bool exact = result == Z_STREAM_END && z.avail_in == 0 && z.total_out == size;
    inflateEnd(&z);
    return exact && libdeflate_adler32(1, out, size) == BigEndian32(data + length - 4);
}

// The filtered rows at `rows`, unfiltered where they lie, to the image's layout at `pixels`, each once
// the row below it, which reads it, is unfiltered too; false for a filter that does not exist or when
// interrupted (libpng's reader then says so).
bool UnfilterRows(uint8_t* rows, uint32_t width, uint32_t height, bool sixteen, bool alpha, bool deep, uint8_t* pixels,
                  size_t rowbytes)
{
    const size_t sampleBytes = sixteen ? 2 : 1;
    const size_t bpp = (alpha ? 4 : 3) * sampleBytes;
    const size_t stride = size_t{width} * bpp;
    // Rows as libpng hands them over for the image's depth: RGBA at the file's.
    std::vector<uint8_t> rgba(alpha || (!sixteen && !deep) ? 0 : size_t{width} * 4 * sampleBytes);
    auto convert = [&](uint32_t y) {
        const uint8_t* row = rows + size_t{y} * (stride + 1) + 1;
        uint8_t* to = pixels + size_t{y} * rowbytes;
        if (!alpha && !sixteen && !deep) {
            RgbToArgb(row, width, to);
            return;
        }
        if (!alpha) {
            AddAlpha(row, width, sampleBytes, rgba.data());
            row = rgba.data();
        }
        if (!sixteen && !deep) {
            RgbaToArgb(row, width, to);
        } else {
            RgbaRowToImage(row, width, sixteen, deep, to);
        }
    };
    for (uint32_t y = 0; y < height; ++y) {
        if (y % 256 == 0 && platform::Interrupted()) {
            return false;
        }
        uint8_t* filtered = rows + size_t{y} * (stride + 1);
        if (!Unfilter(filtered[0], filtered + 1, y > 0 ? filtered - stride : nullptr, stride, bpp)) {
            return false;
        }
        if (y > 0) {
            convert(y - 1);
        }
    }
    convert(height - 1);
    return true;
}

} // namespace

bool PlainHeader(const uint8_t* ihdr)
{
    const uint8_t bitDepth = ihdr[8], colorType = ihdr[9];
    return (bitDepth == 8 || bitDepth == 16) && (colorType == 2 || colorType == 6) && ihdr[10] == 0 && ihdr[11] == 0 &&
           ihdr[12] == 0;
}

bool DecodeWhole(uint8_t* file, size_t size, bool deep, MemoryBudget::Reservation* imageRoom, Image* image)
{
    const uint32_t width = BigEndian32(file + 16), height = BigEndian32(file + 20);
    const bool sixteen = file[24] == 16;
    const size_t sampleBytes = sixteen ? 2 : 1;
    const size_t bpp = (file[25] == 6 ? 4 : 3) * sampleBytes;
    const size_t stride = size_t{width} * bpp;
    const uint64_t filteredSize = uint64_t{height} * (stride + 1);
    std::vector<Span> spans;
    if (!ImageData(file, size, filteredSize, &spans)) {
        return false;
    }
    // Deflate yields at most 1032 bytes for a byte of stream (258 for two bits): a stream too short for
    // the rows is left to libpng's reader before a block for the rows is made.
    uint64_t streamSize = 0;
    for (const Span& s : spans) {
        streamSize += s.size;
    }
    if (filteredSize / 1032 > streamSize) {
        return false;
    }
    try {
        // The image takes the rows' block unless it is much bigger than the image (a 16-bit file's rows
        // for an 8-bit image): the block is then the bigger of the two, drawn on the image's room, with
        // the rows at its end, so that each row made ends before the next filtered row begins.
        const size_t rowbytes = static_cast<size_t>(Image::RowBytes(width, deep));
        const bool inPlace = filteredSize <= uint64_t{rowbytes + 1} * height;
        const size_t blockSize = inPlace ? std::max<size_t>(filteredSize, size_t{rowbytes} * height) : filteredSize;
        WorkBlock block;
        {
            std::optional<ChargeTo> toImage;
            if (inPlace) {
                toImage.emplace(imageRoom);
            }
            block = WorkBlock::IfRoom(blockSize);
        }
        uint8_t* const rows = block.data() + (blockSize - filteredSize);
        JoinedData joined(std::move(spans));
        if (!InflateExactly(joined.data(), joined.size(), rows, filteredSize)) {
            return false;
        }
        Image out;
        if (!inPlace) {
            const ChargeTo toImage(imageRoom);
            out = Image::Unfilled(static_cast<int32_t>(width), static_cast<int32_t>(height), deep);
        }
        uint8_t* const pixels = inPlace ? block.data() : out.data();
        if (!UnfilterRows(rows, width, height, sixteen, bpp == 4 * sampleBytes, deep, pixels, rowbytes)) {
            return false;
        }
        joined.Keep();
        *image = inPlace ? Image(static_cast<int32_t>(width), static_cast<int32_t>(height), deep, std::move(block))
                         : std::move(out);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

} // namespace host::png_detail
