// The platform interface on Linux and other POSIX systems.
#if !defined(_WIN32)
#include "host/platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace host::platform {

std::filesystem::path PathFromUtf8(const std::string& name) { return std::filesystem::path(name); }
std::string PathToUtf8(const std::filesystem::path& path) { return path.string(); }

std::FILE* OpenFile(const std::string& name, const char* mode) { return std::fopen(name.c_str(), mode); }

std::FILE* CreateNewFile(const std::string& name)
{
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        const int saved = errno;
        close(fd);
        unlink(name.c_str());
        errno = saved;
    }
    return file;
}

bool RenameReplacing(const std::string& from, const std::string& to, std::string* error)
{
    if (std::rename(from.c_str(), to.c_str()) != 0) {
        *error = std::strerror(errno);
        return false;
    }
    return true;
}

bool RemoveFile(const std::string& name) { return unlink(name.c_str()) == 0; }

bool DirectoryWritable(const std::string& name) { return access(name.c_str(), W_OK) == 0; }

bool ResolveOutput(const std::string& name, OutputTarget* target, std::string* error)
{
    std::string path = name;
    // As many links as the system itself follows before it gives up (ELOOP).
    for (int links = 0; links <= 40; ++links) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            // Missing, or in a directory that is not there: a new file, which the write then reports.
            *target = OutputTarget{path, OutputKind::kNew, ""};
            return true;
        }
        if (S_ISLNK(st.st_mode)) {
            std::error_code ec;
            const std::filesystem::path to = std::filesystem::read_symlink(path, ec);
            if (ec) {
                *error = "cannot follow the link " + path + ": " + ec.message();
                return false;
            }
            path = to.is_absolute() ? to.string() : (std::filesystem::path(path).parent_path() / to).string();
            continue;
        }
        OutputTarget t{path, OutputKind::kFile, ""};
        if (S_ISDIR(st.st_mode)) {
            t.kind = OutputKind::kDirectory;
        } else if (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode)) {
            t.kind = OutputKind::kStream;
        } else if (!S_ISREG(st.st_mode)) {
            t.kind = OutputKind::kRefused;
            t.what = S_ISBLK(st.st_mode) ? "a block device" : S_ISSOCK(st.st_mode) ? "a socket" : "not a file";
        }
        *target = t;
        return true;
    }
    *error = "too many levels of symbolic links";
    return false;
}

std::FILE* OpenStream(const std::string& name)
{
    const int fd = open(name.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        const int saved = errno;
        close(fd);
        errno = saved;
    }
    return file;
}

bool MayWrite(const std::string& name) { return access(name.c_str(), W_OK) == 0; }

std::vector<std::string> Arguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

std::optional<std::string> Environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

char PathListSeparator() { return ':'; }

std::string ExecutablePath()
{
    std::error_code ec;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : self.string();
}

long ProcessId() { return static_cast<long>(getpid()); }

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

uint64_t PhysicalMemory()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long size = sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) : 0;
}

void* OpenLibrary(const std::string& name, std::string* error)
{
    // A bare file name would make dlopen search the library path.
    const std::string open = name.find('/') == std::string::npos ? "./" + name : name;
    void* library = dlopen(open.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* why = dlerror();
        *error = why != nullptr ? why : "unknown reason";
    }
    return library;
}

void* LibrarySymbol(void* library, const char* symbol)
{
    dlerror();
    return dlsym(library, symbol);
}

void CloseLibrary(void* library) { dlclose(library); }

bool ReadLibraryResource(const std::string&, const char*, uint16_t, uint16_t, std::vector<uint8_t>*,
                         std::string* error)
{
    *error = "resources are read through the system only on Windows";
    return false;
}

} // namespace host::platform
#endif
