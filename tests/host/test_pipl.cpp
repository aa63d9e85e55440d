// Reading and checking a deliverable's PiPL from its file, loading, and the refusals.
#include <filesystem>
#include <fstream>
#include <iterator>

#include "tests/scratch_dir.h"
#include "tests/support/effect_test.h"

namespace {

// Every test here reads this one built deliverable or patches copies of it; the directory comes
// from the NIMBRA_PLUGIN_DIR macro.
const std::string kClarifex = std::string(NIMBRA_PLUGIN_DIR) + "/QM Clarifex.aex";

// Reads the whole file as bytes. A file that cannot be opened gives an empty vector, so callers
// check the size before indexing.
std::vector<uint8_t> ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Encoding this identity must give the exact bytes built into the deliverable, because PatchedCopy
// searches the file for that pattern.
const pipl::Identity kIdentity{"QM Clarifex", "ADBE Clarifex", 0x02000000};

// A copy of the Clarifex file whose property list is replaced by `list` (of the same length).
std::string PatchedCopy(const std::string& name, const std::vector<uint8_t>& list)
{
    // The replacement must have the original's length so every offset after it in the file stays
    // valid.
    std::vector<uint8_t> file = ReadAll(kClarifex);
    const std::vector<uint8_t> original = pipl::Encode(kIdentity);
    auto at = std::search(file.begin(), file.end(), original.begin(), original.end());
    EXPECT_NE(at, file.end()) << "the list is not in the file";
    EXPECT_EQ(list.size(), original.size());
    // Both failures are already reported by the EXPECTs above; in that case the copy is written
    // unchanged instead of being written past the match.
    if (at != file.end() && list.size() == original.size()) {
        std::copy(list.begin(), list.end(), at);
    }
    return scratch::WriteFile(name, file);
}

TEST(PiPL, ClarifexParsesBackToItsProperties)
{
    host::PiPLInfo info;
    std::string error;
    // ASSERT stops the test here, so no field of info is read after a failed parse.
    ASSERT_TRUE(host::ReadPiPL(kClarifex, &info, &error)) << error;
    EXPECT_EQ(info.kind, "eFKT");
    EXPECT_EQ(info.name, "QM Clarifex");
    EXPECT_EQ(info.category, "Quillmoor NIMBRA");
    EXPECT_EQ(info.entryPoint, "main");
    EXPECT_EQ(info.piplMajor, 2);
    EXPECT_EQ(info.piplMinor, 0);
    EXPECT_EQ(info.specMajor, 12);
    EXPECT_EQ(info.specMinor, 10);
    EXPECT_EQ(info.effectVersion, 0x00200601u);
    EXPECT_EQ(info.infoFlags, 0);
    EXPECT_EQ(info.globalFlags, 0x02000000u);
    EXPECT_EQ(info.matchName, "ADBE Clarifex");
    EXPECT_EQ(info.reserved, 8u);
    const std::vector<pipl::Property> expected = pipl::Properties(kIdentity);
    // The count is asserted before the loop, so info.properties is indexed only once its size is
    // known.
    ASSERT_EQ(info.properties.size(), 11u);
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(info.properties[i].vendor, "8BIM");
        EXPECT_EQ(info.properties[i].key, expected[i].key);
        EXPECT_EQ(info.properties[i].id, 0u);
        EXPECT_EQ(info.properties[i].data, expected[i].data) << expected[i].key;
    }

    // Load goes through the same PiPL reader and also resolves the entry point. word() is the name
    // without its "QM " prefix.
    auto plugin = host::Plugin::Load(kClarifex, &error);
    ASSERT_TRUE(plugin) << error;
    EXPECT_NE(plugin->entry(), nullptr);
    EXPECT_EQ(plugin->word(), "Clarifex");
    EXPECT_EQ(plugin->path(), kClarifex);
}

TEST(PiPL, FilesThatAreNotDeliverablesAreRefused)
{
    const std::vector<uint8_t> clarifex = ReadAll(kClarifex);
    // The 4096-byte case below must be a strict prefix of the file, so the file has to be longer.
    ASSERT_GT(clarifex.size(), 4096u);
    struct Case {
        std::string path;
        std::string reason;
    };
    const std::string text = "#!/bin/sh\necho not a plug-in\n";
    // Everything after the MZ magic is zero, including the PE header offset at 0x3C, so no PE
    // signature is found.
    std::vector<uint8_t> pe = {'M', 'Z', 0x90, 0};
    pe.resize(512, 0);
    // /proc/self/exe is the test binary itself, a readable ELF file that has no PiPL section.
    const std::vector<Case> cases = {
        {scratch::RunDir() / "missing.aex", "cannot open"},
        {scratch::WriteFile("empty.aex", {}), "not an ELF or PE file"},
        {scratch::WriteFile("text.aex", std::vector<uint8_t>(text.begin(), text.end())), "not an ELF or PE file"},
        {scratch::WriteFile("pe.aex", pe), "an MZ file without PE headers"},
        {scratch::WriteFile("head.aex", std::vector<uint8_t>(clarifex.begin(), clarifex.begin() + 40)), "truncated"},
        {scratch::WriteFile("cut.aex", std::vector<uint8_t>(clarifex.begin(), clarifex.begin() + 4096)), "truncated"},
        {"/proc/self/exe", "no PiPL section"},
    };
    for (const Case& c : cases) {
        host::PiPLInfo info;
        std::string error;
        EXPECT_FALSE(host::ReadPiPL(c.path, &info, &error)) << c.path;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.path << ": " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        // Each refusal is one line that starts with the path.
        EXPECT_EQ(error.rfind(c.path, 0), 0u) << "the reason names the file: " << error;
        std::string loadError;
        EXPECT_FALSE(host::Plugin::Load(c.path, &loadError));
        // Load must fail with exactly the reader's text, so both report a refusal the same way.
        EXPECT_EQ(loadError, error);
    }
}

// The section header table of an ELF64 file (little-endian), as a few of its fields are patched.
TEST(PiPL, ElfSectionTablesAreFollowedOrRefused)
{
    const std::vector<uint8_t> clarifex = ReadAll(kClarifex);
    ASSERT_GT(clarifex.size(), 64u);
    // The offsets patched below (e_shoff 0x28, e_shentsize 0x3A, e_shnum 0x3C, e_shstrndx 0x3E)
    // follow the ELF64 header layout, and get and put assume little-endian.
    ASSERT_EQ(clarifex[4], 2) << "an ELF64 file";
    ASSERT_EQ(clarifex[5], 1) << "little-endian";
    // Reads width bytes little-endian, last byte first. For example, bytes 0x40 0x00 at width 2
    // give 0x0040.
    auto get = [&](size_t at, int width) {
        uint64_t v = 0;
        for (int i = width - 1; i >= 0; --i) {
            v = v << 8 | clarifex[at + static_cast<size_t>(i)];
        }
        return v;
    };
    auto put = [](std::vector<uint8_t>& bytes, size_t at, int width, uint64_t v) {
        for (int i = 0; i < width; ++i) {
            bytes[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
        }
    };
    const uint64_t shoff = get(0x28, 8), shnum = get(0x3C, 2), shstrndx = get(0x3E, 2);
    ASSERT_GT(shnum, 0u);
    const size_t first = static_cast<size_t>(shoff); // section 0: sh_size at +32, sh_link at +40
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> patch;
        const char* reason; // "" when the list still reads
    };
    const Case cases[] = {
        // Counts too large for the header stand in section 0.
        {"count in section 0",
         [&](auto& b) {
             // An e_shnum of 0 with the real count in section 0's sh_size is ELF extended
             // numbering, and the reader must still find the list.
             put(b, 0x3C, 2, 0);
             put(b, first + 32, 8, shnum);
         },
         ""},
        {"names in section 0",
         [&](auto& b) {
             // An e_shstrndx of 0xFFFF (SHN_XINDEX) moves the names' section index into section
             // 0's sh_link.
             put(b, 0x3E, 2, 0xFFFF);
             put(b, first + 40, 4, shstrndx);
         },
         ""},
        {"no section headers", [&](auto& b) { put(b, 0x28, 8, 0); }, "without section headers"},
        {"short entries", [&](auto& b) { put(b, 0x3A, 2, 40); }, "malformed section headers"},
        {"names beyond the table", [&](auto& b) { put(b, 0x3E, 2, shnum); }, "without section names"},
        {"table beyond the file", [&](auto& b) { put(b, 0x3C, 2, 0xFFF0); }, "truncated ELF file (section headers)"},
        {"count in section 0 beyond the file",
         [&](auto& b) {
             put(b, 0x3C, 2, 0);
             // A count of 2^40 entries of 64 bytes each is far beyond any file, so the size check
             // has to refuse it.
             put(b, first + 32, 8, uint64_t{1} << 40);
         },
         "truncated ELF file (section headers)"},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> bytes = clarifex;
        c.patch(bytes);
        // Each case writes its own file, named after the case.
        const std::string path = scratch::WriteFile(std::string("elf_") + c.name, bytes);
        host::PiPLInfo info;
        std::string error;
        const bool read = host::ReadPiPL(path, &info, &error);
        // An empty reason means the patched file must still read as Clarifex.
        if (*c.reason == 0) {
            EXPECT_TRUE(read) << c.name << ": " << error;
            EXPECT_EQ(info.name, "QM Clarifex") << c.name;
        } else {
            EXPECT_FALSE(read) << c.name;
            EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
        }
    }
}

TEST(PiPL, PropertiesOtherThanADeliverablesAreRefused)
{
    using Props = std::vector<pipl::Property>;
    struct Case {
        const char* name;
        std::function<void(Props&)> change;
        std::string reason;
    };
    const Case cases[] = {
        {"kind", [](Props& p) { p[0].data = pipl::Bytes32(pipl::FourCC("eFKX")); }, "not an effect"},
        {"order", [](Props& p) { std::swap(p[4], p[5]); }, "property 5 is 'eSVR', expected 'ePVR'"},
        {"vendor", [](Props& p) { p[2].vendor = "8BIN"; }, "vendor '8BIN'"},
        {"id", [](Props& p) { p[6].id = 1; }, "id 1"},
        {"name", [](Props& p) { p[1].data = pipl::PascalString("QM Clarife!"); }, "not \"QM <Word>\""},
        {"category", [](Props& p) { p[2].data = pipl::PascalString("Quillmoor NIMBRB"); }, "catg"},
        {"entry",
         [](Props& p) {
             // "mian" plus its NUL is five bytes like "main", so the encoded list keeps its length
             // for PatchedCopy.
             p[3].data = {'m', 'i', 'a', 'n', 0};
         },
         "wx86 names \"mian\""},
        {"entry string",
         [](Props& p) {
             // This is the same length with no terminating NUL, so the entry name is not a C
             // string.
             p[3].data = {'m', 'a', 'i', 'n', 'x'};
         },
         "not a C string"},
        {"interface", [](Props& p) { p[4].data = pipl::Bytes16Pair(3, 0); }, "ePVR 3.0"},
        {"spec", [](Props& p) { p[5].data = pipl::Bytes16Pair(12, 11); }, "eSVR 12.11"},
        {"version", [](Props& p) { p[6].data = pipl::Bytes32(0x00200602); }, "eVER"},
        {"info",
         [](Props& p) {
             // Two bytes as before, so the list keeps its length while the value changes.
             p[7].data = {1, 0};
         },
         "eINF 1"},
        {"reserved", [](Props& p) { p[10].data = pipl::Bytes32(9); }, "aeFL 9"},
    };
    for (const Case& c : cases) {
        // Each change keeps the encoded length, because PatchedCopy overwrites the list in place.
        Props props = pipl::Properties(kIdentity);
        c.change(props);
        const std::string path = PatchedCopy(c.name, pipl::EncodeProperties(props));
        host::PiPLInfo info;
        std::string error;
        EXPECT_FALSE(host::ReadPiPL(path, &info, &error)) << c.name;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    }
    // Counts that do not match the list.
    for (uint8_t count : {10, 12}) {
        std::vector<uint8_t> list = pipl::Encode(kIdentity);
        // The test relies on byte 6 of the encoding holding the property count (11). A count of 10
        // leaves a property unread, and 12 reads past the list.
        list[6] = count;
        const std::string path = PatchedCopy("count" + std::to_string(count), list);
        host::PiPLInfo info;
        std::string error;
        EXPECT_FALSE(host::ReadPiPL(path, &info, &error));
        EXPECT_NE(error.find(count == 10 ? "10 properties" : "cut short"), std::string::npos) << error;
    }
}

TEST(PiPL, GlobalFlagsThatDisagreeWithGlobalSetupGiveAWarning)
{
    // The global flags differ by one bit and keep the same length. Loading still succeeds, and the
    // disagreement with GlobalSetup shows up only as a single warning naming both values.
    const std::string path = PatchedCopy("flags.aex", pipl::Encode({"QM Clarifex", "ADBE Clarifex", 0x02000004}));
    std::string error;
    auto plugin = host::Plugin::Load(path, &error);
    ASSERT_TRUE(plugin) << error;
    host::Effect fx(test::TestHost(), *plugin);
    EXPECT_EQ(fx.setupError(), PF_Err_NONE);
    ASSERT_EQ(fx.warnings().size(), 1u);
    EXPECT_NE(fx.warnings()[0].find("0x02000000"), std::string::npos) << fx.warnings()[0];
    EXPECT_NE(fx.warnings()[0].find("0x02000004"), std::string::npos) << fx.warnings()[0];
}

TEST(PiPL, ListPluginsFindsTheDeliverablesSorted)
{
    const std::vector<std::string> found = host::ListPlugins(NIMBRA_PLUGIN_DIR);
    // ListPlugins returns full paths, so the deliverable's full path is looked for.
    EXPECT_NE(std::find(found.begin(), found.end(), kClarifex), found.end());
    EXPECT_TRUE(std::is_sorted(found.begin(), found.end()));
    for (const std::string& p : found) {
        EXPECT_EQ(p.substr(p.size() - 4), ".aex");
    }
    // A missing directory gives an empty list rather than a failure.
    EXPECT_TRUE(host::ListPlugins(scratch::RunDir() / "no such directory").empty());
}

} // namespace
