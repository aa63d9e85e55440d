// The options of `nimbra render`, parsed from the command line and checked one at a time. A refusal
// quotes what was typed and says what is wanted.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sdk/pf_interface.h"
#include "tools/nimbra/commands.h"

namespace nimbra {

inline constexpr int kMaxFrame = 1000000;

struct RenderOptions {
    std::string effect;
    std::string input, output;
    std::vector<std::string> settings; // "Label=value", in order
    std::optional<int> depth;
    std::optional<int> frame;
    std::optional<std::pair<int, int>> frames;
    std::optional<double> time;
    std::string timeText; // --time as typed
    double fps = 30.0;
    PF_Quality quality = PF_Quality_HI;
    uint32_t downsampleX = 1, downsampleY = 1;
    PF_RationalScale pixelAspect{1, 1};
    int32_t applId = 0x46585443; // 'FXTC'
    int threads = 0;
    std::optional<uint64_t> memoryLimit; // bytes
};

// Fails (exit 2) on the first argument that is wrong, naming it.
RenderOptions ParseRenderArgs(const Args& args);

// A size in bytes: a number with an optional unit K, M, G or T (powers of 1024, "KiB" and "KB" alike),
// such as "512M" or "1.5G". Nothing when the text is no such size or it is not above 0.
std::optional<uint64_t> ParseByteSize(const std::string& text);

} // namespace nimbra
