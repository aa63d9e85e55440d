// `nimbra render`'s options and parameter values on any text: one argument a line. Each -p value is
// set on QM Probe, whose parameters are one of every type. Besides not crashing: every refusal is one
// line of reasonable length, whatever was typed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "tools/nimbra/options.h"
#include "tools/nimbra/values.h"

namespace {

std::unique_ptr<host::Host> gHost;
nimbra::LoadedEffect gProbe;

void CheckMessage(const std::string& message)
{
    if (message.empty() || message.find('\n') != std::string::npos || message.size() > 400) {
        std::fprintf(stderr, "broken: a refusal is one line of at most 400 characters: %s\n", message.c_str());
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    gHost = std::make_unique<host::Host>(1);
    gProbe = nimbra::LoadEffect(*gHost, NIMBRA_FUZZ_PROBE);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    nimbra::Args args;
    std::string text(reinterpret_cast<const char*>(data), size);
    size_t start = 0;
    while (start <= text.size()) {
        const size_t end = std::min(text.find('\n', start), text.size());
        args.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    std::vector<std::string> settings;
    try {
        settings = nimbra::ParseRenderArgs(args).settings;
    } catch (const nimbra::Failure& failure) {
        CheckMessage(failure.message);
        // The values are tried all the same.
        for (size_t i = 0; i + 1 < args.size(); ++i) {
            if (args[i] == "-p") {
                settings.push_back(args[i + 1]);
            }
        }
    }
    nimbra::ParseByteSize(text);
    nimbra::ValueContext context;
    context.layerWidth = 24;
    context.layerHeight = 16;
    context.openLayer = [](const std::string&) { return host::LayerSource::None(); };
    const nimbra::Labels labels(*gProbe.effect);
    for (const std::string& setting : settings) {
        try {
            const auto [label, value] = nimbra::SplitAssignment(setting);
            nimbra::SetValue(*gProbe.effect, nimbra::ResolveLabel(labels, label), value, context);
        } catch (const nimbra::Failure& failure) {
            CheckMessage(failure.message);
        }
    }
    return 0;
}
