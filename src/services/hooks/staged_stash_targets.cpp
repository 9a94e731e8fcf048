/*
 * Lists the project paths of files that a staged stash took out of the work tree. A call without a
 * work tree, or without such a stash in its command, returns before git is read. Otherwise the
 * newest stash is asked for its files, and each is made project-relative.
 */
#include "services/hooks/staged_stash_targets.hpp"

#include <algorithm>

#include "services/changes/late_reports.hpp"
#include "services/hooks/git_reads.hpp"
#include "services/risk/risk_scan.hpp"

namespace kestrune::services::hooks {

std::vector<std::string> staged_stash_targets(const ProjectRootPaths& roots, const std::string& work_tree,
                                              std::string_view command,
                                              std::optional<std::chrono::system_clock::time_point> started,
                                              std::size_t limit) {
    std::vector<std::string> targets;
    if (work_tree.empty() || !risk::stashes_staged_with_git(command)) return targets;
    const auto since = started.value_or(std::chrono::system_clock::now() - changes::kLateReportWindow);
    GitReads reads;
    for (const std::string& file : reads.staged_in_newest_stash(work_tree, since, limit)) {
        auto path = repo_relative_path(roots, work_tree, file, true);
        // The limit bounds the files read from the stash, so unresolved or repeated paths make the
        // list shorter.
        if (path && std::find(targets.begin(), targets.end(), *path) == targets.end()) targets.push_back(std::move(*path));
    }
    return targets;
}

}  // namespace kestrune::services::hooks
