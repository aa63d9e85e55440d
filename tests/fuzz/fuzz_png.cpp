// The PNG reader on any bytes. Besides not crashing: a file gives the same image, or the same refusal,
// read whole from its path, through libpng's reader alone, and from a pipe; a file read at the other
// depth equals the file read at its own depth and converted, and an image read writes and reads back
// unchanged, deflated whole or in blocks of rows. Mutated files have their chunks' CRCs made right, so
// that damaged image data reaches both readers instead of failing its chunk's CRC.
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "host/image.h"
#include "host/output.h"
#include "host/png.h"

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t maxSize);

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

uint32_t BigEndian32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
           p[3];
}

// Every whole chunk after the signature gets the CRC of its type and data.
void MakeCrcsRight(uint8_t* data, size_t size)
{
    for (size_t at = 8; at <= size && size - at >= 12;) {
        const uint32_t length = BigEndian32(data + at);
        if (length > size - at - 12) {
            return;
        }
        const uint32_t crc = static_cast<uint32_t>(crc32(0, data + at + 4, length + 4));
        uint8_t* p = data + at + 8 + length;
        p[0] = static_cast<uint8_t>(crc >> 24);
        p[1] = static_cast<uint8_t>(crc >> 16);
        p[2] = static_cast<uint8_t>(crc >> 8);
        p[3] = static_cast<uint8_t>(crc);
        at += size_t{length} + 12;
    }
}

struct Read {
    bool ok = false;
    host::Image image;
    std::string error; // without the name it was read by
};

Read ReadNamed(const std::string& name, const host::DecodeLimit& limit)
{
    Read r;
    r.ok = host::ReadPngNative(name, &r.image, &r.error, limit);
    if (r.error.rfind(name, 0) == 0) {
        r.error.erase(0, name.size());
    }
    return r;
}

// The bytes read from a pipe, as `cat file |` hands them over.
Read ReadFromPipe(const uint8_t* data, size_t size, const host::DecodeLimit& limit)
{
    int fd[2];
    Check(pipe(fd) == 0, "a pipe");
    std::thread writer([&] {
        for (size_t done = 0; done < size;) {
            const ssize_t n = write(fd[1], data + done, size - done);
            if (n <= 0) {
                break; // the reader stopped early
            }
            done += static_cast<size_t>(n);
        }
        close(fd[1]);
    });
    Read r = ReadNamed("/dev/fd/" + std::to_string(fd[0]), limit);
    close(fd[0]);
    writer.join();
    return r;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // A reader that stops early must not end the run.
    std::signal(SIGPIPE, SIG_IGN);
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t maxSize, unsigned int seed)
{
    size = LLVMFuzzerMutate(data, size, maxSize);
    // Now and then a CRC stays wrong, so that damaged chunks stay covered.
    if (seed % 16 != 0) {
        MakeCrcsRight(data, size);
    }
    return size;
}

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
    Read whole = ReadNamed(in, limit);
    // Through libpng's reader alone, as files that are not decoded whole are, and from a pipe: the
    // same image, or the same refusal.
    host::SetPngWholeReads(false);
    Read libpng = ReadNamed(in, limit);
    host::SetPngWholeReads(true);
    Check(whole.ok == libpng.ok && whole.error == libpng.error, "a file decoded whole is refused as libpng refuses it");
    Check(libpng.image == whole.image, "a file decoded whole reads as through libpng");
    libpng = Read();
    Read piped = ReadFromPipe(data, size, limit);
    Check(piped.ok == whole.ok && piped.error == whole.error, "a pipe is refused as its file is");
    Check(piped.image == whole.image, "a pipe reads as its file does");
    piped = Read();
    std::string error;
    if (!whole.ok) {
        Check(!whole.error.empty() && whole.error.find('\n') == std::string::npos, "a refusal is one line");
        return 0;
    }
    const host::Image& native = whole.image;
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
    whole = Read();
    other = host::Image();
    host::Image::ReleaseKeptBlocks();
    return 0;
}
