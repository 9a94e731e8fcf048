// The files a shell call's `git stash push --staged` took out of the work tree: those whose staged
// changes the stash it made holds (whatever pathspecs follow: git reads them for what it saves,
// not for what it takes out), which the line cannot show. The stash is the newest one, made on
// HEAD's tree no earlier than the call began (`started`; when the call's start is not known, the
// late-report window before now). Read from the work tree holding the call's folder.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/hooks/agent_paths.hpp"

namespace kestrune::services::hooks {

// The project-relative paths, each once, at most `limit`; none when the command stashes nothing
// staged. `work_tree` is the absolute folder of the work tree holding the call's folder.
std::vector<std::string> staged_stash_targets(const ProjectRootPaths& roots, const std::string& work_tree,
                                              std::string_view command,
                                              std::optional<std::chrono::system_clock::time_point> started,
                                              std::size_t limit);

}  // namespace kestrune::services::hooks
