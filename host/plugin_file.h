// Reading the property list out of a plug-in file without loading it. Only this part knows file
// formats: ELF shared objects carry the list in the section "PiPL"; a PE reader (resource type PiPL,
// id 16000) belongs here too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace host::detail {

// The raw bytes of the file's property list. False with a one-line reason (without the path): not
// a plug-in file, truncated, no list.
bool ReadPiPLBytes(const std::string& path, std::vector<uint8_t>* bytes, std::string* error);

} // namespace host::detail
