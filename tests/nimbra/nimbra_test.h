// What the tests of the `nimbra` command share: a temporary directory per test, running the built
// command, writing PNG files of any kind with libpng, and reading what QM Probe reported.
#pragma once

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#endif

#include "bench/probe/probe.h"
#include "host/host.h"
#include "host/output.h"
#include "host/png.h"
#include "tests/scratch_dir.h"

namespace nimbra_test {

namespace fs = std::filesystem;

// A fresh directory under the test's temp path, removed at the end of the test.
using TempDir = scratch::Dir;

struct RunResult {
    int status = -1;
    std::string out, err;
};

inline std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline void WriteBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream(path, std::ios::binary) << bytes;
}

// Writes `bytes` to `fd` (as far as its reader takes them) and closes it.
inline void FeedPipe(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            break; // the reader stopped early
        }
        done += static_cast<size_t>(n);
    }
    close(fd);
}

inline std::string ProbeDir() { return std::string(NIMBRA_BINARY_DIR) + "/bench/probe"; }

// In a forked child: standard output and error into the files named (made with `mode`), standard
// input from /dev/null.
inline void RedirectStandardFiles(const std::string& outPath, const std::string& errPath, mode_t mode)
{
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    const int in = open("/dev/null", O_RDONLY);
    dup2(out, 1);
    dup2(err, 2);
    dup2(in, 0);
}

// In a forked child: becomes the built command run with `args` (status 127 when it cannot).
[[noreturn]] inline void ExecNimbra(const std::vector<std::string>& args)
{
    std::vector<char*> argv;
    std::string exe = NIMBRA_EXECUTABLE;
    argv.push_back(exe.data());
    std::vector<std::string> copies = args;
    for (std::string& a : copies) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
}

// Waits for child `pid`: its exit status, or the shell's 128 + the signal that ended it.
inline int WaitStatus(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs the built command with `args`; QM Probe is found through NIMBRA_PLUGIN_PATH unless `withProbe`
// is false. Standard output and error go to files of `dir`.
inline RunResult RunNimbra(const TempDir& dir, const std::vector<std::string>& args, bool withProbe = true)
{
    static int counter = 0;
    const std::string outPath = dir / (".out" + std::to_string(counter));
    const std::string errPath = dir / (".err" + std::to_string(counter++));
    const pid_t pid = fork();
    if (pid == 0) {
        RedirectStandardFiles(outPath, errPath, 0600);
        if (withProbe) {
            setenv("NIMBRA_PLUGIN_PATH", ProbeDir().c_str(), 1);
        } else {
            unsetenv("NIMBRA_PLUGIN_PATH");
        }
        ExecNimbra(args);
    }
    RunResult r;
    r.status = WaitStatus(pid);
    r.out = ReadText(outPath);
    r.err = ReadText(errPath);
    std::remove(outPath.c_str());
    std::remove(errPath.c_str());
    return r;
}

// How a run that the test does not wait for starts.
struct Launch {
    bool dropRoot = false;     // root's runs go to "nobody" (no other group): permissions count as anyone else's
    std::vector<int> ignored;  // signals ignored when the command starts
    int input = -1;            // its standard input (default /dev/null)
    int output = -1;           // its standard output (default the capture file)
    bool outputClosed = false; // its standard output closed instead
    int fd3 = -1;              // its descriptor 3 (default none)
    std::string directory;     // its working directory (default the test's)
    bool noAttributes = false; // setting extended attributes (ACLs too) fails, as on a file system without
    bool everyEffect = false;  // the effects beside the command and in the build tree, not QM Probe alone
};

// In a forked child: from here on every call that sets an extended attribute fails with EOPNOTSUPP, as
// on a file system that keeps none (ACLs are such attributes). False where that cannot be arranged.
inline bool RefuseSettingAttributes()
{
#if defined(__linux__) && defined(__x86_64__)
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_setxattr, 3, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_lsetxattr, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_fsetxattr, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
    };
    sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
    return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
#else
    return false;
#endif
}

// Whether RefuseSettingAttributes can work here.
inline bool CanRefuseSettingAttributes()
{
    const pid_t pid = fork();
    if (pid == 0) {
        _exit(RefuseSettingAttributes() ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

inline constexpr uid_t kNobody = 65534;

inline Launch AsNobody()
{
    Launch launch;
    launch.dropRoot = true;
    return launch;
}

inline Launch Ignoring(std::vector<int> signals)
{
    Launch launch;
    launch.ignored = std::move(signals);
    return launch;
}

// Starts the built command without waiting for it; stdout and stderr go to `dir`/.out and .err unless
// `launch` says otherwise. QM Probe is found through NIMBRA_PLUGIN_PATH, unless every effect is asked for.
inline pid_t Start(const TempDir& dir, const std::vector<std::string>& args, const Launch& launch = {})
{
    const std::string outPath = dir / ".out";
    const std::string errPath = dir / ".err";
    const pid_t pid = fork();
    if (pid == 0) {
        RedirectStandardFiles(outPath, errPath, 0666);
        if (launch.input >= 0) {
            dup2(launch.input, 0);
        }
        if (launch.output >= 0) {
            dup2(launch.output, 1);
        }
        if (launch.outputClosed) {
            close(1);
        }
        if (launch.fd3 >= 0) {
            dup2(launch.fd3, 3);
        }
        // The test's own ends of its pipes: a reader must see the end when the command closes its end.
        for (int fd = launch.fd3 >= 0 ? 4 : 3; fd < 64; ++fd) {
            close(fd);
        }
        for (int signal : launch.ignored) {
            std::signal(signal, SIG_IGN);
        }
        if (!launch.directory.empty() && chdir(launch.directory.c_str()) != 0) {
            _exit(125);
        }
        if (launch.dropRoot && geteuid() == 0 &&
            (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
            _exit(126);
        }
        if (launch.noAttributes && !RefuseSettingAttributes()) {
            _exit(124);
        }
        // A run that a signal ends by its default action leaves no core file.
        const rlimit noCore{0, 0};
        setrlimit(RLIMIT_CORE, &noCore);
        if (launch.everyEffect) {
            unsetenv("NIMBRA_PLUGIN_PATH");
        } else {
            setenv("NIMBRA_PLUGIN_PATH", ProbeDir().c_str(), 1);
        }
        ExecNimbra(args);
    }
    return pid;
}

// Waits for a run that Start began: its status and what it printed.
inline RunResult Finish(const TempDir& dir, pid_t pid)
{
    RunResult r;
    r.status = WaitStatus(pid);
    r.out = ReadText(dir / ".out");
    r.err = ReadText(dir / ".err");
    return r;
}

// The files of `dir` that a run left, hidden capture files aside.
inline std::vector<std::string> Left(const TempDir& dir)
{
    std::vector<std::string> names;
    for (const std::string& n : dir.Files()) {
        if (n[0] != '.') {
            names.push_back(n);
        }
    }
    return names;
}

// A PNG file written sample by sample: `samples` holds the rows as the file stores them (big-endian
// for 16 bits, packed for fewer than 8).
struct RawPng {
    uint32_t width = 1, height = 1;
    int bitDepth = 8;
    int colorType = PNG_COLOR_TYPE_RGB_ALPHA;
    std::vector<uint8_t> samples;
    std::vector<png_color> palette;
    std::vector<uint8_t> paletteAlpha; // tRNS of a palette
    bool interlaced = false;
};

inline bool WriteRawPng(const std::string& path, const RawPng& raw)
{
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
        return false;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        return false;
    }
    png_init_io(png, file);
    // The file says what the test says, palette indices beyond the palette included.
    png_set_check_for_invalid_index(png, 0);
    png_set_IHDR(png, info, raw.width, raw.height, raw.bitDepth, raw.colorType,
                 raw.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    if (!raw.palette.empty()) {
        png_set_PLTE(png, info, raw.palette.data(), static_cast<int>(raw.palette.size()));
    }
    if (!raw.paletteAlpha.empty()) {
        png_set_tRNS(png, info, raw.paletteAlpha.data(), static_cast<int>(raw.paletteAlpha.size()), nullptr);
    }
    png_write_info(png, info);
    const size_t rowBytes = raw.samples.size() / raw.height;
    std::vector<png_bytep> rows(raw.height);
    for (uint32_t y = 0; y < raw.height; ++y) {
        rows[y] = const_cast<uint8_t*>(raw.samples.data()) + rowBytes * y;
    }
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return std::fclose(file) == 0;
}

// The bit depth and colour type stored in a PNG file's header.
inline std::pair<int, int> PngKind(const std::string& path)
{
    const std::string bytes = ReadText(path);
    if (bytes.size() < 26) {
        return {0, 0};
    }
    return {static_cast<uint8_t>(bytes[24]), static_cast<uint8_t>(bytes[25])};
}

inline host::Image ReadImage(const std::string& path)
{
    host::Image image;
    std::string error;
    EXPECT_TRUE(host::ReadPngNative(path, &image, &error)) << error;
    return image;
}

inline void WriteImage(const std::string& path, const host::Image& image)
{
    std::string error;
    ASSERT_TRUE(host::WritePng(path, image, &error)) << error;
}

// An 8-bit RGBA image whose every pixel differs from its neighbours.
inline host::Image Pattern8(int32_t width, int32_t height, uint8_t seed = 0)
{
    host::Image image(width, height, false);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            image.At8(x, y) = PF_Pixel{
                static_cast<uint8_t>(255 - ((x * 7 + y * 3 + seed) % 64)), static_cast<uint8_t>(x * 11 + y * 5 + seed),
                static_cast<uint8_t>(x * 3 + y * 17 + seed * 2), static_cast<uint8_t>(x * 29 + y * 7 + seed * 3)};
        }
    }
    return image;
}

// A solid image.
inline host::Image Solid8(int32_t width, int32_t height, PF_Pixel color)
{
    host::Image image(width, height, false);
    image.Fill8(color);
    return image;
}

inline std::vector<int> Channels(const PF_Pixel& p) { return {p.alpha, p.red, p.green, p.blue}; }

// QM Probe's report, read back from its output file.
class Report {
public:
    explicit Report(const std::string& path) : image_(ReadImage(path)) { }
    bool deep() const { return image_.deep(); }
    uint32_t At(int column, int row) const
    {
        if (image_.deep()) {
            const PF_Pixel16& p = image_.At16(column, row);
            return static_cast<uint32_t>(p.alpha) << 24 | static_cast<uint32_t>(p.red) << 16 |
                   static_cast<uint32_t>(p.green) << 8 | p.blue;
        }
        const PF_Pixel& p = image_.At8(column, row);
        return static_cast<uint32_t>(p.alpha) << 24 | static_cast<uint32_t>(p.red) << 16 |
               static_cast<uint32_t>(p.green) << 8 | p.blue;
    }
    int32_t Signed(int column, int row) const { return static_cast<int32_t>(At(column, row)); }
    uint32_t Record(int column) const { return At(column, 0); }
    int32_t Param(int index, int column = 1) const { return Signed(column, index); }

private:
    host::Image image_;
};

// The probe needs an output at least this large to report everything.
inline constexpr int32_t kProbeWidth = 24;
inline constexpr int32_t kProbeHeight = 16;

inline int CountLines(const std::string& text) { return static_cast<int>(std::count(text.begin(), text.end(), '\n')); }

} // namespace nimbra_test
