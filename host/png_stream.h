// The image data's stream checked by zlib beside libpng's progressive reader, and where the reader's
// feed is in a file's chunks. Internal to host/png_read.cpp.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>

namespace host::png_detail {

// The image data's stream inflated by zlib beside libpng's reader, which decodes the rows: it finds
// every fault of the stream in zlib's own words, in the order of the stream whatever the blocks the
// file arrives in, and that the stream yields exactly the image's rows (libpng's reader lets a stream
// that ends before the last row pass). Its output is dropped.
class StreamCheck {
public:
    StreamCheck() = default;
    StreamCheck(const StreamCheck&) = delete;
    StreamCheck& operator=(const StreamCheck&) = delete;
    ~StreamCheck();

    // What the stream must yield: every row of every pass, each with its filter byte.
    void Expect(uint64_t bytes) { expected_ = bytes; }
    // The image data's next bytes; false once the stream is at fault.
    bool Take(const uint8_t* data, size_t size);
    // Image data in a chunk after the image data's chunks: false.
    bool DataAfterEnd() { return Fail(kDataAfterEnd); }
    // The image data's chunks are over; false when the stream is short of its end.
    bool End();
    // What is wrong with the stream ("out of memory" when the check could not run), null while nothing.
    const char* fault() const { return fault_; }
    // zlib's words after fault(), when it ends with ": ".
    const char* detail() const { return detail_; }

    static constexpr const char* kEndsEarly = "the image data ends early";
    static constexpr const char* kDataAfterEnd = "data after the end of the compressed image data";

private:
    bool Fail(const char* fault, const char* detail = "")
    {
        fault_ = fault;
        detail_ = detail;
        return false;
    }

    // The last bytes of the stream taken: once it ends, its checksum.
    void KeepTail(const uint8_t* taken, size_t size);

    z_stream z_{};
    uint32_t sum_ = 1; // libdeflate's adler32 of what the stream yielded
    uint8_t tail_[4] = {};
    bool started_ = false, ended_ = false;
    uint64_t expected_ = 0, yielded_ = 0;
    const char* fault_ = nullptr;
    const char* detail_ = "";
    uint8_t scratch_[32u << 10];
};

// What the rows of a file's header inflate to: each row of each pass, a filter byte and its samples;
// 0 when the header makes no sense (libpng's reader then says so).
uint64_t StreamBytes(const uint8_t* ihdr);

// Where the feed is in the file's chunks: each chunk header is handed to libpng's reader whole, and
// the image data goes through the stream check before the reader takes it.
struct ChunkWalk {
    enum class Step { kSignature, kHeader, kData, kCrc };
    Step step = Step::kSignature;
    uint64_t left = 8; // bytes left of the step
    uint8_t header[8] = {};
    bool first = true; // the chunk is the file's first, its header
    bool idat = false; // the chunk is image data
    uint8_t ihdr[13] = {};
    enum class Data { kBefore, kIn, kAfter };
    Data data = Data::kBefore; // where the chunk lies, in view of the image data's chunks
};

} // namespace host::png_detail
