/*
 * Returns at the first argument other than --headless, so `--headless --help` gives Help, while
 * `--foo --help` gives Unknown with `--foo` as the argument.
 */
#include "main/command_line.hpp"

namespace kestrune::mainapp {

CommandLine read_command_line(const std::vector<std::string>& args) {
    for (const auto& arg : args) {
        if (arg == "--help" || arg == "-h") return {CommandLine::Action::Help, {}};
        if (arg == "--version" || arg == "-V") return {CommandLine::Action::Version, {}};
        if (arg != "--headless") return {CommandLine::Action::Unknown, arg};
    }
    return {};
}

}  // namespace kestrune::mainapp
