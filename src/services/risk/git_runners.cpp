#include "services/risk/git_runners.hpp"

#include <algorithm>
#include <array>

#include "services/risk/command_units.hpp"
#include "services/risk/command_walk.hpp"
#include "services/risk/plain_checks.hpp"
#include "services/risk/risk_rules.hpp"
#include "services/utterance_scan/command_split.hpp"
#include "util/text.hpp"

namespace kestrune::services::risk {

namespace {

template <std::size_t N>
bool one_of(std::string_view text, const std::array<std::string_view, N>& list) {
    return std::find(list.begin(), list.end(), text) != list.end();
}

// Programs that run a command given in their arguments, or the shell's own text as code.
constexpr std::array<std::string_view, 14> kCommandRunners = {
    "eval", "source", ".", "xargs", "timeout", "nice", "ionice", "watch", "parallel", "flock", "stdbuf", "strace",
    "unbuffer", "entr"};
constexpr std::array<std::string_view, 3> kMakes = {"make", "gmake", "just"};
// The package runners' words that run a script or a package's program by name. Yarn, pnpm and
// bun also take a script's name in their place (`yarn reset`); the words below are theirs, and a
// test or start script run through them is the project's test run, not a target named for it.
constexpr std::array<std::string_view, 5> kScriptRunWords = {"run", "run-script", "exec", "x", "dlx"};
constexpr std::array<std::string_view, 2> kPackageExecutors = {"npx", "bunx"};
constexpr std::array<std::string_view, 3> kScriptNamingRunners = {"yarn", "pnpm", "bun"};
constexpr std::array<std::string_view, 17> kPackageCommands = {
    "test", "t", "start", "install", "i", "add", "remove", "ci", "list", "ls", "info", "why", "outdated", "audit",
    "version", "help", "init"};
constexpr std::array<std::string_view, 12> kInterpreters = {"sh",   "bash", "dash", "zsh",  "ksh",  "ash",
                                                            "python", "perl", "ruby", "node", "php", "deno"};

// `python3.12` and `python3` are python.
bool is_interpreter(const std::string& name) {
    const std::string_view stem(name.data(), name.find_first_of("0123456789.") == std::string::npos
                                                 ? name.size()
                                                 : name.find_first_of("0123456789."));
    return one_of(stem, kInterpreters);
}

// An interpreter runs code when given anything but options that only print (`python3 --version`).
bool runs_code(const AnalysedCommand& cmd) {
    return std::any_of(cmd.args.begin(), cmd.args.end(), [](const ShellWord& word) {
        return word.text != "--version" && word.text != "-V" && word.text != "--help" && word.text != "-h";
    });
}

bool runs_package_script(const AnalysedCommand& cmd) {
    if (one_of(std::string_view(cmd.name), kPackageExecutors)) return true;
    const bool names_scripts = one_of(std::string_view(cmd.name), kScriptNamingRunners);
    if (cmd.name != "npm" && !names_scripts) return false;
    const bool run_word = std::any_of(cmd.args.begin(), cmd.args.end(),
                                      [](const ShellWord& w) { return one_of(std::string_view(w.text), kScriptRunWords); });
    if (run_word || !names_scripts) return run_word;
    const auto word = std::find_if(cmd.args.begin(), cmd.args.end(), [](const ShellWord& w) { return !w.text.starts_with('-'); });
    return word != cmd.args.end() && !one_of(std::string_view(word->text), kPackageCommands);
}

bool may_run_git_unit(const WalkedCommand& walked) {
    const AnalysedCommand& cmd = walked.command;
    if (cmd.name == "git") return !is_read_only_command(cmd);
    if (cmd.name.empty() || !cmd.bare) return true;  // a program named by its path: a file it runs
    if (one_of(std::string_view(cmd.name), kCommandRunners) || one_of(std::string_view(cmd.name), kMakes)) return true;
    if (cmd.name == "find") {
        return std::any_of(cmd.args.begin(), cmd.args.end(), [](const ShellWord& word) {
            return word.text == "-exec" || word.text == "-execdir" || word.text == "-ok" || word.text == "-okdir";
        });
    }
    if (is_interpreter(cmd.name)) return runs_code(cmd);
    return runs_package_script(cmd);
}

}  // namespace

bool may_run_git(std::string_view command) {
    if (has_substitution(command)) return true;
    // A unit the reading gives up on could run anything.
    const std::string normalised = utterance_scan::normalize_command_text(util::text::to_utf8_lossy(command));
    const auto units = split_command_units(normalised);
    if (units.empty()) return true;
    for (const auto& unit : units) {
        if (!unit.text.empty() && !analyse_unit(unit.text).has_command) return true;
    }
    bool may = false;
    for_each_walked_command(command, [&](const WalkedCommand& walked) { may = may || may_run_git_unit(walked); });
    return may;
}

}  // namespace kestrune::services::risk
