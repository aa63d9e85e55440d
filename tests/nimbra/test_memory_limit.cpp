// A sequence under --memory-limit: what a render keeps beyond the frame at hand and its output (earlier
// frames for effects that look at other times, frames decoded ahead, queued writes) gives way, so that a
// sequence whose one frame fits runs to the end with the bytes of a run without a limit; one that does
// not fit is refused before the first frame renders. What the budget counts is what the command holds:
// its own high-water mark stays within the limit, and the process's peak resident memory within the
// limit and a fixed overhead.
#include <sys/resource.h>

#include <cinttypes>

#include "tests/nimbra/nimbra_test.h"
#include "tests/nimbra/png_bytes.h"

namespace nimbra_test {
namespace {

// While it lives, the commands run report the most their memory budget held (NIMBRA_MEMORY_REPORT).
struct ReportMemory {
    ReportMemory() { setenv("NIMBRA_MEMORY_REPORT", "1", 1); }
    ~ReportMemory() { unsetenv("NIMBRA_MEMORY_REPORT"); }
};

// The budget's high-water mark and limit as the command reported them; false when it did not.
bool HighWater(const std::string& err, uint64_t* held, uint64_t* limit)
{
    const size_t at = err.rfind("memory: ");
    return at != std::string::npos &&
           std::sscanf(err.c_str() + at, "memory: %" SCNu64 " of %" SCNu64 " bytes", held, limit) == 2;
}

// The budget never held more than its limit.
void ExpectHighWaterWithinLimit(const RunResult& r)
{
    uint64_t held = 0, limit = 0;
    ASSERT_TRUE(HighWater(r.err, &held, &limit)) << r.err;
    EXPECT_LE(held, limit);
}

constexpr int kFrames = 12;
constexpr int32_t kWidth = 64, kHeight = 48; // 12 KiB a frame at 8 bits

std::string Frame(const char* prefix, int f)
{
    std::string digits = std::to_string(f);
    digits.insert(0, 4 - digits.size(), '0');
    return prefix + digits + ".png";
}

TEST(MemoryLimit, ASequenceRunsInWhatOneFrameNeeds)
{
    TempDir dir;
    for (int f = 0; f < kFrames; ++f) {
        WriteImage(dir / Frame("in_", f), Pattern8(kWidth, kHeight, static_cast<uint8_t>(f * 9)));
        WriteImage(dir / Frame("lay_", f), Pattern8(kWidth, kHeight, static_cast<uint8_t>(100 + f * 5)));
    }
    struct Effect {
        std::string name;
        std::vector<std::string> settings;
        int frames; // of 12 KiB that one frame's render takes: the frame, its output, a layer's frame
        std::string parts;
    };
    const Effect effects[] = {
        {"negapick", {}, 2, "(the frame and its output)"},
        // "self" at other times: earlier frames given back long before are read again, later ones may
        // have been decoded ahead.
        {"lagborrow", {"-p", "Time Offset=-3"}, 3, "(the frame, its output and a frame of its layer)"},
        {"lagborrow", {"-p", "Time Offset=2"}, 3, "(the frame, its output and a frame of its layer)"},
        // A layer sequence: its frame at the render's time, for the effect's parameters, and the one it
        // asks for.
        {"lagborrow",
         {"-p", "Time Offset=-1", "--layer", "Layer=" + dir / "lay_%04d.png"},
         4,
         "(the frame, its output and 2 frames of its layer)"},
    };
    for (const Effect& e : effects) {
        SCOPED_TRACE(e.name + (e.settings.empty() ? "" : " " + e.settings[1]));
        auto render = [&](const std::string& out, std::optional<std::string> limit) {
            std::vector<std::string> args{"render",   e.name,
                                          "-i",       dir / "in_%04d.png",
                                          "-o",       dir / (out + "%04d.png"),
                                          "--frames", "0-" + std::to_string(kFrames - 1)};
            args.insert(args.end(), e.settings.begin(), e.settings.end());
            if (limit) {
                args.insert(args.end(), {"--memory-limit", *limit});
            }
            return RunNimbra(dir, args);
        };
        const ReportMemory report;
        const RunResult unlimited = render("ref_", std::nullopt);
        ASSERT_EQ(unlimited.status, 0) << unlimited.err;

        const std::string need = std::to_string(12 * e.frames) + "K";
        const std::string under = std::to_string(12 * e.frames - 1) + "K";
        struct Level {
            std::string limit;
            std::string refusal; // "" when the run succeeds
        };
        const Level levels[] = {
            {"8K", "in_0000.png: image too large: 64x48 pixels at 8 bits take 12 KiB, more than the memory limit "
                   "of 8.0 KiB (--memory-limit)"},
            {under, "in_0000.png: a frame of 64x48 pixels at 8 bits takes 12 KiB, and the render of one " +
                        std::to_string(12 * e.frames) + " KiB " + e.parts + ", more than the memory limit of " +
                        std::to_string(12 * e.frames - 1) + " KiB (--memory-limit)"},
            {need, ""},
            {"64M", ""},
        };
        for (const Level& level : levels) {
            SCOPED_TRACE("--memory-limit " + level.limit);
            const RunResult r = render("out_", level.limit);
            ExpectHighWaterWithinLimit(r);
            if (!level.refusal.empty()) {
                EXPECT_EQ(r.status, 2);
                EXPECT_NE(r.err.find(level.refusal), std::string::npos) << r.err;
                EXPECT_FALSE(fs::exists(dir / Frame("out_", 0)));
                continue;
            }
            ASSERT_EQ(r.status, 0) << r.err;
            for (int f = 0; f < kFrames; ++f) {
                EXPECT_EQ(ReadText(dir / Frame("out_", f)), ReadText(dir / Frame("ref_", f))) << "frame " << f;
                fs::remove(dir / Frame("out_", f));
            }
        }
    }
}

// The next frames decode while the first is read, in what the limit leaves beside it; a still layer
// read after them that would not fit beside them is read once they have gone, as it was without them.
TEST(MemoryLimit, AStillLayerFitsWhereItFitBeforeFramesWereDecodedAhead)
{
    TempDir dir;
    for (int f = 0; f < kFrames; ++f) {
        WriteImage(dir / Frame("in_", f), Pattern8(kWidth, kHeight, static_cast<uint8_t>(f * 9)));
    }
    WriteImage(dir / "still.png", Pattern8(kWidth, kHeight, 77));
    auto render = [&](const std::string& out, std::optional<std::string> limit) {
        std::vector<std::string> args{"render",   "lagborrow",
                                      "-i",       dir / "in_%04d.png",
                                      "-o",       dir / (out + "%04d.png"),
                                      "--frames", "0-" + std::to_string(kFrames - 1),
                                      "-p",       "Time Offset=-1",
                                      "--layer",  "Layer=" + dir / "still.png"};
        if (limit) {
            args.insert(args.end(), {"--memory-limit", *limit});
        }
        return RunNimbra(dir, args);
    };
    const ReportMemory report;
    const RunResult unlimited = render("ref_", std::nullopt);
    ASSERT_EQ(unlimited.status, 0) << unlimited.err;
    // The frame, its output and the still layer: 36 KiB.
    const RunResult exact = render("out_", "36K");
    ASSERT_EQ(exact.status, 0) << exact.err;
    ExpectHighWaterWithinLimit(exact);
    for (int f = 0; f < kFrames; ++f) {
        EXPECT_EQ(ReadText(dir / Frame("out_", f)), ReadText(dir / Frame("ref_", f))) << "frame " << f;
    }
    const RunResult under = render("under_", "35K");
    ExpectHighWaterWithinLimit(under);
    EXPECT_EQ(under.status, 2);
    EXPECT_NE(under.err.find("the render of one 24 KiB (the frame and its output), more than the 23 KiB left of "
                             "the memory limit of 35 KiB"),
              std::string::npos)
        << under.err;
}

// A run of the command as a process of its own: what it printed, and its peak resident memory.
struct Measured {
    RunResult run;
    uint64_t peakBytes = 0;
};

Measured RunMeasured(const TempDir& dir, const std::vector<std::string>& args)
{
    const std::string outPath = dir / ".measured-out", errPath = dir / ".measured-err";
    const pid_t pid = fork();
    if (pid == 0) {
        RedirectStandardFiles(outPath, errPath, 0600);
        ExecNimbra(args);
    }
    Measured m;
    int status = 0;
    struct rusage usage { };
    wait4(pid, &status, 0, &usage);
    m.run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    m.run.out = ReadText(outPath);
    m.run.err = ReadText(errPath);
    m.peakBytes = static_cast<uint64_t>(usage.ru_maxrss) * 1024;
    return m;
}

// An RGBA PNG file of random samples, which hardly compress: its rows deflated at level 1.
void WriteNoise(const std::string& path, uint32_t width, uint32_t height, int bitDepth, uint32_t seed)
{
    const size_t rowBytes = size_t{width} * 4 * (bitDepth / 8);
    std::string rows;
    rows.reserve((rowBytes + 1) * height);
    for (uint32_t y = 0; y < height; ++y) {
        rows += '\0';
        for (size_t i = 0; i < rowBytes; i += 4) {
            seed = seed * 1664525u + 1013904223u;
            rows.append(reinterpret_cast<const char*>(&seed), 4);
        }
    }
    WriteBytes(path, PngOfStream(Ihdr(width, height, bitDepth, 6), Deflated(rows, 1)));
}

// An RGBA file of gradients and a little noise, its rows in seven passes. It compresses: a frame of
// pure noise may take its deflated stream's overhead beyond a limit that leaves it no room.
void WriteInterlacedNoise(const std::string& path, uint32_t width, uint32_t height, int bitDepth, uint32_t seed)
{
    RawPng raw;
    raw.width = width;
    raw.height = height;
    raw.bitDepth = bitDepth;
    raw.interlaced = true;
    const size_t bytes = bitDepth / 8;
    raw.samples.resize(size_t{width} * height * 4 * bytes);
    for (size_t i = 0; i < raw.samples.size(); ++i) {
        const size_t pixel = i / (4 * bytes), x = pixel % width, y = pixel / width, channel = i / bytes % 4;
        seed = seed * 1664525u + 1013904223u;
        raw.samples[i] = static_cast<uint8_t>(x / 3 + y / 2 + channel * 60 + (seed >> 30));
    }
    ASSERT_TRUE(WriteRawPng(path, raw));
}

// What the budget does not count stays small: the program, its libraries and threads, the decoders'
// and encoders' buffers of a fixed size. It does not grow with the limit or the images.
constexpr uint64_t kFixedOverhead = uint64_t{32} << 20;

// Sizes where frames read whole, their rows, the rows of interlaced files' passes, frames decoded ahead
// and writes under way took two to six times the limit: under a limit, each render holds no more than the
// limit and the fixed overhead, and writes the bytes of the render without one. The interlaced files are
// 640x360 under a limit of their frame and its output at 8 bits (900 KiB each).
TEST(MemoryLimit, WhatTheCommandHoldsStaysWithinTheLimit)
{
    TempDir dir;
    constexpr int kNoiseFrames = 8;
    for (int f = 0; f < kNoiseFrames; ++f) {
        WriteNoise(dir / Frame("f_", f), 1280, 720, 16, static_cast<uint32_t>(f + 1));
    }
    WriteNoise(dir / "big.png", 4000, 3000, 16, 99);
    WriteInterlacedNoise(dir / "il16.png", 640, 360, 16, 7);
    for (int f = 0; f < kFrames; ++f) {
        WriteInterlacedNoise(dir / Frame("il8_", f), 640, 360, 8, static_cast<uint32_t>(f + 1));
        WriteInterlacedNoise(dir / Frame("mixed_", f), 640, 360, f % 2 == 0 ? 16 : 8, static_cast<uint32_t>(f + 50));
    }
    const std::string frames = "0-" + std::to_string(kNoiseFrames - 1);
    const std::string interlacedFrames = "0-" + std::to_string(kFrames - 1);
    struct Case {
        const char* name;
        std::vector<std::string> args; // the output is OUT/out_%04d.png, or OUT/out.png for a still
        const char* limit;
        bool still = false;
    };
    const Case cases[] = {
        {"16-bit frames rendered at 8 bits",
         {"render", "negapick", "-i", dir / "f_%04d.png", "--frames", frames, "--depth", "8"},
         "11M"},
        {"an effect that reads other times, at 8 bits",
         {"render", "lagborrow", "-i", dir / "f_%04d.png", "--frames", frames, "--depth", "8", "-p", "Time Offset=-3"},
         "18M"},
        {"an effect that reads other times, at 16 bits",
         {"render", "lagborrow", "-i", dir / "f_%04d.png", "--frames", frames, "-p", "Time Offset=-3"},
         "40M"},
        {"16-bit frames at 16 bits, a frame to spare",
         {"render", "negapick", "-i", dir / "f_%04d.png", "--frames", frames},
         "42M"},
        {"one 4000x3000 16-bit file at 8 bits",
         {"render", "negapick", "-i", dir / "big.png", "--depth", "8"},
         "96M",
         true},
        {"an interlaced 16-bit file at 8 bits",
         {"render", "negapick", "-i", dir / "il16.png", "--depth", "8"},
         "1843200",
         true},
        {"interlaced 8-bit frames",
         {"render", "negapick", "-i", dir / "il8_%04d.png", "--frames", interlacedFrames},
         "1843200"},
        {"interlaced frames of 16 and 8 bits at 8",
         {"render", "negapick", "-i", dir / "mixed_%04d.png", "--frames", interlacedFrames, "--depth", "8"},
         "1843200"},
    };
    const ReportMemory report;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " under --memory-limit " + c.limit);
        fs::remove_all(dir / "ref");
        fs::remove_all(dir / "out");
        fs::create_directory(dir / "ref");
        fs::create_directory(dir / "out");
        auto run = [&](const std::string& out, std::optional<std::string> limit) {
            std::vector<std::string> args = c.args;
            args.insert(args.end(), {"-o", dir / (out + (c.still ? "/out.png" : "/out_%04d.png"))});
            if (limit) {
                args.insert(args.end(), {"--memory-limit", *limit});
            }
            return RunMeasured(dir, args);
        };
        const Measured unlimited = run("ref", std::nullopt);
        ASSERT_EQ(unlimited.run.status, 0) << unlimited.run.err;
        const Measured limited = run("out", c.limit);
        ASSERT_EQ(limited.run.status, 0) << limited.run.err;
        uint64_t held = 0, limit = 0;
        ASSERT_TRUE(HighWater(limited.run.err, &held, &limit)) << limited.run.err;
        EXPECT_LE(held, limit);
#if !defined(__SANITIZE_ADDRESS__)
        // (The address sanitizer's shadow memory and quarantine are its own.)
        EXPECT_LE(limited.peakBytes, limit + kFixedOverhead)
            << "peak resident " << (limited.peakBytes >> 20) << " MiB under a limit of " << (limit >> 20) << " MiB";
#endif
        const std::vector<std::string> written = scratch::FileNames(dir / "out");
        EXPECT_EQ(written, scratch::FileNames(dir / "ref"));
        for (const std::string& name : written) {
            EXPECT_TRUE(ReadText(dir / ("out/" + name)) == ReadText(dir / ("ref/" + name))) << name;
        }
    }
}

// A still whose render cannot fit is refused from its header, before a row is decoded: a file whose
// rows are missing is refused for the memory, not for the damage, and a whole one without the memory
// of its decode. Figures that would read alike show as many digits as tell them apart.
TEST(MemoryLimit, AStillThatCannotFitIsRefusedBeforeItIsDecoded)
{
    TempDir dir;
    // 4000x4000 at 8 bits: 61 MiB (64000000 bytes), its output as much.
    constexpr uint32_t kSide = 4000;
    {
        // Gone before the commands run, whose peak would count them (a forked child shares its pages).
        std::string rows;
        rows.reserve((size_t{kSide} * 4 + 1) * kSide);
        for (uint32_t y = 0; y < kSide; ++y) {
            rows += '\0';
            rows.append(size_t{kSide} * 4, static_cast<char>(y % 251));
        }
        WriteBytes(dir / "whole.png", PngOfStream(Ihdr(kSide, kSide, 8, 6), Deflated(rows, 1)));
    }
    WriteBytes(dir / "headless.png", PngOfStream(Ihdr(kSide, kSide, 8, 6), Deflated(std::string(7, '\0'), 1)));
    const std::string words = "a frame of 4000x4000 pixels at 8 bits takes 61 MiB, and the render of one ";
    struct Case {
        const char* file;
        const char* limit;
        std::string refusal; // after the words above
    };
    const Case cases[] = {
        {"whole.png", "100M",
         "122 MiB (the frame and its output), more than the memory limit of 100 MiB (--memory-limit)"},
        {"headless.png", "100M",
         "122 MiB (the frame and its output), more than the memory limit of 100 MiB (--memory-limit)"},
        {"whole.png", "127999999",
         "128000000 bytes (the frame and its output), more than the memory limit of 127999999 bytes (--memory-limit)"},
        {"whole.png", "127990000",
         "122.07 MiB (the frame and its output), more than the memory limit of 122.06 MiB (--memory-limit)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " under " + c.limit);
        const Measured m = RunMeasured(
            dir, {"render", "negapick", "-i", dir / c.file, "-o", dir / "out.png", "--memory-limit", c.limit});
        EXPECT_EQ(m.run.status, 2);
        EXPECT_EQ(m.run.err, "nimbra: " + dir / c.file + ": " + words + c.refusal + "\n");
#if !defined(__SANITIZE_ADDRESS__)
        // Not the image's 61 MiB, decoded: the program and its libraries, and what the test's own process
        // held when it started the command.
        EXPECT_LT(m.peakBytes, kFixedOverhead + (uint64_t{kSide} * kSide * 4) / 2)
            << "peak resident " << (m.peakBytes >> 20) << " MiB";
#endif
        EXPECT_FALSE(fs::exists(dir / "out.png"));
    }
    // Where it fits, it renders.
    const RunResult fits = RunNimbra(
        dir, {"render", "negapick", "-i", dir / "whole.png", "-o", dir / "out.png", "--memory-limit", "128000000"});
    EXPECT_EQ(fits.status, 0) << fits.err;
}

} // namespace
} // namespace nimbra_test
