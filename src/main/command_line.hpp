// What the command line asks of a start.
//
// Arguments are read left to right and the first `--help`/`-h`, `--version`/`-V` or argument it
// does not know decides; with only `--headless` (or nothing) the program runs.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrune::mainapp {

inline constexpr std::string_view kUsage =
    "Usage: kestrune [--headless]\n"
    "\n"
    "Runs the Kestrune desktop companion: a window and a tray icon on a desktop. Without a display\n"
    "(DISPLAY and WAYLAND_DISPLAY unset) or with --headless it runs without a window and serves its\n"
    "page on the local API (the address is logged at start).\n"
    "\n"
    "  --headless   run without a window\n"
    "  --version    print the version and exit\n"
    "  --help       print this text and exit\n";

struct CommandLine {
    enum class Action { Run, Help, Version, Unknown };
    Action action = Action::Run;
    std::string unknown;  // the argument not understood (Unknown only)
};

CommandLine read_command_line(const std::vector<std::string>& args);

}  // namespace kestrune::mainapp
