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
#include "host/png_stream.h"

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

// Images up to this size are decoded into a block made before the first row: a kept block when a
// frame of that size went before, so that the frames of a sequence fault in no fresh pages, and no row
// is cleared or moved on the way. A bigger image is decoded into memory that grows with the rows the
// file really holds, so that a short file with a huge header costs little. An interlaced file's rows
// are all needed until its last pass: its image's block is made whatever its size.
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
    size_t rowbytes = 0;        // the image's
    size_t pngAt = 0;           // interlaced files: where libpng's row lies in the image's, or
    bool byPass = false;        // each pass's pixels go straight to the image (libpng's pixel is bigger)
    std::optional<bool> wanted; // the depth asked for; the file's when not given
    bool ended = false;         // the file's end chunk was read
    ChunkWalk walk;
    StreamCheck check;
    Image image;    // the image made whole before the first row, or
    WorkBlock rows; // the rows so far, for an image above kWholeTarget; every row of an interlaced file
    uint32_t rowsDone = 0;
    int badIndex = -1;        // a palette index beyond the palette, when one was met
    bool interrupted = false; // platform::Interrupt came between rows
    bool outOfMemory = false; // a row found no memory
};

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
    const size_t at = size_t{d->rowsDone} * d->rowbytes;
    if (d->rows.size() < at + d->rowbytes) {
        // Doubles, so that memory follows the rows decoded, up to the whole image exactly.
        const size_t want = std::min(d->rowbytes * d->height, std::max(at * 2, d->rowbytes * 16));
        try {
            WorkBlock grown(want);
            if (at > 0) {
                std::memcpy(grown.data(), d->rows.data(), at);
            }
            d->rows = std::move(grown);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
    return d->rows.data() + at;
}

// One row from libpng's layout to the image's; false when a palette index lies beyond the palette
// (badIndex then set). One loop for each kind of row, so that nothing is decided per pixel. Each pixel
// is read before its place is written: `out` may lie at or before `s` in the same block.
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
        std::memmove(out, s, size_t{width} * 4);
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

// The block an interlaced file is decoded into, the image's. Its passes are combined there in libpng's
// layout, at the end of each of the image's rows, so that the conversion forward never overtakes what
// it reads; where libpng's pixel is bigger than the image's (a 16-bit file read at 8 bits), each pass's
// pixels are converted straight to their place instead.
bool MakePassBlock(Decode* d)
{
    d->byPass = d->pngRowBytes > d->rowbytes;
    d->pngAt = d->byPass ? 0 : d->rowbytes - d->pngRowBytes;
    try {
        d->rows = WorkBlock(d->rowbytes * d->height);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

// A pass's pixels of a 16-bit file read at 8 bits to their place in the image: libpng hands the row
// over spread to the image's width, each pixel of the pass at its own column among copies of it.
void ConvertPassPixels(Decode* d, const uint8_t* row, uint32_t y, int pass)
{
    uint8_t* out = d->rows.data() + size_t{y} * d->rowbytes;
    const uint32_t step = PNG_PASS_COL_OFFSET(pass);
    for (uint32_t x = PNG_PASS_START_COL(pass); x < d->width; x += step) {
        RgbaRowToImage(row + size_t{x} * 8, 1, true, false, out + size_t{x} * 4);
    }
}

[[noreturn]] void Refuse(png_structp png, Decode* d)
{
    if (d->badIndex >= 0) {
        char message[96];
        std::snprintf(message, sizeof message, "palette index %d beyond the palette's %d colours", d->badIndex,
                      d->paletteSize);
        png_error(png, message);
    }
    d->outOfMemory = true;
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
        png_create_read_struct_2(PNG_LIBPNG_VER_STRING, state, OnPngError, OnPngWarning, nullptr, PngMalloc, PngFree);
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
    if (d->passes > 1 ? !MakePassBlock(d) : !MakeTarget(d)) {
        Refuse(png, d);
    }
}

// A row as libpng hands it over. A file that is not interlaced: converted as it comes (ARGB rows of an
// image made whole straight to their place). An interlaced one: each pass's pixels into the image's
// block (a pass leaves the rows it does not reach alone; `row` is null then), converted once the last
// pass is done unless they were on the way.
void OnRow(png_structp png, png_bytep row, png_uint_32 y, int pass)
{
    Decode* d = static_cast<Decode*>(png_get_progressive_ptr(png));
    CheckInterrupt(png, d);
    if (d->passes > 1) {
        if (row != nullptr) {
            if (y >= d->height) {
                Refuse(png, d);
            }
            if (d->byPass) {
                ConvertPassPixels(d, row, y, pass);
            } else {
                png_progressive_combine_row(png, d->rows.data() + size_t{y} * d->rowbytes + d->pngAt, row);
            }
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

// The rows of an interlaced file, converted in place once every pass has reached them.
void ConvertPasses(png_structp png, Decode* d)
{
    for (uint32_t y = 0; y < d->height && !d->byPass; ++y) {
        uint8_t* row = d->rows.data() + size_t{y} * d->rowbytes;
        if (!ConvertRow(d, row + d->pngAt, row)) {
            Refuse(png, d);
        }
    }
    d->rowsDone = d->height;
}

// A whole chunk header: the image data's chunks are over when another follows them, and data after
// them is damage; the header then goes to libpng's reader. False when the stream check found a fault
// (the header is not handed over).
bool TakeHeader(png_structp png, png_infop info, Decode* d)
{
    ChunkWalk& w = d->walk;
    const uint32_t length = BigEndian32(w.header);
    w.idat = std::memcmp(w.header + 4, "IDAT", 4) == 0;
    if (w.idat && w.data == ChunkWalk::Data::kBefore) {
        w.data = ChunkWalk::Data::kIn;
        d->check.Expect(StreamBytes(w.ihdr));
    } else if (w.idat && w.data == ChunkWalk::Data::kAfter && length > 0) {
        return d->check.DataAfterEnd();
    } else if (!w.idat && w.data == ChunkWalk::Data::kIn) {
        w.data = ChunkWalk::Data::kAfter;
        if (!d->check.End()) {
            return false;
        }
    }
    png_process_data(png, info, w.header, sizeof w.header);
    return true;
}

// The source to its end chunk, a block at a time, from its first byte (in the block already), a piece
// of a chunk at a time: the image data goes through the stream check first and, at its first fault,
// to libpng's reader up to the end of that piece (so that a row decoded before it reports its own
// fault), and no further. A file that ends first is "Read Error", as libpng's own reader says it.
[[gnu::noinline]] void Feed(png_structp png, png_infop info, Source* source, Decode* d)
{
    ChunkWalk& w = d->walk;
    // The stream check's first fault in a chunk's data: the chunk goes on to its end, so that a CRC
    // that fails says that the chunk is damaged.
    bool faultChunk = false;
    while (!d->ended && (d->check.fault() == nullptr || faultChunk)) {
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
        uint8_t* piece = source->block.data() + source->begin;
        const size_t size = static_cast<size_t>(std::min<uint64_t>(source->end - source->begin, w.left));
        source->begin += size;
        w.left -= size;
        switch (w.step) {
        case ChunkWalk::Step::kHeader:
            std::memcpy(w.header + sizeof w.header - (w.left + size), piece, size);
            if (w.left == 0 && !TakeHeader(png, info, d)) {
                return;
            }
            break;
        case ChunkWalk::Step::kData:
            if (w.first && BigEndian32(w.header) == sizeof w.ihdr && std::memcmp(w.header + 4, "IHDR", 4) == 0) {
                std::memcpy(w.ihdr + sizeof w.ihdr - (w.left + size), piece, size);
            }
            if (w.idat && d->check.fault() == nullptr) {
                faultChunk = !d->check.Take(piece, size);
            }
            png_process_data(png, info, piece, size);
            break;
        default: png_process_data(png, info, piece, size); break;
        }
        if (w.left > 0) {
            continue;
        }
        switch (w.step) {
        case ChunkWalk::Step::kHeader: {
            const uint32_t length = BigEndian32(w.header);
            w.step = length > 0 ? ChunkWalk::Step::kData : ChunkWalk::Step::kCrc;
            w.left = length > 0 ? length : 4;
            break;
        }
        case ChunkWalk::Step::kData:
            w.step = ChunkWalk::Step::kCrc;
            w.left = 4;
            break;
        default:
            if (w.step == ChunkWalk::Step::kCrc && faultChunk) {
                return;
            }
            w.first = w.step == ChunkWalk::Step::kSignature;
            w.step = ChunkWalk::Step::kHeader;
            w.left = sizeof w.header;
            break;
        }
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
    if (d->passes > 1 && d->check.fault() == nullptr) {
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
        WorkBlock whole = WorkBlock::IfRoom(static_cast<size_t>(size));
        std::memcpy(whole.data(), source->block.data(), source->end);
        source->block = std::move(whole);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return source->Fill(static_cast<size_t>(size)) && source->end == size && !platform::Interrupted();
}

// Opens `path` into `source`, its first bytes read: false with the refusal when it cannot be read or
// is not a PNG file.
bool OpenSource(const std::string& path, Source* source, std::string* error)
{
    if (!platform::File::OpenForReading(path, &source->file)) {
        const int reason = errno;
        *error = path + (reason == EINTR ? ": interrupted" : ": cannot read: " + Reason(reason));
        return false;
    }
    try {
        const UnchargedMemory fixedSize;
        source->block = WorkBlock(kBlock);
    } catch (const std::bad_alloc&) {
        *error = path + ": out of memory";
        return false;
    }
    if (!source->Fill(kStart)) {
        *error = path + (source->error == EINTR ? ": interrupted" : ": cannot read: " + Reason(source->error));
        return false;
    }
    if (std::min(source->end, kStart) < 8 || png_sig_cmp(source->block.data(), 0, 8) != 0) {
        *error = path + ": not a PNG file";
        return false;
    }
    return true;
}

// The room a file's header asks for, set aside in `imageRoom` before the read makes anything else, so
// that what it makes only where there is room (the file read whole, its rows) never takes it: false
// with the refusal when the image is too large or the room cannot be had.
bool AdmitHeader(const std::string& path, const Header& header, bool wide, const DecodeLimit& limit,
                 std::optional<MemoryBudget::Reservation>* imageRoom, std::string* error)
{
    const std::string size = std::to_string(header.width) + "x" + std::to_string(header.height) + " pixels";
    if (header.width > kMaxImageSide || header.height > kMaxImageSide) {
        *error = path + ": image too large: " + size + "; the host takes at most " + std::to_string(kMaxImageSide) +
                 " pixels a side";
        return false;
    }
    // An interlaced file's passes are combined in its image's own block: its read holds no more.
    const uint64_t bytes = Image::ByteSize(header.width, header.height, wide);
    if (bytes > limit.bytes) {
        *error = path + ": image too large: " + size + " at " + (wide ? "16" : "8") + " bits take " + ByteText(bytes) +
                 ", more than " + limit.name;
        return false;
    }
    imageRoom->emplace(CurrentMemoryBudget(), bytes, MemoryBudget::Reservation::Kind::kAsThisThread);
    if (!(*imageRoom)->ok()) {
        *error = path + ": out of memory";
        return false;
    }
    return true;
}

// What libpng's reader and the stream check made of the file: its image, or the refusal. A fault of a
// row the reader decoded lies before the stream's first fault, and a failed CRC says that the chunk
// holding that fault is damaged; any other error of the reader's after that fault follows from it.
bool Verdict(const std::string& path, bool ok, const char* message, const Source& source, Decode* decode, Image* image,
             std::string* error)
{
    const char* fault = decode->check.fault();
    const bool readerFirst = decode->badIndex >= 0 || std::strcmp(message, "bad adaptive filter value") == 0 ||
                             std::strstr(message, "CRC error") != nullptr;
    if (decode->interrupted || source.error == EINTR) {
        *error = path + ": interrupted";
    } else if (decode->outOfMemory || (fault != nullptr && std::strcmp(fault, "out of memory") == 0)) {
        *error = path + ": out of memory";
    } else if (!ok && (fault == nullptr || readerFirst)) {
        *error = path + ": truncated or damaged PNG (" + message + ")";
    } else if (fault != nullptr) {
        *error = path + ": damaged file: " + fault + decode->check.detail();
    } else if (decode->passes == 1 && decode->rowsDone != decode->height) {
        *error = path + ": damaged file: " + StreamCheck::kEndsEarly;
    } else if (!decode->image.empty()) {
        *image = std::move(decode->image);
        return true;
    } else {
        try {
            *image = Image(static_cast<int32_t>(decode->width), static_cast<int32_t>(decode->height), decode->deep,
                           std::move(decode->rows));
            return true;
        } catch (const std::bad_alloc&) {
            *error = path + ": out of memory";
        }
    }
    return false;
}

// Opens and decodes `path` at the depth `deep` asks for (the file's when not given).
bool ReadFile(const std::string& path, std::optional<bool> deep, const DecodeLimit& limit, Image* image,
              std::string* error)
{
    Source source;
    if (!OpenSource(path, &source, error)) {
        return false;
    }
    std::optional<MemoryBudget::Reservation> imageRoom;
    // The size is known from the header: a file that asks for too much is refused before it is decoded.
    if (const std::optional<Header> header = ReadHeader(source.block.data(), std::min(source.end, kStart))) {
        const bool wide = deep.value_or(header->bitDepth == 16);
        if (!AdmitHeader(path, *header, wide, limit, &imageRoom, error)) {
            return false;
        }
        if (gWholeReads && Image::ByteSize(header->width, header->height, wide) <= kWholeTarget &&
            PlainHeader(source.block.data() + 16) && ReadWhole(path, *header, &source) &&
            DecodeWhole(source.block.data(), source.end, wide, &*imageRoom, image)) {
            ++gFilesReadWhole;
            return true;
        }
    }
    PngErrorState state;
    state.message[0] = '\0';
    Decode decode;
    bool ok = false;
    {
        const ChargeTo toImage(imageRoom ? &*imageRoom : nullptr);
        ok = ReadRaw(&source, deep, &decode, &state);
    }
    return Verdict(path, ok, ok ? "" : state.message, source, &decode, image, error);
}

} // namespace

bool ReadPngNative(const std::string& path, Image* image, std::string* error, const DecodeLimit& limit)
{
    return ReadFile(path, std::nullopt, limit, image, error);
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
