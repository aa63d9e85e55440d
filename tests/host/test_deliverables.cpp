// Every deliverable of this build, loaded as a host loads it: its PiPL checks out, its commands run,
// and the global flags it declares equal what its global setup stores.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "host/host.h"

namespace {

// Splits the build's NIMBRA_EFFECT_WORDS list at each comma, keeping the order, so "A,B" gives
// {"A", "B"}; every later check runs once per word.
std::vector<std::string> Words()
{
    std::vector<std::string> words;
    std::istringstream list(NIMBRA_EFFECT_WORDS);
    for (std::string word; std::getline(list, word, ',');) {
        words.push_back(word);
    }
    return words;
}

TEST(Deliverables, EveryOneDeclaresWhatItDoes)
{
    const std::vector<std::string> words = Words();
    ASSERT_FALSE(words.empty());
    // The plugin directory must hold exactly one deliverable per word, so a stray or missing file
    // fails here, even if every listed word loads.
    EXPECT_EQ(host::ListPlugins(NIMBRA_PLUGIN_DIR).size(), words.size());
    host::Host h(1);
    for (const std::string& word : words) {
        SCOPED_TRACE(word);
        // The file is found only through its name: "QM " plus the word plus ".aex", so a word X is
        // loaded from "<dir>/QM X.aex".
        const std::string path = std::string(NIMBRA_PLUGIN_DIR) + "/QM " + word + ".aex";
        std::string error;
        auto plugin = host::Plugin::Load(path, &error);
        ASSERT_TRUE(plugin) << error;
        const host::PiPLInfo& pipl = plugin->pipl();
        EXPECT_EQ(pipl.name, "QM " + word);
        EXPECT_EQ(plugin->word(), word);
        EXPECT_EQ(pipl.category, "Quillmoor NIMBRA");
        // Either match name is accepted: the word with the "ADBE " prefix, or a repeat of the
        // display name.
        EXPECT_TRUE(pipl.matchName == "ADBE " + word || pipl.matchName == pipl.name) << pipl.matchName;

        host::Effect fx(h, *plugin);
        EXPECT_EQ(fx.setupError(), PF_Err_NONE);
        EXPECT_TRUE(fx.warnings().empty());
        EXPECT_EQ(fx.version(), 0x00200601u);
        // The flags global setup stores are cast to unsigned 32 bits so that they compare bit for
        // bit with the PiPL's declared value.
        EXPECT_EQ(static_cast<uint32_t>(fx.globalFlags()), pipl.globalFlags);
        const std::string about = fx.about();
        EXPECT_NE(about.find(", v4.0"), std::string::npos) << about;
        EXPECT_GE(fx.params().size(), 2u);
    }
}

} // namespace
