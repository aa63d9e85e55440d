// PNG files in and out through libpng. Pixel values are taken as stored (no gamma conversion): the
// host works on the numbers in the file. libpng reports errors by longjmp, so every libpng call lives
// in a plain function whose C++ objects are all built before setjmp.
#include <png.h>

#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "host/image.h"
#include "host/platform.h"

namespace host {

namespace {

// Rectangles are 16-bit, so no side may exceed this.
constexpr uint32_t kMaxSide = 32767;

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

// The host's 16-bit range from a 16-bit file value, and back.
inline uint16_t FileToHost16(uint32_t v) { return static_cast<uint16_t>((v * 32768u + 32767u) / 65535u); }
inline uint16_t HostToFile16(uint32_t h)
{
    if (h > 32768u) {
        h = 32768u;
    }
    return static_cast<uint16_t>((h * 65535u + 16384u) / 32768u);
}

std::string ErrnoText() { return std::strerror(errno); }

// What ReadRaw leaves: RGBA rows of 8-bit bytes or big-endian 16-bit samples.
struct RawPng {
    uint32_t width = 0, height = 0;
    bool sixteen = false;
    std::vector<uint8_t> bytes; // rows of width x 4 samples
    std::vector<png_bytep> rows;
};

// Decodes the open file into `raw`. Returns false with `state->message` set. No C++ object is
// created between setjmp and the last libpng call (vectors are sized before rows are read).
bool ReadRaw(FILE* file, RawPng* raw, PngErrorState* state)
{
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, state, OnPngError, OnPngWarning);
    if (!png) {
        std::snprintf(state->message, sizeof state->message, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        std::snprintf(state->message, sizeof state->message, "out of memory");
        return false;
    }
    if (setjmp(state->jump)) {
        png_destroy_read_struct(&png, &info, nullptr);
        return false;
    }
    png_init_io(png, file);
    png_set_user_limits(png, kMaxSide, kMaxSide);
    png_read_info(png, info);

    const int colorType = png_get_color_type(png, info);
    const int bitDepth = png_get_bit_depth(png, info);
    if (colorType == PNG_COLOR_TYPE_PALETTE) {
        png_set_palette_to_rgb(png);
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
    raw->sixteen = bitDepth == 16;
    if (!(colorType & PNG_COLOR_MASK_ALPHA) && !png_get_valid(png, info, PNG_INFO_tRNS)) {
        png_set_add_alpha(png, raw->sixteen ? 0xFFFF : 0xFF, PNG_FILLER_AFTER);
    }
    png_set_interlace_handling(png);
    png_read_update_info(png, info);

    raw->width = png_get_image_width(png, info);
    raw->height = png_get_image_height(png, info);
    const size_t rowBytes = png_get_rowbytes(png, info);
    const size_t expected = static_cast<size_t>(raw->width) * (raw->sixteen ? 8 : 4);
    if (rowBytes != expected || raw->width == 0 || raw->height == 0) {
        png_error(png, "unexpected pixel layout");
    }
    bool allocated = true;
    try {
        raw->bytes.resize(rowBytes * raw->height);
        raw->rows.resize(raw->height);
    } catch (const std::bad_alloc&) {
        allocated = false;
    }
    if (!allocated) {
        png_error(png, "out of memory");
    }
    for (uint32_t y = 0; y < raw->height; ++y) {
        raw->rows[y] = raw->bytes.data() + rowBytes * y;
    }
    png_read_image(png, raw->rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    return true;
}

// Opens and decodes `path`; `sixteen` tells the file's depth.
bool ReadFile(const std::string& path, RawPng* raw, std::string* error)
{
    FILE* file = platform::OpenFile(path, "rb");
    if (!file) {
        *error = path + ": cannot read: " + ErrnoText();
        return false;
    }
    uint8_t signature[8];
    const size_t got = std::fread(signature, 1, sizeof signature, file);
    if (got != sizeof signature || png_sig_cmp(signature, 0, sizeof signature) != 0) {
        const bool readError = std::ferror(file) != 0;
        std::fclose(file);
        *error = path + (readError ? ": cannot read" : ": not a PNG file");
        return false;
    }
    std::rewind(file);
    PngErrorState state;
    state.message[0] = '\0';
    const bool ok = ReadRaw(file, raw, &state);
    std::fclose(file);
    if (!ok) {
        const std::string message = state.message;
        if (message == "out of memory") {
            *error = path + ": out of memory";
        } else if (message.find("exceeds user limit") != std::string::npos) {
            *error = path + ": image too large (at most " + std::to_string(kMaxSide) + " pixels a side)";
        } else {
            *error = path + ": truncated or damaged PNG (" + message + ")";
        }
        return false;
    }
    return true;
}

// The decoded rows at the file's own depth.
Image ToImage(const RawPng& raw)
{
    Image image(static_cast<int32_t>(raw.width), static_cast<int32_t>(raw.height), raw.sixteen);
    for (uint32_t y = 0; y < raw.height; ++y) {
        const uint8_t* s = raw.rows[y];
        for (uint32_t x = 0; x < raw.width; ++x) {
            if (raw.sixteen) {
                uint16_t c[4];
                for (int k = 0; k < 4; ++k) {
                    c[k] = FileToHost16(static_cast<uint32_t>(s[2 * k]) << 8 | s[2 * k + 1]);
                }
                s += 8;
                image.At16(x, y) = PF_Pixel16{c[3], c[0], c[1], c[2]};
            } else {
                image.At8(x, y) = PF_Pixel{s[3], s[0], s[1], s[2]};
                s += 4;
            }
        }
    }
    return image;
}

// Writes the encoded rows to an open file. False with `state->message` set.
bool WriteRaw(FILE* file, uint32_t width, uint32_t height, bool sixteen, png_bytep* rows, PngErrorState* state)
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
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, sixteen ? 16 : 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// A new file beside `path` that no one else uses; null with errno set when none can be made.
FILE* CreateTemporary(const std::string& path, std::string* tempPath)
{
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        *tempPath = path + ".tmp" + std::to_string(platform::ProcessId()) + "-" + std::to_string(counter++);
        FILE* file = platform::CreateNewFile(*tempPath);
        if (file != nullptr || errno != EEXIST) {
            return file;
        }
    }
    return nullptr;
}

} // namespace

bool ReadPngNative(const std::string& path, Image* image, std::string* error)
{
    RawPng raw;
    if (!ReadFile(path, &raw, error)) {
        return false;
    }
    try {
        *image = ToImage(raw);
    } catch (const std::bad_alloc&) {
        *error = path + ": out of memory";
        return false;
    }
    return true;
}

bool ReadPng(const std::string& path, bool deep, Image* image, std::string* error)
{
    Image native;
    if (!ReadPngNative(path, &native, error)) {
        return false;
    }
    try {
        *image = native.deep() == deep ? std::move(native) : native.ToDepth(deep);
    } catch (const std::bad_alloc&) {
        *error = path + ": out of memory";
        return false;
    }
    return true;
}

bool WritePng(const std::string& path, const Image& image, std::string* error)
{
    if (image.empty()) {
        *error = path + ": nothing to write (empty image)";
        return false;
    }
    const uint32_t width = static_cast<uint32_t>(image.width());
    const uint32_t height = static_cast<uint32_t>(image.height());
    const bool sixteen = image.deep();
    std::vector<uint8_t> bytes;
    std::vector<png_bytep> rows;
    try {
        const size_t rowBytes = static_cast<size_t>(width) * (sixteen ? 8 : 4);
        bytes.resize(rowBytes * height);
        rows.resize(height);
        for (uint32_t y = 0; y < height; ++y) {
            uint8_t* d = bytes.data() + rowBytes * y;
            rows[y] = d;
            for (uint32_t x = 0; x < width; ++x) {
                if (sixteen) {
                    const PF_Pixel16& p = image.At16(x, y);
                    const uint16_t c[4] = {HostToFile16(p.red), HostToFile16(p.green), HostToFile16(p.blue),
                                           HostToFile16(p.alpha)};
                    for (int k = 0; k < 4; ++k) {
                        *d++ = static_cast<uint8_t>(c[k] >> 8);
                        *d++ = static_cast<uint8_t>(c[k]);
                    }
                } else {
                    const PF_Pixel& p = image.At8(x, y);
                    *d++ = p.red;
                    *d++ = p.green;
                    *d++ = p.blue;
                    *d++ = p.alpha;
                }
            }
        }
    } catch (const std::bad_alloc&) {
        *error = path + ": out of memory";
        return false;
    }

    std::string tempPath;
    FILE* file = CreateTemporary(path, &tempPath);
    if (!file) {
        *error = path + ": cannot write: " + ErrnoText();
        return false;
    }
    PngErrorState state;
    state.message[0] = '\0';
    bool ok = WriteRaw(file, width, height, sixteen, rows.data(), &state);
    std::string reason = state.message;
    if (std::fflush(file) != 0 || std::ferror(file)) {
        ok = false;
        reason = ErrnoText();
    }
    if (std::fclose(file) != 0 && ok) {
        ok = false;
        reason = ErrnoText();
    }
    if (ok && !platform::RenameReplacing(tempPath, path, &reason)) {
        ok = false;
    }
    if (!ok) {
        platform::RemoveFile(tempPath);
        *error = path + ": cannot write: " + reason;
        return false;
    }
    return true;
}

} // namespace host
