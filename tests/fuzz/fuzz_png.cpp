// The PNG reader on any bytes. Besides not crashing: a file decoded whole reads, or is refused, as
// libpng's reader alone reads it; a file read at the other depth equals the file read at its own depth
// and converted, and an image read writes and reads back unchanged, deflated
// whole or in blocks of rows.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/image.h"
#include "host/output.h"
#include "host/png.h"

namespace {

std::string Scratch(const char* what)
{
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir != nullptr ? dir : "/tmp") + "/nimbra-fuzz-" + std::to_string(getpid()) + what;
}

void Check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "broken: %s\n", what);
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::string in = Scratch(".png");
    static const std::string out = Scratch("-out.png");
    FILE* file = std::fopen(in.c_str(), "wb");
    if (file == nullptr) {
        return 0;
    }
    std::fwrite(data, 1, size, file);
    std::fclose(file);

    // Little enough that a header asking for more is refused, as a user's limit would.
    const host::DecodeLimit limit{uint64_t{64} << 20, "the fuzzer's limit"};
    host::Image native;
    std::string error;
    const bool read = host::ReadPngNative(in, &native, &error, limit);
    // Through libpng's reader alone, as files that are not decoded whole are: the same image, or the
    // same refusal.
    host::SetPngWholeReads(false);
    host::Image viaLibpng;
    std::string libpngError;
    const bool libpngRead = host::ReadPngNative(in, &viaLibpng, &libpngError, limit);
    host::SetPngWholeReads(true);
    Check(read == libpngRead && error == libpngError, "a file decoded whole is refused as libpng refuses it");
    Check(viaLibpng == native, "a file decoded whole reads as through libpng");
    viaLibpng = host::Image();
    if (!read) {
        Check(!error.empty() && error.find('\n') == std::string::npos, "a refusal is one line");
        return 0;
    }
    Check(!native.empty(), "an image read has pixels");
    host::Image other;
    Check(host::ReadPng(in, !native.deep(), &other, &error, {}), "a file read at one depth reads at the other");
    Check(other == native.ToDepth(!native.deep()), "reading at the other depth converts as ToDepth does");
    if (native.byteSize() <= (uint64_t{1} << 20)) {
        Check(host::WritePng(out, native, &error), "an image read can be written");
        host::Image back;
        Check(host::ReadPngNative(out, &back, &error), "a file written reads back");
        Check(back == native, "a file written reads back unchanged");
        // The same image in blocks of rows joined into one stream, as big images are written.
        host::SetPngWriteTuning(1, 2);
        const bool blocks = host::WritePng(out, native, &error);
        host::SetPngWriteTuning(0, 0);
        Check(blocks, "an image read can be written in blocks");
        Check(host::ReadPngNative(out, &back, &error) && back == native,
              "a file written in blocks reads back unchanged");
    }
    // The host keeps big image blocks for the next image; here they would only count against the
    // fuzzer's memory limit, run after run.
    native = host::Image();
    other = host::Image();
    host::Image::ReleaseKeptBlocks();
    return 0;
}
