// nimbra: runs NIMBRA effects on PNG images through the stand-in host.
#include <cstdio>
#include <exception>
#include <iostream>
#include <new>

#include "host/platform.h"
#include "tools/nimbra/commands.h"

namespace nimbra {

namespace {

// Usage falls back to this text for any name it does not know, which is how main tells an unknown
// help topic apart.
const char kOverview[] = R"(nimbra: runs NIMBRA effects on PNG images through the stand-in host.

usage:
  nimbra list                          the installed effects
  nimbra about EFFECT                  an effect's About text and identity
  nimbra params EFFECT [--json]        an effect's parameters: index, label, type, ranges, default
  nimbra render EFFECT -i IN -o OUT [-p "Label=value"]... [options]
  nimbra demo [-o FILE]                every effect on a built-in test card, as one contact sheet
  nimbra help [COMMAND]                this text, or a command's (also `nimbra COMMAND --help`)

EFFECT is a display name ("QM Clarifex"), a match name ("ADBE Clarifex") or the word ("clarifex"), in
any case. Effects are looked for in the directories of NIMBRA_PLUGIN_PATH (separated by ':'), next to
this program and in the build tree.

Exit status: 0 done; 1 the effect failed (an error code, or a render that did not give back all it
took); 2 the command could not run as asked (usage, an unknown name, a bad value, an unreadable file);
130 interrupted (Ctrl-C); 143 terminated (SIGTERM).
)";

const char kList[] = R"(usage: nimbra list

Lists the installed effects: display name, match name and file.
)";

const char kAbout[] = R"(usage: nimbra about EFFECT

Shows the effect's About text, then its identity: file, match name, category, version and flags.
)";

const char kParams[] = R"(usage: nimbra params EFFECT [--json]

Lists the effect's parameters as the effect defines them: index, label, type, valid and slider range,
default, pop-up items and flags. Per cent sliders are in per cent, angles in degrees, point defaults in
per cent of the layer. A label that several parameters share is set as "#INDEX=value". A label the
effect gives a parameter when a pop-up or checkbox is set follows it: (also "Star Points" when "Shape"
is Star); either label sets the parameter.
--json writes the same as one JSON object.
)";

const char kRender[] = R"(usage: nimbra render EFFECT -i IN -o OUT [options]

  -i, --input FILE          the effect's layer: a PNG file or a sequence pattern ("in_%04d.png");
                            /dev/stdin reads a pipe
  -o, --output FILE         the result: a PNG at the render's depth, RGBA; a pattern for several frames;
                            /dev/stdout writes to a pipe ("-" is a file named "-")
  -p, --param LABEL=VALUE   sets a parameter; repeatable, applied in order
  --layer LABEL=FILE        sets a layer parameter (the same as -p)
  --depth 8|16              bits per channel of the render (default: the input file's)
  --frame N                 the frame to render (default 0); the time is N frames
  --frames A-B              renders frames A to B, each at its own time (input and output patterns)
  --fps F                   frames per second (default 30)
  --time SECONDS            renders at this time instead of a frame
  --quality high|draft      render quality (default high)
  --downsample X[,Y]        down-sampling factors of the render (default 1)
  --par NUM/DEN             pixel aspect ratio (default 1/1)
  --host FOUR               the host's four-character id (default FXTC)
  --threads N               threads for the host's pixel passes (default: every core)
  --memory-limit SIZE       what the images read from files may take together, such as 512M or 4G
                            (default: a quarter of this machine's memory)

Values, in the units the user sees:
  sliders                   a number ("40"); per cent sliders in per cent ("75" or "75%")
  angles                    degrees ("-22.5")
  checkboxes                on, off, true, false, 1 or 0
  colours                   "#RRGGBB" or "R,G,B"
  points                    "X,Y" in layer pixels, or "X%,Y%" of the layer
  pop-ups                   an item's text, any case ("Extreme"), or its number from 1
  layers                    a PNG file, a sequence pattern, "none" or "self"
A label that several parameters share is named as "#INDEX": -p "#3=50". A label the effect gives a
parameter when another value is set names it too, before or after that value.

Sequences: "%d" or "%04d" in a file name stands for the frame number ("%%" for a per cent sign). With
--frames A-B every frame from A to B is rendered at its own time; layers given as patterns, and effects
that look at other times, read the sequences at other frames. A missing frame is an error. Nothing is
written unless every frame renders.
)";

const char kDemo[] = R"(usage: nimbra demo [-o FILE]

Renders every installed effect with its default settings on a built-in test card and writes one
contact sheet, the card itself first, each tile labelled (default demo.png).
)";

} // namespace

// An empty or unrecognised name returns the overview.
std::string Usage(const std::string& command)
{
    if (command == "list") {
        return kList;
    }
    if (command == "about") {
        return kAbout;
    }
    if (command == "params") {
        return kParams;
    }
    if (command == "render") {
        return kRender;
    }
    if (command == "demo") {
        return kDemo;
    }
    return kOverview;
}

} // namespace nimbra

int main(int argc, char** argv)
{
    using namespace nimbra;
    // The first argument is the program itself and is dropped.
    Args args = host::platform::Arguments(argc, argv);
    if (!args.empty()) {
        args.erase(args.begin());
    }
    // No command at all prints the overview on stderr and exits with status 2.
    if (args.empty()) {
        std::cerr << Usage("");
        return kExitUsage;
    }
    const std::string command = args[0];
    args.erase(args.begin());
    try {
        // "help TOPIC" or a help flag as the command prints a command's usage; only the first
        // topic is read, and a topic whose usage would be the overview, such as "help bogus", is
        // reported as an unknown command.
        if (command == "help" || IsHelp(command)) {
            const std::string topic = args.empty() ? "" : args[0];
            if (!topic.empty() && Usage(topic) == Usage("")) {
                Fail("no command " + Shown(topic) + "; `nimbra help` lists them");
            }
            std::cout << Usage(topic);
            return 0;
        }
        // The command is checked before any "--help" after it, so an unknown command fails even
        // when help is asked for.
        static const char* const kCommands[] = {"list", "about", "params", "render", "demo"};
        bool known = false;
        for (const char* c : kCommands) {
            known = known || command == c;
        }
        if (!known) {
            std::vector<std::string> names(std::begin(kCommands), std::end(kCommands));
            names.push_back("help");
            Fail("unknown command " + Shown(command) + DidYouMean(command, names) + "; `nimbra help` lists them");
        }
        // A help flag anywhere after a known command prints its usage and exits 0 before the
        // arguments are parsed.
        for (const std::string& a : args) {
            if (IsHelp(a)) {
                std::cout << Usage(command);
                return 0;
            }
        }
        if (command == "list") {
            return RunList(args);
        }
        if (command == "about") {
            return RunAbout(args);
        }
        if (command == "params") {
            return RunParams(args);
        }
        if (command == "render") {
            return RunRender(args);
        }
        // Reached only for "demo", since the command is known and every other name returned above.
        return RunDemo(args);
    } catch (const Failure& failure) {
        // Flushes standard output first, so any results already written come before the error.
        std::cout.flush();
        std::cerr << "nimbra: " << failure.message << "\n";
        return failure.status;
    } catch (const std::bad_alloc&) {
        std::cerr << "nimbra: out of memory\n";
        return kExitEffect;
    } catch (const std::exception& e) {
        std::cerr << "nimbra: " << e.what() << "\n";
        return kExitUsage;
    }
}
