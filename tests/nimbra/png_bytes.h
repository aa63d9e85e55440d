// PNG files made byte by byte in the tests: chunks with their CRCs, zlib streams, a file built from
// pixels through the PNG filters, and raw deflate streams written bit by bit.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace nimbra_test {

inline std::string Be32(uint32_t v)
{
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
}

inline const std::string kPngSignature("\x89PNG\r\n\x1a\n", 8);

// Four bytes of `bytes` from `at`, big-endian.
inline uint32_t Be32At(const std::string& bytes, size_t at)
{
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data() + at);
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// A chunk: its length, type, data and CRC.
inline std::string PngChunk(const std::string& type, const std::string& data)
{
    const std::string body = type + data;
    const uint32_t crc = static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size()));
    return Be32(static_cast<uint32_t>(data.size())) + body + Be32(crc);
}

// The data of a header chunk.
inline std::string Ihdr(uint32_t width, uint32_t height, int bitDepth, int colorType, bool interlaced = false)
{
    return Be32(width) + Be32(height) +
           std::string{static_cast<char>(bitDepth), static_cast<char>(colorType), 0, 0, static_cast<char>(interlaced)};
}

// A file of a header and one image data chunk holding `stream`.
inline std::string PngOfStream(const std::string& ihdr, const std::string& stream)
{
    return kPngSignature + PngChunk("IHDR", ihdr) + PngChunk("IDAT", stream) + PngChunk("IEND", "");
}

inline std::string Deflated(const std::string& raw, int level = 6)
{
    uLongf size = compressBound(static_cast<uLong>(raw.size()));
    std::string z(size, '\0');
    compress2(reinterpret_cast<Bytef*>(z.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
              static_cast<uLong>(raw.size()), level);
    z.resize(size);
    return z;
}

// What inflate makes of `stream`: the bytes it yields, and whether it ended with its checksum holding.
inline std::pair<std::string, int> Inflate(const std::string& stream)
{
    z_stream z{};
    inflateInit(&z);
    std::string out;
    std::string block(1 << 16, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stream.data()));
    z.avail_in = static_cast<uInt>(stream.size());
    int result = Z_OK;
    while (result == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(block.data());
        z.avail_out = static_cast<uInt>(block.size());
        result = inflate(&z, Z_NO_FLUSH);
        out.append(block.data(), block.size() - z.avail_out);
        if (result == Z_BUF_ERROR && z.avail_out != 0) {
            break; // the stream ends without its end
        }
        if (result == Z_BUF_ERROR) {
            result = Z_OK;
        }
    }
    inflateEnd(&z);
    return {out, result};
}

// The image data of a file joined, as one stream.
inline std::string ImageDataOf(const std::string& file)
{
    std::string stream;
    for (size_t at = 8; at + 12 <= file.size();) {
        const size_t length = Be32At(file, at);
        if (file.compare(at + 4, 4, "IDAT") == 0) {
            stream += file.substr(at + 8, length);
        }
        at += length + 12;
    }
    return stream;
}

// A file whose image data chunks are replaced by one holding `stream`.
inline std::string WithImageData(const std::string& file, const std::string& stream)
{
    std::string out = file.substr(0, 8);
    bool placed = false;
    for (size_t at = 8; at + 12 <= file.size();) {
        const size_t length = Be32At(file, at);
        if (file.compare(at + 4, 4, "IDAT") != 0) {
            out += file.substr(at, length + 12);
        } else if (!placed) {
            out += PngChunk("IDAT", stream);
            placed = true;
        }
        at += length + 12;
    }
    return out;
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
        std::string out = kPngSignature + PngChunk("IHDR", Ihdr(width, height, bitDepth, colorType)) + before;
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
inline Built Noise(uint32_t width, uint32_t height, int bitDepth, int colorType, uint32_t seed, int levels = 256)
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

// A raw deflate stream written bit by bit, wrapped as zlib wraps it: for streams no encoder writes.
class DeflateBits {
public:
    // `count` bits of `value`, least significant first (a header field, extra bits).
    void Put(uint32_t value, int count)
    {
        for (int i = 0; i < count; ++i) {
            Bit((value >> i) & 1);
        }
    }
    // A Huffman code of `length` bits, most significant first.
    void Code(uint32_t code, int length)
    {
        for (int i = length - 1; i >= 0; --i) {
            Bit((code >> i) & 1);
        }
    }
    // A symbol of the fixed code: literals, lengths and the end of a block (0..287), or a distance.
    void FixedSymbol(int symbol)
    {
        if (symbol < 144) {
            Code(0x30 + symbol, 8);
        } else if (symbol < 256) {
            Code(0x190 + symbol - 144, 9);
        } else if (symbol < 280) {
            Code(symbol - 256, 7);
        } else {
            Code(0xC0 + symbol - 280, 8);
        }
    }
    void FixedDistance(int symbol) { Code(static_cast<uint32_t>(symbol), 5); }
    // Up to the next byte.
    void Align()
    {
        while (bits_ != 0) {
            Bit(0);
        }
    }
    void Byte(uint8_t b) { Put(b, 8); }
    // The zlib stream: header (32K window), the deflate data, and the checksum of `yields`.
    std::string Zlib(const std::string& yields)
    {
        Align();
        const uint32_t adler = static_cast<uint32_t>(
            adler32(adler32(0, nullptr, 0), reinterpret_cast<const Bytef*>(yields.data()), yields.size()));
        return std::string("\x78\x01", 2) + bytes_ + Be32(adler);
    }

private:
    void Bit(uint32_t b)
    {
        current_ |= b << bits_;
        if (++bits_ == 8) {
            bytes_ += static_cast<char>(current_);
            current_ = 0;
            bits_ = 0;
        }
    }
    std::string bytes_;
    uint32_t current_ = 0;
    int bits_ = 0;
};

// The canonical Huffman codes of a list of code lengths (0: the symbol is unused).
inline std::vector<uint32_t> CanonicalCodes(const std::vector<int>& lengths)
{
    std::vector<int> count(16, 0);
    for (int l : lengths) {
        if (l > 0) {
            ++count[l];
        }
    }
    std::vector<uint32_t> next(16, 0);
    uint32_t code = 0;
    for (int bits = 1; bits < 16; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    std::vector<uint32_t> codes(lengths.size(), 0);
    for (size_t s = 0; s < lengths.size(); ++s) {
        if (lengths[s] > 0) {
            codes[s] = next[lengths[s]]++;
        }
    }
    return codes;
}

} // namespace nimbra_test
