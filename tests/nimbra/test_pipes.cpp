// Pipes and FIFOs, as a shell meets `nimbra render` in a pipeline: a pipe is read once, standard output
// and /dev/fd/N are written as the streams they are, a reader that goes away is a broken pipe, and every
// wait for the other end of a pipe or FIFO ends at Ctrl-C or SIGTERM with nothing written.
#include <csignal>
#include <cstring>
#include <random>
#include <thread>

#include <sys/stat.h>

#include "tests/nimbra/nimbra_test.h"

namespace nimbra_test {
namespace {

// Everything read from `fd` until every writer has closed it; then `fd` is closed.
std::string Drain(int fd)
{
    std::string bytes;
    char block[65536];
    for (;;) {
        const ssize_t n = read(fd, block, sizeof block);
        if (n > 0) {
            bytes.append(block, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(fd);
    return bytes;
}

// A pipe whose ends the test closes: [0] to read, [1] to write.
struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fd), 0) << std::strerror(errno); }
    ~Pipe()
    {
        for (int f : fd) {
            if (f >= 0) {
                close(f);
            }
        }
    }
    // Hands an end over: the caller closes it.
    int Take(int end)
    {
        const int f = fd[end];
        fd[end] = -1;
        return f;
    }
};

class Pipes : public testing::Test {
protected:
    void SetUp() override
    {
        // A reader that goes away must not end the test itself.
        previousPipe_ = std::signal(SIGPIPE, SIG_IGN);
        WriteImage(dir_ / "in.png", Pattern8(kProbeWidth, kProbeHeight));
        expected_ = ReadImage(dir_ / "in.png");
    }
    void TearDown() override { std::signal(SIGPIPE, previousPipe_); }

    std::vector<std::string> Copy(const std::string& input, const std::string& output,
                                  std::vector<std::string> extra = {}) const
    {
        std::vector<std::string> args = {"render", "probe", "-p", "Mode=Copy", "-i", input, "-o", output};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }
    // The PNG file a stream received, decoded.
    host::Image Received(const std::string& bytes)
    {
        WriteBytes(dir_ / ".received.png", bytes);
        return ReadImage(dir_ / ".received.png");
    }

    TempDir dir_;
    host::Image expected_;
    void (*previousPipe_)(int) = SIG_DFL;
};

// The header is checked from the first bytes and the decoder takes them again from memory: a pipe is
// never read twice, and a FIFO waits for its writer as a file reader would.
TEST_F(Pipes, APipeIsReadOnce)
{
    const std::string png = ReadText(dir_ / "in.png");
    {
        SCOPED_TRACE("/dev/stdin fed by a pipe");
        Pipe p;
        Launch launch;
        launch.input = p.fd[0];
        const pid_t pid = Start(dir_, Copy("/dev/stdin", dir_ / "out.png"), launch);
        close(p.Take(0));
        std::thread writer(FeedPipe, p.Take(1), png);
        const RunResult r = Finish(dir_, pid);
        writer.join();
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ReadImage(dir_ / "out.png"), expected_);
        fs::remove(dir_ / "out.png");
    }
    {
        SCOPED_TRACE("a FIFO whose writer comes later");
        const std::string fifo = dir_ / "in.fifo";
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0) << std::strerror(errno);
        const pid_t pid = Start(dir_, Copy(fifo, dir_ / "out.png"));
        std::thread writer([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            FeedPipe(open(fifo.c_str(), O_WRONLY), png);
        });
        const RunResult r = Finish(dir_, pid);
        writer.join();
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(ReadImage(dir_ / "out.png"), expected_);
        fs::remove(dir_ / "out.png");
    }
    {
        SCOPED_TRACE("a pipe closed with nothing in it");
        Pipe p;
        Launch launch;
        launch.input = p.fd[0];
        close(p.Take(1));
        const RunResult r = Finish(dir_, Start(dir_, Copy("/dev/stdin", dir_ / "out.png"), launch));
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("/dev/stdin: not a PNG file"), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir_ / "out.png"));
    }
}

// A pipe or FIFO named as the input and as a layer (under any name that leads to it) is read once and
// shown as "self": waiting for a second writer, or reading an empty pipe, would fail.
TEST_F(Pipes, OneStreamGivenTwiceIsReadOnce)
{
    const std::string png = ReadText(dir_ / "in.png");
    const std::string fifo = dir_ / "twice.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0) << std::strerror(errno);
    struct Effect {
        std::string name, layer;
        std::vector<std::string> extra;
    };
    const Effect effects[] = {{"fieldshove", "Vector Map", {}}, {"lagborrow", "Layer", {"-p", "Time Offset=2"}}};
    for (const Effect& e : effects) {
        auto args = [&](const std::string& input, const std::string& layer, const std::string& out) {
            std::vector<std::string> a{"render", e.name, "-i", input, "--layer", e.layer + "=" + layer, "-o", out};
            a.insert(a.end(), e.extra.begin(), e.extra.end());
            return a;
        };
        const RunResult self = RunNimbra(dir_, args(dir_ / "in.png", "self", dir_ / "self.png"));
        ASSERT_EQ(self.status, 0) << self.err;
        const std::string want = ReadText(dir_ / "self.png");
        struct Case {
            std::string input, layer;
            bool pipe; // else the FIFO
        };
        for (const Case& c : {Case{"/dev/stdin", "/dev/stdin", true}, Case{"/dev/stdin", "/proc/self/fd/0", true},
                              Case{fifo, fifo, false}}) {
            SCOPED_TRACE(e.name + ": " + c.input + " and " + c.layer);
            Pipe p;
            Launch launch;
            if (c.pipe) {
                launch.input = p.fd[0];
            }
            const pid_t pid = Start(dir_, args(c.input, c.layer, dir_ / "out.png"), launch);
            close(p.Take(0));
            std::thread writer([&] { FeedPipe(c.pipe ? p.Take(1) : open(fifo.c_str(), O_WRONLY), png); });
            const RunResult r = Finish(dir_, pid);
            writer.join();
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(ReadText(dir_ / "out.png"), want);
            fs::remove(dir_ / "out.png");
        }
    }
}

// /dev/stdout and /dev/fd/N lead to "pipe:[N]", which no path names: the PNG goes into the pipe as into
// a FIFO. "-" is a file of that name.
TEST_F(Pipes, StandardOutputAndDescriptorsAreWrittenAsStreams)
{
    const std::vector<std::string> before = Left(dir_);
    for (const char* output : {"/dev/stdout", "/dev/fd/3"}) {
        SCOPED_TRACE(output);
        Pipe p;
        Launch launch;
        (std::string(output) == "/dev/stdout" ? launch.output : launch.fd3) = p.fd[1];
        const pid_t pid = Start(dir_, Copy(dir_ / "in.png", output), launch);
        close(p.Take(1));
        const std::string received = Drain(p.Take(0));
        const RunResult r = Finish(dir_, pid);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Received(received), expected_);
        EXPECT_EQ(Left(dir_), before) << "nothing is made beside the stream";
    }
    Launch inDir;
    inDir.directory = dir_.path();
    const RunResult r = Finish(dir_, Start(dir_, Copy("in.png", "-"), inDir));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ReadImage(dir_ / "-"), expected_);
}

// A reader that reads 100 bytes and goes away: the write fails as a broken pipe (not a silent SIGPIPE),
// and nothing else of the run stays, the files of other frames included.
TEST_F(Pipes, AReaderThatGoesAwayIsABrokenPipe)
{
    // Noise, so that the file is far larger than what a pipe holds.
    host::Image noise(400, 300, false);
    std::mt19937 random(7);
    for (size_t i = 0; i < noise.size(); ++i) {
        noise.data()[i] = static_cast<uint8_t>(random());
    }
    WriteImage(dir_ / "noise.png", noise);
    const std::string fifo = dir_ / "out_2.png";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0) << std::strerror(errno);
    const std::vector<std::string> before = Left(dir_);
    auto readAndLeave = [&] {
        const int fd = open(fifo.c_str(), O_RDONLY);
        char head[100];
        EXPECT_EQ(read(fd, head, sizeof head), 100);
        close(fd);
    };
    {
        SCOPED_TRACE("a FIFO");
        std::thread reader(readAndLeave);
        const RunResult r = Finish(dir_, Start(dir_, Copy(dir_ / "noise.png", fifo)));
        reader.join();
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "nimbra: " + fifo + ": cannot write: broken pipe\n");
        EXPECT_EQ(Left(dir_), before);
    }
    {
        SCOPED_TRACE("a FIFO among the files of a sequence");
        std::thread reader(readAndLeave);
        const RunResult r =
            Finish(dir_, Start(dir_, Copy(dir_ / "noise.png", dir_ / "out_%d.png", {"--frames", "1-3"})));
        reader.join();
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "nimbra: " + fifo + ": cannot write: broken pipe\n");
        EXPECT_EQ(Left(dir_), before) << "frames 1 and 3 are not put in place";
    }
    {
        SCOPED_TRACE("standard output");
        Pipe p;
        Launch launch;
        launch.output = p.fd[1];
        const pid_t pid = Start(dir_, Copy(dir_ / "noise.png", "/dev/stdout"), launch);
        close(p.Take(1));
        char head[100];
        EXPECT_EQ(read(p.fd[0], head, sizeof head), 100);
        close(p.Take(0));
        const RunResult r = Finish(dir_, pid);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "nimbra: /dev/stdout: cannot write: broken pipe\n");
        EXPECT_EQ(Left(dir_), before);
    }
}

// Waiting for the other end of a FIFO or a pipe is fine, as `cat > fifo` waits; Ctrl-C and SIGTERM end
// the wait at once with the shell's status, and nothing is written.
// Waits (ten seconds at most) until the process `pid` has a handler of its own for `signal`, as the
// system shows it: a slow start (a loaded machine, the sanitizers) would otherwise meet the default.
void WaitUntilCaught(pid_t pid, int signal)
{
    for (int i = 0; i < 2000; ++i) {
        std::ifstream status("/proc/" + std::to_string(pid) + "/status");
        for (std::string line; std::getline(status, line);) {
            if (line.rfind("SigCgt:", 0) == 0 && (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1) & 1) != 0) {
                return;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

TEST_F(Pipes, SignalsEndEveryWaitForTheOtherEnd)
{
    const std::string fifo = dir_ / "lonely.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0) << std::strerror(errno);
    ASSERT_EQ(mkfifo((dir_ / "seq_1.fifo").c_str(), 0644), 0) << std::strerror(errno);
    const std::vector<std::string> before = Left(dir_);
    struct Case {
        const char* name;
        std::vector<std::string> args;
        bool silentPipe; // the input is a pipe whose writer never writes
    };
    const Case cases[] = {
        {"an output FIFO without a reader", Copy(dir_ / "in.png", fifo), false},
        {"a layer FIFO without a writer", Copy(dir_ / "in.png", dir_ / "out.png", {"-p", "Map=" + fifo}), false},
        {"an input FIFO without a writer", Copy(fifo, dir_ / "out.png"), false},
        {"an input pipe that stays empty", Copy("/dev/stdin", dir_ / "out.png"), true},
        {"the output FIFO of a sequence", Copy(dir_ / "in.png", dir_ / "seq_%d.fifo", {"--frames", "1-1"}), false},
    };
    for (const Case& c : cases) {
        for (const auto& [signal, status, message] :
             {std::tuple{SIGINT, 130, "nimbra: interrupted; nothing written\n"},
              std::tuple{SIGTERM, 143, "nimbra: terminated; nothing written\n"}}) {
            SCOPED_TRACE(std::string(c.name) + (signal == SIGINT ? ", Ctrl-C" : ", SIGTERM"));
            Pipe p;
            Launch launch;
            if (c.silentPipe) {
                launch.input = p.fd[0];
            }
            const pid_t pid = Start(dir_, c.args, launch);
            // Once it catches the signal (a signal before that ends it as the shell's default does,
            // without a word), and a little after: whether it then waits already or is on its way there,
            // the signal ends it.
            WaitUntilCaught(pid, signal);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            kill(pid, signal);
            const RunResult r = Finish(dir_, pid);
            EXPECT_EQ(r.status, status) << r.err;
            EXPECT_EQ(r.err, message);
            EXPECT_EQ(Left(dir_), before);
        }
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
}

} // namespace
} // namespace nimbra_test
