// PNG files in and out through libpng, the image data written deflated by libdeflate or zlib. Pixel
// values are taken as stored (no gamma conversion): the host works on the numbers in the file. libpng
// reports errors by longjmp, so every libpng call lives in a plain function whose C++ objects are all
// built before setjmp.
#include <libdeflate.h>
#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/image.h"
#include "host/platform.h"
#include "host/thread_pool.h"

namespace host {

namespace {

struct PngErrorState {
    std::jmp_buf jump;
    char message[256];
};

void OnPngError(png_structp png, png_const_charp message)
{
    auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message ? message : "unknown error");
    std::longjmp(state->jump, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

// libpng allocates a chunk's stated length before reading it, and only warns when the length is
// absurd. Nothing the reader keeps is near this size (rows are at most a few hundred kilobytes), so
// a request beyond it fails: the chunk is skipped and the file's real end then shows the damage.
constexpr png_alloc_size_t kMaxPngAllocation = 64u << 20;

png_voidp PngMalloc(png_structp, png_alloc_size_t size)
{
    return size <= kMaxPngAllocation ? std::malloc(size) : nullptr;
}

void PngFree(png_structp, png_voidp p) { std::free(p); }

// The host's 16-bit range from a 16-bit file value, and back.
inline uint16_t FileToHost16(uint32_t v) { return static_cast<uint16_t>((v * 32768u + 32767u) / 65535u); }
inline uint16_t HostToFile16(uint32_t h)
{
    if (h > 32768u) {
        h = 32768u;
    }
    return static_cast<uint16_t>((h * 65535u + 16384u) / 32768u);
}

// Why a read or write failed, as the messages say it.
std::string Reason(int error)
{
    switch (error) {
    case EISDIR: return "it is a directory";
    case EPIPE: return "broken pipe";
    case EINTR: return "interrupted";
    default: return std::strerror(error);
    }
}

// Files are read and written in blocks of this size.
constexpr size_t kBlock = 64u << 10;

// A file read once, front to back, so that a pipe reads as a file does: the first bytes (the
// header) are checked before libpng runs, and libpng then takes them again from the block.
struct Source {
    platform::File file;
    std::vector<uint8_t> block;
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

// libpng's read of `length` bytes; a file that ends first is libpng's own "Read Error".
void ReadFromSource(png_structp png, png_bytep data, size_t length)
{
    auto* source = static_cast<Source*>(png_get_io_ptr(png));
    while (length > 0) {
        if (source->begin == source->end) {
            const long n = source->file.Read(source->block.data(), source->block.size());
            if (n <= 0) {
                source->error = n < 0 ? errno : 0;
                png_error(png, "Read Error");
            }
            source->begin = 0;
            source->end = static_cast<size_t>(n);
        }
        const size_t take = std::min(length, source->end - source->begin);
        std::memcpy(data, source->block.data() + source->begin, take);
        source->begin += take;
        data += take;
        length -= take;
    }
}

// Where the encoder writes, a block at a time.
struct Sink {
    platform::File* file;
    std::vector<uint8_t> block;
    size_t used = 0;
    int error = 0; // errno of a failed write

    bool Flush()
    {
        if (used > 0 && !file->Write(block.data(), used)) {
            error = errno;
            return false;
        }
        used = 0;
        return true;
    }
};

void WriteToSink(png_structp png, png_bytep data, size_t length)
{
    auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
    while (length > 0) {
        if (sink->used == sink->block.size() && !sink->Flush()) {
            png_error(png, "Write Error");
        }
        // What fills whole blocks goes out as it is, once the block before it is full.
        if (sink->used == 0 && length >= sink->block.size()) {
            if (!sink->file->Write(data, length)) {
                sink->error = errno;
                png_error(png, "Write Error");
            }
            return;
        }
        const size_t take = std::min(length, sink->block.size() - sink->used);
        std::memcpy(sink->block.data() + sink->used, data, take);
        sink->used += take;
        data += take;
        length -= take;
    }
}

// The blocks go out as they fill and at the end.
void FlushNothing(png_structp) {}

// What the header of a file says, read before libpng sees the file.
struct Header {
    uint32_t width = 0, height = 0;
    int bitDepth = 0;
};

uint32_t BigEndian32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

uint32_t Crc32(const uint8_t* data, size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// The IHDR chunk after the signature, when it is whole and its CRC holds; anything else is left for
// libpng to report as damage.
std::optional<Header> ReadHeader(const uint8_t* bytes, size_t size)
{
    // signature 8, length 4, "IHDR" 4, 13 bytes of data, CRC 4
    if (size < 33 || BigEndian32(bytes + 8) != 13 || std::memcmp(bytes + 12, "IHDR", 4) != 0 ||
        Crc32(bytes + 12, 17) != BigEndian32(bytes + 29)) {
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

// A decode in progress. Lives outside the function that holds setjmp, and grows only through
// functions that catch their own allocation failures.
struct Decode {
    bool deep = false;                   // the image's depth
    bool sixteen = false;                // the rows libpng hands over: RGBA, 8 or 16 bits per sample
    bool palette = false;                // or one byte per pixel, an index into the palette
    bool argb = false;                   // or 8-bit ARGB, the image's own layout, when the image is 8 bits
    int paletteSize = 0;
    png_color colors[256] = {};
    uint8_t alphas[256] = {};
    uint32_t width = 0, height = 0;
    int passes = 1;
    size_t pngRowBytes = 0;
    size_t rowbytes = 0;                 // the image's
    std::vector<uint8_t> scratch;        // one row as libpng hands it over
    std::vector<std::vector<uint8_t>> passRows; // interlaced files: every row, made when a pass first reaches it
    Image image;                         // the image made whole before the first row, or
    std::vector<uint8_t> rows;           // the rows so far, for an image above kWholeTarget
    uint32_t rowsDone = 0;
    int badIndex = -1;                   // a palette index beyond the palette, when one was met
    bool interrupted = false;            // platform::Interrupt came between rows
};

bool Resize(std::vector<uint8_t>* bytes, size_t size)
{
    try {
        bytes->resize(size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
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
    } else if (d->sixteen) {
        for (uint32_t x = 0; x < width; ++x, s += 8) {
            const PF_Pixel16 p{FileToHost16(static_cast<uint32_t>(s[6]) << 8 | s[7]),
                               FileToHost16(static_cast<uint32_t>(s[0]) << 8 | s[1]),
                               FileToHost16(static_cast<uint32_t>(s[2]) << 8 | s[3]),
                               FileToHost16(static_cast<uint32_t>(s[4]) << 8 | s[5])};
            if (d->deep) {
                reinterpret_cast<PF_Pixel16*>(out)[x] = p;
            } else {
                reinterpret_cast<PF_Pixel*>(out)[x] = To8(p);
            }
        }
    } else if (d->deep) {
        for (uint32_t x = 0; x < width; ++x, s += 4) {
            reinterpret_cast<PF_Pixel16*>(out)[x] = To16(PF_Pixel{s[3], s[0], s[1], s[2]});
        }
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

// The reader's structures, reading from the source with the host's limits. False with
// `state->message` set.
bool CreateReader(Source* source, PngErrorState* state, png_structp* png, png_infop* info)
{
    *png = png_create_read_struct_2(PNG_LIBPNG_VER_STRING, state, OnPngError, OnPngWarning, nullptr, PngMalloc,
                                    PngFree);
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
    png_set_read_fn(*png, source, ReadFromSource);
    png_set_user_limits(*png, kMaxImageSide, kMaxImageSide);
    // A damaged chunk is a damaged file, whatever the chunk.
    png_set_crc_action(*png, PNG_CRC_DEFAULT, PNG_CRC_ERROR_QUIT);
    return true;
}

// The chunks before the pixels, the transformations to RGBA, and the layout they give.
void ReadInfo(png_structp png, png_infop info, std::optional<bool> deep, Decode* d)
{
    png_read_info(png, info);
    SetTransforms(png, info, deep, d);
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
}

// The rows of a file that is not interlaced, each converted as it comes; ARGB rows of an image made
// whole go straight to their place.
void ReadRows(png_structp png, Decode* d)
{
    if (d->argb && !d->image.empty()) {
        for (uint32_t y = 0; y < d->height; ++y) {
            CheckInterrupt(png, d);
            png_read_row(png, d->image.data() + size_t{y} * d->rowbytes, nullptr);
        }
        return;
    }
    if (!Resize(&d->scratch, d->pngRowBytes)) {
        Refuse(png, d);
    }
    for (uint32_t y = 0; y < d->height; ++y) {
        CheckInterrupt(png, d);
        png_read_row(png, d->scratch.data(), nullptr);
        if (!AppendRow(d, d->scratch.data())) {
            Refuse(png, d);
        }
    }
}

// The rows of an interlaced file: made as the passes reach them (a pass leaves the rows it does not
// reach alone), converted once the last pass is done.
void ReadPasses(png_structp png, Decode* d)
{
    if (!MakePassRows(d)) {
        Refuse(png, d);
    }
    for (int pass = 0; pass < d->passes; ++pass) {
        for (uint32_t y = 0; y < d->height; ++y) {
            CheckInterrupt(png, d);
            const int current = png_get_current_pass_number(png);
            png_bytep row = nullptr;
            if (PNG_ROW_IN_INTERLACE_PASS(y, current)) {
                if (!MakePassRow(d, y)) {
                    Refuse(png, d);
                }
                row = d->passRows[y].data();
            }
            png_read_row(png, row, nullptr);
        }
    }
    for (uint32_t y = 0; y < d->height; ++y) {
        if (!MakePassRow(d, y) || !AppendRow(d, d->passRows[y].data())) {
            Refuse(png, d);
        }
        std::vector<uint8_t>().swap(d->passRows[y]);
    }
}

// Decodes the source from its first byte into `d`, at the depth `deep` asks for (the file's when not
// given). Returns false with `state->message` set. No C++ object is created between setjmp and the
// last libpng call: every step keeps what it makes in `d`.
bool ReadRaw(Source* source, std::optional<bool> deep, Decode* d, PngErrorState* state)
{
    png_structp png = nullptr;
    png_infop info = nullptr;
    if (!CreateReader(source, state, &png, &info)) {
        return false;
    }
    if (setjmp(state->jump)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    ReadInfo(png, info, deep, d);
    if (!MakeTarget(d)) {
        Refuse(png, d);
    }
    if (d->passes == 1) {
        ReadRows(png, d);
    } else {
        ReadPasses(png, d);
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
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
    if (!Resize(&source.block, kBlock)) {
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
            *error = path + ": image too large: " + size + "; the host takes at most " +
                     std::to_string(kMaxImageSide) + " pixels a side";
            return false;
        }
        const bool wide = deep.value_or(header->bitDepth == 16);
        const uint64_t bytes = Image::ByteSize(header->width, header->height, wide);
        if (bytes > limit.bytes) {
            *error = path + ": image too large: " + size + " at " + (wide ? "16" : "8") + " bits take " +
                     ByteText(bytes) + ", more than " + limit.name;
            return false;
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

// ---- writing ----
//
// Rows go out through the Up filter, deflated at the fastest level, a choice of time over size (see
// the README's "Images"). An image of up to kWholeDeflate filtered bytes is deflated whole by
// libdeflate on one thread: the cheapest in work, and the frames of a sequence are written side by
// side. A bigger one is cut into blocks of rows that zlib deflates on every core, each block ending on
// a byte (a sync flush), so that they join into the one stream a PNG file holds, in bounded memory.
// Either way the bytes depend on the image alone: not on the threads, nor on the system.

// Filtered bytes up to which an image is deflated whole.
constexpr uint64_t kWholeDeflate = uint64_t{64} << 20;
// Filtered bytes of a block of rows at least (whole rows: one row at most more).
constexpr size_t kBlockInput = size_t{256} << 10;
// The data of one IDAT chunk at most, when the image is deflated whole.
constexpr size_t kIdatBytes = size_t{256} << 10;

// What tests may change (SetPngWriteTuning).
std::mutex gTuningMutex;
uint64_t gWholeDeflate = kWholeDeflate;
int gCodingThreads = 0; // 0: every core
detail::ThreadPool* gCodingPool = nullptr;

// Threads for the blocks of big images, made on first use and kept, as the host's are.
detail::ThreadPool* CodingPool()
{
    std::lock_guard<std::mutex> lock(gTuningMutex);
    if (gCodingPool == nullptr) {
        gCodingPool = new detail::ThreadPool(gCodingThreads);
    }
    return gCodingPool;
}

uint64_t WholeDeflateLimit()
{
    std::lock_guard<std::mutex> lock(gTuningMutex);
    return gWholeDeflate;
}

// The bytes of a filtered row: the filter type, then the samples.
size_t FilteredRowBytes(const Image& image) { return 1 + static_cast<size_t>(image.width()) * (image.deep() ? 8 : 4); }

// Rows [y0, y1) as a PNG file stores them after the Up filter: filter type 2, then each byte of the
// row (RGBA, big-endian at 16 bits) less the byte above it, modulo 256 (nothing above the first row).
void FilterRows(const Image& image, int32_t y0, int32_t y1, uint8_t* d)
{
    const int32_t width = image.width();
    for (int32_t y = y0; y < y1; ++y) {
        *d++ = 2;
        if (image.deep()) {
            const PF_Pixel16* p = &image.At16(0, y);
            const PF_Pixel16* q = y > 0 ? &image.At16(0, y - 1) : nullptr;
            for (int32_t x = 0; x < width; ++x, d += 8) {
                const uint16_t c[4] = {HostToFile16(p[x].red), HostToFile16(p[x].green), HostToFile16(p[x].blue),
                                       HostToFile16(p[x].alpha)};
                uint16_t a[4] = {0, 0, 0, 0};
                if (q != nullptr) {
                    a[0] = HostToFile16(q[x].red);
                    a[1] = HostToFile16(q[x].green);
                    a[2] = HostToFile16(q[x].blue);
                    a[3] = HostToFile16(q[x].alpha);
                }
                for (int k = 0; k < 4; ++k) {
                    d[2 * k] = static_cast<uint8_t>((c[k] >> 8) - (a[k] >> 8));
                    d[2 * k + 1] = static_cast<uint8_t>(c[k] - a[k]);
                }
            }
        } else {
            const PF_Pixel* p = &image.At8(0, y);
            if (y == 0) {
                for (int32_t x = 0; x < width; ++x, d += 4) {
                    d[0] = p[x].red;
                    d[1] = p[x].green;
                    d[2] = p[x].blue;
                    d[3] = p[x].alpha;
                }
            } else {
                const PF_Pixel* q = &image.At8(0, y - 1);
                for (int32_t x = 0; x < width; ++x, d += 4) {
                    d[0] = static_cast<uint8_t>(p[x].red - q[x].red);
                    d[1] = static_cast<uint8_t>(p[x].green - q[x].green);
                    d[2] = static_cast<uint8_t>(p[x].blue - q[x].blue);
                    d[3] = static_cast<uint8_t>(p[x].alpha - q[x].alpha);
                }
            }
        }
    }
}

// One block of rows deflated by zlib, as one of a batch on the pool.
struct BlockSlot {
    WorkBlock in, out;
    size_t outSize = 0;
    uint32_t adler = 1;
    z_stream z{};
    bool zReady = false;
};

// An image on its way to the file. Lives outside the function that holds setjmp: what it owns is made
// before the first libpng call, and the steps in between keep to plain values.
struct Encoder {
    const Image* image = nullptr;
    size_t rowBytes = 0; // filtered
    bool whole = true;
    // Deflated whole: the zlib stream.
    WorkBlock stream;
    size_t streamSize = 0;
    // In blocks: `batch` blocks at a time, deflated side by side and written in order.
    int32_t rowsPerBlock = 0;
    int64_t blocks = 0;
    int64_t batchFirst = 0, batchCount = 0;
    size_t batch = 0;
    std::unique_ptr<BlockSlot[]> slots;
    uint32_t adler = 1;
    std::atomic<bool> interrupted{false}, failed{false};

    Encoder() = default;
    Encoder(const Encoder&) = delete;
    Encoder& operator=(const Encoder&) = delete;
    ~Encoder()
    {
        for (size_t i = 0; slots && i < batch; ++i) {
            if (slots[i].zReady) {
                deflateEnd(&slots[i].z);
            }
        }
    }
};

// libdeflate's compressors at level 1, kept for the next image once one is done (at most one for each
// image written at once): their tables would otherwise be fresh pages for every frame. Never freed,
// as the coding pool is not.
std::mutex gCompressorMutex;
std::vector<libdeflate_compressor*>* gCompressors = new std::vector<libdeflate_compressor*>;

// Null when out of memory.
libdeflate_compressor* TakeCompressor()
{
    {
        std::lock_guard<std::mutex> lock(gCompressorMutex);
        if (!gCompressors->empty()) {
            libdeflate_compressor* c = gCompressors->back();
            gCompressors->pop_back();
            return c;
        }
    }
    return libdeflate_alloc_compressor(1);
}

void GiveCompressor(libdeflate_compressor* c)
{
    std::lock_guard<std::mutex> lock(gCompressorMutex);
    try {
        gCompressors->push_back(c);
    } catch (const std::bad_alloc&) {
        libdeflate_free_compressor(c);
    }
}

// Filters and deflates the whole image into `e->stream`. False with the reason.
bool DeflateWhole(Encoder* e, std::string* reason)
{
    const Image& image = *e->image;
    const size_t size = e->rowBytes * static_cast<size_t>(image.height());
    libdeflate_compressor* compressor = TakeCompressor();
    if (compressor == nullptr) {
        *reason = "out of memory";
        return false;
    }
    bool ok = true;
    try {
        WorkBlock filtered(size);
        e->stream = WorkBlock(libdeflate_zlib_compress_bound(compressor, size));
        constexpr int32_t kRowsBetweenChecks = 64;
        for (int32_t y = 0; y < image.height() && ok; y += kRowsBetweenChecks) {
            if (platform::Interrupted()) {
                *reason = Reason(EINTR);
                ok = false;
                break;
            }
            const int32_t end = std::min(image.height(), y + kRowsBetweenChecks);
            FilterRows(image, y, end, filtered.data() + static_cast<size_t>(y) * e->rowBytes);
        }
        if (ok) {
            e->streamSize = libdeflate_zlib_compress(compressor, filtered.data(), size, e->stream.data(),
                                                     e->stream.size());
            if (e->streamSize == 0) {
                *reason = "the deflated rows did not fit";
                ok = false;
            }
        }
    } catch (const std::bad_alloc&) {
        *reason = "out of memory";
        ok = false;
    }
    GiveCompressor(compressor);
    return ok;
}

// The blocks' buffers and zlib's state for each of a batch. False when out of memory.
bool PrepareBlocks(Encoder* e)
{
    const Image& image = *e->image;
    e->rowsPerBlock = static_cast<int32_t>(
        std::min<size_t>((kBlockInput + e->rowBytes - 1) / e->rowBytes, static_cast<size_t>(image.height())));
    e->blocks = (image.height() + e->rowsPerBlock - 1) / e->rowsPerBlock;
    const size_t threads = static_cast<size_t>(CodingPool()->threads());
    e->batch = static_cast<size_t>(std::min<int64_t>(e->blocks, static_cast<int64_t>(2 * threads)));
    const size_t in = e->rowBytes * static_cast<size_t>(e->rowsPerBlock);
    try {
        e->slots = std::make_unique<BlockSlot[]>(e->batch);
        for (size_t i = 0; i < e->batch; ++i) {
            BlockSlot& s = e->slots[i];
            // Level 1 and run-length matches: the rows' grain leaves little else to find.
            if (deflateInit2(&s.z, 1, Z_DEFLATED, -15, 8, Z_RLE) != Z_OK) {
                return false;
            }
            s.zReady = true;
            s.in = WorkBlock(in);
            // A sync flush adds an empty stored block to what a finished stream may take.
            s.out = WorkBlock(deflateBound(&s.z, static_cast<uLong>(in)) + 64);
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// Block `index` of the batch: its rows filtered and deflated into its slot, ending on a byte unless it
// is the image's last.
void DeflateBlock(void* ctx, int64_t index)
{
    Encoder* e = static_cast<Encoder*>(ctx);
    if (e->interrupted.load(std::memory_order_relaxed) || e->failed.load(std::memory_order_relaxed)) {
        return;
    }
    if (platform::Interrupted()) {
        e->interrupted = true;
        return;
    }
    BlockSlot& s = e->slots[static_cast<size_t>(index)];
    const int64_t block = e->batchFirst + index;
    const int32_t y0 = static_cast<int32_t>(block * e->rowsPerBlock);
    const int32_t y1 = std::min(e->image->height(), y0 + e->rowsPerBlock);
    const size_t size = e->rowBytes * static_cast<size_t>(y1 - y0);
    FilterRows(*e->image, y0, y1, s.in.data());
    s.adler = static_cast<uint32_t>(libdeflate_adler32(1, s.in.data(), size));
    const bool last = block + 1 == e->blocks;
    deflateReset(&s.z);
    s.z.next_in = s.in.data();
    s.z.avail_in = static_cast<uInt>(size);
    s.z.next_out = s.out.data();
    s.z.avail_out = static_cast<uInt>(s.out.size());
    const int result = deflate(&s.z, last ? Z_FINISH : Z_SYNC_FLUSH);
    if (result != (last ? Z_STREAM_END : Z_OK) || s.z.avail_in != 0 || s.z.avail_out == 0) {
        e->failed = true;
        return;
    }
    s.outSize = s.out.size() - s.z.avail_out;
}

// The zlib stream's header: deflate with a 32 KiB window, fastest level; and its checksum, big-endian.
constexpr uint8_t kZlibHeader[2] = {0x78, 0x01};

void WriteAdler(png_structp png, uint32_t adler)
{
    const uint8_t bytes[4] = {static_cast<uint8_t>(adler >> 24), static_cast<uint8_t>(adler >> 16),
                              static_cast<uint8_t>(adler >> 8), static_cast<uint8_t>(adler)};
    png_write_chunk_data(png, bytes, 4);
}

[[noreturn]] void StopWriting(png_structp png, const Encoder* e)
{
    if (e->interrupted.load()) {
        static_cast<Sink*>(png_get_io_ptr(png))->error = EINTR;
        png_error(png, "interrupted");
    }
    png_error(png, "deflate failed");
}

// The image data in blocks: each batch deflated on the pool, then written in order, one IDAT chunk a
// block. Kept out of WriteRaw, so that no local of the loop lives in the frame that setjmp saves.
[[gnu::noinline]] void WriteBlocks(png_structp png, Encoder* e)
{
    for (e->batchFirst = 0; e->batchFirst < e->blocks; e->batchFirst += e->batchCount) {
        e->batchCount = std::min<int64_t>(static_cast<int64_t>(e->batch), e->blocks - e->batchFirst);
        CodingPool()->Run(e->batchCount, DeflateBlock, e);
        if (e->interrupted.load() || e->failed.load()) {
            StopWriting(png, e);
        }
        for (int64_t i = 0; i < e->batchCount; ++i) {
            const BlockSlot& s = e->slots[static_cast<size_t>(i)];
            const int64_t block = e->batchFirst + i;
            const bool first = block == 0, last = block + 1 == e->blocks;
            const int32_t y0 = static_cast<int32_t>(block * e->rowsPerBlock);
            const int32_t rows = std::min(e->image->height() - y0, e->rowsPerBlock);
            e->adler = first ? s.adler
                             : static_cast<uint32_t>(adler32_combine(
                                   e->adler, s.adler, static_cast<z_off_t>(e->rowBytes * static_cast<size_t>(rows))));
            png_write_chunk_start(png, reinterpret_cast<png_const_bytep>("IDAT"),
                                  static_cast<png_uint_32>((first ? 2 : 0) + s.outSize + (last ? 4 : 0)));
            if (first) {
                png_write_chunk_data(png, kZlibHeader, 2);
            }
            png_write_chunk_data(png, s.out.data(), s.outSize);
            if (last) {
                WriteAdler(png, e->adler);
            }
            png_write_chunk_end(png);
        }
    }
}

// The stream deflated whole, in IDAT chunks of kIdatBytes.
void WriteWhole(png_structp png, Encoder* e)
{
    for (size_t at = 0; at < e->streamSize; at += kIdatBytes) {
        if (platform::Interrupted()) {
            e->interrupted = true;
            StopWriting(png, e);
        }
        png_write_chunk(png, reinterpret_cast<png_const_bytep>("IDAT"), e->stream.data() + at,
                        std::min(kIdatBytes, e->streamSize - at));
    }
}

// Writes the signature, the header, the image data from the encoder and the end to the sink. False
// with `state->message` set.
bool WriteRaw(Sink* sink, Encoder* e, PngErrorState* state)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, state, OnPngError, OnPngWarning);
    if (!png) {
        std::snprintf(state->message, sizeof state->message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        std::snprintf(state->message, sizeof state->message, "out of memory");
        return false;
    }
    if (setjmp(state->jump)) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    const Image& image = *e->image;
    png_set_write_fn(png, sink, WriteToSink, FlushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(image.width()), static_cast<png_uint_32>(image.height()),
                 image.deep() ? 16 : 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    if (e->whole) {
        WriteWhole(png, e);
    } else {
        WriteBlocks(png, e);
    }
    png_write_chunk(png, reinterpret_cast<png_const_bytep>("IEND"), nullptr, 0);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Encodes the image to an open file and closes it. False with the reason.
bool WriteAndClose(platform::File* file, const Image& image, std::string* reason)
{
    Encoder encoder;
    encoder.image = &image;
    encoder.rowBytes = FilteredRowBytes(image);
    encoder.whole = encoder.rowBytes * static_cast<uint64_t>(image.height()) <= WholeDeflateLimit();
    Sink sink{file, {}, 0, 0};
    bool ok = Resize(&sink.block, kBlock);
    if (!ok) {
        *reason = "out of memory";
    } else if (encoder.whole) {
        ok = DeflateWhole(&encoder, reason);
    } else if (!PrepareBlocks(&encoder)) {
        *reason = "out of memory";
        ok = false;
    }
    if (!ok) {
        file->Close();
        return false;
    }
    PngErrorState state;
    state.message[0] = '\0';
    ok = WriteRaw(&sink, &encoder, &state) && sink.Flush();
    *reason = sink.error != 0 ? Reason(sink.error) : state.message;
    if (!file->Close() && ok) {
        ok = false;
        *reason = Reason(errno);
    }
    return ok;
}

// A new file beside `path` that no one else uses; false with errno set when none can be made.
bool CreateTemporary(const std::string& path, std::string* tempPath, platform::File* file)
{
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        *tempPath = path + ".tmp" + std::to_string(platform::ProcessId()) + "-" + std::to_string(counter++);
        if (platform::File::CreateNew(*tempPath, file) || errno != EEXIST) {
            return file->open();
        }
    }
    return false;
}

// The directory a file of that name goes in, as the messages name it.
std::string DirectoryOf(const std::string& path)
{
    const std::string dir = platform::PathToUtf8(platform::PathFromUtf8(path).parent_path());
    return dir.empty() ? "." : dir;
}

} // namespace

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

bool ReadPngNative(const std::string& path, Image* image, std::string* error, const DecodeLimit& limit)
{
    return ReadFile(path, std::nullopt, limit, image, error);
}

bool ReadPng(const std::string& path, bool deep, Image* image, std::string* error, const DecodeLimit& limit)
{
    return ReadFile(path, deep, limit, image, error);
}

bool WritePngBeside(const std::string& target, const Image& image, std::string* temporary, std::string* reason)
{
    if (image.empty()) {
        *reason = "nothing to write (empty image)";
        return false;
    }
    platform::File file;
    if (!CreateTemporary(target, temporary, &file)) {
        // The target may be writable while its directory takes no new file (/proc, a name too long).
        const std::string why = Reason(errno);
        *reason = "no temporary file can be made in \"" + DirectoryOf(target) + "\": " + why;
        return false;
    }
    if (!WriteAndClose(&file, image, reason)) {
        platform::RemoveFile(*temporary);
        return false;
    }
    return true;
}

bool WritePngStream(const std::string& target, const Image& image, std::string* reason)
{
    if (image.empty()) {
        *reason = "nothing to write (empty image)";
        return false;
    }
    platform::File file;
    if (!platform::File::OpenStream(target, &file)) {
        *reason = Reason(errno);
        return false;
    }
    return WriteAndClose(&file, image, reason);
}

void SetPngWriteTuning(uint64_t wholeDeflateBytes, int threads)
{
    std::lock_guard<std::mutex> lock(gTuningMutex);
    gWholeDeflate = wholeDeflateBytes != 0 ? wholeDeflateBytes : kWholeDeflate;
    if (threads != gCodingThreads) {
        delete gCodingPool;
        gCodingPool = nullptr;
        gCodingThreads = threads;
    }
}

bool WritePng(const std::string& path, const Image& image, std::string* error)
{
    platform::OutputTarget target;
    std::string reason;
    if (!platform::ResolveOutput(path, &target, &reason)) {
        *error = path + ": cannot write: " + reason;
        return false;
    }
    bool ok = false;
    switch (target.kind) {
    case platform::OutputKind::kDirectory:
        reason = "it is a directory";
        break;
    case platform::OutputKind::kRefused:
        reason = "it is " + target.what + ", which is not written";
        break;
    case platform::OutputKind::kStream:
        ok = WritePngStream(target.path, image, &reason);
        break;
    case platform::OutputKind::kNew:
    case platform::OutputKind::kFile: {
        if (target.kind == platform::OutputKind::kFile && platform::ReadOnly(target.path)) {
            *error = path + ": is read-only";
            return false;
        }
        std::string temporary;
        ok = WritePngBeside(target.path, image, &temporary, &reason);
        if (ok && !platform::RenameReplacing(temporary, target.path, &reason)) {
            platform::RemoveFile(temporary);
            ok = false;
        }
        break;
    }
    }
    if (!ok) {
        *error = path + ": cannot write: " + reason;
    }
    return ok;
}

} // namespace host
