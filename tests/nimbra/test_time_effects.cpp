// Effects that show their layers at other times, rendered over image sequences through the command:
// each frame reads the frames it asks for, and times before a sequence's first frame or past its last
// show an empty layer.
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

std::string Numbered(const char* pattern, int f)
{
    char name[64];
    std::snprintf(name, sizeof name, pattern, f);
    return name;
}

class Framequilt : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!fs::exists(std::string(NIMBRA_PLUGIN_DIR) + "/QM Framequilt.aex")) {
            GTEST_SKIP() << "QM Framequilt is not built";
        }
        for (int f = 0; f <= 3; ++f) {
            WriteImage(dir / Numbered("in_%04d.png", f), Solid8(8, 6, InputColor(f)));
        }
        for (int f = 0; f <= 1; ++f) {
            WriteImage(dir / Numbered("lay_%d.png", f), Solid8(4, 3, LayerColor(f)));
        }
    }

    // Output frame f shows these colours in its four tiles, in reading order (8-bit colours; a 16-bit
    // output holds them as the host converts them).
    void ExpectTiles(int f, const std::vector<PF_Pixel>& tiles, bool deep)
    {
        SCOPED_TRACE("frame " + std::to_string(f) + (deep ? " at 16 bits" : " at 8 bits"));
        const host::Image out = ReadImage(dir / Numbered("out_%04d.png", f));
        ASSERT_EQ(out.width(), 8);
        ASSERT_EQ(out.height(), 6);
        ASSERT_EQ(out.deep(), deep);
        for (int32_t y = 0; y < 6; ++y) {
            for (int32_t x = 0; x < 8; ++x) {
                const PF_Pixel want = tiles[(y / 3) * 2 + x / 4];
                if (deep) {
                    const PF_Pixel16 got = out.At16(x, y);
                    const PF_Pixel16 w = host::To16(want);
                    ASSERT_TRUE(got.alpha == w.alpha && got.red == w.red && got.green == w.green && got.blue == w.blue)
                        << "pixel " << x << "," << y;
                } else {
                    ASSERT_EQ(Channels(out.At8(x, y)), Channels(want)) << "pixel " << x << "," << y;
                }
            }
        }
    }

    RunResult Render(const std::vector<std::string>& extra, bool deep)
    {
        std::vector<std::string> args{"render", "framequilt",         "-i",      dir / "in_%04d.png",
                                      "-o",     dir / "out_%04d.png", "--depth", deep ? "16" : "8"};
        args.insert(args.end(), extra.begin(), extra.end());
        return RunNimbra(dir, args);
    }

    TempDir dir;
};

// Sequential tiles a frame apart: frame f shows f, f + 1, ... wrapped into the four frames.
TEST_F(Framequilt, EachFrameShowsTheSequenceFromItsOwnTime)
{
    for (bool deep : {false, true}) {
        const RunResult r = Render({"--frames", "0-3", "-p", "Frame Selection=Sequential"}, deep);
        ASSERT_EQ(r.status, 0) << r.err;
        for (int f = 0; f <= 3; ++f) {
            ExpectTiles(f, {InputColor(f), InputColor((f + 1) % 4), InputColor((f + 2) % 4), InputColor((f + 3) % 4)},
                        deep);
        }
    }
}

// Two frames back from frame 1 lies before the first frame: the layer is empty there and the frame shows
// its input; frame 2 shows frames 0 to 3.
TEST_F(Framequilt, BeforeTheFirstFrameTheInputShows)
{
    for (bool deep : {false, true}) {
        const RunResult r = Render({"--frames", "1-2", "-p", "Global Time Offset=-2"}, deep);
        ASSERT_EQ(r.status, 0) << r.err;
        ExpectTiles(1, {InputColor(1), InputColor(1), InputColor(1), InputColor(1)}, deep);
        ExpectTiles(2, {InputColor(0), InputColor(1), InputColor(2), InputColor(3)}, deep);
    }
}

// A layer of two frames, every tile at the current time: frames 0 and 1 show it, scaled into every
// tile; at frame 2 it has ended, and the input shows.
TEST_F(Framequilt, PastTheLayersLastFrameTheInputShows)
{
    for (bool deep : {false, true}) {
        const RunResult r = Render({"--frames", "0-2", "--layer", "Layer=" + dir / "lay_%d.png", "-p",
                                    "Frame Selection=Sequential", "-p", "Sequential Time Offset=0"},
                                   deep);
        ASSERT_EQ(r.status, 0) << r.err;
        ExpectTiles(0, {LayerColor(0), LayerColor(0), LayerColor(0), LayerColor(0)}, deep);
        ExpectTiles(1, {LayerColor(1), LayerColor(1), LayerColor(1), LayerColor(1)}, deep);
        ExpectTiles(2, {InputColor(2), InputColor(2), InputColor(2), InputColor(2)}, deep);
    }
}

} // namespace
} // namespace nimbra_test
