// Which of a project's hook definitions go into one agent's file, and which of their commands the
// developer has not seen there yet.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "db/queries/hooks.hpp"
#include "hook_install/install_target.hpp"

namespace kestrune::hook_install {

// The active definitions installed into `target`, in the given order. Kestrune's own session and
// prompt definitions go to every agent, their action replaced by the envelope reader for the root.
std::vector<db::queries::Hook> hooks_for_target(const std::vector<db::queries::Hook>& hooks, InstallTarget target,
                                                const std::filesystem::path& root);

// True for the definitions whose command Kestrune builds itself (the envelope readers and its own
// recorders): the developer approves only the commands of definitions, never Kestrune's.
bool is_kestrune_built_command(const db::queries::Hook& hook);

// The distinct actions of `hooks` that the current file (`existing`, empty when missing) does not
// already hold as a `command` value anywhere; none for a Markdown file. Kestrune's own commands are
// left out. A file that does not parse holds nothing.
std::vector<std::string> new_hook_commands(FileFormat format, const std::string& existing,
                                           const std::vector<db::queries::Hook>& hooks);

}  // namespace kestrune::hook_install
