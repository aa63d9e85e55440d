// What the PNG reader and writer share: libpng's error handling and the wording of a failed read or
// write. Internal to host/png_read.cpp, host/png_write.cpp and host/output.cpp.
#pragma once

#include <png.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/image.h"
#include "host/png.h"

namespace host::png_detail {

// libpng reports errors by longjmp: every libpng call lives in a plain function whose C++ objects are
// all built before setjmp.
struct PngErrorState {
    std::jmp_buf jump;
    char message[256];
};

void OnPngError(png_structp png, png_const_charp message);
void OnPngWarning(png_structp, png_const_charp);

// Why a read or write failed, as the messages say it.
std::string Reason(int error);

// A chunk's length or a header field: four bytes, big-endian.
inline uint32_t BigEndian32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

// What the header of a file says, read before libpng sees the file.
struct Header {
    uint32_t width = 0, height = 0;
    int bitDepth = 0;
};
// The signature and the header chunk: what is read of a file before anything else.
constexpr size_t kStart = 33;
// The IHDR chunk after the signature (kStart bytes), when it is whole and its CRC holds; anything else
// is left for libpng to report as damage (host/png_header.cpp).
std::optional<Header> ReadHeader(const uint8_t* bytes, size_t size);

// Resizes `bytes`; false when out of memory.
bool Resize(std::vector<uint8_t>* bytes, size_t size);

// Files are read and written in blocks of this size.
constexpr size_t kBlock = 64u << 10;

// An RGBA row as libpng hands it over (16 bits big-endian when `sixteen`, else 8 for a 16-bit image)
// in the image's layout at its depth.
void RgbaRowToImage(const uint8_t* s, uint32_t width, bool sixteen, bool deep, uint8_t* out);

// The header chunk's data (IHDR) of a file DecodeWhole may take: RGB or RGBA, 8 or 16 bits, not
// interlaced.
bool PlainHeader(const uint8_t* ihdr);
// The whole file `file`, whose signature and header chunk the reader has checked (its sides within
// the host's, PlainHeader), decoded at the depth `deep` when every other check passes
// (host/png_whole.cpp); false to leave it to libpng's reader, the file's bytes as they were (they move
// on the way). The inflated rows are made only where there is room; the image draws on `imageRoom`.
bool DecodeWhole(uint8_t* file, size_t size, bool deep, MemoryBudget::Reservation* imageRoom, Image* image);

} // namespace host::png_detail
