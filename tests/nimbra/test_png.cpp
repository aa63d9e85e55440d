// PNG files in and out of the host: depths, the 16-bit mapping, the kinds of file libpng expands, and
// files that must be refused.
#include <zlib.h>

#include "host/output.h"
#include "host/png.h"
#include "tests/nimbra/nimbra_test.h"
#include "tests/nimbra/png_bytes.h"

namespace nimbra_test {
namespace {

// The samples of a 16-bit RGBA file as stored (the host's mapping undone by nothing).
std::vector<uint16_t> FileSamples16(const std::string& path)
{
    // Returns an empty vector when the file cannot be opened or libpng raises an error, so a
    // caller's check on the sample count fails rather than reading stray bytes.
    std::vector<uint16_t> samples;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        return samples;
    }
    // No error callbacks are given, so libpng's errors jump back to the setjmp below.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> bytes;
    std::vector<png_bytep> rows;
    // setjmp must precede every libpng call that can fail: on a jump back it returns nonzero, and
    // both structures and the file are released before the empty result goes back.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return {};
    }
    png_init_io(png, file);
    png_read_info(png, info);
    const uint32_t width = png_get_image_width(png, info);
    const uint32_t height = png_get_image_height(png, info);
    // These are non-fatal expectations, so a file of another depth or colour type is still read
    // and the mismatch shows as test failures.
    EXPECT_EQ(png_get_bit_depth(png, info), 16);
    EXPECT_EQ(png_get_color_type(png, info), PNG_COLOR_TYPE_RGB_ALPHA);
    // For 16-bit RGBA each row holds width x 8 bytes, and all rows share one contiguous buffer.
    const size_t rowBytes = png_get_rowbytes(png, info);
    bytes.resize(rowBytes * height);
    rows.resize(height);
    // png_read_image takes one pointer per row; here each points into the shared buffer at its
    // row's offset.
    for (uint32_t y = 0; y < height; ++y) {
        rows[y] = bytes.data() + rowBytes * y;
    }
    png_read_image(png, rows.data());
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    // Samples are stored big-endian in pairs of bytes, and i / 8 is the pixel index at 8 bytes a
    // pixel. The loop stops at width x height x 4 samples: for a width of 7 and a height of 1,
    // that is 28.
    for (size_t i = 0; i + 1 < bytes.size() && i / 8 < static_cast<size_t>(width) * height; i += 2) {
        samples.push_back(static_cast<uint16_t>(bytes[i] << 8 | bytes[i + 1]));
    }
    return samples;
}

// Appends v high byte first, the order PNG stores 16-bit samples in: 0x1234 gives 0x12 then 0x34.
void Put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
}

TEST(Png, EightBitValuesSurviveASixteenBitFile)
{
    TempDir dir;
    // A width of 256 puts each 8-bit value once in each row. PF_Pixel runs alpha, red, green,
    // blue. Row 0 varies every channel, and row 1 keeps alpha at 255 so that its red values are
    // free to check.
    host::Image image(256, 2, false);
    for (int v = 0; v < 256; ++v) {
        image.At8(v, 0) = PF_Pixel{static_cast<uint8_t>(v), static_cast<uint8_t>(255 - v), static_cast<uint8_t>(v),
                                   static_cast<uint8_t>(v * 7)};
        image.At8(v, 1) = PF_Pixel{255, static_cast<uint8_t>(v), static_cast<uint8_t>(v * 3), 0};
    }
    WriteImage(dir / "eight.png", image);
    // An 8-bit image must go out as an 8-bit RGBA file.
    EXPECT_EQ(PngKind(dir / "eight.png"), std::make_pair(8, PNG_COLOR_TYPE_RGB_ALPHA));
    EXPECT_EQ(ReadImage(dir / "eight.png"), image);

    host::Image deep;
    std::string error;
    // Passing true reads the 8-bit file into a deep image.
    ASSERT_TRUE(host::ReadPng(dir / "eight.png", true, &deep, &error)) << error;
    ASSERT_TRUE(deep.deep());
    for (int v = 0; v < 256; ++v) {
        // Each 8-bit value scales to the host's 0..32768 range, rounded to nearest. For v = 1 that
        // is (32768 + 127) / 255 = 129, and for v = 255 it is 32768.
        EXPECT_EQ(deep.At16(v, 1).red, (v * 32768 + 127) / 255) << v;
    }
    WriteImage(dir / "sixteen.png", deep);
    EXPECT_EQ(PngKind(dir / "sixteen.png"), std::make_pair(16, PNG_COLOR_TYPE_RGB_ALPHA));
    host::Image back;
    // Reading the 16-bit file at 8 bits must give back the original exactly, so 8 to 16 to file to
    // 8 loses nothing.
    ASSERT_TRUE(host::ReadPng(dir / "sixteen.png", false, &back, &error)) << error;
    EXPECT_FALSE(back.deep());
    EXPECT_EQ(back, image);
}

TEST(Png, SixteenBitFileValuesMapToTheHostRangeAndBack)
{
    struct Case {
        uint16_t file;  // in the file
        uint16_t host;  // floor((v x 32768 + 32767) / 65535)
        uint16_t again; // floor((h x 65535 + 16384) / 32768)
    };
    // Host values are rounded into 0..32768, so neighbouring file values can share one host value.
    // Both 1 and 2 give 1, and 1 comes back as (65535 + 16384) / 32768 = 2. So 65534 returns as
    // 65533, while 0, 32768 and 65535 survive.
    const Case cases[] = {{0, 0, 0},
                          {1, 1, 2},
                          {2, 1, 2},
                          {32767, 16384, 32768},
                          {32768, 16384, 32768},
                          {65534, 32767, 65533},
                          {65535, 32768, 65535}};
    TempDir dir;
    RawPng raw;
    raw.width = std::size(cases);
    raw.bitDepth = 16;
    // All four samples of a pixel get the case's value, so red and alpha can both be checked
    // against it.
    for (const Case& c : cases) {
        Put16(raw.samples, c.file);
        Put16(raw.samples, c.file);
        Put16(raw.samples, c.file);
        Put16(raw.samples, c.file);
    }
    ASSERT_TRUE(WriteRawPng(dir / "in.png", raw));
    const host::Image image = ReadImage(dir / "in.png");
    ASSERT_TRUE(image.deep());
    for (size_t i = 0; i < std::size(cases); ++i) {
        const PF_Pixel16& p = image.At16(static_cast<int32_t>(i), 0);
        EXPECT_EQ(p.red, cases[i].host) << "file value " << cases[i].file;
        EXPECT_EQ(p.alpha, cases[i].host) << "file value " << cases[i].file;
    }
    // FileSamples16 reads the raw samples and skips the host mapping, so the mapping back is seen
    // as written.
    WriteImage(dir / "out.png", image);
    const std::vector<uint16_t> samples = FileSamples16(dir / "out.png");
    ASSERT_EQ(samples.size(), std::size(cases) * 4);
    for (size_t i = 0; i < std::size(cases); ++i) {
        for (int k = 0; k < 4; ++k) {
            EXPECT_EQ(samples[i * 4 + k], cases[i].again) << "file value " << cases[i].file << ", channel " << k;
        }
    }
}

TEST(Png, EveryHostValueSurvivesASixteenBitFileAndLargerOnesClamp)
{
    TempDir dir;
    // The first 32769 pixels take each value 0..32768. The last 355 step upward by 80 from 32768,
    // up to 32768 + 355 x 80 = 61168, which still fits in 16 bits.
    host::Image image(182, 182, true); // 33124 pixels: every value 0..32768, then values above the range
    for (int32_t i = 0; i < 182 * 182; ++i) {
        const uint16_t h = static_cast<uint16_t>(i <= 32768 ? i : 32768 + (i - 32768) * 80);
        // PF_Pixel16 runs alpha, red, green, blue. Alpha and red carry the out-of-range values,
        // and green stays within 0..32768.
        image.At16(i % 182, i / 182) = PF_Pixel16{h, h, static_cast<uint16_t>(std::min(i, 32768)), 0};
    }
    WriteImage(dir / "all.png", image);
    // After the round trip, values above 32768 must come back clamped to 32768, and in-range
    // values must come back unchanged.
    const host::Image back = ReadImage(dir / "all.png");
    ASSERT_TRUE(back.deep());
    for (int32_t i = 0; i < 182 * 182; ++i) {
        const PF_Pixel16& p = back.At16(i % 182, i / 182);
        const uint16_t expected = static_cast<uint16_t>(std::min(i, 32768));
        ASSERT_EQ(p.alpha, expected) << i;
        ASSERT_EQ(p.green, expected) << i;
    }
}

// Every 16-bit value both ways, each channel its own value so that a swapped channel shows, on an odd
// width so that the pixels converted two at a time and the last one alone are both checked.
TEST(Png, EverySixteenBitValueConvertsExactlyBothWays)
{
    // 257 x 256 = 65792 pixels is at least 65536, so i & 0xFFFF reaches every 16-bit value.
    constexpr int32_t kWidth = 257, kHeight = 256; // 65792 pixels
    const auto channel = [](int32_t i, int k) {
        const uint32_t v = static_cast<uint32_t>(i) & 0xFFFF;
        // Each form maps the 16-bit values one to one onto themselves: identity, complement, XOR
        // with a constant, and multiplication by an odd number modulo 65536. Every channel
        // therefore meets every value.
        const uint32_t forms[4] = {v, 65535 - v, v ^ 0x5A5A, (v * 40503u) & 0xFFFF};
        return static_cast<uint16_t>(forms[k]);
    };
    TempDir dir;
    RawPng raw;
    raw.width = kWidth;
    raw.height = kHeight;
    raw.bitDepth = 16;
    for (int32_t i = 0; i < kWidth * kHeight; ++i) {
        for (int k = 0; k < 4; ++k) {
            Put16(raw.samples, channel(i, k)); // R, G, B, A
        }
    }
    ASSERT_TRUE(WriteRawPng(dir / "in.png", raw));
    const host::Image image = ReadImage(dir / "in.png");
    ASSERT_TRUE(image.deep());
    // The host fields are set to alpha = form 3, red = 0, green = 1, blue = 2, so the file's R, G,
    // B, A samples line up with forms 0..3.
    host::Image wide(kWidth, kHeight, true); // every value, those above 32768 too
    for (int32_t i = 0; i < kWidth * kHeight; ++i) {
        const PF_Pixel16& p = image.At16(i % kWidth, i / kWidth);
        const uint16_t got[4] = {p.red, p.green, p.blue, p.alpha};
        for (int k = 0; k < 4; ++k) {
            // The forward mapping rounds to nearest into 0..32768: (v x 32768 + 32767) / 65535.
            ASSERT_EQ(got[k], (uint32_t{channel(i, k)} * 32768 + 32767) / 65535) << "pixel " << i << ", channel " << k;
        }
        wide.At16(i % kWidth, i / kWidth) = PF_Pixel16{channel(i, 3), channel(i, 0), channel(i, 1), channel(i, 2)};
    }
    WriteImage(dir / "out.png", wide);
    const std::vector<uint16_t> samples = FileSamples16(dir / "out.png");
    ASSERT_EQ(samples.size(), size_t{kWidth} * kHeight * 4);
    for (int32_t i = 0; i < kWidth * kHeight; ++i) {
        for (int k = 0; k < 4; ++k) {
            // Host values above 32768 are clamped before mapping back: 40000 becomes 32768 and is
            // written as 65535.
            const uint32_t h = std::min<uint32_t>(channel(i, k), 32768);
            ASSERT_EQ(samples[size_t{4} * i + k], (h * 65535 + 16384) / 32768) << "pixel " << i << ", channel " << k;
        }
    }
}

TEST(Png, FileKindsExpandToRgba)
{
    struct Case {
        const char* name;
        RawPng raw;
        bool deep;
        PF_Pixel16 first; // pixel (0, 0), in the file's own depth
        PF_Pixel16 last;  // the last pixel of the first row
    };
    // Builds a RawPng of the given depth, colour type and width. Only row 0 is checked below.
    auto raw = [](int bitDepth, int colorType, uint32_t width, std::vector<uint8_t> samples) {
        RawPng r;
        r.width = width;
        r.bitDepth = bitDepth;
        r.colorType = colorType;
        r.samples = std::move(samples);
        return r;
    };
    // The transparency list covers only index 0, so entry 0 reads with alpha 0 and entry 1 with
    // alpha 255.
    RawPng palette = raw(8, PNG_COLOR_TYPE_PALETTE, 2, {0, 1});
    palette.palette = {{10, 20, 30}, {200, 150, 100}};
    palette.paletteAlpha = {0};
    // At 4 bits the byte 0x10 holds two indices, high nibble first. Pixel 0 is entry 1 (200, 150,
    // 100) and pixel 1 is entry 0.
    RawPng paletteOpaque = raw(4, PNG_COLOR_TYPE_PALETTE, 2, {0x10});
    paletteOpaque.palette = {{10, 20, 30}, {200, 150, 100}};
    RawPng interlaced = raw(8, PNG_COLOR_TYPE_RGB_ALPHA, 2, {1, 2, 3, 4, 5, 6, 7, 8});
    interlaced.interlaced = true;
    // Expected pixels run alpha, red, green, blue. Files without alpha read as 255, or 32768 when
    // deep. 1-bit grey 0x80 gives white then black. The 16-bit grey value 65535 maps to 32768, and
    // 1 maps to 1. 16-bit RGB 0x8000 maps to 16384.
    const Case cases[] = {
        {"grey", raw(8, PNG_COLOR_TYPE_GRAY, 2, {77, 200}), false, {255, 77, 77, 77}, {255, 200, 200, 200}},
        {"grey and alpha",
         raw(8, PNG_COLOR_TYPE_GRAY_ALPHA, 2, {77, 100, 0, 0}),
         false,
         {100, 77, 77, 77},
         {0, 0, 0, 0}},
        {"grey, 1 bit", raw(1, PNG_COLOR_TYPE_GRAY, 2, {0x80}), false, {255, 255, 255, 255}, {255, 0, 0, 0}},
        {"rgb without alpha", raw(8, PNG_COLOR_TYPE_RGB, 2, {1, 2, 3, 4, 5, 6}), false, {255, 1, 2, 3}, {255, 4, 5, 6}},
        {"palette with transparency", palette, false, {0, 10, 20, 30}, {255, 200, 150, 100}},
        {"palette, 4 bits, opaque", paletteOpaque, false, {255, 200, 150, 100}, {255, 10, 20, 30}},
        {"interlaced rgba", interlaced, false, {4, 1, 2, 3}, {8, 5, 6, 7}},
        {"grey, 16 bits",
         raw(16, PNG_COLOR_TYPE_GRAY, 2, {0xFF, 0xFF, 0, 1}),
         true,
         {32768, 32768, 32768, 32768},
         {32768, 1, 1, 1}},
        {"rgb, 16 bits, without alpha",
         raw(16, PNG_COLOR_TYPE_RGB, 1, {0, 0, 0x80, 0, 0xFF, 0xFF}),
         true,
         {32768, 0, 16384, 32768},
         {32768, 0, 16384, 32768}},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One path serves every case and is overwritten each time.
        const std::string path = dir / "kind.png";
        ASSERT_TRUE(WriteRawPng(path, c.raw));
        const host::Image image = ReadImage(path);
        ASSERT_EQ(image.deep(), c.deep);
        ASSERT_EQ(image.width(), static_cast<int32_t>(c.raw.width));
        const int32_t last = image.width() - 1;
        // Both depths give channels in the same alpha, red, green, blue order, so either compares
        // against the PF_Pixel16 values of the case.
        auto channels = [&](int32_t x) {
            if (image.deep()) {
                const PF_Pixel16& p = image.At16(x, 0);
                return std::vector<int>{p.alpha, p.red, p.green, p.blue};
            }
            const PF_Pixel& p = image.At8(x, 0);
            return std::vector<int>{p.alpha, p.red, p.green, p.blue};
        };
        EXPECT_EQ(channels(0), (std::vector<int>{c.first.alpha, c.first.red, c.first.green, c.first.blue}));
        EXPECT_EQ(channels(last), (std::vector<int>{c.last.alpha, c.last.red, c.last.green, c.last.blue}));
    }
}

TEST(Png, BadFilesAreRefusedWithTheirName)
{
    TempDir dir;
    // A valid file whose compressed data is large enough to cut.
    host::Image noise(64, 64, false);
    // A fixed-seed linear congruential generator gives the same noise on every run. Noise keeps
    // the compressed data long enough to cut.
    uint32_t state = 12345;
    for (int32_t y = 0; y < 64; ++y) {
        for (int32_t x = 0; x < 64; ++x) {
            state = state * 1664525u + 1013904223u;
            noise.At8(x, y) = PF_Pixel{static_cast<uint8_t>(state >> 24), static_cast<uint8_t>(state >> 16),
                                       static_cast<uint8_t>(state >> 8), static_cast<uint8_t>(state)};
        }
    }
    WriteImage(dir / "good.png", noise);
    const std::string good = ReadText(dir / "good.png");
    // Writes the bytes under the name and returns the full path, so cases can be built inline.
    auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir / name, std::ios::binary) << bytes;
        return dir / name;
    };
    std::string flipped = good;
    // Corrupts one byte in the middle of an otherwise valid file.
    flipped[good.size() / 2] = static_cast<char>(flipped[good.size() / 2] ^ 0x55);

    struct Case {
        std::string path;
        const char* expected;
    };
    // Cases: a missing file; two files that are not PNG; the signature alone; half a file; a file
    // missing its last 12 bytes, the size of an IEND chunk with no data; and one flipped byte.
    const Case cases[] = {
        {dir / "missing.png", "cannot read"},
        {write("empty.png", ""), "not a PNG file"},
        {write("text.png", "P3\n1 1\n255\n0 0 0\n"), "not a PNG file"},
        {write("signature.png", good.substr(0, 8)), "truncated or damaged"},
        {write("half.png", good.substr(0, good.size() / 2)), "truncated or damaged"},
        {write("no-end.png", good.substr(0, good.size() - 12)), "truncated or damaged"},
        {write("flipped.png", flipped), "truncated or damaged"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Each file must be refused at both depths.
        for (bool deep : {false, true}) {
            host::Image image;
            std::string error;
            EXPECT_FALSE(host::ReadPng(c.path, deep, &image, &error));
            // The error must name the path, give the expected reason and stay on one line.
            EXPECT_NE(error.find(c.path), std::string::npos) << error;
            EXPECT_NE(error.find(c.expected), std::string::npos) << error;
            EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        }
    }
}

TEST(Png, FailedWritesLeaveNothingBehind)
{
    TempDir dir;
    const host::Image image = Pattern8(4, 3);
    std::string error;
    // The missing directories make the write fail, and the error names the file.
    EXPECT_FALSE(host::WritePng(dir / "no/such/dir/out.png", image, &error));
    EXPECT_NE(error.find("out.png"), std::string::npos) << error;

    // A directory sits where the file would go.
    fs::create_directory(dir / "taken");
    error.clear();
    EXPECT_FALSE(host::WritePng(dir / "taken", image, &error));
    EXPECT_FALSE(error.empty());

    error.clear();
    // Writing a default-constructed, empty image must also fail.
    EXPECT_FALSE(host::WritePng(dir / "empty.png", host::Image(), &error));
    EXPECT_FALSE(error.empty());
    // After three failed writes only the directory exists and it is still empty, so no partial or
    // temporary file is left.
    EXPECT_EQ(dir.Files(), std::vector<std::string>{"taken"});
    EXPECT_TRUE(fs::is_empty(dir / "taken"));

    // A write over an existing file replaces it whole.
    WriteImage(dir / "out.png", Pattern8(4, 3, 1));
    WriteImage(dir / "out.png", image);
    EXPECT_EQ(ReadImage(dir / "out.png"), image);
    // Replacing out.png leaves just the two entries, with no other file beside them.
    EXPECT_EQ(dir.Files(), (std::vector<std::string>{"out.png", "taken"}));
}

// Grain on a gradient, as rendered frames hold: random low bits, so that every block of rows deflates
// to a different length.
host::Image Grain(int32_t width, int32_t height, bool deep, uint32_t seed)
{
    host::Image image(width, height, deep);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // seed is a parameter taken by value, so the same seed always gives the same image.
            seed = seed * 1664525u + 1013904223u;
            const uint32_t base = static_cast<uint32_t>(x + 2 * y);
            // Alpha is 0 in the first 7 columns and 255 elsewhere. Red and green add 3 and 6 top
            // bits of grain to a gradient, and blue is a full random byte.
            const PF_Pixel p{static_cast<uint8_t>(x < 7 ? 0 : 255), static_cast<uint8_t>(base + (seed >> 29)),
                             static_cast<uint8_t>(base / 2 + (seed >> 26)), static_cast<uint8_t>(seed >> 24)};
            if (deep) {
                // Deep pixels keep red and green within 0..32768 through the modulo 32769.
                image.At16(x, y) = PF_Pixel16{host::To16(p.alpha), static_cast<uint16_t>((seed >> 9) % 32769u),
                                              static_cast<uint16_t>(base * 40 % 32769u), host::To16(p.blue)};
            } else {
                image.At8(x, y) = p;
            }
        }
    }
    return image;
}

// Images above the size that is deflated whole go out in blocks of rows deflated side by side and
// joined into one stream: the same bytes on any number of threads, and the same pixels as the file
// deflated whole.
TEST(Png, ImagesWrittenInBlocksAreTheSameFileOnAnyNumberOfThreads)
{
    TempDir dir;
    struct Case {
        int32_t width, height;
        bool deep;
    };
    // Blocks hold 256 KiB of filtered rows: three blocks (the last shorter), one block, and a block of
    // two rows each (the widest 16-bit rows).
    const Case cases[] = {{640, 300, false}, {333, 250, true}, {77, 5, false}, {32767, 5, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + (c.deep ? " deep" : ""));
        // Seeding with the width gives each case different grain.
        const host::Image image = Grain(c.width, c.height, c.deep, static_cast<uint32_t>(c.width));
        std::string first;
        // The tuning is set before each write. The first file is kept, and every later thread
        // count must produce the same bytes.
        for (int threads : {1, 3, 8}) {
            host::SetPngWriteTuning(1, threads);
            WriteImage(dir / "blocks.png", image);
            const std::string bytes = ReadText(dir / "blocks.png");
            if (first.empty()) {
                first = bytes;
            }
            EXPECT_EQ(bytes, first) << threads << " threads";
        }
        EXPECT_EQ(ReadImage(dir / "blocks.png"), image);
        // The tuning is left at zeros after each case. The file written this way must differ in
        // bytes from the block-written one yet hold the same pixels.
        host::SetPngWriteTuning(0, 0);
        WriteImage(dir / "whole.png", image);
        EXPECT_NE(ReadText(dir / "whole.png"), first);
        EXPECT_EQ(ReadImage(dir / "whole.png"), image);
    }
}

} // namespace
} // namespace nimbra_test

namespace nimbra_test {
namespace {

// libpng alone reads every row of the file and its end without an error.
bool LibpngReads(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        return false;
    }
    // As in FileSamples16, libpng errors jump to the setjmp below.
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    std::vector<uint8_t> row;
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    png_read_info(png, info);
    row.resize(png_get_rowbytes(png, info));
    // Rows are read one at a time, then png_read_end reads on past the image data. Any libpng
    // error returns false instead.
    for (uint32_t y = 0; y < png_get_image_height(png, info); ++y) {
        png_read_row(png, row.data(), nullptr);
    }
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    std::fclose(file);
    return true;
}

// Image data damaged before its chunk's CRC was computed: every row still inflates, but the stream's
// own checksum fails, or more follows the rows. The chunk checks hold, so only the stream tells.
TEST(Png, ImageDataWhoseStreamFailsItsChecksumIsRefusedWhereverItIsRead)
{
    TempDir dir;
    constexpr uint32_t kWidth = 256, kHeight = 128;
    std::string rows;
    uint32_t state = 7;
    // Each row is a filter byte 0 followed by 256 RGBA pixels. Red carries 3 bits of grain, and
    // alpha is 0xff. The total is 128 x (1 + 1024) = 131200 bytes.
    for (uint32_t y = 0; y < kHeight; ++y) {
        rows += '\0';
        for (uint32_t x = 0; x < kWidth; ++x) {
            state = state * 1664525u + 1013904223u;
            rows += static_cast<char>(x * 2 + (state >> 29));
            rows += static_cast<char>(y * 8);
            rows += static_cast<char>(x + y);
            rows += '\xff';
        }
    }
    // compressBound sizes the buffer for the worst case, and the resize trims it to the length
    // compress2 reports.
    std::string stream(compressBound(static_cast<uLong>(rows.size())), '\0');
    uLongf size = static_cast<uLongf>(stream.size());
    ASSERT_EQ(compress2(reinterpret_cast<Bytef*>(stream.data()), &size, reinterpret_cast<const Bytef*>(rows.data()),
                        static_cast<uLong>(rows.size()), 6),
              Z_OK);
    stream.resize(size);
    // A bit near the end whose flip still yields every row (changed, and maybe more) before the
    // checksum fails, and that libpng alone lets through.
    std::string damaged;
    // Each bit is tried from 6 bytes before the end back to 511, which leaves the 4-byte Adler-32
    // trailer untouched. The search stops at the first flip that inflates to at least all rows'
    // bytes, differs from them, ends in Z_DATA_ERROR and still passes LibpngReads.
    for (size_t back = 6; back < 512 && damaged.empty(); ++back) {
        for (int bit = 0; bit < 8 && damaged.empty(); ++bit) {
            std::string s = stream;
            s[s.size() - back] = static_cast<char>(s[s.size() - back] ^ (1 << bit));
            const auto [out, result] = Inflate(s);
            // Every candidate is written to bad.png, so when the search stops that file holds the
            // chosen damage, as the assert after the loop checks.
            WriteBytes(dir / "bad.png", PngOfStream(Ihdr(kWidth, kHeight, 8, 6), s));
            if (result == Z_DATA_ERROR && out.size() >= rows.size() && out != rows && LibpngReads(dir / "bad.png")) {
                damaged = s;
            }
        }
    }
    ASSERT_FALSE(damaged.empty()) << "no such bit in this stream";
    ASSERT_TRUE(LibpngReads(dir / "bad.png"));
    WriteBytes(dir / "good.png", PngOfStream(Ihdr(kWidth, kHeight, 8, 6), stream));
    // more.png holds the complete undamaged stream with two extra bytes after it.
    WriteBytes(dir / "more.png", PngOfStream(Ihdr(kWidth, kHeight, 8, 6), stream + std::string("\x03\x00", 2)));
    // A solid valid image serves as the input when the file under test is a layer.
    WriteImage(dir / "in.png", Solid8(kWidth, kHeight, PF_Pixel{255, 1, 2, 3}));
    // Three copies of the good file make a three-frame sequence.
    for (int f : {1, 2, 3}) {
        fs::copy_file(dir / "good.png", dir / ("seq_" + std::to_string(f) + ".png"));
    }

    // The undamaged file reads, as the input, as a layer and as a frame.
    for (bool deep : {false, true}) {
        host::Image image;
        std::string error;
        EXPECT_TRUE(host::ReadPng(dir / "good.png", deep, &image, &error)) << error;
    }
    const std::vector<std::string> copy = {"render", "probe", "-p", "Mode=Copy", "-o", dir / "out_%d.png"};
    // Appends extra arguments to the copy render and runs it in the test directory.
    auto render = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = copy;
        args.insert(args.end(), extra.begin(), extra.end());
        return RunNimbra(dir, args);
    };
    // The good file reads in each of the three places a PNG enters a render: input, layer and
    // sequence frame.
    EXPECT_EQ(render({"-i", dir / "good.png"}).status, 0);
    EXPECT_EQ(render({"-i", dir / "in.png", "-p", "Map=" + dir / "good.png"}).status, 0);
    EXPECT_EQ(render({"-i", dir / "seq_%d.png", "--frames", "1-3"}).status, 0);
    // The outputs of these runs are cleared before the refused runs are compared.
    for (const std::string& name : Left(dir)) {
        if (name.rfind("out_", 0) == 0) {
            fs::remove(dir / name);
        }
    }

    struct Case {
        const char* bad;
        const char* message;
    };
    // The message for bad.png stops at "data " because it goes on either to the checksum or to
    // more data.
    const Case files[] = {
        {"bad.png", "damaged file: the compressed image data "}, // fails its checksum, or holds more
        {"more.png", "damaged file: data after the end of the compressed image data"},
    };
    for (const Case& file : files) {
        SCOPED_TRACE(file.bad);
        const std::string bad = dir / file.bad;
        for (bool deep : {false, true}) {
            host::Image image;
            std::string error;
            EXPECT_FALSE(host::ReadPng(bad, deep, &image, &error));
            // rfind at position 0 checks that the error begins with the path, ": " and the
            // message.
            EXPECT_EQ(error.rfind(bad + ": " + file.message, 0), 0u) << error;
        }
        // The damaged file replaces frame 2, so the sequence fails on its middle frame.
        fs::copy_file(bad, dir / "seq_2.png", fs::copy_options::overwrite_existing);
        struct Place {
            const char* name;
            std::vector<std::string> args;
            std::string named;
        };
        const Place places[] = {
            {"the input", {"-i", bad}, bad},
            {"a layer", {"-i", dir / "in.png", "-p", "Map=" + bad}, bad},
            {"a frame of a sequence", {"-i", dir / "seq_%d.png", "--frames", "1-3"}, dir / "seq_2.png"},
        };
        for (const Place& p : places) {
            SCOPED_TRACE(p.name);
            // The listing before and after must match, so a refused render writes nothing.
            const std::vector<std::string> before = Left(dir);
            const RunResult r = render(p.args);
            EXPECT_EQ(r.status, 2);
            // For the sequence, the error names the frame file seq_2.png rather than the source of
            // the copy.
            EXPECT_NE(r.err.find(p.named + ": " + file.message), std::string::npos) << r.err;
            EXPECT_EQ(Left(dir), before) << "nothing is written";
        }
        // Frame 2 is restored so that the next case's sequence fails only on its own damage.
        fs::copy_file(dir / "good.png", dir / "seq_2.png", fs::copy_options::overwrite_existing);
    }
}

} // namespace
} // namespace nimbra_test
