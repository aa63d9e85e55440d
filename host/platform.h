// What differs between the systems the host runs on, behind one small interface: file names, files,
// the process, and loading libraries. Names are UTF-8 everywhere; on Windows they are converted to
// the system's UTF-16 at each call (the narrow C library functions there would read them in the ANSI
// code page instead).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace host::platform {

// ---- names and files ----------------------------------------------------------------------------------

std::filesystem::path PathFromUtf8(const std::string& name);
std::string PathToUtf8(const std::filesystem::path& path);

// fopen with a UTF-8 name; mode as fopen's, always binary on Windows.
std::FILE* OpenFile(const std::string& name, const char* mode);
// A new file opened for writing ("wb") that did not exist before; null with errno set otherwise
// (EEXIST when it exists). Not inherited by child processes.
std::FILE* CreateNewFile(const std::string& name);
// Moves `from` over `to`, replacing a file of that name (in one step where the system allows).
// False with the system's reason.
bool RenameReplacing(const std::string& from, const std::string& to, std::string* error);
bool RemoveFile(const std::string& name);
// The directory exists and this process may create files in it.
bool DirectoryWritable(const std::string& name);

// What a name given for writing stands for. A symbolic link is followed (through every link) to the
// name it points at, which is what gets written or replaced.
enum class OutputKind {
    kNew,       // nothing of that name yet
    kFile,      // a regular file, replaced whole
    kStream,    // a character device or a FIFO (NUL on Windows), written as it is
    kDirectory, // never written
    kRefused,   // anything else: a block device, a socket, a device name Windows keeps
};
struct OutputTarget {
    std::string path; // the name to write, links followed
    OutputKind kind = OutputKind::kNew;
    std::string what; // for kRefused: "a block device", ...
};
// False with a reason when the links cannot be followed (a loop, an unreadable link).
bool ResolveOutput(const std::string& name, OutputTarget* target, std::string* error);
// Opens an existing device or FIFO for writing, neither creating nor truncating it. Null with errno set.
std::FILE* OpenStream(const std::string& name);
// This process may write to the existing `name`.
bool MayWrite(const std::string& name);

// ---- the process -------------------------------------------------------------------------------------

// The command line as UTF-8 (on Windows from the wide command line, not from argv).
std::vector<std::string> Arguments(int argc, char** argv);
std::optional<std::string> Environment(const char* name);
// Between the directories of a search path variable: ':' (';' on Windows, where ':' follows drive letters).
char PathListSeparator();
// The running executable, "" when unknown.
std::string ExecutablePath();
long ProcessId();
bool IsTerminal(std::FILE* stream);
// The machine's memory in bytes, 0 when unknown.
uint64_t PhysicalMemory();

// ---- libraries ---------------------------------------------------------------------------------------

// Loads a library and runs its start-up (dlopen, LoadLibrary). Null with a one-line reason.
void* OpenLibrary(const std::string& name, std::string* error);
void* LibrarySymbol(void* library, const char* symbol);
void CloseLibrary(void* library);

// Windows only: the bytes of a resource, read through the system's resource functions from the file
// mapped as data (no code of the library runs). False with a one-line reason.
bool ReadLibraryResource(const std::string& name, const char* type, uint16_t id, uint16_t language,
                         std::vector<uint8_t>* bytes, std::string* error);

} // namespace host::platform
