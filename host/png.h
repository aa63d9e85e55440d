// PNG files in and out. Reading: host/png_read.cpp; encoding: host/png_write.cpp; where a written file
// goes and how it replaces another: host/output.h.
#pragma once

#include <cstdint>
#include <string>

#include "host/image.h"
#include "host/memory.h"
#include "host/platform.h"

namespace host {

// PNG files through libpng: 8 or 16 bits per channel, grey, grey+alpha, RGB, RGBA or palette in;
// no alpha reads as opaque. 16-bit files map 0..65535 to 0..32768: h = floor((v x 32768 + 32767) /
// 65535), and back v = floor((h x 65535 + 16384) / 32768), h clamped to 32768. An 8-bit file read
// `deep` converts with To16. A plain RGB or RGBA file is read whole and inflated at once
// (host/png_whole.cpp); any other decodes in memory that grows with the rows decoded (an interlaced
// one into its image's block, made before its first pass: every row waits for the last). A damaged chunk
// of any kind, image data that ends before the last row or whose stream fails its checksum, holds more
// than the image or breaks the deflate format (named in zlib's words), and a palette index beyond the
// palette are refused: the same bytes give the same result from a path or a pipe. False with a
// one-line reason.
bool ReadPng(const std::string& path, bool deep, Image* image, std::string* error, const DecodeLimit& limit = {});
// Reads at the file's own depth.
bool ReadPngNative(const std::string& path, Image* image, std::string* error, const DecodeLimit& limit = {});

// The size the header of the regular PNG file `path` gives (its IHDR chunk whole, its CRC holding),
// and whether its samples are 16 bits, without decoding it; false for anything else (a pipe or FIFO
// is never opened).
bool ReadPngSize(const std::string& path, int64_t* width, int64_t* height, bool* sixteen = nullptr);

// Encodes the image into an open file and closes it. False with the reason alone.
bool EncodePng(platform::File* file, const Image& image, std::string* reason);
// The same, taking the image: its rows are filtered in its own block where it holds them (an image made
// with room for a filter byte a row, Image::Unfilled), and its block goes once they are.
bool EncodePng(platform::File* file, Image&& image, std::string* reason);
// What encoding the image takes beside its own block, at most: its deflated stream, and its filtered
// rows unless the image is `given` and its block holds them; nothing for an image deflated in blocks of
// rows, whose buffers are bounded whatever the image.
uint64_t PngWriteRoom(const Image& image, bool given);

// For tests: the filtered bytes up to which an image is deflated whole (0: the default, 64 MiB), and
// the threads that deflate a bigger image's blocks of rows (0: every core). The bytes written do not
// depend on the threads. Not while an image is being written.
void SetPngWriteTuning(uint64_t wholeDeflateBytes, int threads);
// For tests: false reads every file through libpng's reader, as files that are not plain RGB or RGBA
// always are (true: the default).
void SetPngWholeReads(bool on);
// For tests: the files decoded whole so far.
uint64_t PngFilesReadWhole();

} // namespace host
