// The benchmark's command line, its floors by kind and its JSON lines; then a quick run of the built
// nimbra_bench on a tiny frame, whose every line must be a JSON object with the fields that let figures
// be compared from run to run (no figure is checked: speed is never asserted).
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "bench/options.h"
#include "tools/nimbra/cli.h"

namespace {

bench::Options Parse(const std::vector<std::string>& args) { return bench::ParseOptions(args); }

// The message of the failure the arguments give, or "" when they parse.
std::string Refusal(const std::vector<std::string>& args)
{
    // Only a nimbra::Failure is caught, and every refusal must carry the usage exit status; any
    // other exception escapes and fails the calling test.
    try {
        Parse(args);
    } catch (const nimbra::Failure& f) {
        EXPECT_EQ(f.status, nimbra::kExitUsage);
        return f.message;
    }
    return "";
}

TEST(BenchOptions, Defaults)
{
    const bench::Options o = Parse({});
    EXPECT_EQ(o.width, 1920);
    EXPECT_EQ(o.height, 1080);
    EXPECT_EQ(o.depths, (std::vector<int>{8, 16}));
    // The word "all" parses to 0 (see the threads case below), so the default runs one thread and
    // then all threads.
    EXPECT_EQ(o.threads, (std::vector<int>{1, 0}));
    EXPECT_TRUE(o.filter.empty());
    EXPECT_TRUE(o.settings.empty());
    EXPECT_FALSE(o.json);
}

TEST(BenchOptions, EveryOptionInBothForms)
{
    const bench::Options o =
        Parse({"--size", "3840x2160", "--depth=16", "--threads", "1,4,all", "--filter=SinkPull", "-p", "Suction=40",
               "--param=Edge Behavior=mirror", "--json", "--min-time", "0.25"});
    EXPECT_EQ(o.width, 3840);
    EXPECT_EQ(o.height, 2160);
    EXPECT_EQ(o.depths, (std::vector<int>{16}));
    EXPECT_EQ(o.threads, (std::vector<int>{1, 4, 0}));
    // The filter is stored lowercased, so "SinkPull" and "sinkpull" select the same effect.
    EXPECT_EQ(o.filter, "sinkpull");
    // Settings keep their order and everything after the first '=' of the option.
    EXPECT_EQ(o.settings, (std::vector<std::string>{"Suction=40", "Edge Behavior=mirror"}));
    EXPECT_TRUE(o.json);
    EXPECT_DOUBLE_EQ(o.minSeconds, 0.25);
    // The smallest frame, 1x1, is accepted, while a zero or negative side is refused below.
    EXPECT_EQ(Parse({"--size", "1x1"}).width, 1);
}

TEST(BenchOptions, BadArgumentsAreRefusedWithTheirReason)
{
    const struct {
        std::vector<std::string> args;
        const char* reason;
    } cases[] = {
        {{"--size", "1920"}, "WIDTHxHEIGHT"},     {{"--size", "0x10"}, "WIDTHxHEIGHT"},
        {{"--size", "10x-3"}, "WIDTHxHEIGHT"},    {{"--size", "99999x10"}, "WIDTHxHEIGHT"},
        {{"--depth", "12"}, "8 or 16"},           {{"--threads", "0"}, "thread counts"},
        {{"--threads", "1,,2"}, "thread counts"}, {{"--threads", "two"}, "thread counts"},
        {{"--min-time", "-1"}, "seconds"},        {{"--min-time", "nan"}, "seconds"},
        {{"--filter"}, "needs a value"},          {{"-p"}, "needs a value"},
        {{"--json=yes"}, "unknown argument"},     {{"--frobnicate"}, "unknown argument"},
        {{"render"}, "unknown argument"},
    };
    for (const auto& c : cases) {
        // Each case passes when its reason appears anywhere in the refusal; the message shows the
        // first argument and the whole refusal text.
        EXPECT_NE(Refusal(c.args).find(c.reason), std::string::npos) << c.args[0] << ": " << Refusal(c.args);
    }
}

TEST(BenchFloors, EachKindHasItsFamilysFloor)
{
    EXPECT_EQ(bench::FloorOfKind("distort"), bench::Floor::kTwirl);
    EXPECT_EQ(bench::FloorOfKind("color"), bench::Floor::kCallback);
    EXPECT_EQ(bench::FloorOfKind("generate"), bench::Floor::kCallback);
    EXPECT_EQ(bench::FloorOfKind("stylize"), bench::Floor::kCallback);
    EXPECT_EQ(bench::FloorOfKind("transform"), bench::Floor::kMemoryCopy);
    // An empty kind gets the callback floor.
    EXPECT_EQ(bench::FloorOfKind(""), bench::Floor::kCallback);
}

// ---- JSON -----------------------------------------------------------------------------------------------

// A flat JSON object: its members as text (strings unescaped, other values as written). False when the
// line is not one.
bool ParseFlatObject(const std::string& line, std::map<std::string, std::string>* members)
{
    // The lambdas share i as the cursor: each one starts where the previous step stopped and
    // leaves i just past what it consumed.
    size_t i = 0;
    // Only spaces are skipped, so a tab or newline outside a string makes the line invalid.
    auto skip = [&]() {
        while (i < line.size() && line[i] == ' ') {
            ++i;
        }
    };
    auto string = [&](std::string* out) {
        if (i >= line.size() || line[i] != '"') {
            return false;
        }
        for (++i; i < line.size() && line[i] != '"'; ++i) {
            if (line[i] == '\\') {
                if (++i >= line.size()) {
                    return false;
                }
                const char e = line[i];
                if (e == 'u') {
                    // Four hex digits must follow the u, and at least one more character after
                    // them for the closing quote.
                    if (i + 4 >= line.size()) {
                        return false;
                    }
                    *out += static_cast<char>(std::stoi(line.substr(i + 1, 4), nullptr, 16));
                    i += 4;
                } else {
                    *out += e == 'n' ? '\n' : e == 't' ? '\t' : e;
                }
            } else if (static_cast<unsigned char>(line[i]) < 0x20) {
                return false;
            } else {
                *out += line[i];
            }
        }
        // This is true only when the loop stopped on the closing quote, and i then steps past it.
        // Running off the end gives false.
        return i++ < line.size();
    };
    skip();
    if (i >= line.size() || line[i++] != '{') {
        return false;
    }
    while (true) {
        skip();
        std::string key, value;
        if (!string(&key)) {
            return false;
        }
        skip();
        if (i >= line.size() || line[i++] != ':') {
            return false;
        }
        skip();
        // A value is either a quoted string or a bare token that runs up to the next ',' or '}'.
        if (i < line.size() && line[i] == '"') {
            if (!string(&value)) {
                return false;
            }
        } else {
            // A bare token is cut at the first ',' or '}', and a space before that stays in the
            // token, so "1 ," fails the number check.
            const size_t end = line.find_first_of(",}", i);
            if (end == std::string::npos) {
                return false;
            }
            value = line.substr(i, end - i);
            i = end;
            char* stop = nullptr;
            // The token is a number only when strtod consumes all of it: "12.5" passes, while
            // "12.5x" and "" do not.
            const bool number = !value.empty() && (std::strtod(value.c_str(), &stop), *stop == '\0');
            if (!number && value != "null" && value != "true" && value != "false") {
                return false;
            }
        }
        // A repeated key makes the line invalid, so each field must appear once.
        if (!members->emplace(key, value).second) {
            return false;
        }
        skip();
        if (i < line.size() && line[i] == ',') {
            ++i;
            continue;
        }
        // The object must close with '}' as the very last character, with nothing after it. An
        // empty "{}" is refused, because a key must come first.
        return i < line.size() && line[i] == '}' && i + 1 == line.size();
    }
}

TEST(BenchJson, AMeasurementIsOneObjectALine)
{
    bench::Measurement m;
    // The quote, tab and backslash force JsonLine to escape them, and the parsed name must come
    // back byte for byte.
    m.name = "QM \"Odd\"\tName\\";
    m.type = "effect";
    m.kind = "distort";
    m.width = 7;
    m.height = 5;
    m.depth = 16;
    m.threads = 8;
    m.nsPerPixel = 12.5;
    m.floorName = "bilinear twirl loop";
    m.floorNsPerPixel = 5;
    m.ratio = 2.5;
    std::map<std::string, std::string> o;
    const std::string line = bench::JsonLine(m);
    ASSERT_TRUE(ParseFlatObject(line, &o)) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos);
    EXPECT_EQ(o["name"], m.name);
    EXPECT_EQ(o["size"], "7x5");
    EXPECT_EQ(o["depth"], "16");
    EXPECT_EQ(o["threads"], "8");
    // Figures are written plainly: 12.5 gives "12.5", not an exponent form.
    EXPECT_EQ(o["ns_per_pixel"], "12.5");
    EXPECT_EQ(o["floor"], "bilinear twirl loop");
    EXPECT_EQ(o["ratio"], "2.5");

    // What could not be measured is null, with the reason; a floor carries no floor of its own.
    m.type = "floor";
    m.kind.clear();
    // Clearing the figure makes JsonLine write ns_per_pixel as a bare null.
    m.nsPerPixel.reset();
    m.note = "QM Probe: not found";
    o.clear();
    ASSERT_TRUE(ParseFlatObject(bench::JsonLine(m), &o)) << bench::JsonLine(m);
    EXPECT_EQ(o["ns_per_pixel"], "null");
    EXPECT_EQ(o["note"], m.note);
    EXPECT_EQ(o.count("floor"), 0u);
    EXPECT_EQ(o.count("ratio"), 0u);
}

// ---- the built benchmark ------------------------------------------------------------------------------

struct BenchRun {
    // Stays -1 when popen fails or the child does not exit normally.
    int status = -1;
    std::vector<std::string> lines;
    std::string err;
};

BenchRun RunBench(const std::string& args)
{
    // One file a test process: ctest runs the tests side by side.
    const std::string errPath = testing::TempDir() + "bench-stderr-" + std::to_string(getpid()) + ".txt";
    // The binary path is single-quoted for the shell, while the arguments go in as given so
    // callers can quote their own. Stderr goes to a file because popen reads only stdout.
    const std::string command = "'" NIMBRA_BENCH "' " + args + " 2>'" + errPath + "'";
    BenchRun r;
    FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) {
        return r;
    }
    std::string text;
    char buf[4096];
    size_t n;
    // All of stdout is read before pclose, so the child never blocks on a full pipe.
    while ((n = fread(buf, 1, sizeof buf, out)) > 0) {
        text.append(buf, n);
    }
    const int status = pclose(out);
    // WEXITSTATUS is meaningful only after a normal exit, so a signal-killed child reports -1.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    size_t start = 0;
    // The output is split on '\n', and a final newline adds no empty line: "a\nb\n" gives {"a",
    // "b"}. An empty line in the middle becomes "", which ParseFlatObject refuses.
    while (start < text.size()) {
        const size_t end = text.find('\n', start);
        r.lines.push_back(text.substr(start, end - start));
        start = end == std::string::npos ? text.size() : end + 1;
    }
    if (FILE* err = std::fopen(errPath.c_str(), "r")) {
        while ((n = fread(buf, 1, sizeof buf, err)) > 0) {
            r.err.append(buf, n);
        }
        std::fclose(err);
    }
    // The temporary file is removed after every run, including one that failed.
    std::remove(errPath.c_str());
    return r;
}

TEST(BenchCommand, JsonLinesOfATinyFrame)
{
    const BenchRun r = RunBench("--size 7x5 --depth 8 --threads 1,2 --filter sinkpull --min-time 0 --json "
                                "-p 'Suction=20' -p 'Edge Behavior=Mirror'");
    // On failure the captured stderr shows why.
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, int> floors;
    int effects = 0;
    for (const std::string& line : r.lines) {
        std::map<std::string, std::string> o;
        ASSERT_TRUE(ParseFlatObject(line, &o)) << line;
        for (const char* field : {"name", "type", "size", "depth", "threads", "ns_per_pixel"}) {
            EXPECT_EQ(o.count(field), 1u) << field << " in " << line;
        }
        EXPECT_EQ(o["size"], "7x5");
        EXPECT_EQ(o["depth"], "8");
        // With threads 1,2 each line is tagged with one of the two counts.
        EXPECT_TRUE(o["threads"] == "1" || o["threads"] == "2") << line;
        // Even with --min-time 0, every line carries a figure rather than null.
        EXPECT_NE(o["ns_per_pixel"], "null") << line;
        if (o["type"] == "floor") {
            ++floors[o["name"]];
        } else {
            // Every line that is not a floor must be an effect; any other type stops the test.
            ASSERT_EQ(o["type"], "effect");
            ++effects;
            EXPECT_EQ(o["name"], "QM Sinkpull");
            EXPECT_EQ(o["kind"], "distort");
            EXPECT_EQ(o["floor"], "bilinear twirl loop");
            EXPECT_NE(o["ratio"], "null") << line;
            EXPECT_EQ(o.count("note"), 0u) << line;
        }
    }
    // Every floor beside the effect, once a thread count.
    for (bench::Floor f : bench::kFloors) {
        // Floors are counted by name: 2 means one line for each of the two thread counts.
        EXPECT_EQ(floors[bench::FloorName(f)], 2) << bench::FloorName(f);
    }
    // The effect is measured once for each thread count.
    EXPECT_EQ(effects, 2);
}

TEST(BenchCommand, SettingsAndArgumentsAreCheckedAsNimbraChecksThem)
{
    // A label no measured effect has, a value outside its range, an unknown option: exit 2 with the
    // reason, as `nimbra render` gives it.
    const struct {
        const char* args;
        const char* reason;
    } cases[] = {
        {"--filter sinkpull -p 'Suctoin=20'", "Suction"},
        {"--filter sinkpull -p 'Suction=20000'", "Suction"},
        {"--filter nosucheffect", "nosucheffect"},
        {"--size 7", "WIDTHxHEIGHT"},
    };
    for (const auto& c : cases) {
        // The valid base arguments come first, so each case's argument is the one refused. A
        // second --size is still checked after a good one.
        const BenchRun r = RunBench(std::string("--size 7x5 --depth 8 --threads 1 --min-time 0 --json ") + c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        // The reason is looked up in the captured stderr.
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << c.args << ": " << r.err;
    }
}

} // namespace
