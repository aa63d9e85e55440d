// Bad input to `nimbra render`: one line on stderr, the exit status, and no output file left behind.
#include "tests/nimbra/nimbra_test.h"

#include <chrono>
#include <csignal>
#include <thread>

namespace nimbra_test {
namespace {

// Each case runs the command against files that SetUp writes into a temporary directory. Check
// then compares the directory listing with the one SetUp took, so any file a failed run leaves
// behind fails that case. This covers finished outputs and half-written temporaries alike.
class Errors : public testing::Test {
protected:
    // The listing in inputs_ must be taken last, after every file is written, or Check would count
    // the fixture's own files as leftovers.
    void SetUp() override
    {
        WriteImage(dir_ / "in.png", Pattern8(kProbeWidth, kProbeHeight));
        const std::string good = ReadText(dir_ / "in.png");
        // The cut keeps the PNG signature of in.png but ends the data early, so the command must
        // report damage rather than a wrong file type. For example, a 1000-byte file keeps its
        // first 500 bytes.
        std::ofstream(dir_ / "half.png", std::ios::binary) << good.substr(0, good.size() / 2);
        // This file has no PNG signature at all, which gives the "not a PNG file" case.
        std::ofstream(dir_ / "text.png", std::ios::binary) << "not an image\n";
        // A sequence without frame 3, and one whose frame 2 has another size.
        for (int f : {1, 2, 4}) {
            // The third Pattern8 argument makes each frame's pixels differ. Frames 3 and 5 do not
            // exist, so ranges 1-4 and 5-5 both hit a missing frame.
            WriteImage(dir_ / ("gap_" + std::to_string(f) + ".png"), Pattern8(kProbeWidth, kProbeHeight, f));
        }
        // A longer sequence of frames big enough to be written while later ones render; frame 7 is cut short.
        for (int f = 1; f <= 9; ++f) {
            // The frame number goes through uint8_t because Pattern8's third argument takes one.
            WriteImage(dir_ / ("long_" + std::to_string(f) + ".png"), Pattern8(640, 480, static_cast<uint8_t>(f)));
        }
        // ReadText must read the whole file before the next line opens it with trunc. Opening with
        // trunc empties the file at once, so reading afterwards would leave nothing to halve.
        const std::string seventh = ReadText(dir_ / "long_7.png");
        std::ofstream(dir_ / "long_7.png", std::ios::binary | std::ios::trunc) << seventh.substr(0, seventh.size() / 2);
        WriteImage(dir_ / "size_1.png", Pattern8(kProbeWidth, kProbeHeight));
        // One pixel wider than size_1.png, so the second frame does not match the size of the
        // first.
        WriteImage(dir_ / "size_2.png", Pattern8(kProbeWidth + 1, kProbeHeight));
        // The snapshot that Check compares against. ImagesReadCountAgainstTheMemoryLimit takes it
        // again after adding its own files.
        inputs_ = Left(dir_);
    }

    // The arguments, the exit status the run must give, and substrings. Every substring must
    // appear in the single line the run prints on stderr.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> expected;
    };

    // The joined arguments label any failure through SCOPED_TRACE. A case passes only if all of
    // these hold: the exit status matches, stderr has exactly one line starting with "nimbra: ",
    // that line holds each expected substring, stdout is empty, and the directory listing is
    // unchanged.
    void Check(const Case& c)
    {
        std::string name;
        for (const std::string& a : c.args) {
            name += a + " ";
        }
        SCOPED_TRACE(name);
        const RunResult r = RunNimbra(dir_, c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(CountLines(r.err), 1) << r.err;
        // rfind with position 0 can only match at the very start, so it returns 0 exactly when err
        // begins with the prefix.
        EXPECT_EQ(r.err.rfind("nimbra: ", 0), 0u) << r.err;
        for (const std::string& e : c.expected) {
            EXPECT_NE(r.err.find(e), std::string::npos) << "missing " << e << " in: " << r.err;
        }
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(Left(dir_), inputs_) << "a failed run left files behind";
    }

    // Builds "render EFFECT -i DIR/input -o DIR/output" and appends the extra arguments after the
    // files. For example, Render("probe", {"-p", "Mode=Fail"}) ends in "-o DIR/out.png -p
    // Mode=Fail". Both file names are joined to dir_, so "." names the directory itself.
    std::vector<std::string> Render(const std::string& effect, std::vector<std::string> extra,
                                    const std::string& input = "in.png", const std::string& output = "out.png")
    {
        std::vector<std::string> args = {"render", effect, "-i", dir_ / input, "-o", dir_ / output};
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    }

    TempDir dir_;
    std::vector<std::string> inputs_;
};

// Misspelt effects, parameters and commands are usage errors with status 2. The hint is the
// closest known name, or a pointer to "nimbra list" when nothing is close.
TEST_F(Errors, UnknownNamesGetSuggestions)
{
    const Case cases[] = {
        {Render("clarfex", {}), 2, {"unknown effect \"clarfex\"", "did you mean \"QM Clarifex\""}},
        {Render("QM Clarifx", {}), 2, {"did you mean \"QM Clarifex\""}},
        {Render("zzzzzzzzzz", {}), 2, {"unknown effect \"zzzzzzzzzz\"", "nimbra list"}},
        {Render("clarifex", {"-p", "Amout=3"}), 2, {"unknown parameter \"Amout\"", "did you mean \"Amount\""}},
        {{"rendr"}, 2, {"unknown command \"rendr\"", "did you mean \"render\""}},
        {{"params"}, 2, {"needs an effect name"}},
        {{"about", "nothing-like-it"}, 2, {"unknown effect"}},
    };
    for (const Case& c : cases) {
        Check(c);
    }
}

// Inputs, layers and parameter maps that cannot be read are all status 2, and the message names
// the path. The last case writes into a subdirectory that does not exist.
TEST_F(Errors, UnreadableFilesAreNamed)
{
    const Case cases[] = {
        {Render("clarifex", {}, "missing.png"), 2, {"missing.png", "cannot read"}},
        {Render("clarifex", {}, "half.png"), 2, {"half.png", "truncated or damaged"}},
        {Render("clarifex", {}, "text.png"), 2, {"text.png", "not a PNG file"}},
        {Render("clarifex", {}, "."), 2, {".: cannot read: it is a directory"}},
        {Render("probe", {"--layer", "Map=" + dir_.path()}), 2, {dir_.path() + ": cannot read: it is a directory"}},
        {Render("probe", {"-p", "Map=" + dir_ / "half.png"}), 2, {"half.png", "truncated or damaged"}},
        {Render("clarifex", {}, "in.png", "no/such/dir/out.png"), 2, {"out.png", "no directory"}},
    };
    for (const Case& c : cases) {
        Check(c);
    }
}

// A sequence is checked frame by frame. Bad patterns are refused as well: more than one %d, a
// stray %, or %d in a directory part.
TEST_F(Errors, SequencesNeedEveryFrameAtOneSize)
{
    const Case cases[] = {
        {Render("probe", {"--frames", "1-4"}, "gap_%d.png", "out_%d.png"), 2, {"missing frame 3", "gap_3.png"}},
        {Render("probe", {"--frames", "5-5"}, "gap_%d.png", "out_%d.png"), 2, {"missing frame 5"}},
        {Render("probe", {"--frames", "1-2"}, "size_%d.png", "out_%d.png"), 2, {"size_2.png", "does not match"}},
        {Render("probe", {"--frames", "1-2"}, "none_%d.png", "out_%d.png"), 2, {"none_%d.png", "no file matches"}},
        // A layer sequence missing a frame within its range; frames 1 and 2 render before it is found.
        {Render("probe", {"--frames", "1-3", "-p", "Map=" + dir_ / "gap_%d.png"}, "in.png", "out_%d.png"),
         2,
         {"missing frame 3", "gap_3.png"}},
        // Frames 1 to 6 render and are being written when frame 7 fails: nothing stays.
        {Render("clarifex", {"--frames", "1-9"}, "long_%d.png", "out_%d.png"), 2, {"long_7.png", "truncated"}},
        {Render("probe", {"--frames", "1-3"}, "in.png", "out.png"), 2, {"output pattern"}},
        {Render("probe", {}, "in.png", "out_%d_%d.png"), 2, {"one frame number"}},
        {Render("probe", {}, "in_%d%.png"), 2, {"%%"}},
        {Render("probe", {}, "in.png", "out_%d/x.png"), 2, {"file name"}},
    };
    for (const Case& c : cases) {
        Check(c);
    }
}

// The images read from files count against one limit: the input, at the render's depth, its layers and
// the frames a sequence keeps. A file over what is left is refused before it is decoded, and a render
// whose one frame does not fit with its output before the first frame renders.
TEST_F(Errors, ImagesReadCountAgainstTheMemoryLimit)
{
    // The sizes in the comments come from 4 bytes a pixel at 8 bits. 200x200x4 = 160000 bytes,
    // about 156 KiB. 120x120x4 = 57600 bytes, about 56 KiB. 100x100x4 = 40000 bytes, about 39 KiB,
    // and twice that at 16 bits, 78 KiB.
    WriteImage(dir_ / "big.png", Pattern8(200, 200)); // 156 KiB
    WriteImage(dir_ / "map.png", Pattern8(120, 120)); // 56 KiB
    WriteImage(dir_ / "dot.png", Pattern8(1, 1));     // 16 bytes
    for (int f : {1, 2, 3}) {
        WriteImage(dir_ / ("seq_" + std::to_string(f) + ".png"), Pattern8(100, 100, f)); // 39 KiB each
    }
    // Taken again because the files above were added after SetUp's snapshot.
    inputs_ = Left(dir_);
    const std::string limit = "(--memory-limit)";
    // Worked figures: under 80K, the 39 KiB input leaves 41 KiB, too little for the 56 KiB map.
    // Three 39 KiB frames make 117 KiB. Under 120K, the 56 KiB map leaves 64 KiB, less than the 78
    // KiB of frame and output.
    const Case cases[] = {
        {Render("probe", {"--memory-limit", "100K"}, "big.png"),
         2,
         {"big.png: image too large: 200x200 pixels at 8 bits take 156 KiB, more than the memory limit of 100 KiB " +
          limit}},
        // Read at the render's depth: the file at 8 bits (39 KiB) is never decoded first.
        {Render("probe", {"--memory-limit", "70K", "--depth", "16"}, "seq_1.png"),
         2,
         {"seq_1.png: image too large: 100x100 pixels at 16 bits take 78 KiB, more than the memory limit of 70 KiB"}},
        {Render("probe", {"--memory-limit", "80K", "-p", "Map=" + dir_ / "map.png"}, "seq_1.png"),
         2,
         {"map.png: image too large: 120x120 pixels", "the 41 KiB left of the memory limit of 80 KiB"}},
        // What the input holds is too little to show: no "left" that equals the whole.
        {Render("probe", {"--memory-limit", "100K", "-p", "Map=" + dir_ / "big.png"}, "dot.png"),
         2,
         {"big.png: image too large: 200x200 pixels at 8 bits take 156 KiB, more than the memory limit of 100 KiB " +
          limit}},
        // QM Probe reads its layer, "self", at other times: a frame more.
        {Render("probe", {"--memory-limit", "100K", "--frames", "1-3"}, "seq_%d.png", "out_%d.png"),
         2,
         {"seq_1.png: a frame of 100x100 pixels at 8 bits takes 39 KiB, and the render of one 117 KiB (the frame, "
          "its output and a frame of its layer), more than the memory limit of 100 KiB " +
          limit}},
        {Render("probe", {"--memory-limit", "120K", "-p", "Map=" + dir_ / "map.png"}, "seq_1.png"),
         2,
         {"seq_1.png: a frame of 100x100 pixels at 8 bits takes 39 KiB, and the render of one 78 KiB (the frame and "
          "its output), more than the 64 KiB left of the memory limit of 120 KiB"}},
    };
    for (const Case& c : cases) {
        Check(c);
    }
    // Within the limit, the same renders run.
    for (const std::vector<std::string>& args :
         {Render("probe", {"--memory-limit", "320K"}, "big.png"),
          Render("probe", {"--memory-limit", "160K", "--depth", "16"}, "seq_1.png"),
          Render("probe", {"--memory-limit", "0.2M", "--frames", "1-3"}, "seq_%d.png", "out_%d.png")}) {
        // These runs skip Check because they succeed and write outputs. The listing is not checked
        // again afterwards.
        const RunResult r = RunNimbra(dir_, args);
        EXPECT_EQ(r.status, 0) << r.err;
    }
}

// A failure inside the effect exits with status 1, which keeps it apart from the status 2 of bad
// input. Across frames, the message names the frame where the failure happened.
TEST_F(Errors, EffectFailuresAreNamedWithStatusOne)
{
    const Case cases[] = {
        {Render("probe", {"-p", "Mode=Fail"}), 1, {"QM Probe: render failed: PF_Err_OUT_OF_MEMORY"}},
        {Render("probe", {"-p", "Mode=Leak"}), 1, {"QM Probe", "did not give back", "handle"}},
        {Render("probe", {"-p", "Mode=Fail", "--frames", "2-3"}, "in.png", "out_%d.png"),
         1,
         {"at frame 2", "PF_Err_OUT_OF_MEMORY"}},
    };
    for (const Case& c : cases) {
        Check(c);
    }
}

// Every malformed option is status 2. The later cases quote the typed value whole, or its length
// when it is long, followed by the accepted form.
TEST_F(Errors, BadOptionsAreUsageErrors)
{
    const Case cases[] = {
        {{"render", "probe", "-i", dir_ / "in.png"}, 2, {"-o FILE"}},
        {{"render", "probe", "-o", dir_ / "out.png"}, 2, {"-i FILE"}},
        {{"render", "-i", dir_ / "in.png", "-o", dir_ / "out.png"}, 2, {"needs an effect name"}},
        {Render("probe", {"--bogus"}), 2, {"unknown option --bogus", "nimbra render --help"}},
        {Render("probe", {"extra"}), 2, {"unexpected argument \"extra\""}},
        {Render("probe", {"-p"}), 2, {"-p needs a value"}},
        {Render("probe", {"--depth", "12"}), 2, {"--depth", "8 or 16"}},
        {Render("probe", {"--frames", "5-2"}), 2, {"--frames", "A-B"}},
        {Render("probe", {"--frames", "x"}), 2, {"--frames"}},
        {Render("probe", {"--frame", "-1"}), 2, {"--frame"}},
        {Render("probe", {"--time", "1", "--frame", "2"}), 2, {"exclude each other"}},
        {Render("probe", {"--time", "999999"}), 2, {"--time", "beyond frame"}},
        {Render("probe", {"--fps", "0"}), 2, {"--fps"}},
        {Render("probe", {"--fps", "abc"}), 2, {"--fps"}},
        {Render("probe", {"--quality", "best"}), 2, {"high or draft"}},
        {Render("probe", {"--downsample", "0"}), 2, {"--downsample"}},
        {Render("probe", {"--par", "1/0"}), 2, {"--par", "NUM/DEN"}},
        {Render("probe", {"--host", "ABC"}), 2, {"four characters"}},
        {Render("probe", {"--threads", "0"}), 2, {"--threads"}},
        // Each names what was typed, whole, and what is wanted.
        {Render("probe", {"--downsample", "1,2,3"}), 2, {"--downsample \"1,2,3\": expected X or X,Y"}},
        {Render("probe", {"--downsample", "2,0"}), 2, {"--downsample \"2,0\"", "1 to 128"}},
        {Render("probe", {"--time", "999999"}), 2, {"--time \"999999\": lies beyond frame 1000000"}},
        {Render("probe", {"--time", "1e6"}), 2, {"--time \"1e6\""}},
        {Render("probe", {"--quality", "BEST"}), 2, {"--quality \"BEST\""}},
        {Render("probe", {"--threads", std::string(400, '7')}), 2, {"(400 characters)", "1 to 1024"}},
        {Render("probe", {"--memory-limit", "lots"}), 2, {"--memory-limit \"lots\"", "512M or 4G"}},
        {Render("probe", {"--memory-limit", "0"}), 2, {"--memory-limit \"0\""}},
        {Render("probe", {"--memory-limit", "-1G"}), 2, {"--memory-limit \"-1G\""}},
        {Render("probe", {"--memory-limit", "4X"}), 2, {"--memory-limit \"4X\""}},
        {{"list", "extra"}, 2, {"unexpected argument"}},
        {{"demo", "--bogus"}, 2, {"unknown option --bogus"}},
    };
    for (const Case& c : cases) {
        Check(c);
    }
}

// Ctrl-C while frames are rendering and being written: status 130, and every file written so far,
// finished or not, is removed.
TEST(Interrupt, StopsTheRenderAndRemovesWhatItWrote)
{
    // Sixty 640x480 frames give the render enough work that it is still writing when the signal
    // arrives.
    TempDir dir;
    constexpr int kFrames = 60;
    const host::Image frame = Pattern8(640, 480, 3);
    for (int f = 1; f <= kFrames; ++f) {
        WriteImage(dir / ("in_" + std::to_string(f) + ".png"), frame);
    }
    const std::vector<std::string> inputs = Left(dir);
    const pid_t pid = fork();
    if (pid == 0) {
        // The child's standard files go to /dev/null so its output does not mix with the test's.
        // The child then runs the command over the whole range.
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        ExecNimbra({"render", "clarifex", "-i", dir / "in_%d.png", "-o", dir / "out_%d.png", "--frames",
                    "1-" + std::to_string(kFrames)});
    }
    // Waits until a frame has been written, then interrupts.
    bool writing = false;
    // Polls up to 6000 times, 5 ms apart, for at most about 30 seconds. It stops once a name
    // containing ".tmp" shows that a write is under way.
    for (int i = 0; i < 6000 && !writing; ++i) {
        for (const std::string& n : dir.Files()) {
            writing = writing || n.find(".tmp") != std::string::npos;
        }
        if (!writing) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    // Even if no write was seen, the child is still signalled and reaped below, so it does not
    // outlive the test.
    EXPECT_TRUE(writing);
    // SIGINT is the signal that Ctrl-C sends.
    kill(pid, SIGINT);
    int status = 0;
    waitpid(pid, &status, 0);
    // The command must catch the signal and exit normally; a process killed by the signal has no
    // exit status to compare. 130 is 128 plus SIGINT's number, 2.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 130);
    // An unchanged listing means both the finished frames and the partly written temporaries were
    // removed.
    EXPECT_EQ(Left(dir), inputs);
}

} // namespace
} // namespace nimbra_test
