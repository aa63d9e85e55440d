// Where `nimbra render -o` writes: a file is replaced whole, a link's target is what gets written, a
// device or FIFO is written as it is and never replaced, and nothing else is written at all. Signals
// stop a render with the shell's status and leave nothing behind, unless they were ignored from the start.
#include <csignal>
#include <cstring>
#include <functional>
#include <iostream>
#include <thread>

#include <acl/libacl.h>
#include <linux/fs.h>
#include <sys/acl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/xattr.h>
#include <grp.h>

#include "tests/nimbra/nimbra_test.h"

namespace nimbra_test {
namespace {

std::string Kind(const std::string& path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        return "missing";
    }
    if (S_ISLNK(st.st_mode)) {
        return "link";
    }
    if (S_ISCHR(st.st_mode)) {
        return "character device";
    }
    if (S_ISFIFO(st.st_mode)) {
        return "fifo";
    }
    if (S_ISDIR(st.st_mode)) {
        return "directory";
    }
    if (S_ISSOCK(st.st_mode)) {
        return "socket";
    }
    return S_ISREG(st.st_mode) ? "file" : "other";
}

// A file's access ACL, short and with numeric ids ("u::rw-,u:65534:rw-,g::r--,m::rw-,o::---"); "" when
// it has none to read.
std::string AclOf(const std::string& path)
{
    acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
    if (acl == nullptr) {
        return "";
    }
    char* text = acl_to_any_text(acl, nullptr, ',', TEXT_ABBREVIATE | TEXT_NUMERIC_IDS);
    const std::string result = text != nullptr ? text : "";
    acl_free(text);
    acl_free(acl);
    return result;
}

bool SetAcl(const std::string& path, const char* text, acl_type_t type = ACL_TYPE_ACCESS)
{
    acl_t acl = acl_from_text(text);
    const bool ok = acl != nullptr && acl_set_file(path.c_str(), type, acl) == 0;
    if (acl != nullptr) {
        acl_free(acl);
    }
    return ok;
}

// An extended attribute's value, "(none)" when the file has none of that name.
std::string AttributeOf(const std::string& path, const char* name)
{
    char value[256];
    const ssize_t n = getxattr(path.c_str(), name, value, sizeof value);
    return n < 0 ? "(none)" : std::string(value, static_cast<size_t>(n));
}

bool SetAttribute(const std::string& path, const char* name, const std::string& value)
{
    return setxattr(path.c_str(), name, value.data(), value.size(), 0) == 0;
}

// Sets or clears a file attribute of the kind chattr sets (FS_APPEND_FL, FS_IMMUTABLE_FL).
bool SetFileFlag(const std::string& path, int flag, bool on)
{
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | flag : flags & ~flag;
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return ok;
}

class Outputs : public testing::Test {
protected:
    void SetUp() override
    {
        WriteImage(dir_ / "in.png", Pattern8(kProbeWidth, kProbeHeight));
        chmod(dir_.path().c_str(), 0777);
        chmod((dir_ / "in.png").c_str(), 0644);
        expected_ = ReadImage(dir_ / "in.png");
    }
    RunResult Render(const std::string& output, const Launch& launch = {})
    {
        return Finish(dir_,
                      Start(dir_, {"render", "probe", "-p", "Mode=Copy", "-i", dir_ / "in.png", "-o", output}, launch));
    }
    // The names a run left in `dir`, its capture files aside.
    std::vector<std::string> Names(const std::string& dir) const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) {
            const std::string n = e.path().filename().string();
            if (n[0] != '.') {
                names.push_back(n);
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    TempDir dir_;
    host::Image expected_;
};

TEST_F(Outputs, LinksAreFollowedToTheFileTheyName)
{
    fs::create_directory(dir_ / "real");
    WriteImage(dir_ / "real/old.png", Pattern8(3, 3));
    struct Case {
        const char* name;
        std::string link, to; // the link given as -o, and where it points
        std::string written;  // the file that must hold the render
    };
    const Case cases[] = {
        {"to a file", "file.png", "real/old.png", dir_ / "real/old.png"},
        {"to a file, absolute", "abs.png", dir_ / "real/old.png", dir_ / "real/old.png"},
        {"to nothing yet", "dangling.png", "real/new.png", dir_ / "real/new.png"},
        {"through a second link", "chain.png", "file.png", dir_ / "real/old.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_symlink(c.to, dir_ / c.link);
        const RunResult r = Render(dir_ / c.link);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Kind(dir_ / c.link), "link");
        EXPECT_EQ(fs::read_symlink(dir_ / c.link).string(), c.to);
        EXPECT_EQ(ReadImage(c.written), expected_);
        fs::remove(c.written);
        WriteImage(dir_ / "real/old.png", Pattern8(3, 3));
    }
    EXPECT_EQ(Names(dir_ / "real"), std::vector<std::string>{"old.png"}) << "a temporary file was left";

    // A loop of links is refused, and nothing is made.
    fs::create_symlink("loop-b.png", dir_ / "loop-a.png");
    fs::create_symlink("loop-a.png", dir_ / "loop-b.png");
    const std::vector<std::string> before = Names(dir_.path());
    const RunResult r = Render(dir_ / "loop-a.png");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("loop-a.png: cannot write: too many levels of symbolic links"), std::string::npos) << r.err;
    EXPECT_EQ(Names(dir_.path()), before);
}

// A FIFO in a directory no one may write to: written as it is, the reader gets the whole file, and
// the FIFO stays a FIFO. Run as an ordinary user (root's runs as nobody).
TEST_F(Outputs, FifosAreWrittenAsTheyAre)
{
    fs::create_directory(dir_ / "locked");
    const std::string fifo = dir_ / "locked/pipe.png";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0) << std::strerror(errno);
    chmod(fifo.c_str(), 0666);
    chmod((dir_ / "locked").c_str(), 0555);
    std::string received;
    std::thread reader([&] { received = ReadText(fifo); });
    const RunResult r = Render(fifo, AsNobody());
    // Should the command not have opened it, the reader still waits for a writer.
    const int unblock = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (unblock >= 0) {
        close(unblock);
    }
    reader.join();
    chmod((dir_ / "locked").c_str(), 0755);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Kind(fifo), "fifo");
    WriteBytes(dir_ / "received.png", received);
    EXPECT_EQ(ReadImage(dir_ / "received.png"), expected_);
    EXPECT_EQ(Names(dir_ / "locked"), std::vector<std::string>{"pipe.png"});
}

// Device nodes made in the scratch directory: one that swallows what is written (as /dev/null) and
// one that is always full (as /dev/full). Making them needs the right to (root, outside a container
// that forbids it); without it the test says so and is skipped.
TEST_F(Outputs, DevicesAreWrittenAndNeverReplaced)
{
    // In a directory no one may write to, as /dev is.
    fs::create_directory(dir_ / "dev");
    const std::string null = dir_ / "dev/null", full = dir_ / "dev/full";
    if (mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0 ||
        mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
        GTEST_SKIP() << "cannot make device nodes here (" << std::strerror(errno) << ")";
    }
    chmod(null.c_str(), 0666);
    chmod(full.c_str(), 0666);
    chmod((dir_ / "dev").c_str(), 0555);
    const std::vector<std::string> before = Names(dir_.path());
    struct Case {
        const char* name;
        std::string output;
        Launch launch;
        int status;
        std::string message;
    };
    const Case cases[] = {
        {"a null device", null, {}, 0, ""},
        {"a null device, as an ordinary user", null, AsNobody(), 0, ""},
        {"a full device", full, {}, 2, full + ": cannot write: No space left on device"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = Render(c.output, c.launch);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(Kind(null), "character device");
        EXPECT_EQ(Kind(full), "character device");
        EXPECT_EQ(Names(dir_.path()), before);
        EXPECT_EQ(Names(dir_ / "dev"), (std::vector<std::string>{"full", "null"}));
    }
    chmod((dir_ / "dev").c_str(), 0755);
}

TEST_F(Outputs, WhatIsNeitherFileNorStreamIsNeverWritten)
{
    fs::create_directory(dir_ / "folder");
    fs::create_symlink("folder", dir_ / "to-folder");
    const std::string socket = dir_ / "sock";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
    const bool haveSocket =
        socket.size() < sizeof address.sun_path && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    struct Case {
        std::string output;
        std::string message;
    };
    std::vector<Case> cases = {
        {dir_ / "folder", "folder: cannot write: it is a directory"},
        {dir_ / "to-folder", "to-folder: cannot write: it is a directory"},
        {dir_ / "missing/out.png", "out.png: cannot write: no directory"},
    };
    if (haveSocket) {
        cases.push_back({socket, "sock: cannot write: it is a socket"});
    }
    const std::vector<std::string> before = Names(dir_.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        const RunResult r = Render(c.output);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(CountLines(r.err), 1) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(Names(dir_.path()), before);
        EXPECT_TRUE(fs::is_empty(dir_ / "folder"));
    }
    close(fd);
}

// A file a user protected from writing is kept, as writing into it would fail: refused before anything
// renders, whoever runs the command (root too, when nobody may write it).
TEST_F(Outputs, ReadOnlyFilesAreKept)
{
    WriteImage(dir_ / "kept.png", Pattern8(3, 3));
    WriteImage(dir_ / "theirs.png", Pattern8(3, 3));
    WriteImage(dir_ / "out_2.png", Pattern8(3, 3));
    chmod((dir_ / "kept.png").c_str(), 0444);
    chmod((dir_ / "theirs.png").c_str(), 0644); // root's, writable by root only
    chmod((dir_ / "out_2.png").c_str(), 0444);
    fs::create_symlink("kept.png", dir_ / "link.png");
    const std::string kept = ReadText(dir_ / "kept.png");
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Launch launch;
        std::string message;
    };
    auto copy = [&](const std::string& output, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"render", "probe", "-p", "Mode=Copy", "-i", dir_ / "in.png", "-o", output};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    std::vector<Case> cases = {
        {"no one may write it", copy(dir_ / "kept.png"), {}, dir_ / "kept.png: is read-only"},
        {"as an ordinary user", copy(dir_ / "kept.png"), AsNobody(), dir_ / "kept.png: is read-only"},
        {"through a link", copy(dir_ / "link.png"), {}, dir_ / "link.png: is read-only"},
        {"a frame of a sequence", copy(dir_ / "out_%d.png", {"--frames", "1-3"}), {}, dir_ / "out_2.png: is read-only"},
    };
    if (geteuid() == 0) {
        cases.push_back(
            {"another user's file", copy(dir_ / "theirs.png"), AsNobody(), dir_ / "theirs.png: is read-only"});
    }
    const std::vector<std::string> before = Names(dir_.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = Finish(dir_, Start(dir_, c.args, c.launch));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "nimbra: " + c.message + "\n");
        EXPECT_TRUE(ReadText(dir_ / "kept.png") == kept) << "the protected file was replaced";
        EXPECT_EQ(Names(dir_.path()), before);
    }
}

// Only a name that says PNG, or says nothing of a format, is written: a PNG file under another image
// format's name misleads whatever opens it next.
TEST_F(Outputs, OnlyPngNamesAreWritten)
{
    const std::vector<std::string> before = Names(dir_.path());
    // A pattern is named by the file of its first frame.
    for (const auto& [name, named] : std::vector<std::pair<std::string, std::string>>{{"out.jpg", "out.jpg"},
                                                                                      {"OUT.JPEG", "OUT.JPEG"},
                                                                                      {"a.tif", "a.tif"},
                                                                                      {"b.Tiff", "b.Tiff"},
                                                                                      {"c.exr", "c.exr"},
                                                                                      {"d.bmp", "d.bmp"},
                                                                                      {"e.webp", "e.webp"},
                                                                                      {"f_%04d.jpg", "f_0000.jpg"}}) {
        SCOPED_TRACE(name);
        const RunResult r = Render(dir_ / name);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "nimbra: " + dir_ / named + ": nimbra writes PNG files: name the output .png\n");
        EXPECT_EQ(Names(dir_.path()), before);
    }
    for (const char* name : {"out", "out.PNG", "out.jpg.png", "jpg", "out.jpgs"}) {
        SCOPED_TRACE(name);
        const RunResult r = Render(dir_ / name);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ReadImage(dir_ / name), expected_);
    }
    // A FIFO is written as it is, whatever its name.
    const std::string fifo = dir_ / "pipe.jpg";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0) << std::strerror(errno);
    std::string received;
    std::thread reader([&] { received = ReadText(fifo); });
    const RunResult r = Render(fifo);
    reader.join();
    EXPECT_EQ(r.status, 0) << r.err;
    WriteBytes(dir_ / "received.png", received);
    EXPECT_EQ(ReadImage(dir_ / "received.png"), expected_);
}

// A name as long as the file system takes is written: the temporary file beside it has a short name
// of its own.
TEST_F(Outputs, TheLongestNameIsWritten)
{
    const std::string name = std::string(251, 'n') + ".png"; // 255 bytes
    const RunResult r = Render(dir_ / name);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadImage(dir_ / name), expected_);
    EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{"in.png", name}));
}

// A file rendered over is replaced by one with its permission bits, owner and group, as far as the
// command may set them; a new file takes the usual mode, from the umask.
TEST_F(Outputs, ARewrittenFileKeepsWhoMayReadIt)
{
    struct Case {
        const char* name;
        mode_t mode;
        uid_t owner; // the file's before and after
        gid_t group;
        Launch launch;
    };
    std::vector<Case> cases = {
        {"a private file of the user's", 0600, geteuid(), getegid(), {}},
        {"a file its group may read", 0640, geteuid(), getegid(), {}},
    };
    if (geteuid() == 0) {
        cases.push_back({"another user's file, rewritten by root", 0640, kNobody, kNobody, {}});
        cases.push_back({"a private file of an ordinary user's", 0600, kNobody, kNobody, AsNobody()});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = dir_ / "out.png";
        WriteImage(out, Pattern8(3, 3));
        ASSERT_EQ(chown(out.c_str(), c.owner, c.group), 0) << std::strerror(errno);
        ASSERT_EQ(chmod(out.c_str(), c.mode), 0);
        const RunResult r = Render(out, c.launch);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ReadImage(out), expected_);
        struct stat st;
        ASSERT_EQ(stat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(st.st_uid, c.owner);
        EXPECT_EQ(st.st_gid, c.group);
        fs::remove(out);
    }
    // New files, under two umasks.
    for (const mode_t mask : {mode_t{022}, mode_t{077}}) {
        const mode_t before = umask(mask);
        const RunResult r = Render(dir_ / "new.png");
        umask(before);
        ASSERT_EQ(r.status, 0) << r.err;
        struct stat st;
        ASSERT_EQ(stat((dir_ / "new.png").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
        fs::remove(dir_ / "new.png");
    }
}

// A file rendered over hands its ACL whole and its extended attributes on to the file that replaces
// it, as far as the command may set them (root: all; another user: not the trusted ones), with its
// owner and group. The mode's group bits of a file with an ACL are its mask (here rw, while the owning
// group may only read): the ACL keeps what each may do.
TEST_F(Outputs, ARewriteKeepsTheAclAndAttributes)
{
    const std::string out = dir_ / "out.png";
    WriteImage(out, Pattern8(3, 3));
    if (!SetAcl(out, "u::rw,u:65534:rw,g::r,m::rw,o::-") || !SetAttribute(out, "user.note", "keep")) {
        GTEST_SKIP() << "this file system keeps no ACL or user attribute (" << std::strerror(errno) << ")";
    }
    fs::remove(out);
    const std::string acl = "u::rw-,u:65534:rw-,g::r--,g:65534:r--,m::rw-,o::---";
    struct Case {
        const char* name;
        uid_t owner; // the file's before and after
        gid_t group;
        Launch launch;
    };
    std::vector<Case> cases = {{"the user's own file", geteuid(), getegid(), {}}};
    const bool root = geteuid() == 0;
    if (root) {
        cases.push_back({"another user's file, rewritten by root", kNobody, kNobody, {}});
        cases.push_back({"an ordinary user's own file", kNobody, kNobody, AsNobody()});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteImage(out, Pattern8(3, 3));
        ASSERT_EQ(chown(out.c_str(), c.owner, c.group), 0) << std::strerror(errno);
        ASSERT_EQ(chmod(out.c_str(), 0640), 0);
        ASSERT_TRUE(SetAcl(out, acl.c_str()));
        ASSERT_TRUE(SetAttribute(out, "user.note", "keep"));
        // Only root may set a trusted attribute, or read one.
        ASSERT_TRUE(!root || SetAttribute(out, "trusted.note", "root's"));
        ASSERT_EQ(AclOf(out), acl);
        const RunResult r = Render(out, c.launch);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ReadImage(out), expected_);
        EXPECT_EQ(AclOf(out), acl);
        struct stat st;
        ASSERT_EQ(stat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0660u);
        EXPECT_EQ(st.st_uid, c.owner);
        EXPECT_EQ(st.st_gid, c.group);
        EXPECT_EQ(AttributeOf(out, "user.note"), "keep");
        if (root) {
            EXPECT_EQ(AttributeOf(out, "trusted.note"), c.launch.dropRoot ? "(none)" : "root's");
        }
        fs::remove(out);
    }
}

// No one gains access by a rewrite: where the new file cannot take the old one's ACL (a file system
// that keeps none), the owning group gets what its own entry gave it, never the mask, and the named
// users and groups nothing; where the directory hands its new files an ACL of its own, the old file's
// replaces it.
TEST_F(Outputs, ARewriteNeverWidensAccess)
{
    fs::create_directory(dir_ / "shared");
    if (!SetAcl(dir_ / "shared", "u::rwx,u:65534:rw,g::rx,m::rwx,o::rx", ACL_TYPE_DEFAULT)) {
        GTEST_SKIP() << "this file system keeps no ACL (" << std::strerror(errno) << ")";
    }
    Launch noAcls;
    noAcls.noAttributes = true;
    struct Case {
        const char* name;
        std::string output;
        const char* acl; // the old file's
        Launch launch;
        const char* kept; // the new file's
        mode_t mode;
    };
    std::vector<Case> cases = {
        {"a directory that hands new files an ACL",
         dir_ / "shared/out.png",
         "u::rw,g::r,o::-",
         {},
         "u::rw-,g::r--,o::---",
         0640},
    };
    if (CanRefuseSettingAttributes()) {
        cases.push_back({"no ACL can be set", dir_ / "out.png", "u::rw,u:65534:rw,g::r,g:65534:r,m::rw,o::-", noAcls,
                         "u::rw-,g::r--,o::---", 0640});
        cases.push_back({"no ACL can be set, a mask narrower than the group's entry", dir_ / "out.png",
                         "u::rw,g::rw,m::r,o::r", noAcls, "u::rw-,g::r--,o::r--", 0644});
    } else {
        std::cout << "the cases of a file system that takes no ACL cannot be arranged here\n";
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteImage(c.output, Pattern8(3, 3));
        ASSERT_TRUE(SetAcl(c.output, c.acl));
        const RunResult r = Render(c.output, c.launch);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ReadImage(c.output), expected_);
        EXPECT_EQ(AclOf(c.output), c.kept);
        struct stat st;
        ASSERT_EQ(stat(c.output.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        fs::remove(c.output);
    }
}

// Whether user `uid` (and the group of that number) may open `path` for reading. Only root may ask.
bool OpensAs(uid_t uid, const std::string& path)
{
    const pid_t pid = fork();
    if (pid == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(uid) != 0 || setuid(uid) != 0) {
            _exit(2);
        }
        _exit(open(path.c_str(), O_RDONLY) >= 0 ? 0 : 1);
    }
    return WaitStatus(pid) == 0;
}

// The first name in `dir` that a file beside an output has, "" when there is none yet.
std::string TemporaryIn(const std::string& dir)
{
    for (const auto& e : fs::directory_iterator(dir)) {
        if (e.path().filename().string().rfind("nimbra-", 0) == 0) {
            return e.path().string();
        }
    }
    return "";
}

// A user with no name here, nor any access of its own.
constexpr uid_t kSomeoneElse = 4242;

// The file that will replace an existing one is its owner's alone from the moment it is made until it
// takes the old file's access with its name: no one may open it meanwhile and keep it after. Here it
// waits for the second frame, which comes from a FIFO, under the umask and under a directory's default
// ACL that lets another user write. A new output gets what a new file made there gets.
TEST_F(Outputs, AReplacementIsItsOwnersAloneUntilItTakesItsName)
{
    struct Case {
        const char* name;
        bool defaultAcl;
        Launch launch;
    };
    std::vector<Case> cases = {{"umask 022", false, {}}, {"a default ACL", true, {}}};
    const bool root = geteuid() == 0;
    if (root) {
        cases.push_back({"umask 022, run by another user", false, AsNobody()});
        cases.push_back({"a default ACL, run by another user", true, AsNobody()});
    }
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string dir = dir_ / ("seq" + std::to_string(i));
        fs::create_directory(dir);
        chmod(dir.c_str(), 0777);
        const uid_t user = c.launch.dropRoot ? kNobody : geteuid();
        const uid_t reader = c.launch.dropRoot ? kSomeoneElse : kNobody;
        if (c.defaultAcl) {
            const std::string acl = "u::rwx,u:" + std::to_string(reader) + ":rw,g::rx,m::rwx,o::rx";
            if (!SetAcl(dir, acl.c_str(), ACL_TYPE_DEFAULT)) {
                GTEST_SKIP() << "this file system keeps no ACL (" << std::strerror(errno) << ")";
            }
        }
        const mode_t before = umask(022);
        WriteImage(dir + "/f_0000.png", Pattern8(kProbeWidth, kProbeHeight));
        const std::string fifo = dir + "/f_0001.png";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0) << std::strerror(errno);
        const std::string old = dir + "/o_0000.png";
        WriteBytes(old, "SECRET");
        ASSERT_EQ(chown(old.c_str(), user, user), 0);
        ASSERT_EQ(chmod(old.c_str(), 0600), 0);
        const std::string oldAcl = AclOf(old);
        const pid_t pid = Start(dir_,
                                {"render", "probe", "-p", "Mode=Copy", "-i", dir + "/f_%04d.png", "-o",
                                 dir + "/o_%04d.png", "--frames", "0-1"},
                                c.launch);
        umask(before);
        std::string temporary;
        for (int k = 0; k < 2000 && (temporary = TemporaryIn(dir)).empty(); ++k) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (!temporary.empty()) {
            struct stat st;
            ASSERT_EQ(stat(temporary.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u) << AclOf(temporary);
            EXPECT_EQ(st.st_uid, user);
            if (root) {
                EXPECT_FALSE(OpensAs(reader, temporary)) << AclOf(temporary);
            }
        }
        FeedPipe(open(fifo.c_str(), O_WRONLY), ReadText(dir + "/f_0000.png"));
        const RunResult r = Finish(dir_, pid);
        ASSERT_FALSE(temporary.empty()) << "the render wrote no frame: " << r.err;
        ASSERT_EQ(r.status, 0) << r.err;
        struct stat st;
        ASSERT_EQ(stat(old.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(AclOf(old), oldAcl);
        // The new frame's access, beside a file made there as any program makes one.
        const std::string made = dir + "/made";
        umask(022);
        const int fd = open(made.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        umask(before);
        ASSERT_GE(fd, 0);
        close(fd);
        struct stat fresh, usual;
        ASSERT_EQ(stat((dir + "/o_0001.png").c_str(), &fresh), 0);
        ASSERT_EQ(stat(made.c_str(), &usual), 0);
        EXPECT_EQ(fresh.st_mode & 07777, usual.st_mode & 07777);
        EXPECT_EQ(AclOf(dir + "/o_0001.png"), AclOf(made));
        EXPECT_EQ(fresh.st_uid, user);
        EXPECT_EQ(Names(dir),
                  (std::vector<std::string>{"f_0000.png", "f_0001.png", "made", "o_0000.png", "o_0001.png"}));
    }
}

// A user who may write the directory may replace another's file there, but cannot give the new file
// the old one's owner or group: the new file is the user's, and its group and the others get only
// what the old group and the others could both do, so that neither the user's group (others before)
// nor the old group's members (others now) gain anything. Named entries stay as they were.
TEST_F(Outputs, ARewriteByAnotherUserWidensNothing)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "only root can arrange another user's file";
    }
    const std::string out = dir_ / "out.png";
    WriteImage(out, Pattern8(3, 3));
    if (!SetAcl(out, "u::rw,u:65534:rw,g::rw,m::rw,o::-")) {
        GTEST_SKIP() << "this file system keeps no ACL (" << std::strerror(errno) << ")";
    }
    fs::remove(out);
    Launch noAcls = AsNobody();
    noAcls.noAttributes = true;
    struct Case {
        const char* name;
        const char* acl; // root's file's
        Launch launch;
        const char* kept; // the new file's, nobody's
        mode_t mode;
    };
    std::vector<Case> cases = {
        {"a file its group and a named user may write", "u::rw,u:65534:rw,g::rw,m::rw,o::-", AsNobody(),
         "u::rw-,u:65534:rw-,g::---,m::rw-,o::---", 0660},
        {"a file others may write", "u::rw,g::r,o::rw", AsNobody(), "u::rw-,g::r--,o::r--", 0644},
        {"a file others may write, its group what the mask lets through", "u::rw,g::rw,m::r,o::rw", AsNobody(),
         "u::rw-,g::r--,m::r--,o::r--", 0644},
    };
    if (CanRefuseSettingAttributes()) {
        cases.push_back({"a file its group and a named user may write, where no ACL can be set",
                         "u::rw,u:65534:rw,g::rw,m::rw,o::-", noAcls, "u::rw-,g::---,o::---", 0600});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteImage(out, Pattern8(3, 3));
        ASSERT_EQ(chown(out.c_str(), 0, 0), 0);
        ASSERT_TRUE(SetAcl(out, c.acl));
        const RunResult r = Render(out, c.launch);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ReadImage(out), expected_);
        EXPECT_EQ(AclOf(out), c.kept);
        struct stat st;
        ASSERT_EQ(stat(out.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, c.mode);
        EXPECT_EQ(st.st_uid, kNobody);
        EXPECT_EQ(st.st_gid, kNobody);
        fs::remove(out);
    }
}

// A file that may only grow cannot be replaced: refused before anything renders, as a read-only or
// immutable one is, whoever runs the command. So is a new file in a directory that may only grow,
// which would keep the temporary file.
TEST_F(Outputs, AppendOnlyFilesAreRefusedBeforeAnythingRenders)
{
    const std::vector<std::string> files = {"log.png", "theirs.png", "frozen.png", "out_2.png"};
    for (const std::string& name : files) {
        WriteImage(dir_ / name, Pattern8(3, 3));
    }
    fs::create_directory(dir_ / "journal");
    chown((dir_ / "theirs.png").c_str(), kNobody, kNobody);
    chmod((dir_ / "theirs.png").c_str(), 0666);
    fs::create_symlink("log.png", dir_ / "to-log.png");
    const std::vector<std::pair<std::string, int>> flagged = {{"log.png", FS_APPEND_FL},
                                                              {"theirs.png", FS_APPEND_FL},
                                                              {"out_2.png", FS_APPEND_FL},
                                                              {"frozen.png", FS_IMMUTABLE_FL},
                                                              {"journal", FS_APPEND_FL}};
    // Cleared at the end whatever happens, or the scratch directory could not be removed.
    struct Clear {
        std::function<void()> clear;
        ~Clear() { clear(); }
    } clear{[&] {
        for (const auto& [name, flag] : flagged) {
            SetFileFlag(dir_ / name, flag, false);
        }
    }};
    for (const auto& [name, flag] : flagged) {
        if (!SetFileFlag(dir_ / name, flag, true)) {
            GTEST_SKIP() << "cannot make a file append-only or immutable here (" << std::strerror(errno) << ")";
        }
    }
    auto copy = [&](const std::string& output, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"render", "probe", "-p", "Mode=Copy", "-i", dir_ / "in.png", "-o", output};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Launch launch;
        std::string message;
    };
    std::vector<Case> cases = {
        {"an append-only file", copy(dir_ / "log.png"), {}, dir_ / "log.png: is append-only"},
        {"through a link", copy(dir_ / "to-log.png"), {}, dir_ / "to-log.png: is append-only"},
        {"a frame of a sequence",
         copy(dir_ / "out_%d.png", {"--frames", "1-3"}),
         {},
         dir_ / "out_2.png: is append-only"},
        {"an immutable file", copy(dir_ / "frozen.png"), {}, dir_ / "frozen.png: is read-only"},
        {"a new file in an append-only directory",
         copy(dir_ / "journal/new.png"),
         {},
         dir_ / "journal/new.png: cannot write: the directory \"" + dir_ / "journal\" is append-only"},
    };
    if (geteuid() == 0) {
        cases.push_back({"its owner's, an ordinary user's", copy(dir_ / "theirs.png"), AsNobody(),
                         dir_ / "theirs.png: is append-only"});
    }
    const std::vector<std::string> before = Names(dir_.path());
    const std::string old = ReadText(dir_ / "log.png");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult r = Finish(dir_, Start(dir_, c.args, c.launch));
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "nimbra: " + c.message + "\n");
        EXPECT_EQ(Names(dir_.path()), before);
        EXPECT_TRUE(fs::is_empty(dir_ / "journal"));
        for (const std::string& name : files) {
            EXPECT_TRUE(ReadText(dir_ / name) == old) << name << " changed";
        }
    }
}

// An output nobody may write is refused as read-only, whatever it is; standard output closed is
// named; a directory that lets only a file's owner replace it says so.
TEST_F(Outputs, RefusalsSayWhy)
{
    const std::string fifo = dir_ / "locked.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0444), 0) << std::strerror(errno);
    chmod(fifo.c_str(), 0444);
    struct Case {
        const char* name;
        std::string output;
        Launch launch;
        std::string message;
    };
    Launch closed;
    closed.outputClosed = true;
    std::vector<Case> cases = {
        {"a FIFO nobody may write", fifo, {}, fifo + ": is read-only"},
        {"standard output closed", "/dev/stdout", closed, "/dev/stdout: cannot write: standard output is closed"},
    };
    const std::string device = dir_ / "locked.dev";
    if (mknod(device.c_str(), S_IFCHR | 0444, makedev(1, 3)) == 0) {
        chmod(device.c_str(), 0444);
        cases.push_back({"a device nobody may write", device, {}, device + ": is read-only"});
    }
    if (geteuid() == 0) {
        // root's file that anyone may write, in a directory such as /tmp
        fs::create_directory(dir_ / "sticky");
        chmod((dir_ / "sticky").c_str(), 01777);
        WriteImage(dir_ / "sticky/theirs.png", Pattern8(3, 3));
        chmod((dir_ / "sticky/theirs.png").c_str(), 0666);
        cases.push_back({"another user's file in a sticky directory", dir_ / "sticky/theirs.png", AsNobody(),
                         dir_ / "sticky/theirs.png: cannot write: the directory \"" + dir_ / "sticky" +
                             "\" lets only the file's owner replace it"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<std::string> before = Names(dir_.path());
        const RunResult r = Render(c.output, c.launch);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "nimbra: " + c.message + "\n");
        EXPECT_EQ(Names(dir_.path()), before);
    }
}

// nimbra demo places its output by the same rules, in the same words.
TEST_F(Outputs, DemoRefusesAsRenderDoes)
{
    const std::string socket = dir_ / "sock";
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket.c_str());
    if (socket.size() >= sizeof address.sun_path ||
        bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        GTEST_SKIP() << "no socket can be made here";
    }
    WriteImage(dir_ / "kept.png", Pattern8(3, 3));
    chmod((dir_ / "kept.png").c_str(), 0444);
    for (const std::string& output : {socket, dir_ / "kept.png", dir_ / "sheet.jpg"}) {
        SCOPED_TRACE(output);
        const RunResult render = Render(output);
        const RunResult demo = RunNimbra(dir_, {"demo", "-o", output});
        EXPECT_EQ(render.status, 2);
        EXPECT_EQ(demo.status, 2);
        EXPECT_EQ(demo.err, render.err);
    }
    EXPECT_NE(Render(socket).err.find("sock: cannot write: it is a socket, which nimbra does not write"),
              std::string::npos);
    close(fd);
}

// A render of many frames stopped by a signal, once its first frame is written out of sight.
class Signals : public Outputs {
protected:
    RunResult Stop(int signal, const Launch& launch)
    {
        const size_t before = Names(dir_.path()).size();
        const pid_t pid = Start(dir_,
                                {"render", "probe", "-p", "Mode=Iterate", "-i", dir_ / "in.png", "-o",
                                 dir_ / "out_%d.png", "--frames", "1-400"},
                                launch);
        // The first frame's file beside its final name: the render is under way.
        for (int i = 0; i < 2000 && Names(dir_.path()).size() <= before; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        kill(pid, signal);
        return Finish(dir_, pid);
    }
};

// Every signal that would end the command stops it as SIGTERM does, with 128 and its number: a hang-up
// (the terminal or ssh session closed), an alarm, a CPU-time or file-size limit, ... The files of an
// earlier run stay as they were, and nothing of this one is left.
TEST_F(Signals, StopTheRenderWithTheShellsStatusUnlessIgnoredFromTheStart)
{
    struct Case {
        const char* name;
        int signal;
        std::vector<int> ignored;
        const char* message; // "" when ignored: the render runs to its end
    };
    const Case cases[] = {
        {"Ctrl-C", SIGINT, {}, "nimbra: interrupted; nothing written"},
        {"SIGTERM", SIGTERM, {}, "nimbra: terminated; nothing written"},
        {"the terminal closed", SIGHUP, {}, "nimbra: stopped by SIGHUP; nothing written"},
        {"Ctrl-\\", SIGQUIT, {}, "nimbra: stopped by SIGQUIT; nothing written"},
        {"an alarm", SIGALRM, {}, "nimbra: stopped by SIGALRM; nothing written"},
        {"SIGUSR1", SIGUSR1, {}, "nimbra: stopped by SIGUSR1; nothing written"},
        {"SIGUSR2", SIGUSR2, {}, "nimbra: stopped by SIGUSR2; nothing written"},
        {"a CPU-time limit", SIGXCPU, {}, "nimbra: stopped by SIGXCPU; nothing written"},
        {"a file-size limit", SIGXFSZ, {}, "nimbra: stopped by SIGXFSZ; nothing written"},
        {"a virtual timer", SIGVTALRM, {}, "nimbra: stopped by SIGVTALRM; nothing written"},
        {"a profiling timer", SIGPROF, {}, "nimbra: stopped by SIGPROF; nothing written"},
        {"SIGPOLL", SIGPOLL, {}, "nimbra: stopped by SIGPOLL; nothing written"},
        {"Ctrl-C in a background job", SIGINT, {SIGINT}, ""},
        {"SIGTERM, ignored", SIGTERM, {SIGTERM}, ""},
        {"a hang-up under nohup", SIGHUP, {SIGHUP}, ""},
    };
    const host::Image earlier = Pattern8(5, 5, 9);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::string& name : Names(dir_.path())) {
            if (name != "in.png") {
                fs::remove(dir_ / name);
            }
        }
        WriteImage(dir_ / "out_5.png", earlier);
        WriteBytes(dir_ / "notes.txt", "kept");
        const RunResult r = Stop(c.signal, Ignoring(c.ignored));
        const bool stopped = *c.message != '\0';
        EXPECT_EQ(r.status, stopped ? 128 + c.signal : 0) << r.err;
        EXPECT_EQ(r.err, stopped ? std::string(c.message) + "\n" : "");
        EXPECT_EQ(ReadText(dir_ / "notes.txt"), "kept");
        if (stopped) {
            EXPECT_EQ(Names(dir_.path()), (std::vector<std::string>{"in.png", "notes.txt", "out_5.png"}))
                << "an interrupted render leaves only what was there";
            EXPECT_EQ(ReadImage(dir_ / "out_5.png"), earlier);
        } else {
            EXPECT_EQ(Names(dir_.path()).size(), 402u) << "every frame, and no temporary file";
            EXPECT_EQ(ReadImage(dir_ / "out_5.png").width(), kProbeWidth) << "the earlier frame is replaced";
        }
    }
}

// nimbra demo stops as a render does: a signal while it writes its sheet beside the sheet's name leaves
// the earlier sheet as it was and nothing else.
TEST_F(Signals, StopTheDemoAsTheRenderStops)
{
    Launch everyEffect;
    everyEffect.everyEffect = true;
    fs::create_directory(dir_ / "sheets");
    const std::string sheet = dir_ / "sheets/sheet.png";
    const host::Image earlier = Pattern8(5, 5, 9);
    const std::pair<int, const char*> cases[] = {{SIGINT, "nimbra: interrupted; nothing written"},
                                                 {SIGTERM, "nimbra: terminated; nothing written"}};
    for (const auto& [signal, message] : cases) {
        SCOPED_TRACE(message);
        WriteImage(sheet, earlier);
        const pid_t pid = Start(dir_, {"demo", "-o", sheet}, everyEffect);
        // Watched closely: the sheet takes a moment to write, once every effect has rendered.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (TemporaryIn(dir_ / "sheets").empty() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        kill(pid, signal);
        const RunResult r = Finish(dir_, pid);
        EXPECT_EQ(r.status, 128 + signal) << r.err;
        EXPECT_EQ(r.err, std::string(message) + "\n");
        EXPECT_EQ(Names(dir_ / "sheets"), std::vector<std::string>{"sheet.png"});
        EXPECT_EQ(ReadImage(sheet), earlier);
    }
}

// Once the files are being put in place, every one of them is, and the status says so: a signal then is
// held until the command ends, whether it comes as the first file takes its name, as the last does, or
// while the command lets go of its host and effect after them.
TEST_F(Signals, OnceTheRenamesBeginEveryFileIsPutInPlaceAndTheStatusIsZero)
{
    constexpr int kFrames = 100;
    WriteImage(dir_ / "in.png", Pattern8(640, 480));
    struct Case {
        int watched; // the frame whose final file the signal waits for
        std::chrono::microseconds after;
    };
    std::vector<Case> cases = {{1, {}}};
    for (int us : {0, 250, 500, 1000, 2000, 4000}) {
        cases.push_back({kFrames, std::chrono::microseconds(us)});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "frame " << c.watched << ", then " << c.after.count() << " us");
        for (const std::string& name : Names(dir_.path())) {
            if (name != "in.png") {
                fs::remove(dir_ / name);
            }
        }
        const pid_t pid = Start(dir_, {"render", "probe", "-p", "Mode=Copy", "-i", dir_ / "in.png", "-o",
                                       dir_ / "out_%d.png", "--frames", "1-" + std::to_string(kFrames)});
        // Watched without a pause, so that the signal lands in the short time the case is about.
        const std::string watched = dir_ / ("out_" + std::to_string(c.watched) + ".png");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        struct stat st;
        while (stat(watched.c_str(), &st) != 0 && std::chrono::steady_clock::now() < deadline) {
        }
        const auto until = std::chrono::steady_clock::now() + c.after;
        while (std::chrono::steady_clock::now() < until) {
        }
        kill(pid, SIGINT);
        const RunResult r = Finish(dir_, pid);
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Names(dir_.path()).size(), kFrames + 1u) << "every frame, and no temporary file";
        EXPECT_EQ(ReadImage(dir_ / ("out_" + std::to_string(kFrames) + ".png")), ReadImage(dir_ / "in.png"));
    }
}

// The effects that check their layer out at other times stop at a Ctrl-C too: the host's cancel reaches
// them at the next checkout, and nothing of the sequence stays.
TEST_F(Signals, WideTimeEffectsStopInTheMiddleOfASequence)
{
    for (const char* word : {"framequilt", "hitchplay", "lagborrow"}) {
        SCOPED_TRACE(word);
        for (const std::string& name : Names(dir_.path())) {
            if (name != "in.png") {
                fs::remove(dir_ / name);
            }
        }
        const pid_t pid = Start(
            dir_, {"render", word, "-i", dir_ / "in.png", "-o", dir_ / "out_%d.png", "--frames", "1-400"}, Launch{});
        for (int i = 0; i < 2000 && Names(dir_.path()).size() < 2; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        kill(pid, SIGINT);
        const RunResult r = Finish(dir_, pid);
        EXPECT_EQ(r.status, 130) << r.err;
        EXPECT_EQ(Names(dir_.path()).size(), 1u) << "an interrupted render leaves only its input";
    }
}

} // namespace
} // namespace nimbra_test
