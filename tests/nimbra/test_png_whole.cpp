// Plain RGB and RGBA files are decoded whole, apart from libpng's reader: every such file must read
// exactly as libpng's reader reads it, and every file the whole decode declines (not plain, or
// damaged) must read, or be refused, as before.
#include <zlib.h>

#include <cstdlib>
#include <cstring>
#include <csignal>
#include <functional>
#include <optional>
#include <thread>
#include <tuple>

#include <fcntl.h>
#include <sys/stat.h>

#include "host/png.h"
#include "tests/nimbra/nimbra_test.h"
#include "tests/nimbra/png_bytes.h"

namespace nimbra_test {
namespace {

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
// as through libpng alone; a stream of a smaller window is decoded whole, as libpng reads it.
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
        bool whole = false;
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
        {"a smaller window",
         streamWith(
             [](std::string& s) {
                 s[0] = 0x68;
                 s[1] = static_cast<char>(31 - (0x68 * 256) % 31);
             },
             plain),
         true},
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
            EXPECT_EQ(host::PngFilesReadWhole(), before + (c.whole ? 1 : 0)) << "decoded whole or not";
            const Read libpng = ReadAs(path, deep, false);
            EXPECT_EQ(whole.ok, libpng.ok);
            EXPECT_EQ(whole.error, libpng.error);
            EXPECT_TRUE(whole.image == libpng.image);
        }
    }
}

// A dynamic block's header: `hlit` and `hdist` as stored, then the code lengths of both codes written
// as the code-length symbols of `sequence` (a symbol and, for 16, 17 and 18, its extra bits), whose
// own code has the lengths `clLengths` (by symbol, 0 to 18).
void DynamicHeader(DeflateBits* bits, int hlit, int hdist, const std::vector<std::pair<int, int>>& sequence,
                   const std::vector<int>& clLengths)
{
    static const int kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    bits->Put(1, 1); // the last block
    bits->Put(2, 2);
    bits->Put(static_cast<uint32_t>(hlit), 5);
    bits->Put(static_cast<uint32_t>(hdist), 5);
    int hclen = 19;
    while (clLengths[kOrder[hclen - 1]] == 0) {
        --hclen;
    }
    bits->Put(static_cast<uint32_t>(hclen - 4), 4);
    for (int i = 0; i < hclen; ++i) {
        bits->Put(static_cast<uint32_t>(clLengths[kOrder[i]]), 3);
    }
    const std::vector<uint32_t> codes = CanonicalCodes(clLengths);
    for (const auto& [symbol, extra] : sequence) {
        bits->Code(codes[symbol], clLengths[symbol]);
        bits->Put(static_cast<uint32_t>(extra), symbol == 16 ? 2 : symbol == 17 ? 3 : symbol == 18 ? 7 : 0);
    }
}

// Code lengths written one symbol each.
std::vector<std::pair<int, int>> Plainly(const std::vector<int>& lengths)
{
    std::vector<std::pair<int, int>> sequence;
    for (int l : lengths) {
        sequence.emplace_back(l, 0);
    }
    return sequence;
}

// Ignores SIGPIPE while it lives: a reader that stops early must not end the test.
struct NoBrokenPipeSignal {
    NoBrokenPipeSignal() : previous(std::signal(SIGPIPE, SIG_IGN)) { }
    ~NoBrokenPipeSignal() { std::signal(SIGPIPE, previous); }
    void (*previous)(int);
};

// `count` lengths of `bits` each.
std::vector<int> Lengths(std::vector<std::pair<int, int>> runs)
{
    std::vector<int> lengths;
    for (const auto& [count, bits] : runs) {
        lengths.insert(lengths.end(), static_cast<size_t>(count), bits);
    }
    return lengths;
}

// The width of the files whose streams are written bit by bit: one row of 65 RGBA pixels, a filter
// byte and 260 bytes, which two literals and a copy of 258 fill.
constexpr uint32_t kBitsWidth = 65;
const std::string kBitsRow = std::string(1, '\0') + std::string(260, 'A');

// A dynamic block of a complete literal/length code (lengths 8 and 9) that yields kBitsRow: a filter
// byte, 'A', a copy of 258 at the distance code `distance` of `distanceBits` bits, and 'A'. The header
// is `hlit`, `hdist`, the distance lengths' code-length symbols and the code-length code given.
std::string DynamicRow(int hlit, int hdist, const std::vector<std::pair<int, int>>& distSequence,
                       const std::vector<int>& clLengths, uint32_t distance = 0, int distanceBits = 1)
{
    // 2 x (8-bit codes) + (9-bit codes) = 512: complete for 286 and 287 symbols alike.
    const int symbols = 257 + hlit;
    const int eights = 512 - symbols;
    const std::vector<int> lit = Lengths({{eights, 8}, {symbols - eights, 9}});
    DeflateBits bits;
    std::vector<std::pair<int, int>> sequence = Plainly(lit);
    sequence.insert(sequence.end(), distSequence.begin(), distSequence.end());
    DynamicHeader(&bits, hlit, hdist, sequence, clLengths);
    const std::vector<uint32_t> codes = CanonicalCodes(lit);
    for (const int symbol : std::initializer_list<int>{0, 'A', 285}) { // 285: a length of 258
        bits.Code(codes[symbol], lit[symbol]);
    }
    bits.Code(distance, distanceBits);
    for (const int symbol : std::initializer_list<int>{'A', 256}) {
        bits.Code(codes[symbol], lit[symbol]);
    }
    return bits.Zlib(kBitsRow);
}

// A fixed-code block that yields a filter byte, "AB", then `symbol` as a length with distance 1, then
// the end of the block: 258 copies of 'B' fill the row where the symbol is taken for a length of 258.
std::string FixedRowWith(int symbol)
{
    DeflateBits bits;
    bits.Put(1, 1);
    bits.Put(1, 2);
    bits.FixedSymbol(0);
    bits.FixedSymbol('A');
    bits.FixedSymbol('B');
    bits.FixedSymbol(symbol);
    bits.FixedDistance(0);
    bits.FixedSymbol(256);
    return bits.Zlib(std::string("\0AB", 3) + std::string(258, 'B'));
}

// A damaged file, built in the test, and what its refusal says (null: it reads).
struct Damage {
    const char* name;
    std::string file;
    const char* reason;
};

std::vector<Damage> DamagedFiles()
{
    std::vector<Damage> files;
    const std::string bitsHeader = Ihdr(kBitsWidth, 1, 8, 6);
    const char* early = "damaged file: the image data ends early";

    // Streams that end, their checksum holding, before every row.
    {
        const Built b = Noise(5, 4, 8, 6, 11);
        const std::string rows = b.Filtered();
        files.push_back({"three of four rows", b.File(Deflated(rows.substr(0, 3 * 21))), early});
        files.push_back({"the last row short by a byte", b.File(Deflated(rows.substr(0, rows.size() - 1))), early});
        files.push_back({"every row, and no end to the stream",
                         b.File(Deflated(rows).substr(0, Deflated(rows).size() - 4)),
                         "damaged file: the compressed image data ends before its checksum"});
        files.push_back({"a row more than the image", b.File(Deflated(rows + rows.substr(0, 21))),
                         "damaged file: the compressed image data holds more than the image"});
    }
    // Headers far bigger than the rows: a whole image at 8 bits, and at 16 more than the whole-image
    // size, decoded into memory that grows with the rows.
    for (const auto& [width, height, depth] :
         {std::tuple{4096u, 4096u, 8}, std::tuple{8192u, 8192u, 16}, std::tuple{1u, 32767u, 8}}) {
        Built b = Noise(width, 3, depth, 6, width);
        const std::string stream = b.Stream();
        b.height = height;
        files.push_back({width == 1   ? "1x32767, three rows"
                         : depth == 8 ? "4096x4096, three rows"
                                      : "8192x8192 at 16 bits, three rows",
                         b.File(stream), early});
    }
    // Files that only libpng's reader reads, short of rows.
    for (const bool interlaced : {false, true}) {
        RawPng raw;
        raw.width = 13;
        raw.height = 11;
        raw.colorType = PNG_COLOR_TYPE_PALETTE;
        raw.palette = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
        raw.samples.assign(13 * 11, 1);
        raw.interlaced = interlaced;
        TempDir dir;
        WriteRawPng(dir / "raw.png", raw);
        const std::string file = ReadText(dir / "raw.png");
        const std::string rows = Inflate(ImageDataOf(file)).first;
        files.push_back({interlaced ? "an interlaced palette file short of rows" : "a palette file short of rows",
                         WithImageData(file, Deflated(rows.substr(0, rows.size() * 2 / 3))), early});
    }

    // Streams outside the deflate format that a lenient decoder would read on: zlib refuses them, in its words.
    files.push_back({"literal/length symbol 286", PngOfStream(bitsHeader, FixedRowWith(286)),
                     "damaged file: IDAT: invalid literal/length code"});
    files.push_back({"literal/length symbol 287", PngOfStream(bitsHeader, FixedRowWith(287)),
                     "damaged file: IDAT: invalid literal/length code"});
    // Code-length symbols 8 and 9, and 1 for the one distance code: lengths 1, 2 and 2.
    const std::vector<int> eightNineOne = {0, 2, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    files.push_back({"287 literal/length codes", PngOfStream(bitsHeader, DynamicRow(30, 0, {{1, 0}}, eightNineOne)),
                     "damaged file: IDAT: too many length or distance symbols"});
    // 0, 1, 8 and 9: four of length 2.
    files.push_back({"31 distance codes",
                     PngOfStream(bitsHeader, DynamicRow(29, 30, Plainly(Lengths({{1, 1}, {30, 0}})),
                                                        {2, 2, 0, 0, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0})),
                     "damaged file: IDAT: too many length or distance symbols"});
    // Three distance lengths: 1, then zeros three times, one past the count. 1, 8, 9 and 17.
    files.push_back({"a code length repeat past the count",
                     PngOfStream(bitsHeader, DynamicRow(29, 2, {{1, 0}, {17, 0}},
                                                        {0, 2, 0, 0, 0, 0, 0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 2, 0})),
                     "damaged file: IDAT: invalid bit length repeat"});
    files.push_back({"a distance through the unused code of a one-code tree",
                     PngOfStream(bitsHeader, DynamicRow(29, 0, {{1, 0}}, eightNineOne, 1)),
                     "damaged file: IDAT: invalid distance code"});
    // 0, 8 and 9: lengths 2, 1 and 2.
    files.push_back({"a distance in a block without distance codes",
                     PngOfStream(bitsHeader, DynamicRow(29, 0, {{0, 0}},
                                                        {2, 0, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0})),
                     "damaged file: IDAT: invalid distance code"});

    // Streams that both refuse, each for its own reason.
    {
        DeflateBits far;
        far.Put(1, 1);
        far.Put(1, 2);
        far.FixedSymbol(0);
        far.FixedSymbol(257);
        far.FixedDistance(1); // 2 back, after one byte
        far.FixedSymbol(256);
        files.push_back({"a distance too far back", PngOfStream(bitsHeader, far.Zlib(kBitsRow)),
                         "damaged file: IDAT: invalid distance too far back"});
        DeflateBits stored;
        stored.Put(1, 1);
        stored.Put(0, 2);
        stored.Align();
        for (uint8_t b : {5, 0, 0x12, 0x34}) {
            stored.Byte(b);
        }
        files.push_back({"a stored block whose lengths disagree", PngOfStream(bitsHeader, stored.Zlib(kBitsRow)),
                         "damaged file: IDAT: invalid stored block lengths"});
        DeflateBits type3;
        type3.Put(1, 1);
        type3.Put(3, 2);
        files.push_back({"a block of type 3", PngOfStream(bitsHeader, type3.Zlib(kBitsRow)),
                         "damaged file: IDAT: invalid block type"});
        std::string sum = Deflated(kBitsRow);
        sum.back() = static_cast<char>(sum.back() ^ 1);
        files.push_back({"a failed checksum", PngOfStream(bitsHeader, sum),
                         "damaged file: the compressed image data fails its checksum"});
        files.push_back({"data after the stream", PngOfStream(bitsHeader, Deflated(kBitsRow) + "zz"),
                         "damaged file: data after the end of the compressed image data"});
        files.push_back({"the row itself", PngOfStream(bitsHeader, Deflated(kBitsRow)), nullptr});
    }

    // Ancillary chunks that a plain file may carry, malformed: libpng warns of them and reads on.
    const Built plain = Noise(9, 6, 8, 6, 5);
    const struct {
        const char* name;
        std::string chunk;
    } ancillary[] = {
        {"gAMA of three bytes", PngChunk("gAMA", std::string("\0\0\xB1", 3))},
        {"pHYs of eight bytes", PngChunk("pHYs", std::string(8, '\1'))},
        {"iCCP whose profile is no profile", PngChunk("iCCP", std::string("icc\0\0", 5) + Deflated("not a profile"))},
        {"iCCP of another compression", PngChunk("iCCP", std::string("icc\0\1", 5) + Deflated("not a profile"))},
        {"tEXt without a keyword", PngChunk("tEXt", std::string("\0text", 5))},
        {"sRGB out of range", PngChunk("sRGB", std::string("\x09", 1))},
        {"eXIf that is not TIFF", PngChunk("eXIf", "XX\0\x2a\0\0\0\x08")},
    };
    for (const auto& a : ancillary) {
        Built b = plain;
        b.before = a.chunk;
        files.push_back({a.name, b.File(), nullptr});
    }
    return files;
}

// How the file reads from a pipe (/dev/fd/N), as `cat file |` hands it over.
Read ReadFromPipe(const std::string& bytes, std::optional<bool> deep, std::string* named)
{
    int fd[2];
    EXPECT_EQ(pipe(fd), 0);
    std::thread writer(FeedPipe, fd[1], std::cref(bytes));
    *named = "/dev/fd/" + std::to_string(fd[0]);
    Read r;
    r.ok = deep ? host::ReadPng(*named, *deep, &r.image, &r.error) : host::ReadPngNative(*named, &r.image, &r.error);
    close(fd[0]);
    writer.join();
    return r;
}

// A file's result depends on its bytes alone: read whole from its path, through libpng's reader, or
// from a pipe, it gives the same pixels or the same refusal, naming the damage.
TEST(PngWhole, AFileReadsTheSameFromAPathAndAPipe)
{
    TempDir dir;
    const NoBrokenPipeSignal noSignal;
    const std::string path = dir / "file.png";
    for (const Damage& d : DamagedFiles()) {
        SCOPED_TRACE(d.name);
        WriteBytes(path, d.file);
        for (std::optional<bool> deep :
             {std::optional<bool>(), std::optional<bool>(false), std::optional<bool>(true)}) {
            SCOPED_TRACE(deep ? (*deep ? "read at 16 bits" : "read at 8 bits") : "read at the file's depth");
            const Read whole = ReadAs(path, deep, true);
            const Read libpng = ReadAs(path, deep, false);
            std::string pipeName;
            const Read piped = ReadFromPipe(d.file, deep, &pipeName);
            if (d.reason == nullptr) {
                EXPECT_TRUE(whole.ok) << whole.error;
            } else {
                EXPECT_FALSE(whole.ok);
                EXPECT_EQ(whole.error, path + ": " + d.reason);
            }
            EXPECT_EQ(libpng.ok, whole.ok);
            EXPECT_EQ(libpng.error, whole.error);
            EXPECT_TRUE(libpng.image == whole.image);
            EXPECT_EQ(piped.ok, whole.ok);
            EXPECT_EQ(piped.error, whole.error.empty() ? "" : pipeName + whole.error.substr(path.size()));
            EXPECT_TRUE(piped.image == whole.image);
        }
        host::Image::ReleaseKeptBlocks();
    }
}

// The refusal reaches the command wherever the file is read: as the input from its path or a pipe, as
// a layer and as a frame of a sequence whose frame before it has the same size, at both depths; nothing
// is written, and no pixel of the frame before shows.
TEST(PngWhole, DamagedFilesAreRefusedAsInputLayerAndFrame)
{
    TempDir dir;
    const NoBrokenPipeSignal noSignal;
    std::vector<Damage> files;
    for (Damage& d : DamagedFiles()) {
        const std::string name = d.name;
        if (name == "three of four rows" || name == "literal/length symbol 286" || name == "a distance too far back" ||
            name == "a failed checksum") {
            files.push_back(std::move(d));
        }
    }
    {
        // The frame before the damaged one fills a kept block the damaged one may be decoded into.
        Built red = Noise(1024, 512, 8, 6, 1);
        for (size_t i = 0; i < red.pixels.size(); i += 4) {
            red.pixels[i] = 255, red.pixels[i + 1] = 0, red.pixels[i + 2] = 0, red.pixels[i + 3] = 255;
        }
        const std::string rows = red.Filtered();
        files.push_back({"1024x512, row 0 alone", red.File(Deflated(rows.substr(0, rows.size() / 512))),
                         "damaged file: the image data ends early"});
    }
    for (const Damage& d : files) {
        SCOPED_TRACE(d.name);
        const std::string bad = dir / "bad.png";
        WriteBytes(bad, d.file);
        const int64_t width = Be32At(d.file, 16), height = Be32At(d.file, 20);
        const host::Image good =
            Solid8(static_cast<int32_t>(width), static_cast<int32_t>(height), PF_Pixel{255, 9, 8, 7});
        WriteImage(dir / "in.png", good);
        WriteImage(dir / "seq_1.png", good);
        fs::copy_file(bad, dir / "seq_2.png", fs::copy_options::overwrite_existing);
        WriteImage(dir / "seq_3.png", good);
        struct Place {
            const char* name;
            std::vector<std::string> args;
            std::string named;
            bool piped = false; // fed through standard input
        };
        const std::string fifo = dir / "bad.fifo";
        // Room for the frame and its output alone, at 16 bits: no file is read whole.
        const std::string tight = std::to_string(2 * host::Image::ByteSize(width, height, true));
        const Place places[] = {
            {"the input", {"-i", bad}, bad},
            {"the input from a pipe", {"-i", "/dev/stdin"}, "/dev/stdin", true},
            {"the input from a FIFO", {"-i", fifo}, fifo},
            {"the input under a limit that leaves no room to read it whole", {"-i", bad, "--memory-limit", tight}, bad},
            {"a layer", {"-i", dir / "in.png", "-p", "Map=" + bad}, bad},
            {"a frame of a sequence", {"-i", dir / "seq_%d.png", "--frames", "1-3"}, dir / "seq_2.png"},
        };
        for (const Place& p : places) {
            for (const char* depth : {"8", "16"}) {
                SCOPED_TRACE(std::string(p.name) + " at " + depth + " bits");
                std::vector<std::string> args = {"render",  "probe", "-p", "Mode=Copy",
                                                 "--depth", depth,   "-o", dir / "out_%d.png"};
                args.insert(args.end(), p.args.begin(), p.args.end());
                const std::vector<std::string> before = Left(dir);
                const bool fed = p.named == fifo;
                if (fed) {
                    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
                }
                Launch launch;
                int fd[2] = {-1, -1};
                std::thread writer;
                if (p.piped) {
                    ASSERT_EQ(pipe(fd), 0);
                    launch.input = fd[0];
                }
                const pid_t pid = Start(dir, args, launch);
                if (p.piped) {
                    close(fd[0]);
                    writer = std::thread(FeedPipe, fd[1], std::cref(d.file));
                } else if (fed) {
                    writer = std::thread([&] { FeedPipe(open(fifo.c_str(), O_WRONLY), d.file); });
                }
                const RunResult r = Finish(dir, pid);
                if (fed) {
                    // A writer still waiting for a reader that never came.
                    const int unblock = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
                    writer.join();
                    close(unblock);
                    fs::remove(fifo);
                }
                if (writer.joinable()) {
                    writer.join();
                }
                EXPECT_EQ(r.status, 2) << r.err;
                EXPECT_NE(r.err.find(p.named + ": " + d.reason), std::string::npos) << r.err;
                EXPECT_EQ(Left(dir), before) << "nothing is written";
            }
        }
    }
}

} // namespace
} // namespace nimbra_test
