// Effects that take another layer at the frame's own time, rendered over image sequences through the
// command: each output frame shows the other layer's frame of the same number, and frames outside a
// layer's sequence show that layer empty.
#include "tests/nimbra/nimbra_test.h"

#include <cstdio>

namespace {

using nimbra_test::ReadImage;
using nimbra_test::RunNimbra;
using nimbra_test::Solid8;
using nimbra_test::TempDir;
using nimbra_test::WriteImage;

bool Built(const std::string& word)
{
    return nimbra_test::fs::exists(std::string(NIMBRA_PLUGIN_DIR) + "/QM " + word + ".aex");
}

std::string Numbered(const std::string& pattern, int frame)
{
    char name[64];
    std::snprintf(name, sizeof name, pattern.c_str(), frame);
    return name;
}

// Frame f of the input: red 10 f; of the other layer: green 20 f.
PF_Pixel InputColour(int f) { return PF_Pixel{255, static_cast<uint8_t>(10 * f), 0, 50}; }
PF_Pixel OtherColour(int f) { return PF_Pixel{255, 5, static_cast<uint8_t>(20 * f), 60}; }

std::vector<int> At(const host::Image& image, int32_t x, int32_t y)
{
    if (image.deep()) {
        const PF_Pixel p = host::To8(image.At16(x, y));
        return nimbra_test::Channels(p);
    }
    return nimbra_test::Channels(image.At8(x, y));
}

TEST(LayerTimes, ShoveslideTakesTheNewLayerAtEachFrame)
{
    if (!Built("Shoveslide")) {
        GTEST_SKIP() << "QM Shoveslide is not built";
    }
    TempDir dir;
    for (int f = 1; f <= 5; ++f) {
        WriteImage(dir / Numbered("in_%04d.png", f), Solid8(20, 6, InputColour(f)));
    }
    // The new layer has frames 2 to 4 only.
    for (int f = 2; f <= 4; ++f) {
        WriteImage(dir / Numbered("next_%d.png", f), Solid8(10, 3, OtherColour(f)));
    }
    for (const char* depth : {"8", "16"}) {
        SCOPED_TRACE(std::string(depth) + " bits");
        const nimbra_test::RunResult r = RunNimbra(
            dir, {"render", "shoveslide", "-i", dir / "in_%04d.png", "-o", dir / "out_%d.png", "--frames", "1-5",
                  "--depth", depth, "--layer", "Transition to=" + dir / "next_%d.png", "-p", "Push=50"});
        ASSERT_EQ(r.status, 0) << r.err;
        for (int f = 1; f <= 5; ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            const host::Image out = ReadImage(dir / Numbered("out_%d.png", f));
            if (f >= 2 && f <= 4) {
                EXPECT_EQ(At(out, 0, 2), nimbra_test::Channels(OtherColour(f)));
                EXPECT_EQ(At(out, 19, 2), nimbra_test::Channels(InputColour(f)));
            } else {
                // Without a new layer nothing is drawn.
                EXPECT_EQ(At(out, 0, 2), (std::vector<int>{0, 0, 0, 0}));
                EXPECT_EQ(At(out, 19, 2), (std::vector<int>{0, 0, 0, 0}));
            }
        }
    }
}

TEST(LayerTimes, SectorlensFramesWithTheBorderLayerAtEachFrame)
{
    if (!Built("Sectorlens")) {
        GTEST_SKIP() << "QM Sectorlens is not built";
    }
    TempDir dir;
    for (int f = 0; f <= 3; ++f) {
        WriteImage(dir / Numbered("in_%d.png", f), Solid8(40, 40, InputColour(f)));
        WriteImage(dir / Numbered("border_%d.png", f), Solid8(4, 4, OtherColour(f)));
    }
    // The default border layer is the effect's own; the other is a sequence.
    for (const std::string& layer : {std::string("self"), dir / "border_%d.png"}) {
        SCOPED_TRACE(layer);
        const nimbra_test::RunResult r =
            RunNimbra(dir, {"render", "sectorlens", "-i", dir / "in_%d.png", "-o", dir / "out_%d.png", "--frames",
                            "0-3", "-p", "Border=Layer", "--layer", "Border Layer=" + layer, "-p", "Border Width=4"});
        ASSERT_EQ(r.status, 0) << r.err;
        for (int f = 0; f <= 3; ++f) {
            SCOPED_TRACE("frame " + std::to_string(f));
            const host::Image out = ReadImage(dir / Numbered("out_%d.png", f));
            // The destination is 12..28, its frame 8..32: (9, 20) lies in the frame, (2, 2) outside it.
            const PF_Pixel frame = layer == "self" ? InputColour(f) : OtherColour(f);
            EXPECT_EQ(At(out, 9, 20), nimbra_test::Channels(frame));
            EXPECT_EQ(At(out, 2, 2), nimbra_test::Channels(InputColour(f)));
            EXPECT_EQ(At(out, 20, 20), nimbra_test::Channels(InputColour(f)));
        }
    }
}

} // namespace
