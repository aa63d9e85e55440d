// PNG files out through libpng, the image data deflated by libdeflate or zlib.
#include <libdeflate.h>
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
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "host/platform.h"
#include "host/png.h"
#include "host/png_internal.h"
#include "host/thread_pool.h"

namespace host {

namespace {

using namespace png_detail;

// The file's 16-bit range from the host's.
inline uint16_t HostToFile16(uint32_t h)
{
    if (h > 32768u) {
        h = 32768u;
    }
    return static_cast<uint16_t>((h * 65535u + 16384u) / 32768u);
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
void FlushNothing(png_structp) { }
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

#if defined(__SSE2__)
// Two host pixels (ARGB) as the file stores them: RGBA, big-endian, each channel by HostToFile16, which
// for h up to 32768 is 2h - (h > 16384), modulo 65536.
inline __m128i FilePixels16(__m128i argb)
{
    const __m128i h = _mm_sub_epi16(argb, _mm_subs_epu16(argb, _mm_set1_epi16(-32768))); // at most 32768
    const __m128i upTo16384 = _mm_cmpeq_epi16(_mm_subs_epu16(h, _mm_set1_epi16(16384)), _mm_setzero_si128());
    const __m128i f = _mm_add_epi16(_mm_add_epi16(h, h), _mm_andnot_si128(upTo16384, _mm_set1_epi16(-1)));
    const __m128i rgba = _mm_shufflehi_epi16(_mm_shufflelo_epi16(f, _MM_SHUFFLE(0, 3, 2, 1)), _MM_SHUFFLE(0, 3, 2, 1));
    return _mm_or_si128(_mm_slli_epi16(rgba, 8), _mm_srli_epi16(rgba, 8));
}
#endif

// A row as a PNG file stores it after the Up filter: filter type 2, then each byte of the row (RGBA,
// big-endian at 16 bits) less the byte above it, modulo 256 (nothing above the first row). `row` and
// `above` are `width` host pixels (ARGB); `above` is null for the first row.
void FilterRow(const uint8_t* row, const uint8_t* above, int32_t width, bool deep, uint8_t* d)
{
    *d++ = 2;
    if (deep) {
        const auto* p = reinterpret_cast<const PF_Pixel16*>(row);
        const auto* q = reinterpret_cast<const PF_Pixel16*>(above);
        int32_t x = 0;
#if defined(__SSE2__)
        // Two pixels at a time; the odd last one below.
        for (; x + 2 <= width; x += 2, d += 16) {
            __m128i c = FilePixels16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x)));
            if (q != nullptr) {
                c = _mm_sub_epi8(c, FilePixels16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(q + x))));
            }
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), c);
        }
#endif
        for (; x < width; ++x, d += 8) {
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
        const auto* p = reinterpret_cast<const PF_Pixel*>(row);
        const auto* q = reinterpret_cast<const PF_Pixel*>(above);
        int32_t x = 0;
#if defined(__SSE2__)
        // Four pixels at a time: ARGB to RGBA turns each pixel's 32 bits right by a byte, which
        // commutes with subtracting byte by byte. The last pixels below.
        for (; x + 4 <= width; x += 4, d += 16) {
            __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + x));
            if (q != nullptr) {
                c = _mm_sub_epi8(c, _mm_loadu_si128(reinterpret_cast<const __m128i*>(q + x)));
            }
            const __m128i rgba = _mm_or_si128(_mm_srli_epi32(c, 8), _mm_slli_epi32(c, 24));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d), rgba);
        }
#endif
        if (q == nullptr) {
            for (; x < width; ++x, d += 4) {
                d[0] = p[x].red;
                d[1] = p[x].green;
                d[2] = p[x].blue;
                d[3] = p[x].alpha;
            }
        } else {
            for (; x < width; ++x, d += 4) {
                d[0] = static_cast<uint8_t>(p[x].red - q[x].red);
                d[1] = static_cast<uint8_t>(p[x].green - q[x].green);
                d[2] = static_cast<uint8_t>(p[x].blue - q[x].blue);
                d[3] = static_cast<uint8_t>(p[x].alpha - q[x].alpha);
            }
        }
    }
}

// Rows [y0, y1) of the image filtered, one after another from `d`.
void FilterRows(const Image& image, int32_t y0, int32_t y1, uint8_t* d)
{
    const size_t rowBytes = 1 + static_cast<size_t>(image.width()) * (image.deep() ? 8 : 4);
    for (int32_t y = y0; y < y1; ++y, d += rowBytes) {
        FilterRow(image.data() + static_cast<size_t>(y) * image.rowbytes(),
                  y > 0 ? image.data() + static_cast<size_t>(y - 1) * image.rowbytes() : nullptr, image.width(),
                  image.deep(), d);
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
    Image* owned = nullptr; // the image, when the encoder was given it: let go once its rows are filtered
    int32_t width = 0, height = 0;
    bool deep = false;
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

// Rows are filtered a few at a time between checks for an interruption.
constexpr int32_t kRowsBetweenChecks = 64;

// The rows of an image given filtered into its own block, which holds them (Image::Unfilled's
// `spare`): what rows come after a row's filtered bytes are still to be read, so that no second block
// of the image's size is made. A filtered row is one byte longer than the row's pixels: with rows that
// much apart or more the rows go from the top, each filtered row ending before the next row begins;
// with rows exactly as long as their pixels, from the bottom, each filtered row beginning past the
// row above. Each row is read from a copy, and the row above from a copy or in place. False when
// interrupted.
bool FilterInPlace(Image& image, size_t rowBytes)
{
    const int32_t width = image.width(), height = image.height();
    const bool deep = image.deep();
    const size_t pixels = rowBytes - 1, stride = static_cast<size_t>(image.rowbytes());
    uint8_t* const base = image.data();
    std::vector<uint8_t> row(pixels), above(pixels);
    auto filter = [&](int32_t y, const uint8_t* up) {
        std::memcpy(row.data(), base + static_cast<size_t>(y) * stride, pixels);
        FilterRow(row.data(), up, width, deep, base + static_cast<size_t>(y) * rowBytes);
    };
    for (int32_t k = 0; k < height; ++k) {
        if (k % kRowsBetweenChecks == 0 && platform::Interrupted()) {
            return false;
        }
        if (stride >= rowBytes) {
            filter(k, k > 0 ? above.data() : nullptr);
            row.swap(above);
        } else {
            const int32_t y = height - 1 - k;
            filter(y, y > 0 ? base + static_cast<size_t>(y - 1) * stride : nullptr);
        }
    }
    return true;
}

// The zlib stream of `size` filtered bytes at `in`, into `e->stream`: in a block of the stream's bound
// where the memory budget has room for it (or a reservation of the thread's, as a queued write has);
// else in what room there is, which holds the stream of most images; else, for pixels that hardly
// compress, in the bound all the same. The bytes are the same in any of them. False with the reason.
bool Deflate(Encoder* e, libdeflate_compressor* compressor, const uint8_t* in, size_t size, std::string* reason)
{
    const size_t bound = libdeflate_zlib_compress_bound(compressor, size);
    auto into = [&](WorkBlock block) {
        e->stream = std::move(block);
        e->streamSize = libdeflate_zlib_compress(compressor, in, size, e->stream.data(), e->stream.size());
        return e->streamSize != 0;
    };
    try {
        if (into(WorkBlock::IfRoom(bound))) {
            return true;
        }
        *reason = "the deflated rows did not fit";
        return false;
    } catch (const std::bad_alloc&) {
    }
    if (const MemoryBudget* budget = CurrentMemoryBudget()) {
        const uint64_t room = budget->Left().bytes;
        try {
            if (room > 0 && room < bound && into(WorkBlock::IfRoom(static_cast<size_t>(room)))) {
                return true;
            }
        } catch (const std::bad_alloc&) {
        }
        e->stream = WorkBlock();
    }
    if (into(WorkBlock(bound))) {
        return true;
    }
    *reason = "the deflated rows did not fit";
    return false;
}

// Filters and deflates the whole image into `e->stream`: the rows of an image given are filtered in its
// own block where it holds them, and the image goes once they are. False with the reason.
bool DeflateWhole(Encoder* e, std::string* reason)
{
    const size_t size = e->rowBytes * static_cast<size_t>(e->height);
    libdeflate_compressor* compressor = TakeCompressor();
    if (compressor == nullptr) {
        *reason = "out of memory";
        return false;
    }
    bool ok = true;
    try {
        WorkBlock filtered;
        if (e->owned != nullptr && e->owned->capacity() >= size) {
            ok = FilterInPlace(*e->owned, e->rowBytes);
            filtered = e->owned->TakeBlock();
        } else {
            const Image& image = *e->image;
            filtered = WorkBlock(size);
            for (int32_t y = 0; y < image.height() && ok; y += kRowsBetweenChecks) {
                if (platform::Interrupted()) {
                    ok = false;
                    break;
                }
                const int32_t end = std::min(image.height(), y + kRowsBetweenChecks);
                FilterRows(image, y, end, filtered.data() + static_cast<size_t>(y) * e->rowBytes);
            }
        }
        // An image given goes now: the stream may take its block.
        e->image = nullptr;
        if (e->owned != nullptr) {
            *e->owned = Image();
        }
        if (!ok) {
            *reason = Reason(EINTR);
        } else {
            ok = Deflate(e, compressor, filtered.data(), size, reason);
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
    // A bounded number of bounded blocks, whatever the image: no charge on the memory budget.
    const UnchargedMemory fixedSize;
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
    png_set_write_fn(png, sink, WriteToSink, FlushNothing);
    png_set_IHDR(png, info, static_cast<png_uint_32>(e->width), static_cast<png_uint_32>(e->height), e->deep ? 16 : 8,
                 PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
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

// EncodePng of `image`, which is `owned` when the encoder was given it.
bool Encode(platform::File* file, const Image& image, Image* owned, std::string* reason)
{
    Encoder encoder;
    encoder.image = &image;
    encoder.owned = owned;
    encoder.width = image.width();
    encoder.height = image.height();
    encoder.deep = image.deep();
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

} // namespace

bool EncodePng(platform::File* file, const Image& image, std::string* reason)
{
    return Encode(file, image, nullptr, reason);
}

bool EncodePng(platform::File* file, Image&& image, std::string* reason) { return Encode(file, image, &image, reason); }

uint64_t PngWriteRoom(const Image& image, bool given)
{
    const uint64_t size = FilteredRowBytes(image) * static_cast<uint64_t>(image.height());
    if (size > WholeDeflateLimit()) {
        return 0;
    }
    const uint64_t stream = libdeflate_zlib_compress_bound(nullptr, static_cast<size_t>(size));
    return stream + (given && image.capacity() >= size ? 0 : size);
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
} // namespace host
