// Pieces of the `nimbra` command shared with the benchmark: failures with their exit status, finding
// and loading the deliverables, and (from text.h) the text of their messages.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "tools/nimbra/text.h"

namespace nimbra {

// Exit statuses: 2 the command could not run as asked (usage, a name, a value or a file is wrong),
// 1 the effect failed (an error code, a leak).
inline constexpr int kExitEffect = 1;
inline constexpr int kExitUsage = 2;

// Thrown by the commands; main prints "nimbra: <message>" and exits with `status`.
struct Failure {
    int status;
    std::string message;
};

[[noreturn]] inline void Fail(const std::string& message) { throw Failure{kExitUsage, message}; }

// One installed deliverable, known from its PiPL (not loaded).
struct PluginFile {
    std::string path;
    host::PiPLInfo pipl;
    std::string word; // "Clarifex"
};

// The directory of the running executable.
std::string ExecutableDir();

// Where deliverables are looked for, in order: the directories of NIMBRA_PLUGIN_PATH, then each of
// `defaults` (relative to the executable's directory unless absolute). Missing directories are skipped.
std::vector<std::string> PluginDirs(const std::vector<std::string>& defaults);

// Every deliverable in `dirs`, sorted by display name; a name found twice is taken from the first
// directory. Files that are not deliverables are reported in `warnings`.
std::vector<PluginFile> FindPlugins(const std::vector<std::string>& dirs, std::vector<std::string>* warnings);

// The deliverable named by its display name, match name or word, any case. Fails with the closest names
// when there is none.
const PluginFile& FindEffect(const std::vector<PluginFile>& plugins, const std::string& name);

// A deliverable loaded, and an effect of it set up on a host.
struct LoadedEffect {
    std::unique_ptr<host::Plugin> plugin;
    std::unique_ptr<host::Effect> effect;
};

// Loads the deliverable at `path` and sets up an effect of it on `h`. With `reason`, a failure leaves
// `effect` null and says why in `reason` (the refusal to load, or "setup failed: PF_Err_..."); without,
// it is the command's failure: the refusal (exit 2), or "NAME: setup failed: ..." (exit 1) after the
// effect's warnings on stderr.
LoadedEffect LoadEffect(host::Host& h, const std::string& path, std::string* reason = nullptr);

} // namespace nimbra
