// The platform interface on Linux and other POSIX systems.
#if !defined(_WIN32)
#include "host/platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <acl/libacl.h>
#include <attr/libattr.h>
#include <sys/acl.h>
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace host::platform {

std::filesystem::path PathFromUtf8(const std::string& name) { return std::filesystem::path(name); }
std::string PathToUtf8(const std::filesystem::path& path) { return path.string(); }

namespace {

// How long one step of a wait on a pipe, FIFO or terminal lasts: the longest an interruption waits.
constexpr int kWaitStepMs = 50;

// One step of a wait for `events` on `fd`: false with errno EINTR once interrupted, or with the
// system's reason; true when the caller may try again.
bool WaitStep(int fd, short events)
{
    if (Interrupted()) {
        errno = EINTR;
        return false;
    }
    pollfd p{fd, events, 0};
    return poll(&p, 1, kWaitStepMs) >= 0 || errno == EINTR;
}

// The pipe of a shell's pipeline (reached as /dev/stdin), not a FIFO with a name: opening it never
// waits for a writer, and its reads see the end once the writers have gone.
bool AnonymousPipe(int fd)
{
#if defined(__linux__)
    constexpr long kPipeFs = 0x50495045;
    struct statfs fs;
    return fstatfs(fd, &fs) == 0 && fs.f_type == kPipeFs;
#else
    (void)fd;
    return false;
#endif
}

// Closes `fd` keeping errno.
void CloseKeepingErrno(int fd)
{
    const int saved = errno;
    close(fd);
    errno = saved;
}

// Reads and writes of regular files block only as long as the disk takes, and are made blocking;
// everything else waits in steps (`waits`; the descriptor stays non-blocking). False with errno set
// (EISDIR for a directory).
bool PrepareDescriptor(int fd, bool* waits)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        errno = EISDIR;
        return false;
    }
    *waits = S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode);
    const int flags = fcntl(fd, F_GETFL);
    return *waits || (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0);
}

} // namespace

File::~File()
{
    if (fd_ >= 0) {
        close(fd_);
    }
}

File::File(File&& other) noexcept : fd_(other.fd_), waits_(other.waits_) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0) {
            close(fd_);
        }
        fd_ = other.fd_;
        waits_ = other.waits_;
        other.fd_ = -1;
    }
    return *this;
}

bool File::open() const { return fd_ >= 0; }

bool File::OpenForReading(const std::string& name, File* file)
{
    // Not blocking, so that a FIFO without a writer opens at once and its wait can be interrupted.
    const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    bool waits = false;
    if (!PrepareDescriptor(fd, &waits)) {
        CloseKeepingErrno(fd);
        return false;
    }
    struct stat st;
    if (waits && fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode) && !AnonymousPipe(fd)) {
        // Until a writer opens the FIFO its reads see no writer, as at the end: wait for data, or for a
        // writer that came and went (POLLHUP).
        for (;;) {
            pollfd p{fd, POLLIN, 0};
            const int ready = poll(&p, 1, kWaitStepMs);
            if (ready > 0) {
                break;
            }
            if (ready < 0 && errno != EINTR) {
                CloseKeepingErrno(fd);
                return false;
            }
            if (Interrupted()) {
                close(fd);
                errno = EINTR;
                return false;
            }
        }
    }
    *file = File();
    file->fd_ = fd;
    file->waits_ = waits;
    return true;
}

bool File::OpenStream(const std::string& name, File* file)
{
    for (;;) {
        const int fd = ::open(name.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            bool waits = false;
            if (!PrepareDescriptor(fd, &waits)) {
                CloseKeepingErrno(fd);
                return false;
            }
            *file = File();
            file->fd_ = fd;
            file->waits_ = waits;
            return true;
        }
        // A FIFO without a reader refuses a non-blocking open: wait for one, as a blocking open would.
        const int reason = errno;
        struct stat st;
        if (reason != ENXIO || stat(name.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
            errno = reason;
            return false;
        }
        if (Interrupted()) {
            errno = EINTR;
            return false;
        }
        poll(nullptr, 0, kWaitStepMs);
    }
}

bool File::CreateNew(const std::string& name, File* file, bool privately)
{
    // A default ACL of the directory is cut down to the mode asked for: 0600 leaves its mask, and so its
    // named entries, nothing.
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, privately ? 0600 : 0666);
    if (fd < 0) {
        return false;
    }
    *file = File();
    file->fd_ = fd;
    return true;
}

long File::Read(void* data, size_t size)
{
    for (;;) {
        const ssize_t n = read(fd_, data, size);
        if (n >= 0) {
            return static_cast<long>(n);
        }
        if (errno == EINTR && !Interrupted()) {
            continue;
        }
        if (!waits_ || (errno != EAGAIN && errno != EWOULDBLOCK) || !WaitStep(fd_, POLLIN)) {
            return -1;
        }
    }
}

bool File::Write(const void* data, size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = write(fd_, bytes, size);
        if (n > 0) {
            bytes += n;
            size -= static_cast<size_t>(n);
            continue;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        if (errno == EINTR && !Interrupted()) {
            continue;
        }
        if (!waits_ || (errno != EAGAIN && errno != EWOULDBLOCK) || !WaitStep(fd_, POLLOUT)) {
            return false;
        }
    }
    return true;
}

bool File::Close()
{
    const int fd = fd_;
    fd_ = -1;
    return fd < 0 || close(fd) == 0;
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

namespace {

// What a name of a descriptor of this process that is not open says of it (/dev/stdout leads to
// /proc/self/fd/1 when standard output is closed); nothing for any other name.
std::optional<std::string> ClosedDescriptor(const std::string& path)
{
    for (const char* prefix : {"/proc/self/fd/", "/dev/fd/"}) {
        const std::string p = prefix;
        if (path.size() <= p.size() || path.compare(0, p.size(), p) != 0 ||
            path.find_first_not_of("0123456789", p.size()) != std::string::npos) {
            continue;
        }
        const std::string n = path.substr(p.size());
        static const char* const kNames[] = {"standard input", "standard output", "standard error"};
        return n.size() == 1 && n[0] <= '2' ? std::string(kNames[n[0] - '0']) + " is closed"
                                            : "descriptor " + n + " is not open";
    }
    return std::nullopt;
}

} // namespace

bool ResolveOutput(const std::string& name, OutputTarget* target, std::string* error)
{
    // A pipe or device that the system reaches through links no path follows (/dev/stdout leads to
    // /proc/self/fd/1, which names "pipe:[N]"): written through the name given.
    struct stat reached;
    if (stat(name.c_str(), &reached) == 0 && (S_ISCHR(reached.st_mode) || S_ISFIFO(reached.st_mode))) {
        *target = OutputTarget{name, OutputKind::kStream, ""};
        return true;
    }
    std::string path = name;
    // As many links as the system itself follows before it gives up (ELOOP).
    for (int links = 0; links <= 40; ++links) {
        struct stat st;
        if (lstat(path.c_str(), &st) != 0) {
            if (const std::optional<std::string> closed = ClosedDescriptor(path)) {
                *error = *closed;
                return false;
            }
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

std::string StoredName(const std::string& name) { return name; }

bool OwnerOnlyReplaces(const std::string& name)
{
    // Root may replace any file there.
    if (geteuid() == 0) {
        return false;
    }
    std::string dir = std::filesystem::path(name).parent_path().string();
    struct stat file, parent;
    return lstat(name.c_str(), &file) == 0 && stat(dir.empty() ? "." : dir.c_str(), &parent) == 0 &&
           (parent.st_mode & S_ISVTX) != 0 && file.st_uid != geteuid() && parent.st_uid != geteuid();
}

namespace {

#if defined(__linux__)
// The extended attributes a rewrite hands on: all but the ACLs, which go whole through libacl, and
// those the system's list (xattr.conf) says are never copied.
int HandedOn(const char* name, struct error_context* context) { return attr_copy_action(name, context) == 0; }
#endif

// Who keeps access when the new file cannot keep the old one's owner or group: its owning group and
// the others get no more than the old owner had, where the old owner is one of them now, and no more
// than the old group and the others had in common, where the new group's members were others and the
// old group's are now. Bits as in a mode's class: 4 read, 2 write, 1 execute.
struct Narrowing {
    bool ownerKept = true, groupKept = true;
    void Apply(mode_t owner, mode_t* group, mode_t* other) const
    {
        if (!ownerKept) {
            *group &= owner;
            *other &= owner;
        }
        if (!groupKept) {
            *group = *other = *group & *other;
        }
    }
    bool none() const { return ownerKept && groupKept; }
};

#if defined(__linux__)
// An entry's permissions as a mode's class has them: 4 read, 2 write, 1 execute.
mode_t BitsOf(acl_entry_t entry)
{
    acl_permset_t permissions;
    if (acl_get_permset(entry, &permissions) != 0) {
        return 0;
    }
    return (acl_get_perm(permissions, ACL_READ) == 1 ? 4 : 0) | (acl_get_perm(permissions, ACL_WRITE) == 1 ? 2 : 0) |
           (acl_get_perm(permissions, ACL_EXECUTE) == 1 ? 1 : 0);
}

// The entries of an ACL that the mode's classes stand for, with their bits, and what its named users
// and groups may do together.
struct AclClasses {
    acl_entry_t group = nullptr, mask = nullptr, other = nullptr;
    mode_t ownerBits = 0, groupBits = 0, maskBits = 07, otherBits = 0, named = 0;

    explicit AclClasses(acl_t acl)
    {
        acl_entry_t entry;
        for (int which = ACL_FIRST_ENTRY; acl_get_entry(acl, which, &entry) == 1; which = ACL_NEXT_ENTRY) {
            acl_tag_t tag;
            if (acl_get_tag_type(entry, &tag) != 0) {
                continue;
            }
            const mode_t bits = BitsOf(entry);
            switch (tag) {
            case ACL_USER_OBJ: ownerBits = bits; break;
            case ACL_GROUP_OBJ: group = entry, groupBits = bits; break;
            case ACL_MASK: mask = entry, maskBits = bits; break;
            case ACL_OTHER: other = entry, otherBits = bits; break;
            default: named |= bits; break;
            }
        }
    }
};

// The permission bits that stand for an ACL that cannot be set: the owner's and the others' entries,
// and the group's own entry as far as the mask let it through. The mode's group bits of a file with an
// ACL are its mask, which also served the named users and groups: taken as the group's, they would
// widen what the group may do.
mode_t NarrowestMode(acl_t acl)
{
    const AclClasses c(acl);
    return c.ownerBits << 6 | (c.groupBits & c.maskBits) << 3 | c.otherBits;
}

void SetBits(acl_entry_t entry, mode_t bits)
{
    acl_permset_t permissions;
    if (entry == nullptr || acl_get_permset(entry, &permissions) != 0) {
        return;
    }
    acl_clear_perms(permissions);
    for (const auto& [bit, perm] : {std::pair{4, ACL_READ}, std::pair{2, ACL_WRITE}, std::pair{1, ACL_EXECUTE}}) {
        if ((bits & bit) != 0) {
            acl_add_perm(permissions, perm);
        }
    }
    acl_set_permset(entry, permissions);
}

// `acl` narrowed: the owning group's and the others' entries, and the mask to what the named entries
// and the group's entry still take, so that the named entries keep what they had.
void Narrow(acl_t acl, const Narrowing& narrowing)
{
    AclClasses c(acl);
    // What the group could do went through the mask.
    c.groupBits &= c.maskBits;
    narrowing.Apply(c.ownerBits, &c.groupBits, &c.otherBits);
    SetBits(c.group, c.groupBits);
    SetBits(c.other, c.otherBits);
    SetBits(c.mask, c.maskBits & (c.named | c.groupBits));
}
#endif

} // namespace

bool TakeAccessOf(const std::string& existing, const std::string& fresh)
{
    struct stat st;
    if (stat(existing.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    // The owner and group first, as far as the process may give them (root: both; another user: the
    // group, when it belongs to it), so that what follows knows how far to narrow the access it hands
    // on. The new file is its owner's alone until then, and stays so where what follows may not be set.
    if (chown(fresh.c_str(), st.st_uid, st.st_gid) != 0) {
        (void)chown(fresh.c_str(), static_cast<uid_t>(-1), st.st_gid);
    }
    struct stat now;
    if (stat(fresh.c_str(), &now) != 0) {
        return true;
    }
    Narrowing narrowing;
    narrowing.ownerKept = now.st_uid == st.st_uid;
    narrowing.groupKept = now.st_gid == st.st_gid;
    // Then the attributes and the ACL; setting them takes the file's owner, or root's right to act as one.
    // What may not be set is left out; an ACL set whole holds the permission bits, and replaces one the
    // file took from its directory.
    mode_t ownerBits = st.st_mode >> 6 & 07, groupBits = st.st_mode >> 3 & 07, otherBits = st.st_mode & 07;
    narrowing.Apply(ownerBits, &groupBits, &otherBits);
    std::optional<mode_t> mode = ownerBits << 6 | groupBits << 3 | otherBits;
#if defined(__linux__)
    // A user attribute is set only on a file its owner may write, whatever the umask made of it.
    (void)chmod(fresh.c_str(), 0600);
    attr_copy_file(existing.c_str(), fresh.c_str(), HandedOn, nullptr);
    if (acl_t acl = acl_get_file(existing.c_str(), ACL_TYPE_ACCESS)) {
        if (!narrowing.none()) {
            Narrow(acl, narrowing);
        }
        mode =
            acl_set_file(fresh.c_str(), ACL_TYPE_ACCESS, acl) == 0 ? std::nullopt : std::optional(NarrowestMode(acl));
        acl_free(acl);
    }
#endif
    if (mode) {
        (void)chmod(fresh.c_str(), *mode);
    }
    return true;
}

bool ReadOnly(const std::string& name)
{
    struct stat st;
    return access(name.c_str(), W_OK) != 0 || (stat(name.c_str(), &st) == 0 && (st.st_mode & 0222) == 0);
}

bool AppendOnly(const std::string& name)
{
#if defined(__linux__) && defined(STATX_ATTR_APPEND)
    struct statx sx;
    return statx(AT_FDCWD, name.c_str(), 0, STATX_BASIC_STATS, &sx) == 0 &&
           (sx.stx_attributes & STATX_ATTR_APPEND) != 0;
#else
    (void)name;
    return false;
#endif
}

bool ReadOnceStream(const std::string& name, StreamId* id)
{
    struct stat st;
    if (stat(name.c_str(), &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode) || S_ISSOCK(st.st_mode))) {
        return false;
    }
    *id = StreamId{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return true;
}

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

namespace {

// The signals that come from outside (a user, a terminal, a timer, a limit) to end the process by their
// default action. Not SIGPIPE (a write to a pipe whose reader went away is a failed write), nor those
// that report a fault of the program itself (SIGSEGV, SIGBUS, SIGABRT, ...).
struct StopSignal {
    int number;
    const char* name;
};
constexpr StopSignal kStopSignals[] = {
    {SIGHUP, "SIGHUP"},   {SIGINT, "SIGINT"},       {SIGQUIT, "SIGQUIT"}, {SIGTERM, "SIGTERM"},
    {SIGALRM, "SIGALRM"}, {SIGUSR1, "SIGUSR1"},     {SIGUSR2, "SIGUSR2"}, {SIGXCPU, "SIGXCPU"},
    {SIGXFSZ, "SIGXFSZ"}, {SIGVTALRM, "SIGVTALRM"}, {SIGPROF, "SIGPROF"},
#if defined(SIGPOLL)
    {SIGPOLL, "SIGPOLL"},
#endif
};

} // namespace

void CatchStopSignals(void (*stop)(int))
{
    for (const StopSignal& s : kStopSignals) {
        // Looked at before it is caught, so that one ignored from the start is never caught meanwhile.
        struct sigaction old { };
        if (sigaction(s.number, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action { };
        action.sa_handler = stop;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(s.number, &action, nullptr);
    }
}

std::string StopSignalName(int signal)
{
    for (const StopSignal& s : kStopSignals) {
        if (s.number == signal) {
            return s.name;
        }
    }
    return "signal " + std::to_string(signal);
}

bool IsTerminal(std::FILE* stream) { return isatty(fileno(stream)) == 1; }

uint64_t PhysicalMemory()
{
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long size = sysconf(_SC_PAGESIZE);
    return pages > 0 && size > 0 ? static_cast<uint64_t>(pages) * static_cast<uint64_t>(size) : 0;
}

void* MapBlock(size_t bytes, size_t alignment)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    alignment = std::max(alignment, page);
    const size_t length = (bytes + page - 1) / page * page;
    if (length < bytes || length > SIZE_MAX - alignment) {
        return nullptr;
    }
    // Mapped with room to start on the alignment; what lies either side of it goes back at once.
    const size_t mapped = alignment > page ? length + alignment - page : length;
    void* data = mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (data == MAP_FAILED) {
        return nullptr;
    }
    const uintptr_t begin = reinterpret_cast<uintptr_t>(data);
    const uintptr_t aligned = (begin + alignment - 1) & ~(uintptr_t{alignment} - 1);
    if (aligned > begin) {
        munmap(data, aligned - begin);
    }
    if (begin + mapped > aligned + length) {
        munmap(reinterpret_cast<void*>(aligned + length), begin + mapped - (aligned + length));
    }
    return reinterpret_cast<void*>(aligned);
}

void UnmapBlock(void* data, size_t bytes) { munmap(data, bytes); }

void DiscardPages(void* data, size_t size)
{
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) / page * page;
    const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) / page * page;
    if (end > begin) {
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
    }
}

void AdviseLargePages(void* data, size_t size)
{
#if defined(MADV_HUGEPAGE)
    madvise(data, size, MADV_HUGEPAGE);
#else
    (void)data;
    (void)size;
#endif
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

bool ReadLibraryResource(const std::string&, const char*, uint16_t, uint16_t, std::vector<uint8_t>*, std::string* error)
{
    *error = "resources are read through the system only on Windows";
    return false;
}

} // namespace host::platform
#endif
