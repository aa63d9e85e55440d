// The subcommands of `nimbra`. Each takes the arguments after its name, returns the exit status and
// throws Failure for a failure to report.
#pragma once

#include <string>
#include <vector>

#include "tools/nimbra/cli.h"

namespace nimbra {

using Args = std::vector<std::string>;

int RunList(const Args& args);
int RunAbout(const Args& args);
int RunParams(const Args& args);
int RunRender(const Args& args);
int RunDemo(const Args& args);

// Usage texts; "" names the overview.
std::string Usage(const std::string& command);

// The installed deliverables (warnings about unreadable files on stderr).
std::vector<PluginFile> InstalledPlugins();

// Reads the value of option `name` at args[*i]: "--name=value" or the next argument.
std::string OptionValue(const Args& args, size_t* i, const std::string& name);
// True when args[i] is option `name` (alone or as "name=value") or one of its `aliases`.
bool IsOption(const std::string& arg, const std::string& name, const std::string& alias = "");
// Fails on an argument no command knows, pointing at the command's help.
[[noreturn]] void UnknownArgument(const std::string& command, const std::string& arg);
bool IsHelp(const std::string& arg);

} // namespace nimbra
