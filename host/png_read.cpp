// PNG files in through libpng. Pixel values are taken as stored (no gamma conversion): the host works
// on the numbers in the file.
#include <png.h>
#include <zlib.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/platform.h"
#include "host/png.h"
#include "host/png_internal.h"

namespace host {

namespace {

using namespace png_detail;

// libpng allocates a chunk's stated length before reading it, and only warns when the length is
// absurd. Nothing the reader keeps is near this size (rows are at most a few hundred kilobytes), so
// a request beyond it fails: the chunk is skipped and the file's real end then shows the damage.
constexpr png_alloc_size_t kMaxPngAllocation = 64u << 20;

png_voidp PngMalloc(png_structp, png_alloc_size_t size)
{
    return size <= kMaxPngAllocation ? std::malloc(size) : nullptr;
}

void PngFree(png_structp, png_voidp p) { std::free(p); }

// The host's 16-bit range from a 16-bit file value.
inline uint16_t FileToHost16(uint32_t v) { return static_cast<uint16_t>((v * 32768u + 32767u) / 65535u); }

// A file read once, front to back, so that a pipe reads as a file does: the first bytes (the
// header) are checked before libpng runs, and libpng then takes them again from the block.
struct Source {
    platform::File file;
    WorkBlock block;
    size_t begin = 0, end = 0;
    int error = 0; // errno of a failed read

    // The block holds at least `want` bytes unless the file ends first; false on a failed read.
    bool Fill(size_t want)
    {
        while (end < want) {
            const long n = file.Read(block.data() + end, block.size() - end);
            if (n < 0) {
                error = errno;
                return false;
            }
            if (n == 0) {
                return true;
            }
            end += static_cast<size_t>(n);
        }
        return true;
    }
};

// What the header of a file says, read before libpng sees the file.
struct Header {
    uint32_t width = 0, height = 0;
    int bitDepth = 0;
};

// The IHDR chunk after the signature, when it is whole and its CRC holds; anything else is left for
// libpng to report as damage.
std::optional<Header> ReadHeader(const uint8_t* bytes, size_t size)
{
    // signature 8, length 4, "IHDR" 4, 13 bytes of data, CRC 4
    if (size < 33 || BigEndian32(bytes + 8) != 13 || std::memcmp(bytes + 12, "IHDR", 4) != 0 ||
        crc32(0, bytes + 12, 17) != BigEndian32(bytes + 29)) {
        return std::nullopt;
    }
    Header h;
    h.width = BigEndian32(bytes + 16);
    h.height = BigEndian32(bytes + 20);
    h.bitDepth = bytes[24];
    if (h.width == 0 || h.height == 0 || h.width > PNG_UINT_31_MAX || h.height > PNG_UINT_31_MAX) {
        return std::nullopt;
    }
    return h;
}

// Images up to this size are decoded into a block made before the first row: a kept block when a
// frame of that size went before, so that the frames of a sequence fault in no fresh pages, and no row
// is cleared or moved on the way. A bigger image is decoded into memory that grows with the rows the
// file really holds, so that a short file with a huge header costs little.
constexpr uint64_t kWholeTarget = uint64_t{256} << 20;

// Plain files decoded whole (SetPngWholeReads).
std::atomic<bool> gWholeReads{true};
std::atomic<uint64_t> gFilesReadWhole{0};

// A decode in progress. Lives outside the function that holds setjmp, and grows only through
// functions that catch their own allocation failures.
struct Decode {
    bool deep = false;    // the image's depth
    bool sixteen = false; // the rows libpng hands over: RGBA, 8 or 16 bits per sample
    bool palette = false; // or one byte per pixel, an index into the palette
    bool argb = false;    // or 8-bit ARGB, the image's own layout, when the image is 8 bits
    int paletteSize = 0;
    png_color colors[256] = {};
    uint8_t alphas[256] = {};
    uint32_t width = 0, height = 0;
    int passes = 1;
    size_t pngRowBytes = 0;
    size_t rowbytes = 0;                        // the image's
    std::optional<bool> wanted;                 // the depth asked for; the file's when not given
    bool ended = false;                         // the file's end chunk was read
    const char* damage = nullptr;               // what libpng found wrong with the image data's stream
    std::vector<std::vector<uint8_t>> passRows; // interlaced files: every row, made when a pass first reaches it
    Image image;                                // the image made whole before the first row, or
    std::vector<uint8_t> rows;                  // the rows so far, for an image above kWholeTarget
    uint32_t rowsDone = 0;
    int badIndex = -1;        // a palette index beyond the palette, when one was met
    bool interrupted = false; // platform::Interrupt came between rows
};

// libpng tells of a damaged image data stream in warnings alone (its benign errors are warnings too):
// the stream fails after the last row (its checksum), yields more than the rows, or has more after its
// end. Other warnings change nothing.
void OnReadWarning(png_structp png, png_const_charp message)
{
    Decode* d = static_cast<Decode*>(png_get_progressive_ptr(png));
    if (d == nullptr || message == nullptr || d->damage != nullptr) {
        return;
    }
    static const struct {
        const char* warning;
        const char* damage;
    } kStream[] = {
        {"Truncated compressed data in IDAT", "the compressed image data fails its checksum"},
        {"ADLER32 checksum mismatch", "the compressed image data fails its checksum"},
        {"Extra compressed data in IDAT", "the compressed image data holds more than the image"},
        {"Extra compression data in IDAT", "data after the end of the compressed image data"},
        {"Too many IDATs found", "data after the end of the compressed image data"},
    };
    for (const auto& k : kStream) {
        if (std::strstr(message, k.warning) != nullptr) {
            d->damage = k.damage;
            return;
        }
    }
}

// The image made whole when it is small enough; false when out of memory.
bool MakeTarget(Decode* d)
{
    if (Image::ByteSize(d->width, d->height, d->deep) > kWholeTarget) {
        return true;
    }
    try {
        d->image = Image::Unfilled(static_cast<int32_t>(d->width), static_cast<int32_t>(d->height), d->deep);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Where the next row goes: its place in the image made whole, or a new row at the end of the rows so
// far; null when out of memory.
uint8_t* NextRow(Decode* d)
{
    if (!d->image.empty()) {
        return d->image.data() + size_t{d->rowsDone} * d->rowbytes;
    }
    const size_t at = d->rows.size();
    if (d->rows.capacity() < at + d->rowbytes) {
        // Doubles, so that memory follows the rows decoded, up to the whole image exactly.
        const size_t want = std::min(d->rowbytes * d->height, std::max(at * 2, d->rowbytes * 16));
        try {
            d->rows.reserve(want);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    return Resize(&d->rows, at + d->rowbytes) ? d->rows.data() + at : nullptr;
}

// One row from libpng's layout to the image's; false when a palette index lies beyond the palette
// (badIndex then set). One loop for each kind of row, so that nothing is decided per pixel.
bool ConvertRow(Decode* d, const uint8_t* s, uint8_t* out)
{
    const uint32_t width = d->width;
    if (d->palette) {
        for (uint32_t x = 0; x < width; ++x) {
            if (s[x] >= d->paletteSize) {
                d->badIndex = s[x];
                return false;
            }
        }
        for (uint32_t x = 0; x < width; ++x) {
            const png_color& c = d->colors[s[x]];
            const PF_Pixel p{d->alphas[s[x]], c.red, c.green, c.blue};
            if (d->deep) {
                reinterpret_cast<PF_Pixel16*>(out)[x] = To16(p);
            } else {
                reinterpret_cast<PF_Pixel*>(out)[x] = p;
            }
        }
    } else if (d->sixteen || d->deep) {
        RgbaRowToImage(s, width, d->sixteen, d->deep, out);
    } else {
        std::memcpy(out, s, size_t{width} * 4);
    }
    return true;
}

// One row from libpng's layout, placed after the rows before it; false when out of memory or when a
// palette index lies beyond the palette. Out of line, as the writer's steps below.
[[gnu::noinline]] bool AppendRow(Decode* d, const uint8_t* s)
{
    uint8_t* out = NextRow(d);
    if (out == nullptr || !ConvertRow(d, s, out)) {
        return false;
    }
    ++d->rowsDone;
    return true;
}

// Room for the rows of an interlaced file, none made yet.
bool MakePassRows(Decode* d)
{
    try {
        d->passRows.resize(d->height);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// A row of an interlaced file for the pass that reaches it first, zeroed.
bool MakePassRow(Decode* d, uint32_t y)
{
    std::vector<uint8_t>& row = d->passRows[y];
    return !row.empty() || Resize(&row, d->pngRowBytes);
}

[[noreturn]] void Refuse(png_structp png, Decode* d)
{
    if (d->badIndex >= 0) {
        char message[96];
        std::snprintf(message, sizeof message, "palette index %d beyond the palette's %d colours", d->badIndex,
                      d->paletteSize);
        png_error(png, message);
    }
    png_error(png, "out of memory");
}

// Between rows: an interruption ends the decode.
void CheckInterrupt(png_structp png, Decode* d)
{
    if (platform::Interrupted()) {
        d->interrupted = true;
        png_error(png, "interrupted");
    }
}

// libpng's transformations: palette files as one index a byte; every other kind as RGBA, or as ARGB
// when an 8-bit file makes an 8-bit image, so that its rows need no change.
void SetTransforms(png_structp png, png_infop info, std::optional<bool> deep, Decode* d)
{
    const int colorType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    d->sixteen = bitDepth == 16;
    d->deep = deep.value_or(d->sixteen);
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        d->palette = true;
        png_set_packing(png);
        png_colorp colors = nullptr;
        int count = 0;
        if (png_get_PLTE(png, info, &colors, &count) == 0 || count < 1 || count > 256) {
            png_error(png, "palette image without a palette");
        }
        d->paletteSize = count;
        std::memcpy(d->colors, colors, sizeof(png_color) * static_cast<size_t>(count));
        std::memset(d->alphas, 0xFF, sizeof d->alphas);
        png_bytep alphas = nullptr;
        int alphaCount = 0;
        if (png_get_tRNS(png, info, &alphas, &alphaCount, nullptr) != 0 && alphas != nullptr) {
            std::memcpy(d->alphas, alphas, static_cast<size_t>(std::min(alphaCount, 256)));
        }
        return;
    }
    if (colorType == PNG_COLOR_TYPE_GRAY && bitDepth < 8) {
        png_set_expand_gray_1_2_4_to_8(png);
    }
    if (png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_set_tRNS_to_alpha(png);
    }
    if (colorType == PNG_COLOR_TYPE_GRAY || colorType == PNG_COLOR_TYPE_GRAY_ALPHA) {
        png_set_gray_to_rgb(png);
    }
    // The filler comes after the expansions and the alpha's swap after the filler.
    d->argb = !d->sixteen && !d->deep;
    if (!(colorType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_set_add_alpha(png, d->sixteen ? 0xFFFF : 0xFF, d->argb ? PNG_FILLER_BEFORE : PNG_FILLER_AFTER);
    } else if (d->argb) {
        png_set_swap_alpha(png);
    }
}

void OnInfo(png_structp png, png_infop info);
void OnRow(png_structp png, png_bytep row, png_uint_32 y, int pass);
void OnEnd(png_structp png, png_infop info);

// The reader's structures, decoding into `d` with the host's limits. False with `state->message` set.
bool CreateReader(Decode* d, PngErrorState* state, png_structp* png, png_infop* info)
{
    *png =
        png_create_read_struct_2(PNG_LIBPNG_VER_STRING, state, OnPngError, OnReadWarning, nullptr, PngMalloc, PngFree);
    if (*png != nullptr) {
        *info = png_create_info_struct(*png);
        if (*info == nullptr) {
            png_destroy_read_struct(png, nullptr, nullptr);
        }
    }
    if (*png == nullptr) {
        std::snprintf(state->message, sizeof state->message, "out of memory");
        return false;
    }
    png_set_progressive_read_fn(*png, d, OnInfo, OnRow, OnEnd);
    png_set_user_limits(*png, kMaxImageSide, kMaxImageSide);
    // A damaged chunk is a damaged file, whatever the chunk.
    png_set_crc_action(*png, PNG_CRC_DEFAULT, PNG_CRC_ERROR_QUIT);
    return true;
}

// The chunks before the pixels have been read: the transformations to RGBA, the layout they give,
// and the image made whole when it is small enough.
void OnInfo(png_structp png, png_infop info)
{
    Decode* d = static_cast<Decode*>(png_get_progressive_ptr(png));
    SetTransforms(png, info, d->wanted, d);
    d->passes = png_set_interlace_handling(png);
    png_read_update_info(png, info);

    d->width = png_get_image_width(png, info);
    d->height = png_get_image_height(png, info);
    d->pngRowBytes = png_get_rowbytes(png, info);
    const size_t expected = static_cast<size_t>(d->width) * (d->palette ? 1 : d->sixteen ? 8 : 4);
    d->rowbytes = static_cast<size_t>(Image::RowBytes(d->width, d->deep));
    if (d->pngRowBytes != expected || d->width == 0 || d->height == 0 || d->rowbytes == 0) {
        png_error(png, "unexpected pixel layout");
    }
    if (!MakeTarget(d) || (d->passes > 1 && !MakePassRows(d))) {
        Refuse(png, d);
    }
}

// A row as libpng hands it over. A file that is not interlaced: converted as it comes (ARGB rows of an
// image made whole straight to their place). An interlaced one: each pass's pixels into the row, made
// when a pass first reaches it (a pass leaves the rows it does not reach alone; `row` is null then),
// converted once the last pass is done.
void OnRow(png_structp png, png_bytep row, png_uint_32 y, int)
{
    Decode* d = static_cast<Decode*>(png_get_progressive_ptr(png));
    CheckInterrupt(png, d);
    if (d->passes > 1) {
        if (row != nullptr) {
            if (y >= d->height || !MakePassRow(d, y)) {
                Refuse(png, d);
            }
            png_progressive_combine_row(png, d->passRows[y].data(), row);
        }
        return;
    }
    if (y != d->rowsDone) {
        png_error(png, "rows out of order");
    }
    if (d->argb && !d->image.empty()) {
        std::memcpy(d->image.data() + size_t{y} * d->rowbytes, row, d->pngRowBytes);
        ++d->rowsDone;
    } else if (!AppendRow(d, row)) {
        Refuse(png, d);
    }
}

void OnEnd(png_structp png, png_infop) { static_cast<Decode*>(png_get_progressive_ptr(png))->ended = true; }

// The rows of an interlaced file, converted once every pass has reached them.
void ConvertPasses(png_structp png, Decode* d)
{
    for (uint32_t y = 0; y < d->height; ++y) {
        if (!MakePassRow(d, y) || !AppendRow(d, d->passRows[y].data())) {
            Refuse(png, d);
        }
        std::vector<uint8_t>().swap(d->passRows[y]);
    }
}

// The source to its end chunk, a block at a time, from its first byte (in the block already); a file
// that ends first is "Read Error", as libpng's own reader says it.
[[gnu::noinline]] void Feed(png_structp png, png_infop info, Source* source, Decode* d)
{
    while (!d->ended) {
        if (source->begin == source->end) {
            const long n = source->file.Read(source->block.data(), source->block.size());
            if (n <= 0) {
                source->error = n < 0 ? errno : 0;
                png_error(png, "Read Error");
            }
            source->begin = 0;
            source->end = static_cast<size_t>(n);
        }
        CheckInterrupt(png, d);
        png_process_data(png, info, source->block.data() + source->begin, source->end - source->begin);
        source->begin = source->end;
    }
}

// Decodes the source from its first byte into `d`, at the depth `deep` asks for (the file's when not
// given). Returns false with `state->message` set. No C++ object is created between setjmp and the
// last libpng call: every step keeps what it makes in `d`.
bool ReadRaw(Source* source, std::optional<bool> deep, Decode* d, PngErrorState* state)
{
    png_structp png = nullptr;
    png_infop info = nullptr;
    d->wanted = deep;
    if (!CreateReader(d, state, &png, &info)) {
        return false;
    }
    if (setjmp(state->jump)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    Feed(png, info, source, d);
    if (d->passes > 1) {
        ConvertPasses(png, d);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// A plain file is read whole before it is decoded, when it is a regular file of a size its image
// could have: the bytes read so far, then the rest into one block that becomes the source's, so that
// libpng's reader takes them from there when the file is not decoded whole after all.
bool ReadWhole(const std::string& path, const Header& header, Source* source)
{
    std::error_code ec;
    const std::filesystem::path name = platform::PathFromUtf8(path);
    if (!std::filesystem::is_regular_file(name, ec)) {
        return false;
    }
    const uintmax_t size = std::filesystem::file_size(name, ec);
    // The rows filtered (at most 8 bytes a pixel and a byte a row), deflate's worst case and some chunks.
    const uint64_t filtered = uint64_t{header.height} * (uint64_t{header.width} * 8 + 1);
    if (ec || size < source->end || size > filtered + filtered / 8 + (uint64_t{1} << 20)) {
        return false;
    }
    try {
        WorkBlock whole(static_cast<size_t>(size));
        std::memcpy(whole.data(), source->block.data(), source->end);
        source->block = std::move(whole);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return source->Fill(static_cast<size_t>(size)) && source->end == size && !platform::Interrupted();
}

// Opens and decodes `path` at the depth `deep` asks for (the file's when not given).
bool ReadFile(const std::string& path, std::optional<bool> deep, const DecodeLimit& limit, Image* image,
              std::string* error)
{
    Source source;
    if (!platform::File::OpenForReading(path, &source.file)) {
        const int reason = errno;
        *error = path + (reason == EINTR ? ": interrupted" : ": cannot read: " + Reason(reason));
        return false;
    }
    try {
        source.block = WorkBlock(kBlock);
    } catch (const std::bad_alloc&) {
        *error = path + ": out of memory";
        return false;
    }
    constexpr size_t kStart = 33; // the signature and the header chunk
    if (!source.Fill(kStart)) {
        *error = path + (source.error == EINTR ? ": interrupted" : ": cannot read: " + Reason(source.error));
        return false;
    }
    const uint8_t* start = source.block.data();
    const size_t got = std::min(source.end, kStart);
    if (got < 8 || png_sig_cmp(start, 0, 8) != 0) {
        *error = path + ": not a PNG file";
        return false;
    }
    // The size is known from the header: a file that asks for too much is refused before it is decoded.
    if (const std::optional<Header> header = ReadHeader(start, got)) {
        const std::string size = std::to_string(header->width) + "x" + std::to_string(header->height) + " pixels";
        if (header->width > kMaxImageSide || header->height > kMaxImageSide) {
            *error = path + ": image too large: " + size + "; the host takes at most " + std::to_string(kMaxImageSide) +
                     " pixels a side";
            return false;
        }
        const bool wide = deep.value_or(header->bitDepth == 16);
        const uint64_t bytes = Image::ByteSize(header->width, header->height, wide);
        if (bytes > limit.bytes) {
            *error = path + ": image too large: " + size + " at " + (wide ? "16" : "8") + " bits take " +
                     ByteText(bytes) + ", more than " + limit.name;
            return false;
        }
        if (gWholeReads && bytes <= kWholeTarget && PlainHeader(start + 16) && ReadWhole(path, *header, &source) &&
            DecodeWhole(source.block.data(), source.end, wide, image)) {
            ++gFilesReadWhole;
            return true;
        }
    }
    PngErrorState state;
    state.message[0] = '\0';
    Decode decode;
    const bool ok = ReadRaw(&source, deep, &decode, &state);
    if (!ok) {
        const std::string message = state.message;
        if (decode.interrupted || source.error == EINTR) {
            *error = path + ": interrupted";
        } else if (message == "out of memory") {
            *error = path + ": out of memory";
        } else {
            *error = path + ": truncated or damaged PNG (" + message + ")";
        }
        return false;
    }
    if (decode.damage != nullptr) {
        *error = path + ": damaged file: " + decode.damage;
        return false;
    }
    if (!decode.image.empty()) {
        *image = std::move(decode.image);
        return true;
    }
    try {
        *image = Image(static_cast<int32_t>(decode.width), static_cast<int32_t>(decode.height), decode.deep,
                       std::move(decode.rows));
    } catch (const std::bad_alloc&) {
        *error = path + ": out of memory";
        return false;
    }
    return true;
}

} // namespace

bool ReadPngNative(const std::string& path, Image* image, std::string* error, const DecodeLimit& limit)
{
    return ReadFile(path, std::nullopt, limit, image, error);
}

bool ReadPngSize(const std::string& path, int64_t* width, int64_t* height, bool* sixteen)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(platform::PathFromUtf8(path), ec)) {
        return false;
    }
    platform::File file;
    uint8_t head[33];
    size_t got = 0;
    if (!platform::File::OpenForReading(path, &file)) {
        return false;
    }
    while (got < sizeof head) {
        const long n = file.Read(head + got, sizeof head - got);
        if (n <= 0) {
            return false;
        }
        got += static_cast<size_t>(n);
    }
    const std::optional<Header> header = ReadHeader(head, got);
    if (!header) {
        return false;
    }
    *width = header->width;
    *height = header->height;
    if (sixteen != nullptr) {
        *sixteen = header->bitDepth == 16;
    }
    return true;
}

bool ReadPng(const std::string& path, bool deep, Image* image, std::string* error, const DecodeLimit& limit)
{
    return ReadFile(path, deep, limit, image, error);
}

void SetPngWholeReads(bool on) { gWholeReads = on; }
uint64_t PngFilesReadWhole() { return gFilesReadWhole.load(); }

namespace png_detail {

void RgbaRowToImage(const uint8_t* s, uint32_t width, bool sixteen, bool deep, uint8_t* out)
{
    if (sixteen) {
        uint32_t x = 0;
#if defined(__SSE2__)
        // A 16-bit image two pixels at a time: FileToHost16(v) is (v + 1) / 2, rounded down, which the
        // unsigned average with 0 gives without overflow; the odd last pixel below.
        for (; deep && x + 2 <= width; x += 2, s += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s));
            const __m128i rgba = _mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8));
            const __m128i h = _mm_avg_epu16(rgba, _mm_setzero_si128());
            const __m128i argb =
                _mm_shufflehi_epi16(_mm_shufflelo_epi16(h, _MM_SHUFFLE(2, 1, 0, 3)), _MM_SHUFFLE(2, 1, 0, 3));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + size_t{x} * 8), argb);
        }
#endif
        for (; x < width; ++x, s += 8) {
            const PF_Pixel16 p{FileToHost16(static_cast<uint32_t>(s[6]) << 8 | s[7]),
                               FileToHost16(static_cast<uint32_t>(s[0]) << 8 | s[1]),
                               FileToHost16(static_cast<uint32_t>(s[2]) << 8 | s[3]),
                               FileToHost16(static_cast<uint32_t>(s[4]) << 8 | s[5])};
            if (deep) {
                reinterpret_cast<PF_Pixel16*>(out)[x] = p;
            } else {
                reinterpret_cast<PF_Pixel*>(out)[x] = To8(p);
            }
        }
    } else {
        for (uint32_t x = 0; x < width; ++x, s += 4) {
            reinterpret_cast<PF_Pixel16*>(out)[x] = To16(PF_Pixel{s[3], s[0], s[1], s[2]});
        }
    }
}

} // namespace png_detail
} // namespace host
