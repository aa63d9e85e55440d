// The benchmark's command line, its floors (the kernels each kind of effect is measured against) and
// its JSON lines: apart from main so that the tests can check them.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace bench {

struct Options {
    int width = 1920;
    int height = 1080;
    std::vector<int> depths{8, 16};
    std::vector<int> threads{1, 0};    // 0: every core
    std::string filter;                // lower case; empty: every effect
    std::vector<std::string> settings; // "Label=value", in order
    bool json = false;
    double minSeconds = 0.5;
    bool help = false;
};

// Parses the arguments after the program's name. Throws nimbra::Failure (exit status 2) with a
// one-line reason on a bad argument.
Options ParseOptions(const std::vector<std::string>& args);

extern const char* const kUsage;

// The reference kernels. Each effect is measured against the floor of its family.
enum class Floor { kMemoryCopy, kLookup, kCallback, kTwirl };
inline constexpr Floor kFloors[] = {Floor::kMemoryCopy, Floor::kLookup, Floor::kCallback, Floor::kTwirl};
const char* FloorName(Floor floor);

// The family floor of an effect of `kind` (the directory under effects/: color, distort, generate,
// stylize, transform); an unknown kind counts as a per-pixel effect.
Floor FloorOfKind(const std::string& kind);

// One measurement as a JSON object on one line. `floorName` and `ratio` are left out for floors.
struct Measurement {
    std::string name;
    std::string type; // "floor" or "effect"
    std::string kind; // the effect's kind; empty for floors
    int width = 0, height = 0, depth = 8, threads = 1;
    std::optional<double> nsPerPixel; // median; none when it could not be measured
    std::string floorName;
    std::optional<double> floorNsPerPixel, ratio;
    std::string note;
};
std::string JsonLine(const Measurement& m);

} // namespace bench
