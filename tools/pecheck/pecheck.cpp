// Checks one Windows deliverable against the native build of the same deliverable:
//   the file is a DLL for the expected machine (PE32 / Intel 386 or PE32+ / AMD64),
//   it exports exactly one function, `main` (the entry point its PiPL names), undecorated,
//   it imports only from Windows itself, and its start-up turns off thread notifications,
//   it carries exactly one PiPL resource, type PIPL, id 16000, language 0x0409, and that resource
//   decodes to the same 11 properties (the same bytes) as the native file's ELF section "PiPL".
// Reads the export and import tables itself; the PE headers, the resource directory and the ELF
// section through the host's reader of plug-in files. Prints one line per file; exits 1 when any
// check fails.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "host/plugin_file.h"
#include "pipl/pipl_format.h"

namespace {

using Bytes = std::vector<uint8_t>;

using host::detail::PeSection;

// Constants of the PE format: the two machine types the tool accepts, the characteristics bits for
// an executable image and for a DLL, the section flag for executable code, and the data directory
// slots for exports, imports, resources and delay-load imports.
constexpr uint16_t kMachineI386 = 0x014C;
constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kFileExecutable = 0x0002;
constexpr uint16_t kFileDll = 0x2000;
constexpr uint32_t kSectionExecute = 0x20000000;
constexpr int kDirExport = 0;
constexpr int kDirImport = 1;
constexpr int kDirResource = 2;
constexpr int kDirDelayImport = 13;

// What a deliverable may import from: the kernel and the C run time that ships with Windows.
bool IsSystemDll(std::string name)
{
    // `name` is taken by value, so lower-casing it here leaves the caller's string alone and makes
    // every comparison below ignore case.
    for (char& c : name) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    // The API-set names need the 15-byte prefix, the 4-byte ".dll" suffix and at least one byte
    // between them (hence more than 19). For example, "api-ms-win-crt-runtime-l1-1-0.dll" passes,
    // while "api-ms-win-crt-.dll" (exactly 19 bytes) fails.
    return name == "kernel32.dll" || name == "msvcrt.dll" || name == "ucrtbase.dll" ||
           (name.rfind("api-ms-win-crt-", 0) == 0 && name.size() > 19 && name.compare(name.size() - 4, 4, ".dll") == 0);
}

// Reads the whole file into `out`. It fails only when the file cannot be opened or the stream
// reports a hard error; the end-of-file state the iterators leave is not a failure.
bool ReadFile(const std::string& path, Bytes* out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    // The iterator pair copies every byte up to end of file; binary mode keeps CR/LF bytes
    // unchanged.
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// Bounds-checked little-endian reads; a read past the end is reported once and yields 0.
struct Reader {
    const Bytes& bytes;
    bool overrun = false;

    // Written as `size <= bytes.size() - at` after `at <= bytes.size()` so that `at + size` is
    // never formed and cannot wrap for huge offsets.
    bool Has(uint64_t at, uint64_t size) const { return at <= bytes.size() && size <= bytes.size() - at; }
    // Builds the value from the highest byte down, so bytes 4D 5A at `at` give 0x5A4D. `overrun`
    // is sticky: once set it stays set, and the table walks below stop on it.
    uint64_t Get(uint64_t at, int size)
    {
        if (!Has(at, static_cast<uint64_t>(size))) {
            overrun = true;
            return 0;
        }
        uint64_t v = 0;
        for (int i = size - 1; i >= 0; --i) {
            v = (v << 8) | bytes[at + i];
        }
        return v;
    }
    uint16_t U16(uint64_t at) { return static_cast<uint16_t>(Get(at, 2)); }
    uint32_t U32(uint64_t at) { return static_cast<uint32_t>(Get(at, 4)); }
    uint64_t U64(uint64_t at) { return Get(at, 8); }
};

// Holds one PE file and runs the checks on it. ParseHeaders must succeed first, because every
// other check reads `pe_`. Each check reports through Fail and carries on, so one run lists every
// problem, and `failed()` tells main the result.
class Checker {
public:
    // The members are built in declaration order: `r_` reads the caller's buffer, and `file_`
    // opens the same path for the host's plug-in file reader.
    Checker(const std::string& path, const Bytes& bytes) : path_(path), bytes_(bytes), r_{bytes}, file_(path) { }

    // Failures go to stderr prefixed with the path; nothing stops here, so later checks still run.
    void Fail(const std::string& what)
    {
        std::cerr << path_ << ": " << what << "\n";
        failed_ = true;
    }
    bool failed() const { return failed_; }

    bool ParseHeaders()
    {
        // Looks for the MZ signature before the host reader runs, so a file that is not PE at all
        // gets its own message.
        if (r_.U16(0) != 0x5A4D) {
            Fail("not a PE file (no MZ header)");
            return false;
        }
        std::string why;
        if (!host::detail::ReadPeHeaders(file_, &pe_, &why)) {
            Fail(why);
            return false;
        }
        return true;
    }

    void CheckKind(const std::string& machine)
    {
        // main has already limited `machine` to "i386" or "amd64", so anything but "amd64" means
        // Intel 386.
        const bool wantAmd64 = machine == "amd64";
        // The optional header's format and the machine field are checked separately, so both
        // mismatches can be reported.
        if (plus() != wantAmd64) {
            Fail(std::string("is ") + (plus() ? "PE32+" : "PE32") + ", expected " + (wantAmd64 ? "PE32+" : "PE32"));
        }
        const uint16_t want = wantAmd64 ? kMachineAmd64 : kMachineI386;
        if (pe_.format.machine != want) {
            Fail("machine " + Hex(pe_.format.machine) + ", expected " + (wantAmd64 ? "AMD64" : "Intel 386") + " (" +
                 Hex(want) + ")");
        }
        // Both bits must be set: a DLL flag on a non-executable image fails, and so does an
        // executable that is not a DLL.
        if (!(pe_.characteristics & kFileDll) || !(pe_.characteristics & kFileExecutable)) {
            Fail("not an executable DLL image (characteristics " + Hex(pe_.characteristics) + ")");
        }
    }

    // The names of all exports; fails unless there is exactly one function, exported by name.
    std::vector<std::string> CheckExports(const std::string& entryPoint)
    {
        std::vector<std::string> names;
        // The directory's size matters too: the forwarder test below uses the directory's range.
        const auto [dirRva, dirSize] = Directory(kDirExport);
        const std::optional<uint64_t> dir = Offset(dirRva);
        // An RVA of 0 means the image has no export directory. An RVA outside any section's file
        // data also counts as none.
        if (dirRva == 0 || !dir) {
            Fail("exports nothing");
            return names;
        }
        // Fields of the export directory at offsets 20, 24, 28 and 32: number of functions, number
        // of names, the address table's RVA and the name pointer table's RVA.
        const uint32_t functionCount = r_.U32(*dir + 20);
        const uint32_t nameCount = r_.U32(*dir + 24);
        const std::optional<uint64_t> functions = Offset(r_.U32(*dir + 28));
        const std::optional<uint64_t> nameTable = Offset(r_.U32(*dir + 32));
        // The 4096 cap bounds a corrupt name count. An unresolvable name table leaves `names`
        // empty, which fails below.
        for (uint32_t i = 0; i < nameCount && i < 4096 && nameTable; ++i) {
            names.push_back(String(r_.U32(*nameTable + 4 * static_cast<uint64_t>(i))));
        }
        // The name must equal the entry point byte for byte, so any decorated or differently cased
        // spelling fails.
        if (functionCount != 1 || nameCount != 1 || names.empty() || names[0] != entryPoint) {
            std::string list;
            for (const std::string& n : names) {
                list += (list.empty() ? "" : ", ") + n;
            }
            Fail("exports " + std::to_string(functionCount) + " function(s) named [" + list + "], expected only " +
                 entryPoint);
            return names;
        }
        // Reads the first entry of the address table. An unreadable table gives 0, which normally
        // lies in no section and so fails as "does not point into code".
        const uint32_t target = functions ? r_.U32(*functions) : 0;
        // In the PE format, an export address inside the export directory's own range is a
        // forwarder string, not code. For example, with the directory at 0x3000 and size 0x50, a
        // target of 0x3020 is forwarded.
        if (target >= dirRva && target < dirRva + dirSize) {
            Fail(entryPoint + " is forwarded to another library");
        } else if (const PeSection* s = SectionOf(target); !s || !(s->flags & kSectionExecute)) {
            Fail(entryPoint + " does not point into code");
        }
        return names;
    }

    // The imported libraries, delay-loaded ones included; fails on any that is not part of Windows, and
    // unless the start-up's DisableThreadLibraryCalls is among the imports.
    std::vector<std::string> CheckImports()
    {
        std::vector<std::string> dlls;
        bool disablesThreadCalls = false;
        const uint32_t importRva = Directory(kDirImport).first;
        // Import descriptors are 20 bytes each: the lookup table RVA at +0, the name at +12 and
        // the address table at +16. An all-zero name ends the list, and so does a read past the
        // end. The 4096 cap on `dlls` bounds a list with no end.
        if (const std::optional<uint64_t> dir = importRva ? Offset(importRva) : std::nullopt) {
            for (uint64_t at = *dir; dlls.size() < 4096; at += 20) {
                const uint32_t lookup = r_.U32(at);
                const uint32_t nameRva = r_.U32(at + 12);
                const uint32_t thunks = r_.U32(at + 16);
                if (nameRva == 0 || r_.overrun) {
                    break;
                }
                const std::string dll = String(nameRva);
                dlls.push_back(dll);
                // Falls back to the address table when the lookup table RVA is 0.
                for (const std::string& fn : ImportedNames(lookup ? lookup : thunks)) {
                    // The function counts only when it is imported from kernel32 (any case); the
                    // same name from another library does not count.
                    if (fn == "DisableThreadLibraryCalls" && IsKernel32(dll)) {
                        disablesThreadCalls = true;
                    }
                }
            }
        }
        const uint32_t delayRva = Directory(kDirDelayImport).first;
        // Delay-load descriptors are 32 bytes, with the name RVA at +4. Only the library names are
        // collected here: their functions are not searched for DisableThreadLibraryCalls.
        if (const std::optional<uint64_t> dir = delayRva ? Offset(delayRva) : std::nullopt) {
            // This loop shares the 4096 cap with the ordinary imports, because both append to
            // `dlls`.
            for (uint64_t at = *dir; dlls.size() < 4096; at += 32) {
                const uint32_t nameRva = r_.U32(at + 4);
                if (nameRva == 0 || r_.overrun) {
                    break;
                }
                dlls.push_back(String(nameRva));
            }
        }
        // Each occurrence is checked, so a non-system library imported twice is reported twice.
        for (const std::string& dll : dlls) {
            if (!IsSystemDll(dll)) {
                Fail("imports " + dll + ", which is not part of Windows");
            }
        }
        if (!disablesThreadCalls) {
            Fail("does not import KERNEL32 DisableThreadLibraryCalls: "
                 "the start-up does not turn thread notifications off");
        }
        return dlls;
    }

    // The PiPL resource's bytes: exactly one resource of type PIPL, id 16000, language 0x0409.
    std::optional<Bytes> PiplResource()
    {
        const uint32_t rootRva = Directory(kDirResource).first;
        if (rootRva == 0 || !Offset(rootRva)) {
            Fail("has no resources");
            return std::nullopt;
        }
        // Resource compilers store type names in capitals, and the loader looks names up in capitals:
        // the type PiPL is found only when stored as "PIPL".
        std::vector<Entry> types;
        // Offset 0 is the root directory, whose entries are the resource types.
        if (!Entries(0, &types)) {
            return std::nullopt;
        }
        std::string names;
        const Entry* byId = nullptr;
        // Numeric type ids are skipped; only named types are collected, both for the match and for
        // the message. If several entries are named "PIPL", the last one is used.
        for (const Entry& e : types) {
            if (e.named) {
                names += " \"" + e.name + "\"";
                // The type entry must lead to a subdirectory of ids; a type that is itself a leaf
                // does not count.
                if (e.name == pipl::kResourceType && e.directory) {
                    byId = &e;
                }
            }
        }
        if (!byId) {
            Fail("has no resource type \"PIPL\" (named types:" + (names.empty() ? std::string(" none") : names) + ")");
            return std::nullopt;
        }
        std::vector<Entry> ids;
        if (!Entries(byId->offset, &ids)) {
            return std::nullopt;
        }
        // The id level must hold exactly one numeric entry, equal to the resource id, and it must
        // lead on to a language subdirectory.
        if (ids.size() != 1 || ids[0].named || ids[0].id != pipl::kResourceId || !ids[0].directory) {
            std::string list;
            for (const Entry& e : ids) {
                list += " " + (e.named ? "\"" + e.name + "\"" : std::to_string(e.id));
            }
            Fail("PIPL resources [" + list + " ], expected only id 16000");
            return std::nullopt;
        }
        std::vector<Entry> languages;
        if (!Entries(ids[0].offset, &languages)) {
            return std::nullopt;
        }
        // The language level must hold exactly one numeric entry with the expected language, and
        // it must be a leaf, which points at the data entry read below.
        if (languages.size() != 1 || languages[0].named || languages[0].id != pipl::kResourceLanguage ||
            languages[0].directory) {
            std::string list;
            for (const Entry& e : languages) {
                list += " " + (e.named ? "\"" + e.name + "\"" : Hex(e.id));
            }
            Fail("PIPL 16000 in languages [" + list + " ], expected only 0x0409 (English, United States)");
            return std::nullopt;
        }
        Bytes data;
        std::string why;
        if (!host::detail::ReadResourceData(file_, pe_, languages[0].offset, &data, &why)) {
            Fail(why);
            return std::nullopt;
        }
        return data;
    }

    // Valid only after ParseHeaders. CheckKind, ImportedNames and main's summary line all use it.
    bool plus() const { return pe_.format.wide; }

private:
    // A resource directory entry, a named one with its name.
    struct Entry : host::detail::ResourceEntry {
        std::string name;
    };

    // Pads to at least four digits: 0x14C gives "0x014C". A full 32-bit value needs 10 characters
    // plus the terminator, which fits in `buf`.
    static std::string Hex(uint32_t v)
    {
        char buf[16];
        std::snprintf(buf, sizeof buf, "0x%04X", v);
        return buf;
    }

    static bool IsKernel32(std::string name)
    {
        for (char& c : name) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        return name == "kernel32.dll";
    }

    // A directory index past the image's table reads as {0, 0}, the same as an absent directory.
    std::pair<uint32_t, uint32_t> Directory(size_t index) const
    {
        return index < pe_.directories.size() ? pe_.directories[index] : std::pair<uint32_t, uint32_t>{0, 0};
    }

    // A section's extent is its virtual size, or its raw size when the virtual size is 0.
    // Subtracting before comparing avoids overflow. For example, at 0x1000 with virtual size
    // 0x200, RVA 0x11FF is inside and 0x1200 is not.
    const PeSection* SectionOf(uint32_t rva) const
    {
        for (const PeSection& s : pe_.sections) {
            const uint32_t span = s.virtualSize ? s.virtualSize : s.rawSize;
            if (rva >= s.address && rva - s.address < span) {
                return &s;
            }
        }
        return nullptr;
    }

    // The file offset of an RVA that lies in a section's data.
    std::optional<uint64_t> Offset(uint32_t rva) const
    {
        // The RVA must also lie within the section's raw data, because bytes past it have no place
        // in the file. For example, raw offset 0x400 and address 0x1000 map RVA 0x1010 to file
        // offset 0x410, provided that offset is inside the file.
        const PeSection* s = SectionOf(rva);
        if (!s || rva - s->address >= s->rawSize) {
            return std::nullopt;
        }
        const uint64_t at = static_cast<uint64_t>(s->rawOffset) + (rva - s->address);
        return at < bytes_.size() ? std::optional<uint64_t>(at) : std::nullopt;
    }

    std::string String(uint32_t rva)
    {
        const std::optional<uint64_t> at = Offset(rva);
        std::string s;
        // Reads a zero-terminated string of at most 1024 bytes, stopping at the end of the file.
        // An unresolvable RVA starts the loop at the end, so it gives "".
        for (uint64_t i = at ? *at : bytes_.size(); i < bytes_.size() && bytes_[i] != 0 && s.size() < 1024; ++i) {
            s += static_cast<char>(bytes_[i]);
        }
        return s;
    }

    // The names imported through a lookup table (ordinal imports have none).
    std::vector<std::string> ImportedNames(uint32_t tableRva)
    {
        // An unresolvable table gives no names. The 65536 cap bounds a table that has no zero
        // terminator.
        std::vector<std::string> names;
        const std::optional<uint64_t> table = Offset(tableRva);
        // Entries are 8 bytes in PE32+ and 4 in PE32; the top bit of an entry marks an import by
        // ordinal.
        const int width = plus() ? 8 : 4;
        for (uint64_t at = table ? *table : 0; table && names.size() < 65536; at += width) {
            const uint64_t entry = plus() ? r_.U64(at) : r_.U32(at);
            if (entry == 0 || r_.overrun) {
                break;
            }
            const bool byOrdinal = plus() ? (entry >> 63) != 0 : (entry >> 31) != 0;
            if (!byOrdinal) {
                // The low 32 bits are the RVA of a hint/name entry: a 2-byte hint, then the name,
                // hence the +2.
                names.push_back(String(static_cast<uint32_t>(entry) + 2));
            }
        }
        return names;
    }

    // The entries of the resource directory at `offset` with their names; fails when it is cut short.
    bool Entries(uint32_t offset, std::vector<Entry>* entries)
    {
        // Appends to `*entries` without clearing it. It stops at the first name that cannot be
        // read (that entry stays appended with an empty name) and reports a single failure.
        std::vector<host::detail::ResourceEntry> raw;
        bool read = host::detail::ReadResourceDirectory(file_, pe_, offset, &raw);
        for (size_t i = 0; read && i < raw.size(); ++i) {
            Entry& e = entries->emplace_back(Entry{raw[i], {}});
            read = !e.named || host::detail::ReadResourceName(file_, pe_, e.nameOffset, &e.name);
        }
        if (!read) {
            Fail("resource directory cut short");
        }
        return read;
    }

    std::string path_;
    // A reference to the caller's buffer, which `r_` also reads; the buffer must outlive the
    // Checker.
    const Bytes& bytes_;
    Reader r_;
    host::detail::File file_;
    host::detail::PeFile pe_;
    bool failed_ = false;
};

// Two lower-case digits per byte with no separators: {0x0A, 0xFF} gives "0aff".
std::string ToHex(const std::vector<uint8_t>& data)
{
    std::string s;
    for (uint8_t b : data) {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%02x", b);
        s += buf;
    }
    return s;
}

std::string Join(const std::vector<std::string>& items)
{
    std::string s;
    for (const std::string& item : items) {
        s += (s.empty() ? "" : ", ") + item;
    }
    return s;
}

// Compares the two lists property by property, so that a difference names its property.
void ComparePipl(Checker& check, const Bytes& resource, const Bytes& section)
{
    std::vector<pipl::Property> got;
    std::vector<pipl::Property> want;
    std::string why;
    if (!pipl::Decode(resource.data(), resource.size(), &got, &why)) {
        check.Fail("PIPL resource does not parse: " + why);
        return;
    }
    if (!pipl::Decode(section.data(), section.size(), &want, &why)) {
        check.Fail("the native file's PiPL section does not parse: " + why);
        return;
    }
    // The count check runs on its own, so a wrong count is reported even when the native section
    // has the same wrong count.
    if (got.size() != pipl::kPropertyCount) {
        check.Fail("PIPL resource holds " + std::to_string(got.size()) + " properties, expected 11");
    }
    // Runs to the longer list. Positions where both lists have a property are compared one by one;
    // the first position held by only one list reports the two counts and stops.
    for (size_t i = 0; i < got.size() || i < want.size(); ++i) {
        if (i >= got.size() || i >= want.size()) {
            check.Fail("PIPL resource holds " + std::to_string(got.size()) + " properties, the native section " +
                       std::to_string(want.size()));
            return;
        }
        const pipl::Property& g = got[i];
        const pipl::Property& w = want[i];
        if (g.vendor != w.vendor || g.key != w.key || g.id != w.id || g.data != w.data) {
            check.Fail("property " + std::to_string(i + 1) + " is " + g.vendor + "/" + g.key + "/" +
                       std::to_string(g.id) + " [" + ToHex(g.data) + "], the native section has " + w.vendor + "/" +
                       w.key + "/" + std::to_string(w.id) + " [" + ToHex(w.data) + "]");
        }
    }
    // The whole-byte comparison also catches differences that the decoded fields do not show.
    if (resource != section) {
        check.Fail("PIPL resource bytes differ from the native section (" + std::to_string(resource.size()) + " and " +
                   std::to_string(section.size()) + " bytes)");
    }
}

// The entry point the list names for Windows on x86 (property wx86), or "main" when it has none.
std::string EntryPointOf(const Bytes& section)
{
    std::vector<pipl::Property> props;
    std::string why;
    if (pipl::Decode(section.data(), section.size(), &props, &why)) {
        for (const pipl::Property& p : props) {
            if (p.key == "wx86") {
                return std::string(p.data.begin(), std::find(p.data.begin(), p.data.end(), uint8_t{0}));
            }
        }
    }
    return pipl::kEntryPoint;
}

// Exit status 2 for bad arguments, apart from 1 for a failed check.
int Usage()
{
    std::cerr << "usage: pecheck --machine i386|amd64 WINDOWS_FILE NATIVE_FILE\n"
                 "  checks a Windows deliverable: DLL for that machine, exports only the entry point,\n"
                 "  imports only from Windows, and carries the native file's PiPL as resource\n"
                 "  PIPL 16000 (English, United States)\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5 || std::string(argv[1]) != "--machine") {
        return Usage();
    }
    const std::string machine = argv[2];
    if (machine != "i386" && machine != "amd64") {
        return Usage();
    }
    const std::string pePath = argv[3];
    const std::string elfPath = argv[4];

    Bytes section;
    host::detail::FileFormat format;
    std::string why;
    // The native file is read first; a PE file given in its place is rejected.
    if (!host::detail::ReadPiPLBytes(elfPath, &format, &section, &why) || format.pe) {
        std::cerr << elfPath << ": " << (format.pe ? "not an ELF file" : why) << "\n";
        return 1;
    }
    Bytes pe;
    if (!ReadFile(pePath, &pe)) {
        std::cerr << pePath << ": cannot read\n";
        return 1;
    }

    Checker check(pePath, pe);
    // Only unreadable headers end the run early; every later check runs even after failures.
    if (!check.ParseHeaders()) {
        return 1;
    }
    check.CheckKind(machine);
    // The expected export name comes from the native file's own list, so both builds must agree on
    // it.
    const std::vector<std::string> exports = check.CheckExports(EntryPointOf(section));
    const std::vector<std::string> imports = check.CheckImports();
    if (const std::optional<Bytes> resource = check.PiplResource()) {
        ComparePipl(check, *resource, section);
    }
    if (check.failed()) {
        return 1;
    }
    // The summary goes to stdout only when every check passed; failures have already gone to
    // stderr.
    std::cout << pePath << ": " << (check.plus() ? "PE32+ AMD64" : "PE32 Intel 386") << " DLL; exports "
              << Join(exports) << "; imports " << Join(imports)
              << "; PiPL resource PIPL 16000 0x0409, 11 properties, the same bytes as the native section\n";
    return 0;
}
