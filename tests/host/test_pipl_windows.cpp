// Windows files read by the host from their bytes: the PE resource PIPL 16000 (English, United
// States) of a library for another system, and the refusals. The libraries are made here: headers,
// one section and the resource tree, as a resource compiler and linker lay them out.
#include "tests/scratch_dir.h"
#include "tests/support/effect_test.h"

namespace {

const std::string kClarifex = std::string(NIMBRA_PLUGIN_DIR) + "/QM Clarifex.aex";

// What a stand-in Windows library differs in from a deliverable's layout: one section of resources
// holding type `type` / id / language with `list` as its data.
struct PeSpec {
    bool plus = true;
    uint16_t machine = 0x8664;
    bool resources = true;
    std::string type = "PIPL";
    uint16_t id = 16000;
    uint16_t language = 0x0409;
    std::vector<uint8_t> list; // empty: QM Clarifex's list
    uint32_t listSize = 0;     // the size the data entry states; 0: the list's
};

void Put(std::vector<uint8_t>& b, size_t at, uint32_t v, int width)
{
    if (b.size() < at + width) {
        b.resize(at + width, 0);
    }
    for (int i = 0; i < width; ++i) {
        b[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// The headers of a PE library (the DOS header, the PE signature, the COFF and optional headers, one
// section at RVA 0x1000 and file offset 0x200) and its resource tree type / id / language -> data.
std::vector<uint8_t> MakePe(const PeSpec& spec)
{
    std::vector<uint8_t> list = spec.list;
    if (list.empty()) {
        // The list as the Linux file carries it.
        host::PiPLInfo info;
        std::string error;
        EXPECT_TRUE(host::ReadPiPL(kClarifex, &info, &error)) << error;
        list = pipl::EncodeProperties(info.properties);
    }
    std::vector<uint8_t> b(0x200, 0);
    b[0] = 'M';
    b[1] = 'Z';
    Put(b, 0x3C, 0x40, 4);
    b[0x40] = 'P';
    b[0x41] = 'E';
    const size_t coff = 0x44;
    const uint32_t optionalSize = spec.plus ? 240 : 224;
    Put(b, coff, spec.machine, 2);
    Put(b, coff + 2, 1, 2); // sections
    Put(b, coff + 16, optionalSize, 2);
    Put(b, coff + 18, 0x2022, 2); // executable DLL
    const size_t opt = coff + 20;
    Put(b, opt, spec.plus ? 0x20B : 0x10B, 2);
    const size_t dirs = opt + (spec.plus ? 108 : 92);
    Put(b, dirs, 16, 4);

    // The resources, at the section's start.
    std::vector<uint8_t> r;
    const uint32_t kDir = 0x80000000u;
    Put(r, 12, 1, 2);           // root: one named entry
    Put(r, 16, kDir | 0x80, 4); // its name
    Put(r, 20, kDir | 0x18, 4);
    Put(r, 0x18 + 14, 1, 2); // by id: one entry
    Put(r, 0x18 + 16, spec.id, 4);
    Put(r, 0x18 + 20, kDir | 0x30, 4);
    Put(r, 0x30 + 14, 1, 2); // by language: one entry
    Put(r, 0x30 + 16, spec.language, 4);
    Put(r, 0x30 + 20, 0x48, 4);
    Put(r, 0x48, 0x1000 + 0xC0, 4); // the data: RVA, size
    Put(r, 0x4C, spec.listSize != 0 ? spec.listSize : static_cast<uint32_t>(list.size()), 4);
    Put(r, 0x80, static_cast<uint32_t>(spec.type.size()), 2);
    for (size_t i = 0; i < spec.type.size(); ++i) {
        Put(r, 0x82 + 2 * i, static_cast<unsigned char>(spec.type[i]), 2);
    }
    r.resize(0xC0, 0);
    r.insert(r.end(), list.begin(), list.end());
    r.resize((r.size() + 0x1FF) & ~size_t{0x1FF}, 0);

    if (spec.resources) {
        Put(b, dirs + 4 + 8 * 2, 0x1000, 4);
        Put(b, dirs + 4 + 8 * 2 + 4, static_cast<uint32_t>(r.size()), 4);
    }
    const size_t section = opt + optionalSize;
    std::copy_n(".rsrc", 5, b.begin() + section);
    Put(b, section + 8, static_cast<uint32_t>(r.size()), 4);  // virtual size
    Put(b, section + 12, 0x1000, 4);                          // RVA
    Put(b, section + 16, static_cast<uint32_t>(r.size()), 4); // raw size
    Put(b, section + 20, 0x200, 4);                           // file offset
    b.insert(b.end(), r.begin(), r.end());
    return b;
}

TEST(WindowsPiPL, ReadsFromTheResourceButDoesNotLoadHere)
{
    // The host's own files are loadable.
    host::PiPLInfo own;
    std::string error;
    ASSERT_TRUE(host::ReadPiPL(kClarifex, &own, &error)) << error;
    EXPECT_EQ(own.format.rfind("ELF ", 0), 0u) << own.format;
    EXPECT_TRUE(own.loadable);

    struct Case {
        const char* name;
        PeSpec spec;
        std::string format;
    };
    PeSpec x86;
    x86.plus = false;
    x86.machine = 0x014C;
    const Case cases[] = {{"pe64.aex", PeSpec{}, "Windows PE32+ x86-64"}, {"pe32.aex", x86, "Windows PE32 x86"}};
    for (const Case& c : cases) {
        const std::string path = scratch::WriteFile(std::string("pe_") + c.name, MakePe(c.spec));
        host::PiPLInfo info;
        ASSERT_TRUE(host::ReadPiPL(path, &info, &error)) << error;
        EXPECT_EQ(info.name, "QM Clarifex");
        EXPECT_EQ(info.matchName, "ADBE Clarifex");
        EXPECT_EQ(info.properties.size(), 11u);
        EXPECT_EQ(info.format, c.format);
        EXPECT_FALSE(info.loadable);
        EXPECT_FALSE(host::Plugin::Load(path, &error));
        EXPECT_EQ(error, path + ": built for " + c.format + "; this host loads " + own.format + " files only");
    }
}

TEST(WindowsPiPL, FilesWithoutTheResourceAreRefused)
{
    struct Case {
        const char* name;
        std::function<void(PeSpec&)> change;
        std::string reason;
    };
    const Case cases[] = {
        {"no resources", [](PeSpec& s) { s.resources = false; }, "a PE file without resources"},
        {"other type", [](PeSpec& s) { s.type = "PIPX"; }, "no PIPL resource (not a NIMBRA deliverable)"},
        // The loader looks type names up in capitals: a type stored as "PiPL" is never found.
        {"type not in capitals", [](PeSpec& s) { s.type = "PiPL"; }, "no PIPL resource (not a NIMBRA deliverable)"},
        {"other id", [](PeSpec& s) { s.id = 16001; }, "no PIPL resource 16000"},
        {"other language", [](PeSpec& s) { s.language = 0x0809; }, "in English (United States), 0x0409"},
        {"data beyond the file", [](PeSpec& s) { s.listSize = 0x10000; }, "truncated PE file (PiPL resource)"},
        {"huge data", [](PeSpec& s) { s.listSize = 0x7FFFFFFF; }, "a PiPL resource of 2147483647 bytes"},
        {"not a list", [](PeSpec& s) { s.list.assign(64, 0xEE); }, "PiPL not a property list"},
    };
    for (const Case& c : cases) {
        PeSpec spec;
        c.change(spec);
        const std::string path = scratch::WriteFile("pe_broken.aex", MakePe(spec));
        host::PiPLInfo info;
        std::string error;
        EXPECT_FALSE(host::ReadPiPL(path, &info, &error)) << c.name;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    }
    // Cut short in each part on the way to the list: the DOS header, the PE header, the optional
    // header, the resource tree, the list.
    const std::vector<uint8_t> whole = MakePe(PeSpec{});
    const std::pair<size_t, const char*> cuts[] = {{2, "(header)"},
                                                   {0x50, "(PE header)"},
                                                   {0x100, "(optional header)"},
                                                   {0x210, "(resources)"},
                                                   {0x200 + 0xC0 + 20, "(PiPL resource)"}};
    for (const auto& [size, part] : cuts) {
        const std::string path =
            scratch::WriteFile("pe_cut.aex", std::vector<uint8_t>(whole.begin(), whole.begin() + size));
        host::PiPLInfo info;
        std::string error;
        EXPECT_FALSE(host::ReadPiPL(path, &info, &error)) << size;
        EXPECT_NE(error.find(std::string("truncated PE file ") + part), std::string::npos) << size << ": " << error;
    }
}

} // namespace
