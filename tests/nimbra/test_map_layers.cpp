// The distortions driven by another layer through the command: a map given as a file, "none", "self" or
// a sequence, each output equal to the host's own render of the same settings.
#include "tests/nimbra/nimbra_test.h"

#include <memory>
#include <string>
#include <vector>

#include "tests/support/effect_test.h"

namespace {

using nimbra_test::RunNimbra;
using nimbra_test::TempDir;

// The render of `word` on `input` with the layer parameter `label` showing `map` (and the other values
// as given), through the host directly.
host::Image HostRender(const std::string& word, const host::Image& input, const std::string& label,
                       host::LayerSource map, const std::vector<std::pair<std::string, double>>& fixed = {})
{
    auto plugin = test::LoadPlugin(word);
    host::Effect fx(test::TestHost(), *plugin);
    std::string error;
    EXPECT_TRUE(fx.SetLayer(fx.ParamsLabelled(label).at(0), std::move(map), &error)) << error;
    for (const auto& [name, value] : fixed) {
        EXPECT_TRUE(fx.SetFixed(fx.ParamsLabelled(name).at(0), value, &error)) << error;
    }
    const host::RenderResult r = test::RenderStill(fx, input);
    EXPECT_TRUE(r.ok()) << test::Describe(r);
    return r.output;
}

TEST(MapLayers, AFileNoneAndSelfRenderAsTheHostDoes)
{
    TempDir dir;
    const host::Image input = nimbra_test::Pattern8(24, 16);
    const host::Image map = nimbra_test::Pattern8(12, 20, 90);
    nimbra_test::WriteImage(dir / "in.png", input);
    nimbra_test::WriteImage(dir / "map.png", map);
    const struct {
        const char* word;
        const char* label;
        const char* flag; // -p or --layer
    } effects[] = {{"Knotwarp", "Distance Map", "-p"}, {"Fieldshove", "Vector Map", "--layer"}};
    for (const auto& e : effects) {
        SCOPED_TRACE(e.word);
        const struct {
            std::string value;
            host::LayerSource source;
        } maps[] = {{dir / "map.png", host::LayerSource::Still(map)},
                    {"none", host::LayerSource::None()},
                    {"self", host::LayerSource::Self()}};
        for (const auto& m : maps) {
            SCOPED_TRACE(m.value);
            const nimbra_test::RunResult r =
                RunNimbra(dir, {"render", e.word, "-i", dir / "in.png", "-o", dir / "out.png", e.flag,
                                std::string(e.label) + "=" + m.value});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_TRUE(
                test::SameImage(nimbra_test::ReadImage(dir / "out.png"), HostRender(e.word, input, e.label, m.source)));
        }
    }
}

TEST(MapLayers, ASequenceIsReadAtEachFrameAndEmptyOutsideIt)
{
    // Frame 1 of the map is black (no twist), frame 2 white; frame 0 lies before the sequence: no map,
    // full weight, as white.
    TempDir dir;
    const host::Image input = nimbra_test::Pattern8(24, 16);
    nimbra_test::WriteImage(dir / "in.png", input);
    nimbra_test::WriteImage(dir / "map_0001.png", nimbra_test::Solid8(24, 16, PF_Pixel{255, 0, 0, 0}));
    nimbra_test::WriteImage(dir / "map_0002.png", nimbra_test::Solid8(24, 16, PF_Pixel{255, 255, 255, 255}));
    const nimbra_test::RunResult r =
        RunNimbra(dir, {"render", "knotwarp", "-i", dir / "in.png", "-o", dir / "out_%d.png", "--frames", "0-2", "-p",
                        "Distance Map=" + dir / "map_%04d.png", "-p", "Knotwarp=300"});
    ASSERT_EQ(r.status, 0) << r.err;
    const host::Image full =
        HostRender("Knotwarp", input, "Distance Map", host::LayerSource::None(), {{"Knotwarp", 300}});
    EXPECT_TRUE(test::SameImage(nimbra_test::ReadImage(dir / "out_0.png"), full));
    EXPECT_TRUE(test::SameImage(nimbra_test::ReadImage(dir / "out_1.png"), input));
    EXPECT_TRUE(test::SameImage(nimbra_test::ReadImage(dir / "out_2.png"), full));
    EXPECT_FALSE(test::SameImage(full, input));
}

TEST(MapLayers, AMissingMapFileIsRefused)
{
    TempDir dir;
    nimbra_test::WriteImage(dir / "in.png", nimbra_test::Pattern8(8, 8));
    const nimbra_test::RunResult r = RunNimbra(dir, {"render", "fieldshove", "-i", dir / "in.png", "-o",
                                                     dir / "out.png", "-p", "Vector Map=" + dir / "gone.png"});
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(nimbra_test::Left(dir) == std::vector<std::string>{"in.png"});
}

} // namespace
