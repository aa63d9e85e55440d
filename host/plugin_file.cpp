#include "host/plugin_file.h"

#include <algorithm>
#include <fstream>
#include <limits>

namespace host::detail {

namespace {

constexpr uint64_t kMaxPiPLBytes = 1 << 20;

// Bounded reads from a file of known size.
class File {
public:
    explicit File(const std::string& path) : in_(path, std::ios::binary)
    {
        if (in_) {
            in_.seekg(0, std::ios::end);
            const std::streamoff end = in_.tellg();
            size_ = end > 0 ? static_cast<uint64_t>(end) : 0;
        }
    }
    bool open() const { return static_cast<bool>(in_); }
    uint64_t size() const { return size_; }

    // False when [offset, offset + n) is not within the file.
    bool Read(uint64_t offset, uint64_t n, std::vector<uint8_t>* out)
    {
        if (offset > size_ || n > size_ - offset) {
            return false;
        }
        out->resize(static_cast<size_t>(n));
        in_.clear();
        in_.seekg(static_cast<std::streamoff>(offset));
        in_.read(reinterpret_cast<char*>(out->data()), static_cast<std::streamsize>(n));
        return static_cast<uint64_t>(in_.gcount()) == n;
    }

private:
    std::ifstream in_;
    uint64_t size_ = 0;
};

// Little- or big-endian fields of an ELF file.
struct Fields {
    bool big = false;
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

bool ReadElfSection(File& file, const std::vector<uint8_t>& ident, std::vector<uint8_t>* bytes, std::string* error)
{
    const bool is64 = ident[4] == 2;
    if ((ident[4] != 1 && ident[4] != 2) || (ident[5] != 1 && ident[5] != 2)) {
        *error = "an ELF file of an unknown class or byte order";
        return false;
    }
    Fields f{ident[5] == 2};
    const uint64_t headerSize = is64 ? 64 : 52;
    std::vector<uint8_t> header;
    if (!file.Read(0, headerSize, &header)) {
        *error = "truncated ELF file (header)";
        return false;
    }
    const uint64_t shoff = is64 ? f.Get(header, 0x28, 8) : f.Get(header, 0x20, 4);
    const uint64_t shentsize = f.Get(header, is64 ? 0x3A : 0x2E, 2);
    uint64_t shnum = f.Get(header, is64 ? 0x3C : 0x30, 2);
    uint64_t shstrndx = f.Get(header, is64 ? 0x3E : 0x32, 2);
    const uint64_t minEntry = is64 ? 64 : 40;
    if (shoff == 0) {
        *error = "an ELF file without section headers";
        return false;
    }
    if (shentsize < minEntry) {
        *error = "an ELF file with malformed section headers";
        return false;
    }
    auto section = [&](uint64_t index, std::vector<uint8_t>* out) {
        return index <= (std::numeric_limits<uint64_t>::max() - shoff) / shentsize &&
               file.Read(shoff + index * shentsize, minEntry, out);
    };
    std::vector<uint8_t> sh;
    if (shnum == 0 || shstrndx == 0xFFFF) {
        // Large counts live in section 0.
        if (!section(0, &sh)) {
            *error = "truncated ELF file (section headers)";
            return false;
        }
        if (shnum == 0) {
            shnum = is64 ? f.Get(sh, 32, 8) : f.Get(sh, 20, 4);
        }
        if (shstrndx == 0xFFFF) {
            shstrndx = f.Get(sh, is64 ? 40 : 24, 4);
        }
    }
    if (shoff > file.size() || shnum > (file.size() - shoff) / shentsize) {
        *error = "truncated ELF file (section headers)";
        return false;
    }
    if (shstrndx >= shnum) {
        *error = "an ELF file without section names";
        return false;
    }
    struct Section {
        uint64_t name, type, offset, size;
    };
    auto parse = [&](const std::vector<uint8_t>& s) {
        return Section{f.Get(s, 0, 4), f.Get(s, 4, 4), is64 ? f.Get(s, 24, 8) : f.Get(s, 16, 4),
                       is64 ? f.Get(s, 32, 8) : f.Get(s, 20, 4)};
    };
    if (!section(shstrndx, &sh)) {
        *error = "truncated ELF file (section headers)";
        return false;
    }
    const Section names = parse(sh);
    std::vector<uint8_t> strtab;
    if (!file.Read(names.offset, names.size, &strtab)) {
        *error = "truncated ELF file (section names)";
        return false;
    }
    const std::string wanted = "PiPL";
    for (uint64_t i = 0; i < shnum; ++i) {
        if (!section(i, &sh)) {
            *error = "truncated ELF file (section headers)";
            return false;
        }
        const Section s = parse(sh);
        if (s.name >= strtab.size() || strtab.size() - s.name < wanted.size() + 1 ||
            wanted.compare(0, wanted.size(), reinterpret_cast<const char*>(&strtab[s.name]), wanted.size()) != 0 ||
            strtab[s.name + wanted.size()] != 0) {
            continue;
        }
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

} // namespace

bool ReadPiPLBytes(const std::string& path, std::vector<uint8_t>* bytes, std::string* error)
{
    File file(path);
    if (!file.open()) {
        *error = "cannot open the file";
        return false;
    }
    std::vector<uint8_t> ident;
    if (file.size() < 2 || !file.Read(0, std::min<uint64_t>(16, file.size()), &ident)) {
        *error = "not an ELF file (too short)";
        return false;
    }
    if (ident[0] == 'M' && ident[1] == 'Z') {
        *error = "a Windows PE file; this host loads ELF deliverables only";
        return false;
    }
    if (ident.size() < 4 || ident[0] != 0x7F || ident[1] != 'E' || ident[2] != 'L' || ident[3] != 'F') {
        *error = "not an ELF file";
        return false;
    }
    if (ident.size() < 16) {
        *error = "truncated ELF file (header)";
        return false;
    }
    return ReadElfSection(file, ident, bytes, error);
}

} // namespace host::detail
