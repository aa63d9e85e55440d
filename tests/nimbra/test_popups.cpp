// Every deliverable renders through the command with every value of each of its pop-ups, at each depth
// it renders, at best quality (where the super-sampling pop-up acts).
#include "tests/nimbra/nimbra_test.h"

#include "tests/support/effect_test.h"

#include <cctype>
#include <filesystem>

namespace {

using nimbra_test::RunNimbra;
using nimbra_test::TempDir;

// One test a deliverable, so that they run side by side and a failure names its effect.
class Popups : public ::testing::TestWithParam<std::string> { };

TEST_P(Popups, EveryValueOfEveryPopupRendersAtEveryDepth)
{
    TempDir dir;
    const host::Image card = test::MakeImage(24, 16, false, [](int32_t x, int32_t y) {
        return PF_Pixel16{static_cast<uint16_t>(x < 4 ? 16384 : 32768), static_cast<uint16_t>(x * 1365),
                          static_cast<uint16_t>(y * 2048), static_cast<uint16_t>((x + y) * 800)};
    });
    nimbra_test::WriteImage(dir / "card.png", card);

    host::Host h(1);
    std::string error;
    auto plugin = host::Plugin::Load(GetParam(), &error);
    ASSERT_TRUE(plugin) << error;
    host::Effect fx(h, *plugin);
    ASSERT_EQ(fx.setupError(), PF_Err_NONE) << GetParam();
    const bool deep = (fx.globalFlags() & PF_OutFlag_DEEP_COLOR_AWARE) != 0;
    for (size_t i = 1; i < fx.params().size(); ++i) {
        const host::Param& p = fx.params()[i];
        if (p.def.param_type != PF_Param_POPUP) {
            continue;
        }
        for (int value = 1; value <= p.def.u.pd.num_choices; ++value) {
            for (const char* depth : {"8", "16"}) {
                if (!deep && std::string(depth) == "16") {
                    continue;
                }
                const std::string setting = "#" + std::to_string(i) + "=" + std::to_string(value);
                SCOPED_TRACE(plugin->word() + " " + p.name() + " " + setting + " at " + depth + " bits");
                const nimbra_test::RunResult r =
                    RunNimbra(dir, {"render", plugin->word(), "-i", dir / "card.png", "-o", dir / "out.png", "--depth",
                                    depth, "--quality", "high", "-p", setting});
                EXPECT_EQ(r.status, 0) << r.err;
                EXPECT_EQ(nimbra_test::PngKind(dir / "out.png").first, std::stoi(depth));
            }
        }
    }
}

// Blanks around an item cannot be seen, so they need not be typed: QM Screenweave's "LED Triad (5x5) "
// is set as it reads, in any case, and renders as its number does.
TEST(PopupItems, BlanksAroundAnItemNeedNotBeTyped)
{
    TempDir dir;
    nimbra_test::WriteImage(dir / "card.png", nimbra_test::Pattern8(24, 16));
    auto render = [&](const std::string& setting) {
        const nimbra_test::RunResult r =
            RunNimbra(dir, {"render", "screenweave", "-i", dir / "card.png", "-o", dir / "out.png", "-p", setting});
        EXPECT_EQ(r.status, 0) << r.err;
        return nimbra_test::ReadText(dir / "out.png");
    };
    const std::string byNumber = render("#1=15");
    for (const char* setting :
         {"Display Style=LED Triad (5x5)", "Display Style=led triad (5x5)", "Display Style=  LED Triad (5x5)  "}) {
        SCOPED_TRACE(setting);
        EXPECT_TRUE(render(setting) == byNumber);
    }
}

// Every deliverable in the build's plug-in directory, named by its file ("QM Clarifex.aex" as Clarifex).
std::string EffectName(const ::testing::TestParamInfo<std::string>& info)
{
    std::string name = std::filesystem::path(info.param).stem().string();
    if (name.rfind("QM ", 0) == 0) {
        name = name.substr(3);
    }
    std::string out;
    for (char c : name) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            out += c;
        }
    }
    return out;
}

INSTANTIATE_TEST_SUITE_P(EveryDeliverable, Popups, ::testing::ValuesIn(host::ListPlugins(NIMBRA_PLUGIN_DIR)),
                         EffectName);

} // namespace
