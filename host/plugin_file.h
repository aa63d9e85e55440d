// Reading the property list out of a plug-in file without loading it. Only this part knows file
// formats: ELF shared objects carry the list in the section "PiPL", PE libraries (Windows) as the
// resource of type PIPL, id 16000, language 0x0409 (English, United States). It depends on nothing
// else of the host: pecheck, the checker of the Windows deliverables, reads PE files through it too.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace host::detail {

// What a plug-in file is, from its headers.
struct FileFormat {
    bool pe = false;      // a Windows PE library; otherwise ELF
    bool wide = false;    // ELF64 or PE32+
    uint16_t machine = 0; // e_machine of ELF, the COFF machine of PE
    // "ELF x86-64", "Windows PE32+ x86-64", "Windows PE32 x86"
    std::string Text() const;
    bool operator==(const FileFormat& other) const
    {
        return pe == other.pe && wide == other.wide && machine == other.machine;
    }
};

// The format of the files this host can load: its own system and machine.
FileFormat HostFormat();

// The file's format. False with a one-line reason (without the path): not a plug-in file, truncated.
bool ReadFileFormat(const std::filesystem::path& path, FileFormat* format, std::string* error);

// The file's format and the raw bytes of its property list, read from the file itself (the ELF
// section or the PE resource directory), whatever system it is for. False with a one-line reason
// (without the path): not a plug-in file, truncated, no list.
bool ReadPiPLBytes(const std::filesystem::path& path, FileFormat* format, std::vector<uint8_t>* bytes,
                   std::string* error);

// ---- PE files, piece by piece ------------------------------------------------------------------------

// Bounded reads from a file of known size.
class File {
public:
    explicit File(const std::filesystem::path& path);
    bool open() const { return static_cast<bool>(in_); }
    uint64_t size() const { return size_; }
    // False when [offset, offset + n) is not within the file.
    bool Read(uint64_t offset, uint64_t n, std::vector<uint8_t>* out);

private:
    std::ifstream in_;
    uint64_t size_ = 0;
};

struct PeSection {
    uint32_t address, virtualSize, rawSize, rawOffset, flags;
};

// The headers of a PE file.
struct PeFile {
    FileFormat format;
    uint16_t characteristics = 0;
    std::vector<std::pair<uint32_t, uint32_t>> directories; // address and size of each data directory
    std::vector<PeSection> sections;
    // The address of data directory `index`, 0 when the file has none.
    uint32_t DirectoryAddress(size_t index) const { return index < directories.size() ? directories[index].first : 0; }
};

// Reads the headers of a file that starts with "MZ". False with a one-line reason: truncated, not PE.
bool ReadPeHeaders(File& file, PeFile* pe, std::string* error);

// One entry of a resource directory; the three levels are type, id and language.
struct ResourceEntry {
    bool named;
    uint32_t id;         // an id entry's id
    uint32_t nameOffset; // a named entry's name, from the start of the resources
    bool directory;
    uint32_t offset; // from the start of the resources
};

// The entries of the resource directory at `offset` (0: the root). False when it lies outside the
// sections' data.
bool ReadResourceDirectory(File& file, const PeFile& pe, uint32_t offset, std::vector<ResourceEntry>* entries);
// A named entry's name as ASCII, '?' for any other character (resource compilers store type names
// in capitals, and the loader looks them up in capitals). False when it lies outside the sections' data.
bool ReadResourceName(File& file, const PeFile& pe, uint32_t nameOffset, std::string* name);
// The data (at most 1 MiB) of the resource whose data entry lies at `offset`. False with a one-line
// reason.
bool ReadResourceData(File& file, const PeFile& pe, uint32_t offset, std::vector<uint8_t>* bytes, std::string* error);

} // namespace host::detail
