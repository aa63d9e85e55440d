// QM Hitchplay and QM Lagborrow over image sequences through the command: each frame shows its layer at
// the frame's own shifted time, read from the sequence; times before the first frame and past the last
// show an empty layer, which leaves the output as the host hands it over (transparent black).
#include <algorithm>
#include <cstdio>

#include "tests/nimbra/nimbra_test.h"

namespace nimbra_test {
namespace {

// Frame f of the input sequence and of the layer sequence: one colour each that tells the frame.
PF_Pixel InputColor(int f)
{
    return PF_Pixel{255, static_cast<uint8_t>(40 + 50 * f), 90, static_cast<uint8_t>(200 - f)};
}
PF_Pixel LayerColor(int f) { return PF_Pixel{255, 17, static_cast<uint8_t>(100 + 60 * f), 33}; }
constexpr PF_Pixel kEmpty{0, 0, 0, 0};

// The host's Add of two opaque colours.
PF_Pixel Added(PF_Pixel a, PF_Pixel b)
{
    const auto add = [](int x, int y) { return static_cast<uint8_t>(std::min(255, x + y)); };
    return PF_Pixel{a.alpha, add(a.red, b.red), add(a.green, b.green), add(a.blue, b.blue)};
}

std::string Numbered(const char* pattern, int f)
{
    char name[64];
    std::snprintf(name, sizeof name, pattern, f);
    return name;
}

class TimeOffsets : public ::testing::Test {
protected:
    void SetUp() override
    {
        for (int f = 0; f <= 3; ++f) {
            WriteImage(dir / Numbered("in_%04d.png", f), Solid8(6, 4, InputColor(f)));
        }
        for (int f = 0; f <= 1; ++f) {
            WriteImage(dir / Numbered("lay_%d.png", f), Solid8(3, 2, LayerColor(f)));
        }
    }

    RunResult Render(const std::string& effect, const std::string& frames, const std::vector<std::string>& extra,
                     bool deep)
    {
        std::vector<std::string> args{"render",   effect, "-i",      dir / "in_%04d.png", "-o", dir / "out_%04d.png",
                                      "--frames", frames, "--depth", deep ? "16" : "8"};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunNimbra(dir, args);
    }

    // Every pixel of output frame f is `want` (an 8-bit colour; a 16-bit output holds it as the host
    // converts it).
    void ExpectFrame(int f, PF_Pixel want, bool deep)
    {
        SCOPED_TRACE("frame " + std::to_string(f) + (deep ? " at 16 bits" : " at 8 bits"));
        const host::Image out = ReadImage(dir / Numbered("out_%04d.png", f));
        ASSERT_EQ(out.width(), 6);
        ASSERT_EQ(out.height(), 4);
        ASSERT_EQ(out.deep(), deep);
        for (int32_t y = 0; y < 4; ++y) {
            for (int32_t x = 0; x < 6; ++x) {
                if (deep) {
                    const PF_Pixel16 got = out.At16(x, y), w = host::To16(want);
                    ASSERT_TRUE(got.alpha == w.alpha && got.red == w.red && got.green == w.green && got.blue == w.blue)
                        << "pixel " << x << "," << y;
                } else {
                    ASSERT_EQ(Channels(out.At8(x, y)), Channels(want)) << "pixel " << x << "," << y;
                }
            }
        }
    }

    TempDir dir;
};

// Jagged, a variance of 3 frames: frame 0 draws -300 (held to 0), frame 1 lands at 31, frame 2 at 363
// and frame 3 at 95: frames 0, 0, 3 and 0 of the sequence.
TEST_F(TimeOffsets, HitchplayShowsEachFrameAtItsJaggedTime)
{
    for (bool deep : {false, true}) {
        const RunResult r = Render("hitchplay", "0-3", {"-p", "Stutter=Jagged", "-p", "Time Variance +/-=3"}, deep);
        ASSERT_EQ(r.status, 0) << r.err;
        ExpectFrame(0, InputColor(0), deep);
        ExpectFrame(1, InputColor(0), deep);
        ExpectFrame(2, InputColor(3), deep);
        ExpectFrame(3, InputColor(0), deep);
    }
}

// A variance of 10 frames: frames 0, 1 and 3 fall before the start and show frame 0; frame 2 lands past
// the end and is held to the layer's end, 400, where the sequence has no frame: the output is left empty.
TEST_F(TimeOffsets, HitchplayHoldsTimesToTheLayersDuration)
{
    for (bool deep : {false, true}) {
        const RunResult r = Render("hitchplay", "0-3", {"-p", "Stutter=Jagged", "-p", "Time Variance +/-=10"}, deep);
        ASSERT_EQ(r.status, 0) << r.err;
        ExpectFrame(0, InputColor(0), deep);
        ExpectFrame(1, InputColor(0), deep);
        ExpectFrame(2, kEmpty, deep);
        ExpectFrame(3, InputColor(0), deep);
    }
}

// Another layer of two frames without variance: scaled onto frames 0 and 1; at frame 2 it has ended.
TEST_F(TimeOffsets, HitchplayShowsAnotherLayerUntilItEnds)
{
    for (bool deep : {false, true}) {
        const RunResult r =
            Render("hitchplay", "0-2", {"--layer", "Layer=" + dir / "lay_%d.png", "-p", "Time Variance +/-=0"}, deep);
        ASSERT_EQ(r.status, 0) << r.err;
        ExpectFrame(0, LayerColor(0), deep);
        ExpectFrame(1, LayerColor(1), deep);
        ExpectFrame(2, kEmpty, deep);
    }
}

// Defaults: each frame adds the next; the last has none after it and is left empty.
TEST_F(TimeOffsets, LagborrowAddsTheNextFrame)
{
    for (bool deep : {false, true}) {
        const RunResult r = Render("lagborrow", "0-3", {}, deep);
        ASSERT_EQ(r.status, 0) << r.err;
        for (int f = 0; f <= 2; ++f) {
            ExpectFrame(f, Added(InputColor(f), InputColor(f + 1)), deep);
        }
        ExpectFrame(3, kEmpty, deep);
    }
}

// A frame back: the first frame has none before it and is left empty.
TEST_F(TimeOffsets, LagborrowBeforeTheFirstFrameLeavesItEmpty)
{
    for (bool deep : {false, true}) {
        const RunResult r = Render("lagborrow", "0-3", {"-p", "Time Offset=-1"}, deep);
        ASSERT_EQ(r.status, 0) << r.err;
        ExpectFrame(0, kEmpty, deep);
        for (int f = 1; f <= 3; ++f) {
            ExpectFrame(f, Added(InputColor(f), InputColor(f - 1)), deep);
        }
    }
}

// Another layer, smaller than the frame, laid at its top left with Lighten: where it reaches, each
// channel is the larger of the two; elsewhere the input stands.
TEST_F(TimeOffsets, LagborrowLaysAnotherLayerAtItsTopLeft)
{
    const RunResult r =
        Render("lagborrow", "0-1",
               {"--layer", "Layer=" + dir / "lay_%d.png", "-p", "Time Offset=0", "-p", "Mode=Lighten"}, false);
    ASSERT_EQ(r.status, 0) << r.err;
    for (int f = 0; f <= 1; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f));
        const host::Image out = ReadImage(dir / Numbered("out_%04d.png", f));
        const PF_Pixel in = InputColor(f), lay = LayerColor(f);
        const PF_Pixel lit{255, std::max(in.red, lay.red), std::max(in.green, lay.green), std::max(in.blue, lay.blue)};
        for (int32_t y = 0; y < 4; ++y) {
            for (int32_t x = 0; x < 6; ++x) {
                EXPECT_EQ(Channels(out.At8(x, y)), Channels(x < 3 && y < 2 ? lit : in)) << "pixel " << x << "," << y;
            }
        }
    }
}

} // namespace
} // namespace nimbra_test
