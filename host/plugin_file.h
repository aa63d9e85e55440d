// Reading the property list out of a plug-in file without loading it. Only this part knows file
// formats: ELF shared objects carry the list in the section "PiPL", PE libraries (Windows) as the
// resource of type PIPL, id 16000, language 0x0409 (English, United States).
#pragma once

#include <cstdint>
#include <string>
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

// Where the PiPL resource lives in a PE file.
inline constexpr const char* kPiPLResourceType = "PIPL";
inline constexpr uint16_t kPiPLResourceId = 16000;
inline constexpr uint16_t kPiPLResourceLanguage = 0x0409;

// The file's format. False with a one-line reason (without the path): not a plug-in file, truncated.
bool ReadFileFormat(const std::string& path, FileFormat* format, std::string* error);

// The file's format and the raw bytes of its property list, read from the file itself (the ELF
// section or the PE resource directory), whatever system it is for. False with a one-line reason
// (without the path): not a plug-in file, truncated, no list.
bool ReadPiPLBytes(const std::string& path, FileFormat* format, std::vector<uint8_t>* bytes, std::string* error);

} // namespace host::detail
