// Every simple command a shell command line runs, each with the folder it runs in, as the shell
// places them: units between operators, subshells `( … )` and braces `{ …; }`, scripts handed to a
// shell (`sh -c '…'`, `bash -lc "…"`), and the folder `cd DIR` (or `pushd DIR`) moves the rest of
// the line, or of its subshell, to. Git's own `-C DIR` is the command's (`AnalysedCommand::git_folder`).
// Every rule that reads which git commands an agent ran reads them here, so that one spelling
// cannot hide a command from one rule and not from another.
//
// A git command also runs with the variables of git's own (`GIT_…`) that an earlier unit of its
// shell exported (`export GIT_LITERAL_PATHSPECS=1; git …`), or that the shell running its script
// was given (`env GIT_DIR=… sh -c 'git …'`): they are among its `assignments`, after its own,
// which they never override.
//
// Nothing is expanded: a `cd` to a variable, `~`, `-` or home leaves the folder unknown. Pure;
// safe on any thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "services/risk/analysed_command.hpp"

namespace kestrune::services::risk {

struct WalkedCommand {
    AnalysedCommand command;
    // Where it runs, relative to the folder the line started in ("" there), as written; none when
    // a `cd` the walk cannot follow came before.
    std::optional<std::string> folder;
    bool piped = false;  // its standard input is the output of the unit before it (`a | b`)
};

// Calls `visit` with every command the line runs that the reading understood (`has_command`), in
// order; `cd`, `pushd` and the shells whose script is read are not visited themselves.
void for_each_walked_command(std::string_view command, const std::function<void(const WalkedCommand&)>& visit);

// A path argument of the command as seen from the line's starting folder: its folder, then git's
// `-C` folder, then the path, lexically normalised ("." for the folder itself); none when the
// folder is unknown.
std::optional<std::string> path_from_start(const WalkedCommand& walked, std::string_view path);

}  // namespace kestrune::services::risk
