// What the PNG reader and writer share: libpng's error handling and the wording of a failed read or
// write. Internal to host/png_read.cpp, host/png_write.cpp and host/output.cpp.
#pragma once

#include <png.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// Resizes `bytes`; false when out of memory.
bool Resize(std::vector<uint8_t>* bytes, size_t size);

// Files are read and written in blocks of this size.
constexpr size_t kBlock = 64u << 10;

} // namespace host::png_detail
