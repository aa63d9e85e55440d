// `nimbra render` end to end: pixels of a real deliverable, what the render options hand the effect,
// depths, and sequences.
#include "tests/nimbra/nimbra_test.h"

namespace nimbra_test {
namespace {

// Full path of the Clarifex deliverable in the build's plug-in directory, loaded directly when a
// test compares against a render through the host library.
std::string ClarifexPath() { return std::string(NIMBRA_PLUGIN_DIR) + "/QM Clarifex.aex"; }

// The same picture at 16 bits, with values no 8-bit file could hold.
host::Image Pattern16(int32_t width, int32_t height)
{
    // The image is created deep (16 bits per channel), so pixels are written through At16.
    host::Image image(width, height, true);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            // Each channel stays within 0 to 32768: red falls by 97 a column from 32768 (still
            // 30440 at x = 24), and the others are taken modulo 32769.
            image.At16(x, y) = PF_Pixel16{
                static_cast<uint16_t>(32768 - x * 97), static_cast<uint16_t>((x * 1361 + y * 5) % 32769),
                static_cast<uint16_t>((y * 2011 + x * 7) % 32769), static_cast<uint16_t>((y * 1999 + x * 3) % 32769)};
        }
    }
    return image;
}

// With Amount 0, the output must equal the input exactly at both depths, and nothing must be
// written to stderr. Each pass overwrites the same in.png and out.png.
TEST(Render, ClarifexWithoutAmountReturnsTheInput)
{
    TempDir dir;
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "16 bits" : "8 bits");
        // The 16-bit picture makes the PNG deep, so this pass also checks that a deep input keeps
        // its depth through the command.
        const host::Image input = deep ? Pattern16(19, 13) : Pattern8(19, 13);
        WriteImage(dir / "in.png", input);
        const RunResult r =
            RunNimbra(dir, {"render", "QM Clarifex", "-i", dir / "in.png", "-o", dir / "out.png", "-p", "Amount=0"});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ReadImage(dir / "out.png"), input);
    }
}

// The command names the effect "ADBE Clarifex", but its output must match a direct render of the
// file from ClarifexPath, so the name must resolve to that deliverable.
TEST(Render, ClarifexMatchesARenderThroughTheHostLibrary)
{
    TempDir dir;
    std::string error;
    auto plugin = host::Plugin::Load(ClarifexPath(), &error);
    ASSERT_TRUE(plugin) << error;
    host::Host h;
    // One host serves every effect instance made below.
    for (bool deep : {false, true}) {
        SCOPED_TRACE(deep ? "16 bits" : "8 bits");
        const host::Image input = deep ? Pattern16(33, 21) : Pattern8(33, 21);
        WriteImage(dir / "in.png", input);
        struct Case {
            std::vector<std::string> settings;
            double black, white, amount;
        };
        // The first case sets nothing and states the defaults (0, 0, 75) for the direct render.
        // The second mixes name cases ("white point clip") and a fractional value, so parameter
        // names must match regardless of case.
        const Case cases[] = {{{}, 0, 0, 75},
                              {{"-p", "Black Point Clip=20", "-p", "white point clip=35.5"}, 20, 35.5, 75}};
        for (const Case& c : cases) {
            // No --depth is given, so the command's depth must follow the input file, matching
            // request.deep below.
            std::vector<std::string> args = {"render", "ADBE Clarifex", "-i", dir / "in.png", "-o", dir / "out.png"};
            args.insert(args.end(), c.settings.begin(), c.settings.end());
            const RunResult r = RunNimbra(dir, args);
            ASSERT_EQ(r.status, 0) << r.err;

            // A fresh effect for each case, so values set for one case never carry into the next.
            host::Effect fx(h, *plugin);
            ASSERT_TRUE(fx.SetFixed(1, c.black, &error)) << error;
            ASSERT_TRUE(fx.SetFixed(2, c.white, &error)) << error;
            ASSERT_TRUE(fx.SetFixed(3, c.amount, &error)) << error;
            host::RenderRequest request;
            request.input = host::LayerSource::Still(input);
            request.deep = deep;
            const host::RenderResult direct = fx.Render(request);
            ASSERT_TRUE(direct.ok());
            // Guards against a vacuous match: if Clarifex left the picture unchanged, both paths
            // could agree without the parameters being applied.
            EXPECT_NE(direct.output, input);
            EXPECT_EQ(ReadImage(dir / "out.png"), direct.output);
        }
    }
}

// The render is deep only for a 16-bit file or an explicit --depth 16, and --depth 8 brings a
// 16-bit file down. Both the "--depth 16" and "--depth=8" spellings are exercised.
TEST(Render, DepthFollowsTheInputUnlessAsked)
{
    TempDir dir;
    WriteImage(dir / "in8.png", Pattern8(kProbeWidth, kProbeHeight));
    // The same 8-bit pattern widened to 16 bits, so the probe's input pixel can be predicted with
    // host::To16 at either depth.
    WriteImage(dir / "in16.png", Pattern8(kProbeWidth, kProbeHeight).ToDepth(true));
    struct Case {
        const char* input;
        std::vector<std::string> extra;
        bool deep;
    };
    const Case cases[] = {{"in8.png", {}, false},
                          {"in16.png", {}, true},
                          {"in8.png", {"--depth", "16"}, true},
                          {"in16.png", {"--depth=8"}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.input) + (c.extra.empty() ? "" : " " + c.extra.back()));
        std::vector<std::string> args = {"render", "probe", "-i", dir / c.input, "-o", dir / "out.png"};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        const RunResult r = RunNimbra(dir, args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(PngKind(dir / "out.png"), std::make_pair(c.deep ? 16 : 8, PNG_COLOR_TYPE_RGB_ALPHA));
        const Report report(dir / "out.png");
        // The probe reports the world flags it saw, so the deep flag must agree with the PNG depth
        // checked above.
        EXPECT_EQ(report.Record(Probe::kWorldFlags) & PF_WorldFlag_DEEP, c.deep ? 1u : 0u);
        // Input pixel (0, 0) at the render's depth.
        const PF_Pixel p = Pattern8(1, 1).At8(0, 0);
        // Pattern8(1, 1) gives the same pixel (0, 0) as the full-size pattern the input was made
        // from.
        const uint32_t alpha = c.deep ? host::To16(p.alpha) : p.alpha;
        const uint32_t red = c.deep ? host::To16(p.red) : p.red;
        // The record packs alpha into the high 16 bits and red into the low 16; at 16 bits both
        // are the To16 conversions of the 8-bit values.
        EXPECT_EQ(report.Record(Probe::kInputAlphaRed), alpha << 16 | red);
    }
}

// Each case runs one render and checks one record the probe wrote into its output.
TEST(Render, OptionsReachTheRendersRecords)
{
    TempDir dir;
    WriteImage(dir / "in.png", Pattern8(kProbeWidth, kProbeHeight));
    struct Case {
        std::vector<std::string> options;
        int column;
        uint32_t expected;
    };
    // The expected values are consistent with a time scale of 100 per frame per second and a step
    // of 100. The default is 3000 with current time 0. Frame 7 gives time 700 and total 800
    // (frames 0 to 7). --fps 24 gives scale 2400, and 29.97 gives 2997. --time 1.5 at 24 fps gives
    // 1.5 × 2400 = 3600.
    const Case cases[] = {
        {{}, Probe::kCurrentTime, 0},
        {{}, Probe::kTimeStep, 100},
        {{}, Probe::kTimeScale, 3000},
        {{}, Probe::kQuality, PF_Quality_HI},
        {{}, Probe::kApplId, 0x46585443},
        {{}, Probe::kDownsampleX, 1},
        {{}, Probe::kAspectNum, 1},
        {{}, Probe::kAspectDen, 1},
        {{}, Probe::kOutputWidth, kProbeWidth},
        {{"--frame", "7"}, Probe::kCurrentTime, 700},
        {{"--frame", "7"}, Probe::kTotalTime, 800},
        {{"--fps", "24"}, Probe::kTimeScale, 2400},
        {{"--fps=29.97"}, Probe::kTimeScale, 2997},
        {{"--time", "1.5", "--fps", "24"}, Probe::kCurrentTime, 3600},
        {{"--quality", "draft"}, Probe::kQuality, PF_Quality_LO},
        {{"--quality", "high"}, Probe::kQuality, PF_Quality_HI},
        {{"--host", "PRMR"}, Probe::kApplId, 0x50524D52},
        {{"--downsample", "2"}, Probe::kDownsampleX, 2},
        {{"--downsample", "2"}, Probe::kDownsampleY, 2},
        {{"--downsample", "2,4"}, Probe::kDownsampleY, 4},
        {{"--par", "10/11"}, Probe::kAspectNum, 10},
        {{"--par", "10/11"}, Probe::kAspectDen, 11},
        {{"--threads", "1"}, Probe::kInputWidth, kProbeWidth},
    };
    for (const Case& c : cases) {
        // The options joined with trailing blanks label the failing case in the trace.
        std::string name;
        for (const std::string& o : c.options) {
            name += o + " ";
        }
        SCOPED_TRACE(name + "column " + std::to_string(c.column));
        std::vector<std::string> args = {"render", "probe", "-i", dir / "in.png", "-o", dir / "out.png"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const RunResult r = RunNimbra(dir, args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Report(dir / "out.png").Record(c.column), c.expected);
    }
}

// Frame f of a sequence: a solid colour that tells the frame.
PF_Pixel FrameColor(int f, uint8_t base) { return PF_Pixel{255, base, static_cast<uint8_t>(f * 10), 7}; }

// Frames 1 to 4 are written, but only 2 to 4 are rendered. Each frame's colour encodes its number,
// so a record shows which input frame the effect read.
TEST(Render, SequencesRenderEachFrameAtItsOwnTime)
{
    TempDir dir;
    for (int f = 1; f <= 4; ++f) {
        char name[32];
        // The zero-padded name matches the in_%04d.png pattern given to -i.
        std::snprintf(name, sizeof name, "in_%04d.png", f);
        WriteImage(dir / name, Solid8(kProbeWidth, kProbeHeight, FrameColor(f, 100)));
        // The map sequence uses unpadded numbers, matching its map_%d.png pattern, and is smaller
        // than the input (6 × 2).
        WriteImage(dir / ("map_" + std::to_string(f) + ".png"), Solid8(6, 2, FrameColor(f, 200)));
    }
    // The sequence pattern goes in as the value of the probe's Map parameter, so a layer parameter
    // is also read frame by frame.
    const RunResult r = RunNimbra(dir, {"render", "probe", "-i", dir / "in_%04d.png", "-o", dir / "out_%03d.png",
                                        "--frames", "2-4", "-p", "Map=" + dir / "map_%d.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, ""); // no progress bar off a terminal
    // Frames outside the --frames range produce no file.
    EXPECT_FALSE(fs::exists(dir / "out_001.png"));
    for (int f = 2; f <= 4; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        char name[32];
        std::snprintf(name, sizeof name, "out_%03d.png", f);
        const Report report(dir / name);
        EXPECT_EQ(report.Record(Probe::kCurrentTime), static_cast<uint32_t>(f * 100));
        EXPECT_EQ(report.Record(Probe::kTotalTime), 500u); // frames 0 to 4
        auto color = [](PF_Pixel p) {
            return std::make_pair(static_cast<uint32_t>(p.alpha) << 16 | p.red,
                                  static_cast<uint32_t>(p.green) << 16 | p.blue);
        };
        EXPECT_EQ(std::make_pair(report.Record(Probe::kInputAlphaRed), report.Record(Probe::kInputGreenBlue)),
                  color(FrameColor(f, 100)));
        // The map layer at this frame, and the effect's own layer ("Back") one frame earlier.
        EXPECT_EQ(std::make_pair(report.At(Probe::kLayerAlphaRed, Probe::kMap),
                                 report.At(Probe::kLayerGreenBlue, Probe::kMap)),
                  color(FrameColor(f, 200)));
        EXPECT_EQ(report.At(Probe::kLayerWidth, Probe::kMap), 6u);
        // Frame f − 1 of the input sequence. For frame 2 that is frame 1, which exists even though
        // it is not rendered.
        EXPECT_EQ(std::make_pair(report.At(Probe::kEarlierAlphaRed, Probe::kBack),
                                 report.At(Probe::kEarlierGreenBlue, Probe::kBack)),
                  color(FrameColor(f - 1, 100)));
    }

    // Before the first frame a sequence shows an empty layer.
    const RunResult first =
        RunNimbra(dir, {"render", "probe", "-i", dir / "in_%04d.png", "-o", dir / "one.png", "--frame", "1"});
    ASSERT_EQ(first.status, 0) << first.err;
    // At frame 1, one frame earlier is frame 0, which the sequence lacks, so that layer has no
    // data while the current frame does.
    EXPECT_EQ(Report(dir / "one.png").At(Probe::kEarlierHasData, Probe::kBack), 0u);
    EXPECT_EQ(Report(dir / "one.png").At(Probe::kLayerHasData, Probe::kBack), 1u);
}

// A single image stands in for every frame of 9-10, and each output is still rendered at its own
// time (900 and 1000).
TEST(Render, AStillInputRendersEveryFrameOfARange)
{
    TempDir dir;
    WriteImage(dir / "in.png", Pattern8(kProbeWidth, kProbeHeight));
    const RunResult r =
        RunNimbra(dir, {"render", "probe", "-i", dir / "in.png", "-o", dir / "out_%d.png", "--frames", "9-10"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Only the input and the two outputs remain; the names are expected in byte order, where
    // "out_10" comes before "out_9".
    EXPECT_EQ(Left(dir), (std::vector<std::string>{"in.png", "out_10.png", "out_9.png"}));
    EXPECT_EQ(Report(dir / "out_10.png").Record(Probe::kCurrentTime), 1000u);
    EXPECT_EQ(Report(dir / "out_9.png").Record(Probe::kCurrentTime), 900u);
}

// A 16-bit input to an 8-bit-only effect is rendered at 8 bits without complaint. An explicit
// --depth 16 is refused with exit status 2, a message naming 8 bits, and no output file.
TEST(Render, EightBitEffectsRenderEightBits)
{
    const std::string softband = std::string(NIMBRA_PLUGIN_DIR) + "/QM Softband.aex";
    if (!fs::exists(softband)) {
        GTEST_SKIP() << "QM Softband is not built";
    }
    TempDir dir;
    WriteImage(dir / "in.png", Pattern16(8, 8));
    const RunResult r = RunNimbra(dir, {"render", "softband", "-i", dir / "in.png", "-o", dir / "out.png"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(PngKind(dir / "out.png").first, 8);
    const RunResult asked =
        RunNimbra(dir, {"render", "softband", "-i", dir / "in.png", "-o", dir / "deep.png", "--depth", "16"});
    EXPECT_EQ(asked.status, 2);
    EXPECT_NE(asked.err.find("8 bits"), std::string::npos) << asked.err;
    EXPECT_FALSE(fs::exists(dir / "deep.png"));
}

} // namespace
} // namespace nimbra_test

namespace nimbra_test {
namespace {

// A sequence rendered in one run (frames decoded ahead and encoded while the next ones render, image
// memory passed from frame to frame) gives, frame for frame, the pixels of one run per frame. Frames
// are big enough that their memory is kept and reused.
TEST(Render, ASequenceInOneRunEqualsOneRunPerFrame)
{
    // Twelve 640 × 480 frames. The third Pattern8 argument varies by frame, so a frame rendered
    // from the wrong input or stale memory would differ.
    TempDir dir;
    constexpr int kFrames = 12;
    for (int f = 1; f <= kFrames; ++f) {
        // The input and map sequences use unpadded numbers, matching the in_%d.png and map_%d.png
        // patterns below.
        WriteImage(dir / ("in_" + std::to_string(f) + ".png"), Pattern8(640, 480, static_cast<uint8_t>(f * 11)));
        WriteImage(dir / ("map_" + std::to_string(f) + ".png"), Pattern8(64, 48, static_cast<uint8_t>(f * 5)));
    }
    struct Case {
        std::string name;
        std::vector<std::string> options;
    };
    // Clarifex with parameters set, Clarifex at 16 bits on one thread, and the probe at 24 fps,
    // whose records carry times and the layers it read.
    const Case cases[] = {
        {"clarifex", {"-p", "Amount=40", "-p", "Black Point Clip=3"}},
        {"clarifex", {"--depth", "16", "--threads", "1"}},
        // Times, the layer at the frame and the effect's own layer one frame earlier.
        {"probe", {"-p", "Map=" + dir / "map_%d.png", "--fps", "24"}},
    };
    for (const Case& c : cases) {
        // Every case has at least two options, so indexing options[1] is in range.
        SCOPED_TRACE(c.name + (c.options.empty() ? "" : " " + c.options[0] + " " + c.options[1]));
        std::vector<std::string> whole = {"render",   c.name,
                                          "-i",       dir / "in_%d.png",
                                          "-o",       dir / "all_%d.png",
                                          "--frames", "1-" + std::to_string(kFrames)};
        whole.insert(whole.end(), c.options.begin(), c.options.end());
        // One run covers frames 1 to 12 and writes all_1.png to all_12.png.
        const RunResult all = RunNimbra(dir, whole);
        ASSERT_EQ(all.status, 0) << all.err;
        for (int f = 1; f <= kFrames; ++f) {
            // Each single run overwrites one.png, and it is compared before the next frame
            // replaces it.
            std::vector<std::string> one = {"render", c.name,          "-i",      dir / "in_%d.png",
                                            "-o",     dir / "one.png", "--frame", std::to_string(f)};
            one.insert(one.end(), c.options.begin(), c.options.end());
            const RunResult single = RunNimbra(dir, one);
            ASSERT_EQ(single.status, 0) << single.err;
            // Compares the whole image, pixels and depth, so any difference from pipelining or
            // reused memory shows up for that frame.
            EXPECT_TRUE(ReadImage(dir / ("all_" + std::to_string(f) + ".png")) == ReadImage(dir / "one.png"))
                << "frame " << f;
        }
    }
}

} // namespace
} // namespace nimbra_test
