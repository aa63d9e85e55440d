/*
 * Finds, names and loads effect plug-ins for the command-line tool. PluginDirs builds the folder
 * list, FindPlugins reads each plug-in's PiPL from those folders into a list sorted by the key
 * Lower(name), FindEffect picks one entry by name, and LoadEffect loads that file and builds the
 * effect on a host. When LoadEffect gets a `reason` string it reports failures there; otherwise it
 * calls Fail or throws a Failure.
 */
#include "tools/nimbra/cli.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>

#include "host/platform.h"

namespace nimbra {

namespace fs = std::filesystem;

std::string ExecutableDir()
{
    const std::string self = host::platform::ExecutablePath();
    // With no known executable path, the current directory stands in, so relative defaults resolve
    // against it.
    if (self.empty()) {
        return ".";
    }
    return host::platform::PathToUtf8(host::platform::PathFromUtf8(self).parent_path());
}

std::vector<std::string> PluginDirs(const std::vector<std::string>& defaults)
{
    std::vector<std::string> dirs;
    if (const std::optional<std::string> env = host::platform::Environment("NIMBRA_PLUGIN_PATH")) {
        const std::string& list = *env;
        size_t start = 0;
        // Empty entries are skipped by the `end > start` test, so "a::b" gives a and b, and an
        // empty or trailing-separator list adds nothing.
        while (start <= list.size()) {
            size_t end = list.find(host::platform::PathListSeparator(), start);
            if (end == std::string::npos) {
                end = list.size();
            }
            if (end > start) {
                dirs.push_back(list.substr(start, end - start));
            }
            start = end + 1;
        }
    }
    const fs::path exeDir = host::platform::PathFromUtf8(ExecutableDir());
    for (const std::string& d : defaults) {
        const fs::path given = host::platform::PathFromUtf8(d);
        // Relative defaults resolve against the executable's folder, not the working directory;
        // environment entries come first in the list.
        const fs::path p = given.is_absolute() ? given : exeDir / given;
        dirs.push_back(host::platform::PathToUtf8(p.lexically_normal()));
    }
    std::vector<std::string> existing;
    std::set<std::string> seen;
    for (const std::string& d : dirs) {
        std::error_code ec;
        const fs::path dir = host::platform::PathFromUtf8(d);
        if (fs::is_directory(dir, ec)) {
            // Folders that do not exist are dropped, and two spellings of one folder keep only the
            // first; when canonicalising fails, the string as given is the key.
            const std::string key = host::platform::PathToUtf8(fs::weakly_canonical(dir, ec));
            if (seen.insert(ec ? d : key).second) {
                existing.push_back(d);
            }
        }
    }
    return existing;
}

std::vector<PluginFile> FindPlugins(const std::vector<std::string>& dirs, std::vector<std::string>* warnings)
{
    std::map<std::string, PluginFile> byName;
    for (const std::string& dir : dirs) {
        for (const std::string& path : host::ListPlugins(dir)) {
            PluginFile file;
            std::string error;
            if (!host::ReadPiPL(path, &file.pipl, &error)) {
                if (warnings) {
                    warnings->push_back(error);
                }
                continue;
            }
            file.path = path;
            const std::string& name = file.pipl.name;
            // A "QM " prefix is dropped for the short word, so "QM Blur" gives "Blur".
            file.word = name.rfind("QM ", 0) == 0 ? name.substr(3) : name;
            // emplace keeps the first plug-in under each key, so an earlier folder wins over a
            // later one with the same name.
            byName.emplace(Lower(name), std::move(file));
        }
    }
    std::vector<PluginFile> out;
    for (auto& [key, file] : byName) {
        out.push_back(std::move(file));
    }
    return out;
}

const PluginFile& FindEffect(const std::vector<PluginFile>& plugins, const std::string& name)
{
    for (const PluginFile& p : plugins) {
        // The first match in sorted order wins, by display name, match name or short word,
        // ignoring case.
        if (EqualNoCase(name, p.pipl.name) || EqualNoCase(name, p.pipl.matchName) || EqualNoCase(name, p.word)) {
            return p;
        }
    }
    if (plugins.empty()) {
        Fail("no effects installed (looked next to the executable, in the build tree and in NIMBRA_PLUGIN_PATH)");
    }
    std::vector<std::string> names;
    for (const PluginFile& p : plugins) {
        names.push_back(p.pipl.name);
    }
    std::string hint = DidYouMean(name, names);
    if (hint.empty()) {
        hint = "; `nimbra list` shows the installed effects";
    }
    Fail("unknown effect " + Quote(name) + hint);
}

LoadedEffect LoadEffect(host::Host& h, const std::string& path, std::string* reason)
{
    LoadedEffect loaded;
    std::string error;
    loaded.plugin = host::Plugin::Load(path, &error);
    if (!loaded.plugin) {
        // Without `reason` a load failure goes to Fail; with it, `loaded` comes back holding no
        // plugin.
        if (!reason) {
            Fail(error);
        }
        *reason = error;
        return loaded;
    }
    loaded.effect = std::make_unique<host::Effect>(h, *loaded.plugin);
    const PF_Err setup = loaded.effect->setupError();
    // With `reason` set, warnings are not printed and a setup error resets the effect but keeps
    // the plugin loaded.
    if (!reason) {
        for (const std::string& warning : loaded.effect->warnings()) {
            std::cerr << "nimbra: warning: " << warning << "\n";
        }
        if (setup != PF_Err_NONE) {
            throw Failure{kExitEffect, loaded.plugin->pipl().name + ": setup failed: " + host::ErrorName(setup)};
        }
    } else if (setup != PF_Err_NONE) {
        *reason = "setup failed: " + host::ErrorName(setup);
        loaded.effect.reset();
    }
    return loaded;
}

} // namespace nimbra
