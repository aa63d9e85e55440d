// A sequence under --memory-limit: what a render keeps beyond the frame at hand and its output (earlier
// frames for effects that look at other times, frames decoded ahead, queued writes) gives way, so that a
// sequence whose one frame fits runs to the end with the bytes of a run without a limit; one that does
// not fit is refused before the first frame renders.
#include "tests/nimbra/nimbra_test.h"

namespace nimbra_test {
namespace {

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
    const RunResult unlimited = render("ref_", std::nullopt);
    ASSERT_EQ(unlimited.status, 0) << unlimited.err;
    // The frame, its output and the still layer: 36 KiB.
    const RunResult exact = render("out_", "36K");
    ASSERT_EQ(exact.status, 0) << exact.err;
    for (int f = 0; f < kFrames; ++f) {
        EXPECT_EQ(ReadText(dir / Frame("out_", f)), ReadText(dir / Frame("ref_", f))) << "frame " << f;
    }
    const RunResult under = render("under_", "35K");
    EXPECT_EQ(under.status, 2);
    EXPECT_NE(under.err.find("the render of one 24 KiB (the frame and its output), more than the 23 KiB left of "
                             "the memory limit of 35 KiB"),
              std::string::npos)
        << under.err;
}

} // namespace
} // namespace nimbra_test
