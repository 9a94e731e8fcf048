// The files a shell call's git command wrote unlike HEAD: a merge, revert, cherry-pick, rebase or
// stash that stopped in conflict leaves its markers, `git apply` leaves the patch's result (a patch
// named inside the project or outside it, or given on standard input), `restore --source` and
// `checkout <commit> -- path` leave an older or another branch's content, `read-tree --prefix -u`
// adds a tree's files. None is HEAD's content, so git's activity does not explain them to the
// change tracking; git itself names them (its index's conflicts, the patch's file headers, the
// paths and the folder the command names), and they are the command's author's work. A patch the
// command applied and then removed names nothing any more: its files are the tracked ones written
// just before its removal. Read after the command ran, from the work tree holding the call's folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "services/hooks/agent_paths.hpp"

namespace kestrune::services::hooks {

// The project-relative paths, each once, at most `limit`; none when the command writes nothing
// from history. `work_tree` is the absolute folder of the work tree holding `cwd`.
std::vector<std::string> git_written_paths(const ProjectRootPaths& roots, std::string_view cwd,
                                           const std::string& work_tree, std::string_view command, std::size_t limit);

}  // namespace kestrune::services::hooks
