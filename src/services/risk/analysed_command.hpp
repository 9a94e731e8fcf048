// The command a unit's words run, found behind redirections, leading NAME=value assignments and
// wrapper commands (sudo, doas, env, time, nohup, command, builtin, the shell's exec, and
// docker/podman/kubectl exec), with its arguments. For git, its own options before the subcommand are read as git reads
// them (`-c k=v`, `-C dir`, `-P`, `--git-dir=…`, `--no-optional-locks`, …), so that every rule
// meets the subcommand whatever is written before it. A reading that meets anything it does not
// understand gives up: `has_command` false, which every risk rule treats as neither read-only nor
// benign.
//
// The usual reading of a unit is analyse_command(shell_words(shell_text_view(text, false))).
// Pure; safe on any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/risk/shell_words.hpp"

namespace kestrune::services::risk {

struct AnalysedCommand {
    std::string name;               // resolved command name; empty when the words ran out
    std::vector<ShellWord> args;    // after the command word (for git, after the subcommand)
    std::vector<std::string> wrappers;
    std::vector<std::pair<std::string, std::string>> assignments;
    std::optional<std::string> git_subcommand;
    // For git: the folder its `-C` options move it to, joined in order (an absolute one replaces
    // what came before); empty where it was run. Its path arguments are relative to this folder.
    std::string git_folder;
    // For git: the pathspec options before the subcommand (`--literal-pathspecs`, `--glob-pathspecs`,
    // `--noglob-pathspecs`, `--icase-pathspecs`), each a magic every pathspec without one of its
    // own takes; the environment's GIT_*_PATHSPECS are in `assignments`.
    std::vector<std::string> git_pathspec_options;
    // For git: the repository and the work tree its `--git-dir` and `--work-tree` options name, as
    // written; the environment's GIT_DIR and GIT_WORK_TREE are in `assignments`.
    std::optional<std::string> git_dir;
    std::optional<std::string> git_work_tree;
    bool has_command = false;
    bool bare = false;  // the command word was typed exactly as its resolved name
};

AnalysedCommand analyse_command(const std::vector<ShellWord>& words);
// The same, taking the arguments over from `words` instead of copying them.
AnalysedCommand analyse_command(std::vector<ShellWord>&& words);
// The reading of one unit's text.
AnalysedCommand analyse_unit(std::string_view unit_text);

// The part after the last '/' or '\', fully lower-cased, without a ".exe", ".cmd", ".bat" or
// ".ps1" ending when longer than three characters.
std::string command_name(std::string_view word_text);

// `path` seen from `folder`, both as written: `folder/path`, `path` alone when it is absolute or
// `folder` is empty or ".", `folder` alone when `path` is empty or ".". Nothing is normalised.
std::string joined_folder(std::string_view folder, std::string_view path);

// "NAME=value" with NAME of ASCII letters, digits and '_', not starting with a digit.
bool is_assignment_word(std::string_view text);
std::pair<std::string, std::string> split_assignment(std::string_view text);

}  // namespace kestrune::services::risk
