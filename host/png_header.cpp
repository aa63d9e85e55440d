// What a PNG file's header says, read before libpng sees the file: its size and kind.
#include <zlib.h>

#include <cstring>
#include <filesystem>

#include "host/platform.h"
#include "host/png.h"
#include "host/png_internal.h"

namespace host {

namespace png_detail {

// Needs size of at least kStart (33); a smaller size fails the first test before any byte is read.
// The CRC covers the 17 bytes of type and data at offset 12, and the signature is not checked
// here.
std::optional<Header> ReadHeader(const uint8_t* bytes, size_t size)
{
    // signature 8, length 4, "IHDR" 4, 13 bytes of data, CRC 4
    if (size < kStart || BigEndian32(bytes + 8) != 13 || std::memcmp(bytes + 12, "IHDR", 4) != 0 ||
        crc32(0, bytes + 12, 17) != BigEndian32(bytes + 29)) {
        return std::nullopt;
    }
    Header h;
    h.width = BigEndian32(bytes + 16);
    h.height = BigEndian32(bytes + 20);
    // The depth is copied unchecked; ReadPngSize only compares it with 16.
    h.bitDepth = bytes[24];
    // A side of 0 or above PNG_UINT_31_MAX (2^31 − 1) is refused: a width field of 0x80000000
    // fails.
    if (h.width == 0 || h.height == 0 || h.width > PNG_UINT_31_MAX || h.height > PNG_UINT_31_MAX) {
        return std::nullopt;
    }
    return h;
}

} // namespace png_detail

using png_detail::Header;
using png_detail::kStart;
using png_detail::ReadHeader;

bool ReadPngSize(const std::string& path, int64_t* width, int64_t* height, bool* sixteen)
{
    std::error_code ec;
    // The error_code overload does not throw, so a missing path, pipe or FIFO gives false before
    // any open.
    if (!std::filesystem::is_regular_file(platform::PathFromUtf8(path), ec)) {
        return false;
    }
    platform::File file;
    uint8_t head[kStart];
    size_t got = 0;
    if (!platform::File::OpenForReading(path, &file)) {
        return false;
    }
    // Read may return fewer bytes than asked, so the loop gathers all 33; n <= 0 first means the
    // file is too short or unreadable.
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
    // The outputs are written only when the header passes.
    if (sixteen != nullptr) {
        *sixteen = header->bitDepth == 16;
    }
    return true;
}

} // namespace host
