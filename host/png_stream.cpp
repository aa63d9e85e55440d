// The image data's stream checked by zlib beside libpng's reader (host/png_stream.h).
#include "host/png_stream.h"

#include <libdeflate.h>
#include <png.h>

#include <cstring>

#include "host/png_internal.h"

namespace host::png_detail {

// zlib holds state only once inflateInit2 has succeeded in Take.
StreamCheck::~StreamCheck()
{
    if (started_) {
        inflateEnd(&z_);
    }
}

bool StreamCheck::Take(const uint8_t* data, size_t size)
{
    if (fault_ != nullptr) {
        return false;
    }
    if (ended_) {
        return size == 0 || Fail(kDataAfterEnd);
    }
    // zlib is set up on the first bytes, so a stream check that never receives data allocates
    // nothing.
    if (!started_) {
        // The window the stream's header states, as libpng's inflate takes it.
        if (inflateInit2(&z_, 0) != Z_OK) {
            return Fail("out of memory");
        }
        // zlib still reads the checksum; libdeflate's faster sum is compared with it below.
        inflateValidate(&z_, 0);
        started_ = true;
    }
    z_.next_in = const_cast<uint8_t*>(data);
    z_.avail_in = static_cast<uInt>(size);
    while (z_.avail_in > 0) {
        z_.next_out = scratch_;
        z_.avail_out = sizeof scratch_;
        // Marks where this round's input begins, so KeepTail sees exactly the bytes inflate
        // consumed.
        const uint8_t* taken = z_.next_in;
        const int result = inflate(&z_, Z_NO_FLUSH);
        const size_t made = sizeof scratch_ - z_.avail_out;
        yielded_ += made;
        // sum_ starts at 1, Adler-32's start, and takes only the bytes made this round.
        sum_ = static_cast<uint32_t>(libdeflate_adler32(sum_, scratch_, made));
        KeepTail(taken, static_cast<size_t>(z_.next_in - taken));
        // Checked after every round, so an oversized stream stops before it is inflated further.
        if (yielded_ > expected_) {
            return Fail("the compressed image data holds more than the image");
        }
        if (result == Z_STREAM_END) {
            ended_ = true;
            // At the stream's end the last four bytes consumed are its big-endian Adler-32
            // trailer.
            if (BigEndian32(tail_) != sum_) {
                return Fail("the compressed image data fails its checksum");
            }
            if (yielded_ < expected_) {
                return Fail(kEndsEarly);
            }
            return z_.avail_in == 0 || Fail(kDataAfterEnd);
        }
        if (result == Z_DATA_ERROR) {
            return Fail("IDAT: ", z_.msg != nullptr ? z_.msg : "invalid data");
        }
        if (result == Z_NEED_DICT) {
            return Fail("IDAT: the compressed image data asks for a preset dictionary");
        }
        if (result == Z_MEM_ERROR) {
            return Fail("out of memory");
        }
        if (result != Z_OK) {
            return Fail("IDAT: ", z_.msg != nullptr ? z_.msg : "the stream cannot go on");
        }
    }
    return true;
}

void StreamCheck::KeepTail(const uint8_t* taken, size_t size)
{
    // Shifts the old tail left and appends the newest bytes: with size 1, kept is 3, the last
    // three old bytes move to the front and one new byte follows; with size 4 or more only the
    // last four taken bytes remain.
    const size_t kept = size < sizeof tail_ ? sizeof tail_ - size : 0;
    std::memmove(tail_, tail_ + sizeof tail_ - kept, kept);
    std::memcpy(tail_ + kept, taken + size - (sizeof tail_ - kept), sizeof tail_ - kept);
}

bool StreamCheck::End()
{
    // A fault or a completed stream has already settled the answer.
    if (fault_ != nullptr || ended_) {
        return fault_ == nullptr;
    }
    return Fail(yielded_ < expected_ ? kEndsEarly : "the compressed image data ends before its checksum");
}

uint64_t StreamBytes(const uint8_t* ihdr)
{
    const uint64_t width = BigEndian32(ihdr), height = BigEndian32(ihdr + 4);
    const int colorType = ihdr[9];
    // Color types 2, 4 and 6 have 3, 2 and 4 samples; gray and palette have 1.
    const uint64_t channels = colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1;
    const uint64_t bits = ihdr[8] * channels;
    // Each row is a filter byte and its bits rounded up: width 3 at 8-bit RGB gives 24 bits, 1 + 9
    // = 10 bytes; an empty pass adds nothing.
    auto rows = [&](uint64_t w, uint64_t h) { return w == 0 || h == 0 ? 0 : h * (1 + (w * bits + 7) / 8); };
    if (ihdr[12] == 0) {
        return rows(width, height);
    }
    uint64_t bytes = 0;
    // An interlaced image sums its seven Adam7 passes.
    for (int pass = 0; pass < 7; ++pass) {
        bytes += rows(PNG_PASS_COLS(width, pass), PNG_PASS_ROWS(height, pass));
    }
    return bytes;
}

} // namespace host::png_detail
