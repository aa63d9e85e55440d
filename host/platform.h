// What differs between the systems the host runs on, behind one small interface: file names, files,
// the process, and loading libraries. Names are UTF-8 everywhere; on Windows they are converted to
// the system's UTF-16 at each call (the narrow C library functions there would read them in the ANSI
// code page instead).
#pragma once

#include <atomic>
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

// ---- interruption -------------------------------------------------------------------------------------

// Asks every wait on a file to end: safe from a signal handler (it sets a flag and nothing else). A
// FIFO's open waiting for its other end, a read or write waiting on a pipe, and PNG decoding and
// encoding between rows then fail with EINTR, until ClearInterrupt.
void Interrupt();
void ClearInterrupt();
namespace detail {
// Set from signal handlers: it must never take a lock.
extern std::atomic<bool> gInterrupted;
} // namespace detail
// Inline: the host's pixel passes ask before every pixel.
inline bool Interrupted() { return detail::gInterrupted.load(std::memory_order_relaxed); }

// A file opened through the system's own calls. On POSIX systems every wait on a pipe, a FIFO or a
// terminal (for the other end to open it, for data, for room) is taken in short steps that end when
// Interrupt is called; regular files are read and written as they are.
class File {
public:
    File() = default;
    ~File();
    File(File&& other) noexcept;
    File& operator=(File&& other) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // For reading: a regular file, a pipe (/dev/stdin), or a FIFO, which waits for a writer. False
    // with errno set (EISDIR for a directory).
    static bool OpenForReading(const std::string& name, File* file);
    // An existing device or FIFO for writing, neither created nor truncated; a FIFO waits for a
    // reader. False with errno set.
    static bool OpenStream(const std::string& name, File* file);
    // A new file for writing that did not exist before (EEXIST when it does). Not inherited by child
    // processes. `privately`: for its owner alone (mode 0600, which also leaves the entries of an ACL its
    // directory hands it nothing) where the system has such modes; otherwise what the umask and the
    // directory give a new file. False with errno set.
    static bool CreateNew(const std::string& name, File* file, bool privately = false);

    bool open() const;
    // Up to `size` bytes; 0 at the end, -1 with errno set.
    long Read(void* data, size_t size);
    // Every byte, or false with errno set (EPIPE when a pipe's reader went away).
    bool Write(const void* data, size_t size);
    // False with errno set when what was written could not be completed.
    bool Close();

private:
#if defined(_WIN32)
    std::FILE* stream_ = nullptr;
#else
    int fd_ = -1;
    bool waits_ = false; // a pipe, FIFO or terminal: its reads and writes wait in steps
#endif
};

// Moves `from` over `to`, replacing a file of that name (in one step where the system allows).
// False with the system's reason.
bool RenameReplacing(const std::string& from, const std::string& to, std::string* error);
bool RemoveFile(const std::string& name);
// The directory exists and this process may create files in it.
bool DirectoryWritable(const std::string& name);

// What a name given for writing stands for. A symbolic link is followed (through every link) to the
// name it points at, which is what gets written or replaced. A name that the system leads to a pipe or
// a device no path names (/dev/stdout or /dev/fd/N of a pipe) is that stream, under the name given.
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
// The name a file given that name is stored under: on Windows without the trailing dots and blanks the
// system drops; elsewhere the name itself.
std::string StoredName(const std::string& name);
// The existing file `name` stands in a directory that lets only a file's owner replace it (a sticky
// directory, as /tmp), and this process may not replace it there.
bool OwnerOnlyReplaces(const std::string& name);
// Gives the new file `fresh` who may use the existing regular file `existing`: its extended attributes
// and its ACL whole (which holds its permission bits), and its owner and group, as far as the file
// system and this process allow (root: all; another user: the attributes it may set, and the group
// when it belongs to it). Where the ACL cannot be set, the permission bits alone, the group's from its
// own entry as far as the mask let it through, never the mask's: no one gains access. Where the owner
// cannot be kept, the owning group and the others get no more than the old owner had (it is one of
// them now); where the group cannot be kept, no more than the old group and the others had in common
// (the new group's members were others, the old group's are now). Named entries stay as they were.
// False, and nothing done, when `existing` is not a regular file; nothing on Windows (true there).
bool TakeAccessOf(const std::string& existing, const std::string& fresh);
// CreateNew can make a file its owner's alone; on Windows a new file takes its directory's access.
#if defined(_WIN32)
inline constexpr bool kPrivateFiles = false;
#else
inline constexpr bool kPrivateFiles = true;
#endif
// The existing file `name` is protected from writing: this process may not write to it, or nobody may
// (no write permission at all, which binds root too; the read-only attribute on Windows).
bool ReadOnly(const std::string& name);
// The existing file `name` may only be appended to, and so neither rewritten nor replaced; a directory
// so marked takes new names but gives none up (Linux's append-only attribute). Never on Windows.
bool AppendOnly(const std::string& name);

// What is read once: a pipe, a FIFO or a device. Two names that lead to the same one (/dev/stdin and
// /proc/self/fd/0 of one pipe, a FIFO and a link to it) give equal ids.
struct StreamId {
    uint64_t device = 0, node = 0;
    bool operator==(const StreamId& other) const { return device == other.device && node == other.node; }
};
// False for a regular file, a directory, or a name that leads nowhere: those are read as often as asked.
bool ReadOnceStream(const std::string& name, StreamId* id);

// ---- the process -------------------------------------------------------------------------------------

#if defined(_WIN32)
// The console's closing (its window closed, a log-off or a shut-down), as a stop signal: 128 + 1 is
// the status of a hang-up, which it is.
inline constexpr int kConsoleClosed = 1;
#endif
// Hands `stop` every signal that would end the process and that a command leaving files behind when it
// ends halfway must catch, unless it was ignored when the process started: on POSIX systems HUP, INT,
// QUIT, TERM, ALRM, USR1, USR2, XCPU, XFSZ, VTALRM, PROF and POLL; on Windows Ctrl-C (SIGINT),
// Ctrl-Break (SIGBREAK), SIGTERM and the console's closing (kConsoleClosed). `stop` gets the signal's
// number from a signal handler or a thread of the system's, and may only set flags; it stays the
// handler until the process ends. The console's closing ends the process once its handler returns:
// that one waits after `stop` for the process to end (the system allows a few seconds).
void CatchStopSignals(void (*stop)(int));
// A stop signal's name in a message: "SIGHUP", "Ctrl-Break".
std::string StopSignalName(int signal);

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
// Asks the system to back a big block with large pages, so that it costs one page fault for every
// large page rather than one for every small one; nothing when the system has none to give.
void AdviseLargePages(void* data, size_t size);
// A block of `bytes` mapped from the system on its own, starting on a multiple of `alignment` (a power
// of two), so that it goes back to the system whole when unmapped rather than staying with the C
// library, whose other blocks it leaves alone. Null when the system has no room.
void* MapBlock(size_t bytes, size_t alignment);
void UnmapBlock(void* data, size_t bytes);
// Gives the whole pages inside [data, data + size) back to the system, their bytes lost (zero when
// touched again); nothing where the system cannot.
void DiscardPages(void* data, size_t size);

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
