// The files a shell call's git command put back or took away through pathspecs git reads as
// patterns (`git checkout -- '*.md'`, `cd sub && git checkout -- :/f`, `:(exclude)`): the files of
// HEAD that match them as git matches them, `:(attr:…)` by the attributes git reads. HEAD's files stand for the index's, which git reads:
// whatever of them git left unchanged explains no change anyway. Read from the work tree holding
// the call's folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "services/hooks/agent_paths.hpp"

namespace kestrune::services::hooks {

// The project-relative paths, each once, at most `limit`; none when the command names no such
// pathspec. `work_tree` is the absolute folder of the work tree holding `cwd`.
std::vector<std::string> pathspec_targets(const ProjectRootPaths& roots, std::string_view cwd,
                                          const std::string& work_tree, std::string_view command, std::size_t limit);

}  // namespace kestrune::services::hooks
