// Plain RGB and RGBA files are decoded whole, apart from libpng's reader: every such file must read
// exactly as libpng's reader reads it, and every file the whole decode declines (not plain, or
// damaged) must read, or be refused, as before.
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <optional>

#include "host/png.h"
#include "tests/nimbra/nimbra_test.h"

namespace nimbra_test {
namespace {

void Put32(std::string* out, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) {
        *out += static_cast<char>(v >> shift);
    }
}

std::string PngChunk(const std::string& type, const std::string& data)
{
    std::string out;
    Put32(&out, static_cast<uint32_t>(data.size()));
    const std::string body = type + data;
    out += body;
    Put32(&out,
          static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()))));
    return out;
}

std::string Deflated(const std::string& raw)
{
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string z(size, '\0');
    compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
              static_cast<uLong>(raw.size()), 6);
    z.resize(size);
    return z;
}

// A file built chunk by chunk, from pixels through the PNG filters.
struct Built {
    uint32_t width = 0, height = 0;
    int bitDepth = 8, colorType = 6;
    std::vector<uint8_t> pixels; // rows of samples, big-endian at 16 bits
    std::vector<int> filters;    // one a row, cycled
    size_t idatBytes = 0;        // the data of one IDAT chunk at most; 0: one chunk
    std::string before, after;   // chunks before and after the image data
    std::string tail;            // bytes after the end chunk

    size_t Bpp() const { return (colorType == 6 ? 4 : colorType == 2 ? 3 : 1) * (bitDepth / 8); }
    std::string Ihdr() const
    {
        std::string ihdr;
        Put32(&ihdr, width);
        Put32(&ihdr, height);
        ihdr += static_cast<char>(bitDepth);
        ihdr += static_cast<char>(colorType);
        ihdr += std::string(3, '\0');
        return ihdr;
    }
    // The rows filtered as the PNG format defines the five filters.
    std::string Filtered() const
    {
        const size_t stride = width * Bpp(), bpp = Bpp();
        std::string out;
        const std::vector<uint8_t> zeros(stride);
        for (uint32_t y = 0; y < height; ++y) {
            const uint8_t* row = pixels.data() + y * stride;
            const uint8_t* up = y > 0 ? row - stride : zeros.data();
            const int filter = filters[y % filters.size()];
            out += static_cast<char>(filter);
            for (size_t i = 0; i < stride; ++i) {
                const int a = i >= bpp ? row[i - bpp] : 0, b = up[i], c = i >= bpp ? up[i - bpp] : 0;
                int predicted = 0;
                switch (filter) {
                case 1: predicted = a; break;
                case 2: predicted = b; break;
                case 3: predicted = (a + b) / 2; break;
                case 4: {
                    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
                    predicted = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                    break;
                }
                default: break;
                }
                out += static_cast<char>(row[i] - predicted);
            }
        }
        return out;
    }
    std::string Stream() const { return Deflated(Filtered()); }
    std::string File(const std::string& stream) const
    {
        std::string out = std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", Ihdr()) + before;
        const size_t step = idatBytes == 0 ? stream.size() : idatBytes;
        for (size_t at = 0; at < stream.size(); at += step) {
            out += PngChunk("IDAT", stream.substr(at, step));
        }
        return out + after + PngChunk("IEND", "") + tail;
    }
    std::string File() const { return File(Stream()); }
};

// Random samples, of `levels` values only when given: few values make the filters' ties that a
// decoder must break as the format says.
Built Noise(uint32_t width, uint32_t height, int bitDepth, int colorType, uint32_t seed, int levels = 256)
{
    Built b;
    b.width = width;
    b.height = height;
    b.bitDepth = bitDepth;
    b.colorType = colorType;
    b.pixels.resize(size_t{width} * height * b.Bpp());
    for (uint8_t& v : b.pixels) {
        seed = seed * 1664525u + 1013904223u;
        v = static_cast<uint8_t>((seed >> 24) % levels * (256 / levels));
    }
    b.filters = {0, 1, 2, 3, 4};
    return b;
}

struct Read {
    bool ok = false;
    host::Image image;
    std::string error;
};

// The file read at `deep` (its own depth when not given), whole when it may be, or through libpng.
Read ReadAs(const std::string& path, std::optional<bool> deep, bool whole)
{
    host::SetPngWholeReads(whole);
    Read r;
    r.ok = deep ? host::ReadPng(path, *deep, &r.image, &r.error) : host::ReadPngNative(path, &r.image, &r.error);
    host::SetPngWholeReads(true);
    return r;
}

TEST(PngWhole, PlainFilesReadAsLibpngReadsThem)
{
    TempDir dir;
    const std::string path = dir / "plain.png";
    int cases = 0;
    for (int bitDepth : {8, 16}) {
        for (int colorType : {2, 6}) {
            // Widths whose rows the image makes in the filtered rows' place, and others.
            for (uint32_t width : {1u, 3u, 4u, 17u}) {
                // Each filter on the first row once, and every filter on the rows after it.
                for (int first = 0; first < 5; ++first) {
                    SCOPED_TRACE(std::to_string(bitDepth) + " bits, colour type " + std::to_string(colorType) +
                                 ", width " + std::to_string(width) + ", first filter " + std::to_string(first));
                    ++cases;
                    Built b = Noise(width, 7, bitDepth, colorType, static_cast<uint32_t>(cases), cases % 2 ? 4 : 256);
                    b.filters = {first, 0, 1, 2, 3, 4, first};
                    b.idatBytes = cases % 2 == 0 ? 0 : 5;
                    if (cases % 3 == 0) {
                        b.before = PngChunk("gAMA", std::string("\0\0\xB1\x8F", 4)) + PngChunk("tEXt", "a\0b");
                        b.after = PngChunk("tIME", std::string(7, '\1'));
                    }
                    std::ofstream(path, std::ios::binary) << b.File();
                    for (std::optional<bool> deep :
                         {std::optional<bool>(), std::optional<bool>(false), std::optional<bool>(true)}) {
                        const uint64_t before = host::PngFilesReadWhole();
                        const Read whole = ReadAs(path, deep, true);
                        ASSERT_EQ(host::PngFilesReadWhole(), before + 1) << "decoded whole";
                        const Read libpng = ReadAs(path, deep, false);
                        ASSERT_TRUE(libpng.ok) << libpng.error;
                        ASSERT_TRUE(whole.ok) << whole.error;
                        ASSERT_TRUE(whole.image == libpng.image);
                        // The bytes past each row's pixels too.
                        ASSERT_EQ(std::memcmp(whole.image.data(), libpng.image.data(), libpng.image.size()), 0);
                    }
                    // The filters undone: the pixels as built, at 8 bits.
                    if (bitDepth == 8) {
                        const host::Image image = ReadAs(path, false, true).image;
                        for (uint32_t y = 0; y < b.height; ++y) {
                            for (uint32_t x = 0; x < width; ++x) {
                                const uint8_t* s = b.pixels.data() + (y * width + x) * b.Bpp();
                                const PF_Pixel& p = image.At8(static_cast<int32_t>(x), static_cast<int32_t>(y));
                                ASSERT_EQ((std::vector<int>{p.alpha, p.red, p.green, p.blue}),
                                          (std::vector<int>{colorType == 6 ? s[3] : 255, s[0], s[1], s[2]}));
                            }
                        }
                    }
                }
            }
        }
    }
}

// Files the whole decode leaves to libpng's reader: each reads, or is refused with the same words,
// as through libpng alone.
TEST(PngWhole, EveryOtherFileReadsOrIsRefusedAsThroughLibpng)
{
    TempDir dir;
    const Built plain = Noise(9, 6, 8, 6, 99);
    const std::string stream = plain.Stream();
    auto with = [&](auto change) {
        Built b = plain;
        change(b);
        return b.File();
    };
    // The stream changed, in one chunk and in chunks of 7 bytes (joined before it is inflated, and
    // the file put back for libpng's reader).
    Built chunked = plain;
    chunked.idatBytes = 7;
    auto streamWith = [&](auto change, const Built& b) {
        std::string s = stream;
        change(s);
        return b.File(s);
    };
    auto flipped = [&](size_t at) {
        std::string file = plain.File();
        file[at] = static_cast<char>(file[at] ^ 1);
        return file;
    };
    Built rgb = Noise(9, 6, 8, 2, 7);
    const std::string filterSix = [&] {
        std::string raw = plain.Filtered();
        raw[(9 * 4 + 1) * 2] = 6;
        return Deflated(raw);
    }();
    auto failedChecksum = [](std::string& s) { s.back() = static_cast<char>(s.back() ^ 1); };
    auto dataAfter = [](std::string& s) { s += "zz"; };
    const struct {
        const char* name;
        std::string file;
    } cases[] = {
        {"a transparent colour",
         [&] {
             rgb.before = PngChunk("tRNS", std::string(6, '\0'));
             return rgb.File();
         }()},
        {"a suggested palette", with([](Built& b) { b.before = PngChunk("PLTE", std::string(6, '\7')); })},
        {"an unknown critical chunk", with([](Built& b) { b.before = PngChunk("ABCD", "x"); })},
        {"an unknown ancillary chunk", with([](Built& b) { b.before = PngChunk("abCd", "x"); })},
        {"bytes after the end", with([](Built& b) { b.tail = "xy"; })},
        {"a chunk between image data",
         [&] {
             Built b = plain;
             b.idatBytes = stream.size() / 2 + 1;
             const std::string file = b.File();
             const size_t second = file.find("IDAT", file.find("IDAT") + 4) - 4;
             return file.substr(0, second) + PngChunk("tEXt", "a\0b") + file.substr(second);
         }()},
        {"an empty image data chunk",
         [&] {
             const std::string file = plain.File();
             const size_t end = file.size() - 12;
             return file.substr(0, end) + PngChunk("IDAT", "") + file.substr(end);
         }()},
        {"a smaller window", streamWith(
                                 [](std::string& s) {
                                     s[0] = 0x68;
                                     s[1] = static_cast<char>(31 - (0x68 * 256) % 31);
                                 },
                                 plain)},
        {"a failed stream checksum", streamWith(failedChecksum, plain)},
        {"a failed stream checksum, in chunks", streamWith(failedChecksum, chunked)},
        {"data after the stream", streamWith(dataAfter, plain)},
        {"data after the stream, in chunks", streamWith(dataAfter, chunked)},
        {"a stream short of the rows", plain.File(stream.substr(0, stream.size() / 2))},
        {"a filter that does not exist", plain.File(filterSix)},
        {"a filter that does not exist, in chunks", chunked.File(filterSix)},
        {"a damaged chunk", flipped(45)},
        {"a damaged end chunk", flipped(plain.File().size() - 1)},
        {"no end chunk", plain.File().substr(0, plain.File().size() - 12)},
        {"a chunk cut short", plain.File().substr(0, plain.File().size() - 20)},
        {"a sixteen-bit grey image", Noise(5, 5, 16, 0, 3).File()},
    };
    const std::string path = dir / "other.png";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ofstream(path, std::ios::binary) << c.file;
        for (std::optional<bool> deep : {std::optional<bool>(), std::optional<bool>(true)}) {
            const uint64_t before = host::PngFilesReadWhole();
            const Read whole = ReadAs(path, deep, true);
            EXPECT_EQ(host::PngFilesReadWhole(), before) << "not decoded whole";
            const Read libpng = ReadAs(path, deep, false);
            EXPECT_EQ(whole.ok, libpng.ok);
            EXPECT_EQ(whole.error, libpng.error);
            EXPECT_TRUE(whole.image == libpng.image);
        }
    }
}

} // namespace
} // namespace nimbra_test
