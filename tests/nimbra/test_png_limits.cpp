// Files that ask for more than they hold or than the host takes, and damage that libpng would let
// pass: refused by name, at once, with memory that grows only with the rows a file really holds.
#include <sys/resource.h>
#include <zlib.h>

#include <csignal>
#include <thread>

#include "host/png.h"
#include "tests/nimbra/nimbra_test.h"
#include "tests/nimbra/png_bytes.h"

namespace nimbra_test {
namespace {

// A file that is a header and nothing else: what a decompression bomb starts with.
std::string HeaderOnly(uint32_t width, uint32_t height, int bitDepth, int colorType = PNG_COLOR_TYPE_RGB_ALPHA)
{
    return kPngSignature + PngChunk("IHDR", Ihdr(width, height, bitDepth, colorType)) + PngChunk("IEND", "");
}

TEST(PngLimits, HeadersAskingTooMuchAreRefusedBeforeDecoding)
{
    TempDir dir;
    const host::DecodeLimit gib{uint64_t{1} << 30, "the test's limit"};
    struct Case {
        const char* name;
        std::string bytes;
        bool deep;
        host::DecodeLimit limit;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"one past the side",
         HeaderOnly(32768, 1, 8),
         false,
         {},
         {"image too large: 32768x1 pixels", "32767 pixels a side"}},
        {"tall", HeaderOnly(1, 40000, 16), true, {}, {"image too large: 1x40000 pixels"}},
        {"huge", HeaderOnly(100000, 100000, 8), false, {}, {"image too large: 100000x100000 pixels"}},
        {"widest", HeaderOnly(2147483647u, 1, 8), false, {}, {"image too large: 2147483647x1 pixels"}},
        {"over the limit",
         HeaderOnly(20000, 20000, 8),
         false,
         gib,
         {"20000x20000 pixels at 8 bits take 1.5 GiB, more than the test's limit"}},
        {"16 bits", HeaderOnly(12000, 12000, 16), false, gib, {"12000x12000 pixels at 16 bits take 1.1 GiB"}},
        {"8 bits read at 16", HeaderOnly(12000, 12000, 8), true, gib, {"at 16 bits take 1.1 GiB"}},
        {"1-bit palette, expanded", HeaderOnly(20000, 20000, 1, PNG_COLOR_TYPE_PALETTE), false, gib, {"1.5 GiB"}},
        // Its passes are combined in the image's own block: the image alone is measured.
        {"interlaced 16 bits read at 8",
         kPngSignature + PngChunk("IHDR", Ihdr(640, 360, 16, PNG_COLOR_TYPE_RGB_ALPHA, true)) + PngChunk("IEND", ""),
         false,
         {800u << 10, "the test's limit"},
         {"image too large: 640x360 pixels at 8 bits take 900 KiB, more than the test's limit"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / "header.png";
        WriteBytes(path, c.bytes);
        host::Image image;
        std::string error;
        EXPECT_FALSE(c.deep || std::string(c.name).find("read at 8") != std::string::npos
                         ? host::ReadPng(path, c.deep, &image, &error, c.limit)
                         : host::ReadPngNative(path, &image, &error, c.limit));
        EXPECT_EQ(error.rfind(path + ": ", 0), 0u) << error;
        for (const std::string& e : c.expected) {
            EXPECT_NE(error.find(e), std::string::npos) << "missing " << e << " in: " << error;
        }
    }
    // Within the limits, a header alone is a damaged file, reported without taking the memory it names.
    WriteBytes(dir / "fits.png", HeaderOnly(32767, 32767, 8));
    host::Image image;
    std::string error;
    EXPECT_FALSE(host::ReadPngNative(dir / "fits.png", &image, &error));
    EXPECT_NE(error.find("truncated or damaged"), std::string::npos) << error;
}

// The input is measured at the depth the render will take, before a row of it is decoded: a header
// alone (which decodes as damage) is refused as too large exactly when the render is at 16 bits, whatever
// the file's bit depth, colour type and the effect's depths; at 8 bits its image fits and its render (the
// image and its output) does not, which its header tells too. 200x200 takes 156 KiB at 8 bits and 312
// KiB at 16, under a limit of 200 KiB.
TEST(PngLimits, TheInputIsMeasuredAtTheRenderDepthBeforeDecoding)
{
    TempDir dir;
    const std::pair<int, std::vector<int>> kinds[] = {
        {PNG_COLOR_TYPE_GRAY, {1, 2, 4, 8, 16}}, {PNG_COLOR_TYPE_RGB, {8, 16}},
        {PNG_COLOR_TYPE_PALETTE, {1, 2, 4, 8}},  {PNG_COLOR_TYPE_GRAY_ALPHA, {8, 16}},
        {PNG_COLOR_TYPE_RGB_ALPHA, {8, 16}},
    };
    struct Run {
        const char* effect;
        bool deepAware;
        const char* depth; // --depth, or "" for the file's own
    };
    const Run runs[] = {
        {"probe", true, ""},     {"probe", true, "8"},      {"probe", true, "16"},
        {"mapshift", false, ""}, {"mapshift", false, "16"},
    };
    const std::string header = dir / "header.png";
    for (const auto& [colorType, bitDepths] : kinds) {
        for (const int bitDepth : bitDepths) {
            WriteBytes(header, HeaderOnly(200, 200, bitDepth, colorType));
            for (const Run& run : runs) {
                SCOPED_TRACE(::testing::Message() << "colour type " << colorType << ", " << bitDepth << " bits, "
                                                  << run.effect << " at --depth " << run.depth);
                std::vector<std::string> args = {"render",        run.effect,       "-i",  header, "-o",
                                                 dir / "out.png", "--memory-limit", "200K"};
                if (*run.depth != '\0') {
                    args.insert(args.end(), {"--depth", run.depth});
                }
                const bool sixteen =
                    run.deepAware && (*run.depth != '\0' ? std::string(run.depth) == "16" : bitDepth == 16);
                // An effect of 8 bits asked for 16 is refused for that once its input is read.
                const bool refusedDepth = !run.deepAware && std::string(run.depth) == "16";
                const RunResult r = RunNimbra(dir, args);
                EXPECT_EQ(r.status, 2);
                EXPECT_NE(r.err.find(sixteen        ? header + ": image too large: 200x200 pixels at 16 bits take"
                                     : refusedDepth ? header + ": truncated or damaged PNG"
                                                    : header + ": a frame of 200x200 pixels at 8 bits takes 156 KiB, "
                                                               "and the render of one 312 KiB (the frame and its "
                                                               "output), more than the memory limit of 200 KiB"),
                          std::string::npos)
                    << r.err;
                if (sixteen) {
                    EXPECT_NE(r.err.find("more than the memory limit of 200 KiB"), std::string::npos) << r.err;
                }
            }
        }
    }
}

// A valid file of 32767x32767 one-bit grey pixels whose rows are all zero: 130 KB on disk, 4 GiB at 8
// bits and 8 GiB at 16. `rowBytes` of every row, filter byte included, deflated as they come.
void WriteZeroRows(const std::string& path, uint32_t side)
{
    const uint32_t rowBytes = 1 + (side + 7) / 8;
    std::string idat;
    z_stream z{};
    ASSERT_EQ(deflateInit(&z, 9), Z_OK);
    std::vector<uint8_t> zeros(size_t{rowBytes} * 256, 0), out(1 << 20);
    for (uint32_t rows = 0; rows < side;) {
        const uint32_t n = std::min<uint32_t>(256, side - rows);
        rows += n;
        z.next_in = zeros.data();
        z.avail_in = n * rowBytes;
        const int flush = rows == side ? Z_FINISH : Z_NO_FLUSH;
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            deflate(&z, flush);
            idat.append(reinterpret_cast<const char*>(out.data()), out.size() - z.avail_out);
        } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in > 0));
    }
    deflateEnd(&z);
    WriteBytes(path, PngOfStream(Ihdr(side, side, 1, PNG_COLOR_TYPE_GRAY), idat));
}

// The file above: at 16 bits refused at once, naming the limit whole (nothing was decoded first to be
// counted against it); at 8 bits, under a limit its image fits and its render (the image and its output)
// does not, refused at once too; under one its render fits, decoded row by row until Ctrl-C ends it.
TEST(PngLimits, AHugeFileOfFewBytesIsRefusedAtOnceOrDecodedUntilCtrlC)
{
    TempDir dir;
    const std::string grey = dir / "grey1.png";
    WriteZeroRows(grey, 32767);
    const RunResult refused =
        RunNimbra(dir, {"render", "probe", "-i", grey, "-o", dir / "out.png", "--depth", "16", "--memory-limit", "6G"});
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find(grey + ": image too large: 32767x32767 pixels at 16 bits take 8.0 GiB, more than the "
                                      "memory limit of 6.0 GiB (--memory-limit)"),
              std::string::npos)
        << refused.err;
    const RunResult renderRefused =
        RunNimbra(dir, {"render", "probe", "-i", grey, "-o", dir / "out.png", "--memory-limit", "6G"});
    EXPECT_EQ(renderRefused.status, 2);
    EXPECT_EQ(renderRefused.err, "nimbra: " + grey +
                                     ": a frame of 32767x32767 pixels at 8 bits takes 4.0 GiB, and the render of one "
                                     "8.0 GiB (the frame and its output), more than the memory limit of 6.0 GiB "
                                     "(--memory-limit)\n");

    const pid_t pid = Start(dir, {"render", "probe", "-i", grey, "-o", dir / "out.png", "--memory-limit", "9G"});
    std::this_thread::sleep_for(std::chrono::seconds(1));
    kill(pid, SIGINT);
    const RunResult stopped = Finish(dir, pid);
    EXPECT_EQ(stopped.status, 130);
    EXPECT_EQ(stopped.err, "nimbra: interrupted; nothing written\n");
    EXPECT_FALSE(fs::exists(dir / "out.png"));
}

#if !defined(__SANITIZE_ADDRESS__)
// A file whose header promises far more rows than it holds: `rows` rows of `width` x `height`, cut off
// after them.
void WriteCutOff(const std::string& path, uint32_t width, uint32_t height, uint32_t rows)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> row(static_cast<size_t>(width) * 4);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        FAIL() << "libpng failed";
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < rows; ++y) {
        for (size_t i = 0; i < row.size(); ++i) {
            row[i] = static_cast<uint8_t>(i * 7 + y);
        }
        png_write_row(png, row.data());
    }
    png_write_flush(png);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}
#endif

// The decoder's memory follows the rows decoded: under an address space far smaller than the images
// the headers promise, each file is still read up to its damage and refused as damaged, not as out of
// memory. Run in a child process, whose limit leaves the test's own process alone.
TEST(PngLimits, MemoryGrowsOnlyWithTheRowsAFileHolds)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address sanitizer reserves terabytes of address space: no limit can be set under it";
#else
    TempDir dir;
    WriteBytes(dir / "bomb8.png", HeaderOnly(32767, 32767, 8));   // 4 GiB decoded
    WriteBytes(dir / "bomb16.png", HeaderOnly(32767, 32767, 16)); // 8 GiB
    WriteCutOff(dir / "cut.png", 30000, 30000, 300);              // 3.4 GiB promised, 300 rows held
    constexpr rlim_t kSpace = rlim_t{1} << 30;
    for (const char* name : {"bomb8.png", "bomb16.png", "cut.png"}) {
        SCOPED_TRACE(name);
        const std::string path = dir / name;
        const pid_t pid = fork();
        if (pid == 0) {
            struct rlimit limit;
            getrlimit(RLIMIT_AS, &limit);
            struct rlimit tight = {kSpace, limit.rlim_max};
            if (setrlimit(RLIMIT_AS, &tight) != 0) {
                _exit(3);
            }
            host::Image image;
            std::string error;
            const bool ok = host::ReadPngNative(path, &image, &error);
            const bool damaged = !ok && error.find("truncated or damaged") != std::string::npos;
            _exit(damaged ? 0 : error.find("out of memory") != std::string::npos ? 1 : 2);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status)) << "the reader died under a 1 GiB address space";
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: out of memory; 2: another refusal; 3: no limit could be set";
    }
#endif
}

// A chunk beside the pixels that says it holds nearly 2 GiB, in a file of a hundred bytes: libpng
// would allocate the stated length before finding the file's end. Refused as damaged with the
// reader's memory what a small file needs (measured in a child, whose peak starts at the test's).
TEST(PngLimits, AChunkClaimingGigabytesIsNotAllocated)
{
    TempDir dir;
    RawPng grey;
    grey.colorType = PNG_COLOR_TYPE_GRAY;
    grey.samples = {7};
    ASSERT_TRUE(WriteRawPng(dir / "grey.png", grey));
    std::string bytes = ReadText(dir / "grey.png");
    const std::string text = std::string("tEXtTitle\0seed", 15);
    bytes.insert(bytes.find("IDAT") - 4, Be32(0x78ffffffu) + text + Be32(0));
    WriteBytes(dir / "claims.png", bytes);
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "16 bits" : "8 bits");
        const pid_t pid = fork();
        if (pid == 0) {
            struct rusage before, after;
            getrusage(RUSAGE_SELF, &before);
            host::Image image;
            std::string error;
            const bool ok = host::ReadPng(dir / "claims.png", deep, &image, &error);
            getrusage(RUSAGE_SELF, &after);
            const long grewKiB = after.ru_maxrss - before.ru_maxrss;
            _exit(ok                                                            ? 2
                  : error.find("truncated or damaged PNG") == std::string::npos ? 3
                  : grewKiB > (64 << 10)                                        ? 1
                                                                                : 0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "1: more than 64 MiB touched; 2: read as valid; 3: another refusal";
    }
}

// The bytes of a valid file with one byte flipped inside the data of the chunk `type`.
std::string FlipInside(const std::string& bytes, const std::string& type)
{
    const size_t at = bytes.find(type);
    EXPECT_NE(at, std::string::npos) << type;
    std::string out = bytes;
    out[at + 4] = static_cast<char>(out[at + 4] ^ 0x01);
    return out;
}

TEST(PngLimits, DamagedAncillaryChunksAndStrayPaletteIndicesAreRefused)
{
    TempDir dir;
    // RGB with a transparent colour, and a text chunk, both before the image data.
    RawPng rgb;
    rgb.width = 2;
    rgb.colorType = PNG_COLOR_TYPE_RGB;
    rgb.samples = {1, 2, 3, 4, 5, 6};
    ASSERT_TRUE(WriteRawPng(dir / "rgb.png", rgb));
    std::string withTrns = ReadText(dir / "rgb.png");
    const size_t idat = withTrns.find("IDAT") - 4;
    withTrns.insert(idat,
                    PngChunk("tRNS", std::string("\0\1\0\2\0\3", 6)) + PngChunk("tEXt", std::string("Title\0x", 7)));
    WriteBytes(dir / "trns.png", withTrns);
    const host::Image transparent = ReadImage(dir / "trns.png");
    ASSERT_EQ(transparent.width(), 2);
    EXPECT_EQ(transparent.At8(0, 0).alpha, 0); // the transparent colour read as such
    EXPECT_EQ(transparent.At8(1, 0).alpha, 255);

    auto palette = [](int bitDepth, int entries, std::vector<uint8_t> samples, uint32_t width) {
        RawPng p;
        p.width = width;
        p.bitDepth = bitDepth;
        p.colorType = PNG_COLOR_TYPE_PALETTE;
        p.samples = std::move(samples);
        for (int i = 0; i < entries; ++i) {
            p.palette.push_back(png_color{static_cast<png_byte>(i * 10), 0, 0});
        }
        return p;
    };
    struct Case {
        const char* name;
        std::string bytes;
        std::string expected;
    };
    std::vector<Case> cases = {
        {"a bit flipped in tRNS", FlipInside(withTrns, "tRNS"), "tRNS: CRC error"},
        {"a bit flipped in tEXt", FlipInside(withTrns, "tEXt"), "tEXt: CRC error"},
    };
    const struct {
        const char* name;
        RawPng raw;
        const char* expected;
    } palettes[] = {
        {"4 colours, indices to 255", palette(8, 4, {0, 3, 200, 255}, 4),
         "palette index 200 beyond the palette's 4 colours"},
        {"the index one past the end", palette(8, 4, {0, 4}, 2), "palette index 4 beyond the palette's 4 colours"},
        {"1 bit, one colour", palette(1, 1, {0x40}, 2), "palette index 1 beyond the palette's 1 colours"},
    };
    for (const auto& p : palettes) {
        ASSERT_TRUE(WriteRawPng(dir / "palette.png", p.raw));
        cases.push_back({p.name, ReadText(dir / "palette.png"), p.expected});
    }
    // Interlaced, the stray index lies in the last pass.
    RawPng late = palette(8, 2, {0, 1, 1, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 0, 0, 9}, 4);
    late.height = 4;
    late.interlaced = true;
    ASSERT_TRUE(WriteRawPng(dir / "palette.png", late));
    cases.push_back({"interlaced", ReadText(dir / "palette.png"), "palette index 9 beyond the palette's 2 colours"});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(dir / "damaged.png", c.bytes);
        for (bool deep : {false, true}) {
            host::Image image;
            std::string error;
            EXPECT_FALSE(host::ReadPng(dir / "damaged.png", deep, &image, &error));
            EXPECT_NE(error.find("damaged.png: truncated or damaged PNG"), std::string::npos) << error;
            EXPECT_NE(error.find(c.expected), std::string::npos) << error;
        }
    }
}

// Rows decoded one at a time and straight to the depth asked for give what the whole image converted
// afterwards gives, interlaced or not, at odd sizes.
TEST(PngLimits, RowByRowDecodingKeepsEveryPixel)
{
    TempDir dir;
    for (const bool interlaced : {false, true}) {
        for (const int bitDepth : {8, 16}) {
            SCOPED_TRACE(std::string(interlaced ? "interlaced " : "") + std::to_string(bitDepth) + " bits");
            RawPng raw;
            raw.width = 13;
            raw.height = 11;
            raw.bitDepth = bitDepth;
            raw.interlaced = interlaced;
            const size_t samples = static_cast<size_t>(raw.width) * raw.height * 4 * (bitDepth / 8);
            for (size_t i = 0; i < samples; ++i) {
                raw.samples.push_back(static_cast<uint8_t>(i * 37 + i / 13));
            }
            ASSERT_TRUE(WriteRawPng(dir / "odd.png", raw));
            const host::Image native = ReadImage(dir / "odd.png");
            ASSERT_EQ(native.height(), 11);
            ASSERT_EQ(native.deep(), bitDepth == 16);
            const size_t bytesPerSample = bitDepth / 8;
            for (int32_t y = 0; y < 11; ++y) {
                for (int32_t x = 0; x < 13; ++x) {
                    const size_t at = ((static_cast<size_t>(y) * 13 + x) * 4) * bytesPerSample;
                    const uint8_t red = raw.samples[at];
                    const uint32_t got = native.deep() ? native.At16(x, y).red >> 7 : native.At8(x, y).red;
                    ASSERT_EQ(got,
                              native.deep() ? ((red << 8 | raw.samples[at + 1]) * 32768u + 32767u) / 65535u >> 7 : red)
                        << x << "," << y;
                }
            }
            for (const bool deep : {false, true}) {
                host::Image read;
                std::string error;
                ASSERT_TRUE(host::ReadPng(dir / "odd.png", deep, &read, &error)) << error;
                EXPECT_EQ(read, native.ToDepth(deep));
            }
        }
    }
}

// An interlaced file's passes are combined in its image's own block and converted there (a 16-bit
// file's read at 8 bits converted pass by pass): the read holds no more than its image, within a budget
// of exactly that, and its pixels are those of the same samples stored without interlacing, at every
// kind, both depths and odd sizes.
TEST(PngLimits, InterlacedFilesAreReadWithinTheirImagesRoom)
{
    TempDir dir;
    struct Kind {
        int colorType, bitDepth, channels;
    };
    const Kind kinds[] = {{PNG_COLOR_TYPE_RGB_ALPHA, 8, 4}, {PNG_COLOR_TYPE_RGB_ALPHA, 16, 4},
                          {PNG_COLOR_TYPE_RGB, 8, 3},       {PNG_COLOR_TYPE_RGB, 16, 3},
                          {PNG_COLOR_TYPE_GRAY, 8, 1},      {PNG_COLOR_TYPE_GRAY, 16, 1},
                          {PNG_COLOR_TYPE_GRAY, 2, 1},      {PNG_COLOR_TYPE_GRAY_ALPHA, 16, 2},
                          {PNG_COLOR_TYPE_PALETTE, 8, 1},   {PNG_COLOR_TYPE_PALETTE, 4, 1}};
    const std::pair<uint32_t, uint32_t> sizes[] = {{1, 1}, {2, 3}, {3, 2}, {4, 4}, {5, 7},
                                                   {7, 5}, {8, 9}, {9, 8}, {9, 9}, {37, 23}};
    for (const Kind& k : kinds) {
        for (const auto& [width, height] : sizes) {
            RawPng raw;
            raw.width = width;
            raw.height = height;
            raw.bitDepth = k.bitDepth;
            raw.colorType = k.colorType;
            const uint32_t levels = k.colorType == PNG_COLOR_TYPE_PALETTE ? 5 : 1u << std::min(k.bitDepth, 8);
            if (k.colorType == PNG_COLOR_TYPE_PALETTE) {
                raw.palette = {{10, 20, 30}, {200, 0, 100}, {0, 255, 0}, {1, 2, 3}, {250, 251, 252}};
                raw.paletteAlpha = {0, 128, 255, 7};
            }
            // Rows as libpng takes them: samples packed below 8 bits.
            const uint32_t rowBytes = (width * k.channels * k.bitDepth + 7) / 8;
            for (uint32_t i = 0; i < rowBytes * height; ++i) {
                const uint32_t v = (i * 97 + i / 7 * 13) % 256;
                raw.samples.push_back(static_cast<uint8_t>(k.bitDepth == 8 && k.colorType == PNG_COLOR_TYPE_PALETTE
                                                               ? v % levels
                                                           : k.bitDepth == 4 ? (v % levels) << 4 | ((v / 5) % levels)
                                                                             : v));
            }
            ASSERT_TRUE(WriteRawPng(dir / "plain.png", raw));
            raw.interlaced = true;
            ASSERT_TRUE(WriteRawPng(dir / "interlaced.png", raw));
            for (const bool deep : {false, true}) {
                SCOPED_TRACE(std::to_string(k.colorType) + "/" + std::to_string(k.bitDepth) + " " +
                             std::to_string(width) + "x" + std::to_string(height) + (deep ? " at 16" : " at 8"));
                host::Image plain, unlimited, limited;
                std::string error;
                ASSERT_TRUE(host::ReadPng(dir / "plain.png", deep, &plain, &error)) << error;
                ASSERT_TRUE(host::ReadPng(dir / "interlaced.png", deep, &unlimited, &error)) << error;
                EXPECT_TRUE(unlimited == plain);
                const uint64_t room = host::Image::ByteSize(width, height, deep);
                host::Image::ReleaseKeptBlocks();
                {
                    host::MemoryBudget budget(room, "--memory-limit");
                    ASSERT_TRUE(host::ReadPng(dir / "interlaced.png", deep, &limited, &error,
                                              host::DecodeLimit{room, "the test's limit"}))
                        << error;
                    EXPECT_LE(budget.highWater(), room);
                    EXPECT_TRUE(limited == plain);
                    limited = host::Image();
                }
                host::Image::ReleaseKeptBlocks();
            }
        }
    }
}

} // namespace
} // namespace nimbra_test
