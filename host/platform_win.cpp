// The platform interface on Windows: every name goes to the system as UTF-16.
#if defined(_WIN32)
#include "host/platform.h"

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cwchar>

namespace host::platform {

namespace {

std::wstring Widen(const std::string& text)
{
    if (text.empty()) {
        return std::wstring();
    }
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) {
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    }
    return out;
}

std::string Narrow(const wchar_t* text, size_t length)
{
    if (length == 0) {
        return std::string();
    }
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) {
        WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), n, nullptr, nullptr);
    }
    return out;
}

std::string Narrow(const std::wstring& text) { return Narrow(text.data(), text.size()); }

// The system's text for an error code, on one line.
std::string SystemMessage(DWORD code)
{
    wchar_t* buffer = nullptr;
    const DWORD n =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = n != 0 && buffer != nullptr ? Narrow(buffer, n) : std::string();
    if (buffer != nullptr) {
        LocalFree(buffer);
    }
    for (char& c : text) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '.')) {
        text.pop_back();
    }
    return (text.empty() ? "system error" : text) + " (error " + std::to_string(code) + ")";
}

// An absolute name, so that the loader opens this file and searches nowhere.
std::wstring FullName(const std::string& name)
{
    const std::wstring wide = Widen(name);
    const DWORD n = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (n == 0) {
        return wide;
    }
    std::wstring full(n, L'\0');
    const DWORD written = GetFullPathNameW(wide.c_str(), n, full.data(), nullptr);
    if (written == 0 || written >= n) {
        return wide;
    }
    full.resize(written);
    return full;
}

// No message box from the system when a library or a drive cannot be opened.
class QuietErrors {
public:
    QuietErrors() { SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &saved_); }
    ~QuietErrors() { SetThreadErrorMode(saved_, nullptr); }
    QuietErrors(const QuietErrors&) = delete;
    QuietErrors& operator=(const QuietErrors&) = delete;

private:
    DWORD saved_ = 0;
};

} // namespace

std::filesystem::path PathFromUtf8(const std::string& name) { return std::filesystem::path(Widen(name)); }
std::string PathToUtf8(const std::filesystem::path& path) { return Narrow(path.native()); }

File::~File()
{
    if (stream_ != nullptr) {
        std::fclose(stream_);
    }
}

File::File(File&& other) noexcept : stream_(other.stream_) { other.stream_ = nullptr; }

File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        if (stream_ != nullptr) {
            std::fclose(stream_);
        }
        stream_ = other.stream_;
        other.stream_ = nullptr;
    }
    return *this;
}

bool File::open() const { return stream_ != nullptr; }

bool File::OpenForReading(const std::string& name, File* file)
{
    // The C library says only "Permission denied" of a directory.
    const DWORD attributes = GetFileAttributesW(Widen(name).c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        errno = EISDIR;
        return false;
    }
    std::FILE* stream = _wfopen(Widen(name).c_str(), L"rb");
    if (stream == nullptr) {
        return false;
    }
    *file = File();
    file->stream_ = stream;
    return true;
}

bool File::OpenStream(const std::string& name, File* file)
{
    std::FILE* stream = _wfopen(Widen(name).c_str(), L"wb");
    if (stream == nullptr) {
        return false;
    }
    *file = File();
    file->stream_ = stream;
    return true;
}

bool File::CreateNew(const std::string& name, File* file, bool)
{
    const int fd =
        _wopen(Widen(name).c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        return false;
    }
    std::FILE* stream = _fdopen(fd, "wb");
    if (stream == nullptr) {
        const int saved = errno;
        _close(fd);
        DeleteFileW(Widen(name).c_str());
        errno = saved;
        return false;
    }
    *file = File();
    file->stream_ = stream;
    return true;
}

long File::Read(void* data, size_t size)
{
    const size_t n = std::fread(data, 1, size, stream_);
    if (n == 0 && std::ferror(stream_)) {
        if (errno == 0) {
            errno = EIO;
        }
        return -1;
    }
    return static_cast<long>(n);
}

bool File::Write(const void* data, size_t size)
{
    if (Interrupted()) {
        errno = EINTR;
        return false;
    }
    return std::fwrite(data, 1, size, stream_) == size;
}

bool File::Close()
{
    std::FILE* stream = stream_;
    stream_ = nullptr;
    if (stream == nullptr) {
        return true;
    }
    const bool flushed = std::fflush(stream) == 0 && !std::ferror(stream);
    const int saved = errno;
    const bool closed = std::fclose(stream) == 0;
    if (!flushed) {
        errno = saved;
    }
    return flushed && closed;
}

bool RenameReplacing(const std::string& from, const std::string& to, std::string* error)
{
    // rename() refuses an existing target on Windows.
    if (!MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        *error = SystemMessage(GetLastError());
        return false;
    }
    return true;
}

bool RemoveFile(const std::string& name) { return DeleteFileW(Widen(name).c_str()) != 0; }

bool DirectoryWritable(const std::string& name)
{
    // The read-only attribute of a directory does not stop files being made in it, and access()
    // tells nothing more; a directory that refuses is reported when the file is written.
    const DWORD attributes = GetFileAttributesW(Widen(name).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

namespace {

// The device that a file name stands for whatever its directory or extension ("aux.png" is AUX),
// upper case, or "" for a name of a file.
std::string ReservedDevice(const std::string& name)
{
    const size_t slash = name.find_last_of("/\\:");
    std::string base = name.substr(slash == std::string::npos ? 0 : slash + 1);
    base = base.substr(0, base.find('.'));
    while (!base.empty() && base.back() == ' ') {
        base.pop_back();
    }
    for (char& c : base) {
        c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    if (base == "CON" || base == "PRN" || base == "AUX" || base == "NUL" || base == "CONIN$" || base == "CONOUT$") {
        return base;
    }
    if (base.size() == 4 && (base.rfind("COM", 0) == 0 || base.rfind("LPT", 0) == 0) && base[3] >= '1' &&
        base[3] <= '9') {
        return base;
    }
    return "";
}

} // namespace

bool ResolveOutput(const std::string& name, OutputTarget* target, std::string* error)
{
    const std::string device = ReservedDevice(name);
    if (device == "NUL") {
        *target = OutputTarget{"NUL", OutputKind::kStream, ""};
        return true;
    }
    if (!device.empty()) {
        *target = OutputTarget{name, OutputKind::kRefused, "the device " + device + ", a name Windows keeps"};
        return true;
    }
    std::string path = name;
    for (int links = 0; links <= 40; ++links) {
        std::error_code ec;
        const std::filesystem::path p = PathFromUtf8(path);
        if (std::filesystem::is_symlink(p, ec)) {
            const std::filesystem::path to = std::filesystem::read_symlink(p, ec);
            if (ec) {
                *error = "cannot follow the link " + path + ": " + ec.message();
                return false;
            }
            path = PathToUtf8(to.is_absolute() ? to : p.parent_path() / to);
            continue;
        }
        const DWORD attributes = GetFileAttributesW(Widen(path).c_str());
        OutputKind kind = OutputKind::kFile;
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            kind = OutputKind::kNew;
        } else if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
            kind = OutputKind::kDirectory;
        }
        *target = OutputTarget{path, kind, ""};
        return true;
    }
    *error = "too many levels of symbolic links";
    return false;
}

std::string StoredName(const std::string& name)
{
    // Windows drops the trailing dots and blanks of a name's last part ("x.JPG." is x.JPG).
    const size_t base = name.find_last_of("/\\:") + 1;
    size_t end = name.size();
    while (end > base && (name[end - 1] == '.' || name[end - 1] == ' ')) {
        --end;
    }
    return name.substr(0, end);
}

bool OwnerOnlyReplaces(const std::string&) { return false; }

bool TakeAccessOf(const std::string&, const std::string&) { return true; }

bool AppendOnly(const std::string&) { return false; }

// Names lead to no pipe that another name also reaches.
bool ReadOnceStream(const std::string&, StreamId*) { return false; }

bool ReadOnly(const std::string& name)
{
    const DWORD attributes = GetFileAttributesW(Widen(name).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

std::vector<std::string> Arguments(int argc, char** argv)
{
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        out.push_back(Narrow(wide[i], std::wcslen(wide[i])));
    }
    LocalFree(wide);
    return out;
}

std::optional<std::string> Environment(const char* name)
{
    const wchar_t* value = _wgetenv(Widen(name).c_str());
    return value != nullptr ? std::optional<std::string>(Narrow(value, std::wcslen(value))) : std::nullopt;
}

char PathListSeparator() { return ';'; }

std::string ExecutablePath()
{
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) {
            return std::string();
        }
        if (n < buffer.size()) {
            return Narrow(buffer.data(), n);
        }
        if (buffer.size() >= 32768) {
            return std::string();
        }
        buffer.resize(buffer.size() * 2);
    }
}

long ProcessId() { return static_cast<long>(GetCurrentProcessId()); }

namespace {

// The command's handler of stop signals.
std::atomic<void (*)(int)> gStop{nullptr};

// The C library puts the default action back before it calls a handler: it is caught again at once,
// so that a second Ctrl-C finds the command as the first did.
extern "C" void OnLibrarySignal(int signal)
{
    std::signal(signal, OnLibrarySignal);
    if (void (*stop)(int) = gStop.load()) {
        stop(signal);
    }
}

// Ctrl-C and Ctrl-Break go on to the C library's handler, which calls OnLibrarySignal. The console's
// closing, a log-off or a shut-down end the process as soon as this returns: it waits for the command to
// clean up and end the process itself.
BOOL WINAPI OnConsoleEvent(DWORD event)
{
    if (event != CTRL_CLOSE_EVENT && event != CTRL_LOGOFF_EVENT && event != CTRL_SHUTDOWN_EVENT) {
        return FALSE;
    }
    if (void (*stop)(int) = gStop.load()) {
        stop(kConsoleClosed);
    }
    Sleep(INFINITE);
    return TRUE;
}

} // namespace

void CatchStopSignals(void (*stop)(int))
{
    gStop = stop;
    for (int signal : {SIGINT, SIGBREAK, SIGTERM}) {
        // The C library has no pure query: ignoring it for a moment tells how it was set, and one
        // ignored from the start is never caught meanwhile.
        const auto old = std::signal(signal, SIG_IGN);
        if (old != SIG_IGN && old != SIG_ERR) {
            std::signal(signal, OnLibrarySignal);
        }
    }
    // After the C library's own handler, so that this one is asked first.
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

std::string StopSignalName(int signal)
{
    switch (signal) {
    case SIGINT: return "Ctrl-C";
    case SIGBREAK: return "Ctrl-Break";
    case SIGTERM: return "SIGTERM";
    case kConsoleClosed: return "the console's closing";
    default: return "signal " + std::to_string(signal);
    }
}

bool IsTerminal(std::FILE* stream) { return _isatty(_fileno(stream)) != 0; }

uint64_t PhysicalMemory()
{
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof status;
    return GlobalMemoryStatusEx(&status) ? static_cast<uint64_t>(status.ullTotalPhys) : 0;
}

// Large pages need a privilege ordinary users lack.
void AdviseLargePages(void*, size_t) { }

// Reserved and committed whole, on the system's allocation granularity (64 KiB): larger alignments are
// for large pages, which ordinary users are not given.
void* MapBlock(size_t bytes, size_t) { return VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE); }

void UnmapBlock(void* data, size_t) { VirtualFree(data, 0, MEM_RELEASE); }

// The heap's blocks cannot be decommitted in part.
void DiscardPages(void*, size_t) { }

void* OpenLibrary(const std::string& name, std::string* error)
{
    QuietErrors quiet;
    HMODULE library = LoadLibraryW(FullName(name).c_str());
    if (library == nullptr) {
        *error = SystemMessage(GetLastError());
    }
    return reinterpret_cast<void*>(library);
}

void* LibrarySymbol(void* library, const char* symbol)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), symbol));
}

void CloseLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

bool ReadLibraryResource(const std::string& name, const char* type, uint16_t id, uint16_t language,
                         std::vector<uint8_t>* bytes, std::string* error)
{
    QuietErrors quiet;
    // Mapped as an image of data: the loader neither resolves imports nor calls DllMain.
    HMODULE file =
        LoadLibraryExW(FullName(name).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (file == nullptr) {
        *error = "cannot read its resources: " + SystemMessage(GetLastError());
        return false;
    }
    const std::wstring wideType = Widen(type);
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", language);
    const std::string which = std::string("resource ") + type + " " + std::to_string(id) + " (language 0x" + hex + ")";
    bool ok = false;
    HRSRC found = FindResourceExW(file, wideType.c_str(), MAKEINTRESOURCEW(id), language);
    if (found == nullptr) {
        *error = "no " + which;
    } else {
        const DWORD size = SizeofResource(file, found);
        HGLOBAL loaded = LoadResource(file, found);
        const void* data = loaded != nullptr ? LockResource(loaded) : nullptr;
        if (data == nullptr) {
            *error = "cannot read the " + which + ": " + SystemMessage(GetLastError());
        } else {
            const auto* begin = static_cast<const uint8_t*>(data);
            bytes->assign(begin, begin + size);
            ok = true;
        }
    }
    FreeLibrary(file);
    return ok;
}

} // namespace host::platform
#endif
