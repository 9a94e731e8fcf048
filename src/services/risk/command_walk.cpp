#include "services/risk/command_walk.hpp"

#include <array>
#include <algorithm>
#include <filesystem>
#include <map>
#include <vector>

#include "services/risk/command_units.hpp"
#include "services/risk/shell_words.hpp"
#include "services/utterance_scan/command_split.hpp"
#include "util/text.hpp"

namespace kestrune::services::risk {

namespace {

// `sh -c "bash -c '…'"` is read this deep and no deeper.
constexpr int kMaxScriptNesting = 4;
constexpr std::array<std::string_view, 6> kShells = {"sh", "bash", "dash", "zsh", "ksh", "ash"};

using Folder = std::optional<std::string>;

// The folder after `cd ARGS` from `folder`.
Folder changed_folder(const Folder& folder, const std::vector<ShellWord>& args) {
    std::size_t k = 0;
    while (k < args.size() && (args[k].text == "-P" || args[k].text == "-L" || args[k].text == "-e")) ++k;
    if (k < args.size() && args[k].text == "--") ++k;
    if (!folder || k >= args.size()) return std::nullopt;
    const std::string& target = args[k].text;
    if (target.empty() || target == "-" || (!args[k].quoted && target.starts_with('~')) ||
        target.find('$') != std::string::npos || target.find('`') != std::string::npos) {
        return std::nullopt;
    }
    return joined_folder(*folder, target);
}

// The script a shell is given with `-c` (a cluster such as `-lc` or `-ec` too); none when it runs
// a file or reads standard input.
const ShellWord* shell_script(const AnalysedCommand& cmd) {
    for (std::size_t k = 0; k < cmd.args.size(); ++k) {
        const std::string& text = cmd.args[k].text;
        if (text == "-o" || text == "+o") {
            ++k;
        } else if (text.starts_with("--")) {
            continue;
        } else if (text.size() > 1 && text[0] == '-') {
            if (text.find('c') != std::string::npos) return k + 1 < cmd.args.size() ? &cmd.args[k + 1] : nullptr;
        } else if (!(text.size() > 1 && text[0] == '+')) {
            return nullptr;
        }
    }
    return nullptr;
}

bool is_shell(const std::string& name) {
    for (const auto shell : kShells)
        if (name == shell) return true;
    return false;
}

// The variables of git's own (`GIT_…`) that earlier units exported, by name.
using Exported = std::map<std::string, std::string, std::less<>>;

// `export NAME=value …` and `unset NAME …` change what later commands are run with.
void follow_exports(const AnalysedCommand& cmd, Exported& exported) {
    if (cmd.name != "export" && cmd.name != "unset") return;
    for (const auto& word : cmd.args) {
        if (cmd.name == "unset") {
            exported.erase(word.text);
        } else if (is_assignment_word(word.text) && word.text.starts_with("GIT_")) {
            auto [name, value] = split_assignment(word.text);
            exported[name] = std::move(value);
        }
    }
}

// A git command runs with what earlier units exported, under its own assignments.
void add_exported(AnalysedCommand& cmd, const Exported& exported) {
    if (cmd.name != "git") return;
    for (const auto& [name, value] : exported) {
        const bool own = std::any_of(cmd.assignments.begin(), cmd.assignments.end(), [&](const auto& a) { return a.first == name; });
        if (!own) cmd.assignments.emplace_back(name, value);
    }
}

// What a shell handed a script runs it with: what its own shell exported, and the variables of
// git's own set for it (`env GIT_LITERAL_PATHSPECS=1 sh -c '…'`).
Exported passed_to_script(const AnalysedCommand& shell, Exported exported) {
    for (const auto& [name, value] : shell.assignments)
        if (name.starts_with("GIT_")) exported[name] = value;
    return exported;
}

void walk(std::string_view text, Folder folder, int nesting, Exported exported,
          const std::function<void(const WalkedCommand&)>& visit) {
    const std::string normalised = utterance_scan::normalize_command_text(util::text::to_utf8_lossy(text));
    std::vector<Folder> enclosing;  // the folders the open subshells started in
    std::vector<Exported> enclosing_exports;
    for (const auto& unit : split_command_units(normalised)) {
        std::string_view body = unit.text;
        while (body.starts_with('(')) {
            enclosing.push_back(folder);
            enclosing_exports.push_back(exported);
            body = util::text::trim_unicode(body.substr(1));
        }
        std::size_t closed = 0;
        while (body.ends_with(')') && closed < enclosing.size()) {
            ++closed;
            body = util::text::trim_unicode(body.substr(0, body.size() - 1));
        }
        std::vector<ShellWord> words = shell_words(body);
        if (!words.empty() && !words.front().quoted && words.front().text == "{") words.erase(words.begin());
        if (!words.empty() && !words.back().quoted && words.back().text == "}") words.pop_back();
        AnalysedCommand cmd = analyse_command(std::move(words));
        if (cmd.has_command) {
            follow_exports(cmd, exported);
            add_exported(cmd, exported);
            if (cmd.name == "cd" || cmd.name == "pushd") {
                folder = changed_folder(folder, cmd.args);
            } else if (const ShellWord* script = is_shell(cmd.name) ? shell_script(cmd) : nullptr) {
                if (nesting < kMaxScriptNesting) walk(script->text, folder, nesting + 1, passed_to_script(cmd, exported), visit);
            } else {
                visit(WalkedCommand{std::move(cmd), folder, unit.joiner == UnitJoiner::Pipe});
            }
        }
        for (; closed > 0; --closed) {
            folder = std::move(enclosing.back());
            enclosing.pop_back();
            exported = std::move(enclosing_exports.back());
            enclosing_exports.pop_back();
        }
    }
}

}  // namespace

void for_each_walked_command(std::string_view command, const std::function<void(const WalkedCommand&)>& visit) {
    walk(command, std::string(), 0, {}, visit);
}

std::optional<std::string> path_from_start(const WalkedCommand& walked, std::string_view path) {
    if (!walked.folder) return std::nullopt;
    const std::string joined = joined_folder(joined_folder(*walked.folder, walked.command.git_folder), path);
    std::string seen = std::filesystem::path(joined.empty() ? "." : joined).lexically_normal().generic_string();
    if (seen.size() > 1 && seen.ends_with('/')) seen.pop_back();
    return seen.empty() ? "." : seen;
}

}  // namespace kestrune::services::risk
