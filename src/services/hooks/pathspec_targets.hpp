// The files a shell call's git command put back or took away through pathspecs that name files
// only as matched against the repository's: pathspecs git reads as patterns (`git checkout --
// '*.md'`, `cd sub && git checkout -- :/f`, `:(exclude)`, `git rm -- '*.log'`), and those of a
// git told its repository alone, which reads them from the folder it runs in as its work tree's
// top and writes the repository's paths below that folder (`cd sub && GIT_DIR=../.git git
// checkout -- f` puts back sub/f only where the repository holds `f`). The files named are those of
// HEAD and of the index that match them as git matches them, `:(attr:…)` by the attributes git
// reads; whatever of them git left unchanged explains no change anyway. A command one of whose
// pathspecs matches no such file names none: git refuses it whole. Read from the work tree holding
// the call's folder.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "services/hooks/agent_paths.hpp"
#include "services/risk/risk_scan.hpp"

namespace kestrune::services::hooks {

// The project-relative paths, each once, at most `limit`; none when the command names no such
// pathspec. `work_tree` is the absolute folder of the work tree holding `cwd`.
std::vector<std::string> pathspec_targets(const ProjectRootPaths& roots, std::string_view cwd,
                                          const std::string& work_tree, std::string_view command, std::size_t limit);

// Whether a path seen from the call's folder `cwd` names a file or a folder of HEAD or of the index
// of `work_tree` (the work tree holding it), for the readings of the command's plain paths. A path
// it cannot place inside the work tree counts as known: only what surely names nothing is refused.
risk::KnownPath known_to_git(std::string_view cwd, const std::string& work_tree);

}  // namespace kestrune::services::hooks
