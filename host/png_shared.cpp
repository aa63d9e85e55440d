// What the PNG reader and writer share.
#include "host/png_internal.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>

namespace host::png_detail {

// Copies libpng's message, cut to fit the state's buffer and with "unknown error" for a null one,
// then jumps back to the state's set point, so it never returns; libpng's error pointer must be a
// PngErrorState.
void OnPngError(png_structp png, png_const_charp message)
{
    auto* state = static_cast<PngErrorState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", message ? message : "unknown error");
    std::longjmp(state->jump, 1);
}

// Warnings are dropped.
void OnPngWarning(png_structp, png_const_charp) { }

// A few errno values get shorter words than strerror's; any other goes to strerror.
std::string Reason(int error)
{
    switch (error) {
    case EISDIR: return "it is a directory";
    case EPIPE: return "broken pipe";
    case EINTR: return "interrupted";
    default: return std::strerror(error);
    }
}

// Only a failed allocation turns into false; any other exception still propagates.
bool Resize(std::vector<uint8_t>* bytes, size_t size)
{
    try {
        bytes->resize(size);
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

} // namespace host::png_detail
