/*
 * Finds the plug-in property bytes inside a PE or ELF file and identifies the file's machine and
 * width. Identify tells the kinds apart by their first bytes. ReadPiPLBytes then either walks the
 * PE resource tree (type, then id, then language) down to a data entry, or scans the ELF section
 * table for the section named pipl::kSectionName. Every read goes through File::Read, which
 * refuses ranges outside the file, so bad offsets taken from a file end as error messages.
 * FileFormat::Text and HostFormat let callers describe a file's format and compare it with the
 * running host's.
 */
#include "host/plugin_file.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "pipl/pipl_format.h"

namespace host::detail {

// The stream is opened in binary mode, and the size is found by seeking to the end. size_ is
// assigned only when the open succeeded, and a negative position counts as 0.
File::File(const std::filesystem::path& path) : in_(path, std::ios::binary)
{
    if (in_) {
        in_.seekg(0, std::ios::end);
        const std::streamoff end = in_.tellg();
        size_ = end > 0 ? static_cast<uint64_t>(end) : 0;
    }
}

bool File::Read(uint64_t offset, uint64_t n, std::vector<uint8_t>* out)
{
    // Written as n > size_ - offset so it can't overflow: with offset 10 and n = UINT64_MAX on a
    // 100-byte file, n > 90 fails, whereas offset + n would wrap.
    if (offset > size_ || n > size_ - offset) {
        return false;
    }
    out->resize(static_cast<size_t>(n));
    // Clears the eof or fail state left by an earlier read; without this the seek would not take
    // effect.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(reinterpret_cast<char*>(out->data()), static_cast<std::streamsize>(n));
    // Succeeds only when all n bytes arrived.
    return static_cast<uint64_t>(in_.gcount()) == n;
}

namespace {

using pipl::Get16;
using pipl::Get32;

// 1 << 20 is 1,048,576 bytes; a larger section or resource is refused before it is read.
constexpr uint64_t kMaxPiPLBytes = 1 << 20;

// Little- or big-endian fields of an ELF file.
struct Fields {
    bool big = false;
    // Builds a width-byte value starting at at: in big-endian order the bytes are taken as they
    // stand, otherwise from the last one back. Bytes {0x34,0x12} with width 2 give 0x1234 in
    // little-endian and 0x3412 in big-endian.
    uint64_t Get(const std::vector<uint8_t>& b, size_t at, int width) const
    {
        uint64_t v = 0;
        for (int i = 0; i < width; ++i) {
            const uint64_t byte = b[at + static_cast<size_t>(big ? i : width - 1 - i)];
            v = (v << 8) | byte;
        }
        return v;
    }
};

// The section header table of an ELF file, as its header gives it.
struct ElfSections {
    bool is64 = false;
    Fields fields;
    // These are the table's file offset, the size of each entry, the number of entries, and the
    // index of the entry whose section holds the names.
    uint64_t offset = 0, entrySize = 0, count = 0, namesIndex = 0;
    // The part of each entry that is read: every field up to sh_entsize.
    uint64_t EntryBytes() const { return is64 ? 64 : 40; }
};

struct ElfSection {
    // In field order, these come from the ELF section header's sh_name, sh_type, sh_offset,
    // sh_size and sh_link. name is an offset into the names section.
    uint64_t name, type, offset, size, link;
};

// Entry `index` of the table; false when it lies outside the file.
bool ReadSectionHeader(File& file, const ElfSections& table, uint64_t index, ElfSection* section)
{
    std::vector<uint8_t> sh;
    // The bound keeps offset + index * entrySize from overflowing. entrySize is nonzero here
    // because ReadSectionTable has already required it to be at least EntryBytes().
    if (index > (std::numeric_limits<uint64_t>::max() - table.offset) / table.entrySize ||
        !file.Read(table.offset + index * table.entrySize, table.EntryBytes(), &sh)) {
        return false;
    }
    // In a 64-bit table the offset and size are 8 bytes at 24 and 32 and the link is at 40; in a
    // 32-bit table they are 4 bytes at 16, 20 and 24.
    const Fields& f = table.fields;
    const bool w = table.is64;
    *section = ElfSection{f.Get(sh, 0, 4), f.Get(sh, 4, 4), w ? f.Get(sh, 24, 8) : f.Get(sh, 16, 4),
                          w ? f.Get(sh, 32, 8) : f.Get(sh, 20, 4), f.Get(sh, w ? 40 : 24, 4)};
    return true;
}

// The table from the file header: where it is, its size and which entry names the sections. Counts
// too large for the header stand in entry 0.
bool ReadSectionTable(File& file, const std::vector<uint8_t>& ident, ElfSections* table, std::string* error)
{
    // ident[4] is the class (1 for 32-bit, 2 for 64-bit) and ident[5] the byte order (1 little, 2
    // big); any other value is refused.
    if ((ident[4] != 1 && ident[4] != 2) || (ident[5] != 1 && ident[5] != 2)) {
        *error = "an ELF file of an unknown class or byte order";
        return false;
    }
    table->is64 = ident[4] == 2;
    table->fields = Fields{ident[5] == 2};
    const bool w = table->is64;
    const Fields& f = table->fields;
    std::vector<uint8_t> header;
    if (!file.Read(0, w ? 64 : 52, &header)) {
        *error = "truncated ELF file (header)";
        return false;
    }
    // e_shoff is at 0x28 (64-bit) or 0x20 (32-bit). The entry size, count and names index are
    // consecutive 16-bit fields near the end of the header.
    table->offset = w ? f.Get(header, 0x28, 8) : f.Get(header, 0x20, 4);
    table->entrySize = f.Get(header, w ? 0x3A : 0x2E, 2);
    table->count = f.Get(header, w ? 0x3C : 0x30, 2);
    table->namesIndex = f.Get(header, w ? 0x3E : 0x32, 2);
    if (table->offset == 0) {
        *error = "an ELF file without section headers";
        return false;
    }
    // The table's read width must fit in each entry; this also rules out dividing by zero in the
    // check below.
    if (table->entrySize < table->EntryBytes()) {
        *error = "an ELF file with malformed section headers";
        return false;
    }
    // A count of 0 or a names index of 0xFFFF means the real value is kept in entry 0: its size
    // field gives the count and its link field gives the index.
    if (table->count == 0 || table->namesIndex == 0xFFFF) {
        ElfSection first;
        if (!ReadSectionHeader(file, *table, 0, &first)) {
            *error = "truncated ELF file (section headers)";
            return false;
        }
        table->count = table->count == 0 ? first.size : table->count;
        table->namesIndex = table->namesIndex == 0xFFFF ? first.link : table->namesIndex;
    }
    // The bound is in division form so that offset + count * entrySize can't overflow. A table at
    // 1000 with 64-byte entries in a 5000-byte file allows at most 62 entries.
    if (table->offset > file.size() || table->count > (file.size() - table->offset) / table->entrySize) {
        *error = "truncated ELF file (section headers)";
        return false;
    }
    if (table->namesIndex >= table->count) {
        *error = "an ELF file without section names";
        return false;
    }
    return true;
}

// The name at `at` in the section names is `wanted`.
bool NameIs(const std::vector<uint8_t>& names, uint64_t at, const std::string& wanted)
{
    // The wanted bytes and a terminating NUL must all lie inside names. For wanted "xy" at p,
    // names[p] and names[p+1] must match and names[p+2] must be 0, so "xyz" does not match.
    return at < names.size() && names.size() - at >= wanted.size() + 1 &&
           wanted.compare(0, wanted.size(), reinterpret_cast<const char*>(&names[at]), wanted.size()) == 0 &&
           names[at + wanted.size()] == 0;
}

// The bytes of the section that holds the PiPL.
bool ReadElfSection(File& file, const std::vector<uint8_t>& ident, std::vector<uint8_t>* bytes, std::string* error)
{
    ElfSections table;
    if (!ReadSectionTable(file, ident, &table, error)) {
        return false;
    }
    ElfSection namesSection;
    if (!ReadSectionHeader(file, table, table.namesIndex, &namesSection)) {
        *error = "truncated ELF file (section headers)";
        return false;
    }
    std::vector<uint8_t> names;
    if (!file.Read(namesSection.offset, namesSection.size, &names)) {
        *error = "truncated ELF file (section names)";
        return false;
    }
    // The first section whose name matches decides the result: if it holds no data or is too
    // large, it is refused without checking any later sections.
    for (uint64_t i = 0; i < table.count; ++i) {
        ElfSection s;
        if (!ReadSectionHeader(file, table, i, &s)) {
            *error = "truncated ELF file (section headers)";
            return false;
        }
        if (!NameIs(names, s.name, pipl::kSectionName)) {
            continue;
        }
        // 8 is SHT_NOBITS, the ELF type for a section with no bytes in the file.
        constexpr uint64_t kNoBits = 8;
        if (s.type == kNoBits) {
            *error = "the PiPL section holds no data";
            return false;
        }
        if (s.size > kMaxPiPLBytes) {
            *error = "a PiPL section of " + std::to_string(s.size) + " bytes";
            return false;
        }
        if (!file.Read(s.offset, s.size, bytes)) {
            *error = "truncated ELF file (PiPL section)";
            return false;
        }
        return true;
    }
    *error = "no PiPL section (not a NIMBRA deliverable)";
    return false;
}

// ---- PE ----------------------------------------------------------------------------------------------

constexpr uint32_t kHighBit = 0x80000000u;
// Index into PeFile's data directories; in PE, entry 2 is the resource table.
constexpr size_t kResourceDirectory = 2; // of the data directories

// Reads `n` bytes at a relative virtual address; false unless they lie in one section's file data.
bool ReadRva(File& file, const PeFile& pe, uint64_t rva, uint64_t n, std::vector<uint8_t>* out)
{
    // Needs one section whose file data covers the whole range, and maps the address to rawOffset
    // + (rva - address). For rva 0x2010 in a section at 0x2000 with rawOffset 0x600, the read
    // starts at 0x610. A range that crosses two sections or runs past rawSize fails.
    for (const PeSection& s : pe.sections) {
        if (rva >= s.address && rva - s.address < s.rawSize && n <= s.rawSize - (rva - s.address)) {
            return file.Read(uint64_t{s.rawOffset} + (rva - s.address), n, out);
        }
    }
    return false;
}

// Reads `n` bytes at `offset` from the start of the resources.
bool ReadResources(File& file, const PeFile& pe, uint64_t offset, uint64_t n, std::vector<uint8_t>* out)
{
    // Offsets inside the resource tree are relative to the start of the resources, so the resource
    // directory's address is added to them.
    return ReadRva(file, pe, uint64_t{pe.DirectoryAddress(kResourceDirectory)} + offset, n, out);
}

} // namespace

bool ReadPeHeaders(File& file, PeFile* pe, std::string* error)
{
    std::vector<uint8_t> dos;
    if (!file.Read(0, 64, &dos)) {
        *error = "truncated PE file (header)";
        return false;
    }
    // e_lfanew at 0x3C gives the file offset of the "PE\0\0" signature and the 20-byte file header
    // after it: machine at 4, section count at 6, optional header size at 20 and characteristics
    // at 22.
    const uint64_t at = Get32(dos.data(), 0x3C);
    std::vector<uint8_t> nt;
    if (!file.Read(at, 24, &nt)) {
        *error = "truncated PE file (PE header)";
        return false;
    }
    if (nt[0] != 'P' || nt[1] != 'E' || nt[2] != 0 || nt[3] != 0) {
        *error = "an MZ file without PE headers";
        return false;
    }
    pe->format.pe = true;
    pe->format.machine = static_cast<uint16_t>(Get16(nt.data(), 4));
    pe->characteristics = static_cast<uint16_t>(Get16(nt.data(), 22));
    const uint32_t sectionCount = Get16(nt.data(), 6);
    const uint32_t optionalSize = Get16(nt.data(), 20);
    std::vector<uint8_t> opt;
    // Fewer than 2 bytes would leave no room for the magic that is read next.
    if (optionalSize < 2 || !file.Read(at + 24, optionalSize, &opt)) {
        *error = "truncated PE file (optional header)";
        return false;
    }
    const uint32_t magic = Get16(opt.data(), 0);
    // 0x10B is PE32 and 0x20B is PE32+; their optional headers differ in layout.
    if (magic != 0x10B && magic != 0x20B) {
        char hex[16];
        std::snprintf(hex, sizeof hex, "0x%03X", magic);
        *error = std::string("a PE file of an unknown kind (optional header magic ") + hex + ")";
        return false;
    }
    pe->format.wide = magic == 0x20B;
    // The data directories follow their count, as many of the 16 as the optional header holds.
    const size_t countAt = pe->format.wide ? 108 : 92;
    // The directory count sits at 92 in PE32 and at 108 in PE32+, followed by 8-byte address and
    // size pairs. At most 16 are kept, and none that would reach past the optional header's bytes.
    const uint32_t count = opt.size() >= countAt + 4 ? Get32(opt.data(), countAt) : 0;
    for (size_t i = 0, d = countAt + 4; i < count && i < 16 && d + 8 <= opt.size(); ++i, d += 8) {
        pe->directories.emplace_back(Get32(opt.data(), d), Get32(opt.data(), d + 4));
    }
    std::vector<uint8_t> table;
    // The section headers follow the optional header, 40 bytes each.
    if (!file.Read(at + 24 + optionalSize, 40 * uint64_t{sectionCount}, &table)) {
        *error = "truncated PE file (section table)";
        return false;
    }
    for (uint32_t i = 0; i < sectionCount; ++i) {
        const uint8_t* header = table.data() + 40 * size_t{i};
        // From each header this takes the values at 12 (virtual address), 8 (virtual size), 16
        // (raw data size), 20 (raw data offset) and 36 (characteristics).
        pe->sections.push_back(
            PeSection{Get32(header, 12), Get32(header, 8), Get32(header, 16), Get32(header, 20), Get32(header, 36)});
    }
    return true;
}

bool ReadResourceDirectory(File& file, const PeFile& pe, uint32_t offset, std::vector<ResourceEntry>* entries)
{
    std::vector<uint8_t> head;
    if (!ReadResources(file, pe, offset, 16, &head)) {
        return false;
    }
    // The 16-byte directory header holds the number of named entries at 12 and of id entries at
    // 14; together they give the number of 8-byte entries that follow.
    const uint32_t count = Get16(head.data(), 12) + Get16(head.data(), 14);
    std::vector<uint8_t> raw;
    if (!ReadResources(file, pe, uint64_t{offset} + 16, 8 * uint64_t{count}, &raw)) {
        return false;
    }
    // Cleared only after both reads have succeeded, so on failure the caller keeps its previous
    // entries.
    entries->clear();
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t name = Get32(raw.data(), 8 * size_t{i});
        const uint32_t target = Get32(raw.data(), 8 * size_t{i} + 4);
        // A set high bit in the first word marks a name, and the rest of the word is the offset to
        // that name; otherwise the low 16 bits are the id. A set high bit in the second word marks
        // a subdirectory. For example, 0x80000018 is a subdirectory at resource offset 0x18.
        entries->push_back(ResourceEntry{(name & kHighBit) != 0, name & 0xFFFF, name & ~kHighBit,
                                         (target & kHighBit) != 0, target & ~kHighBit});
    }
    return true;
}

bool ReadResourceName(File& file, const PeFile& pe, uint32_t nameOffset, std::string* name)
{
    // Length-prefixed UTF-16.
    std::vector<uint8_t> text;
    // The 16-bit length is read first; the second read takes the prefix plus 2 × length bytes. A
    // length of 3 reads 8 bytes.
    if (!ReadResources(file, pe, nameOffset, 2, &text) ||
        !ReadResources(file, pe, nameOffset, 2 + 2 * uint64_t{Get16(text.data(), 0)}, &text)) {
        return false;
    }
    name->clear();
    for (size_t i = 2; i < text.size(); i += 2) {
        const uint32_t c = Get16(text.data(), i);
        // UTF-16 units below 0x80 are kept as characters, and any other unit becomes '?'.
        name->push_back(c < 0x80 ? static_cast<char>(c) : '?');
    }
    return true;
}

bool ReadResourceData(File& file, const PeFile& pe, uint32_t offset, std::vector<uint8_t>* bytes, std::string* error)
{
    std::vector<uint8_t> data;
    if (!ReadResources(file, pe, offset, 16, &data)) {
        *error = "truncated PE file (resources)";
        return false;
    }
    // A data entry starts with the data's address and size. The address is an image-relative
    // address, not an offset into the resources, which is why ReadRva is used rather than
    // ReadResources.
    const uint32_t size = Get32(data.data(), 4);
    if (size > kMaxPiPLBytes) {
        *error = "a PiPL resource of " + std::to_string(size) + " bytes";
        return false;
    }
    if (!ReadRva(file, pe, Get32(data.data(), 0), size, bytes)) {
        *error = "truncated PE file (PiPL resource)";
        return false;
    }
    return true;
}

namespace {

// Descends three levels: a named subdirectory called pipl::kResourceType, then an id subdirectory
// kResourceId, then a language leaf kResourceLanguage whose data is read. entries is reused at
// each level; each found pointer serves only to pass its offset to the next read, which replaces
// entries.
bool ReadPeResource(File& file, const PeFile& pe, std::vector<uint8_t>* bytes, std::string* error)
{
    if (pe.DirectoryAddress(kResourceDirectory) == 0) {
        *error = "a PE file without resources (no PiPL resource: not a NIMBRA deliverable)";
        return false;
    }
    const std::string truncated = "truncated PE file (resources)";
    std::vector<ResourceEntry> entries;
    // Three levels: type, id, language.
    if (!ReadResourceDirectory(file, pe, 0, &entries)) {
        *error = truncated;
        return false;
    }
    // Returns the first matching entry in directory order, or null.
    auto find = [&](auto match) -> const ResourceEntry* {
        for (const ResourceEntry& e : entries) {
            if (match(e)) {
                return &e;
            }
        }
        return nullptr;
    };
    const ResourceEntry* type = find([&](const ResourceEntry& e) {
        std::string name;
        // Fetching a name costs file reads, so the cheaper flag tests come first.
        return e.named && e.directory && ReadResourceName(file, pe, e.nameOffset, &name) && name == pipl::kResourceType;
    });
    if (type == nullptr) {
        *error = "no PIPL resource (not a NIMBRA deliverable)";
        return false;
    }
    if (!ReadResourceDirectory(file, pe, type->offset, &entries)) {
        *error = truncated;
        return false;
    }
    const ResourceEntry* id =
        find([](const ResourceEntry& e) { return !e.named && e.directory && e.id == pipl::kResourceId; });
    if (id == nullptr) {
        *error = "no PIPL resource " + std::to_string(pipl::kResourceId);
        return false;
    }
    if (!ReadResourceDirectory(file, pe, id->offset, &entries)) {
        *error = truncated;
        return false;
    }
    const ResourceEntry* language =
        find([](const ResourceEntry& e) { return !e.named && !e.directory && e.id == pipl::kResourceLanguage; });
    if (language == nullptr) {
        *error = "no PIPL resource " + std::to_string(pipl::kResourceId) + " in English (United States), 0x0409";
        return false;
    }
    return ReadResourceData(file, pe, language->offset, bytes, error);
}

// ---- either --------------------------------------------------------------------------------------------

std::string MachineText(bool pe, uint16_t machine)
{
    // Pairs each architecture's ELF machine value with its PE machine value. A stored 0 never
    // matches, because machine 0 is excluded, and unknown values print in hex: 0x1234 gives
    // "machine 0x1234".
    struct Name {
        uint16_t elf, pe;
        const char* text;
    };
    static const Name kNames[] = {
        {3, 0x014C, "x86"}, {62, 0x8664, "x86-64"}, {183, 0xAA64, "ARM64"}, {40, 0x01C4, "ARM"}, {243, 0, "RISC-V"},
    };
    for (const Name& n : kNames) {
        if ((pe ? n.pe : n.elf) == machine && machine != 0) {
            return n.text;
        }
    }
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%04X", machine);
    return std::string("machine ") + hex;
}

// Opens the file and reads its format; for an ELF file `ident` holds its first 16 bytes, for a PE
// file `pe` its headers.
bool Identify(File& file, FileFormat* format, std::vector<uint8_t>* ident, PeFile* pe, std::string* error)
{
    if (!file.open()) {
        *error = "cannot open the file";
        return false;
    }
    // Up to 16 bytes are read; fewer than 2 can't hold either magic. A short file is accepted as
    // PE if it starts with "MZ"; otherwise it fails the ELF checks below.
    if (file.size() < 2 || !file.Read(0, std::min<uint64_t>(16, file.size()), ident)) {
        *error = "not an ELF or PE file (too short)";
        return false;
    }
    const std::vector<uint8_t>& id = *ident;
    if (id[0] == 'M' && id[1] == 'Z') {
        if (!ReadPeHeaders(file, pe, error)) {
            return false;
        }
        *format = pe->format;
        return true;
    }
    if (id.size() < 4 || id[0] != 0x7F || id[1] != 'E' || id[2] != 'L' || id[3] != 'F') {
        *error = "not an ELF or PE file";
        return false;
    }
    std::vector<uint8_t> head;
    if (id.size() < 16 || !file.Read(0, 20, &head)) {
        *error = "truncated ELF file (header)";
        return false;
    }
    format->pe = false;
    format->wide = id[4] == 2;
    // e_machine is the 16-bit field at 18, read in the byte order that ident[5] gives. In a
    // little-endian file, bytes 0x3E,0x00 give 62.
    format->machine = static_cast<uint16_t>(id[5] == 2 ? (head[18] << 8 | head[19]) : (head[19] << 8 | head[18]));
    return true;
}

} // namespace

// For example, PE32+ with 0x8664 gives "Windows PE32+ x86-64", and ELF with 183 gives "ELF ARM64".
std::string FileFormat::Text() const
{
    if (pe) {
        return std::string(wide ? "Windows PE32+ " : "Windows PE32 ") + MachineText(true, machine);
    }
    return "ELF " + MachineText(false, machine);
}

FileFormat HostFormat()
{
    // For an architecture missing from these lists, this function never assigns machine; the width
    // always follows the pointer size.
    FileFormat f;
#if defined(_WIN32)
    f.pe = true;
#if defined(__x86_64__)
    f.machine = 0x8664;
#elif defined(__i386__)
    f.machine = 0x014C;
#elif defined(__aarch64__)
    f.machine = 0xAA64;
#endif
#else
#if defined(__x86_64__)
    f.machine = 62;
#elif defined(__i386__)
    f.machine = 3;
#elif defined(__aarch64__)
    f.machine = 183;
#elif defined(__arm__)
    f.machine = 40;
#elif defined(__riscv)
    f.machine = 243;
#endif
#endif
    f.wide = sizeof(void*) == 8;
    return f;
}

// Identifies the format without reading any properties; the PE headers parsed along the way are
// discarded.
bool ReadFileFormat(const std::filesystem::path& path, FileFormat* format, std::string* error)
{
    File file(path);
    std::vector<uint8_t> ident;
    PeFile pe;
    return Identify(file, format, &ident, &pe, error);
}

bool ReadPiPLBytes(const std::filesystem::path& path, FileFormat* format, std::vector<uint8_t>* bytes,
                   std::string* error)
{
    File file(path);
    std::vector<uint8_t> ident;
    PeFile pe;
    // Identify leaves the ELF ident or the PE headers in place for the matching reader below.
    if (!Identify(file, format, &ident, &pe, error)) {
        return false;
    }
    if (format->pe) {
        return ReadPeResource(file, pe, bytes, error);
    }
    return ReadElfSection(file, ident, bytes, error);
}

} // namespace host::detail
