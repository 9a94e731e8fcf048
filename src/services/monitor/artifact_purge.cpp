/*
 * Gathers a project's artifact paths from three sources, merges them into one list, and deletes
 * the pending change events that such a list covers. A purge builds one matcher from the paths it
 * is given, collects the matching ids, then deletes them in chunks; a failed query ends the work
 * with its error.
 */
#include "services/monitor/artifact_purge.hpp"

#include <algorithm>

#include "db/queries/agent_artifact_changes.hpp"

namespace kestrune::services::monitor {

Result<EffectiveAgentArtifactPaths> effective_agent_artifact_paths(db::Connection& main, const std::string& project_id,
                                                                   std::vector<std::string> worktrees) {
    auto extra = db::queries::project_agent_artifact_paths(main, project_id);
    if (!extra) return fail(extra.error());
    return EffectiveAgentArtifactPaths{builtin_agent_artifact_paths(), std::move(worktrees), std::move(*extra)};
}

std::vector<std::string> merge_unique_paths(const EffectiveAgentArtifactPaths& paths) {
    std::vector<std::string> merged;
    for (const auto* list : {&paths.builtin, &paths.worktrees, &paths.extra}) {
        for (const auto& entry : *list) {
            // Normalised before the comparison, so "./docs" and "docs" count as one entry.
            std::string normalized = normalize_artifact_path(entry);
            // A linear scan keeps the first-occurrence order; the lists are short.
            if (normalized.empty() || std::find(merged.begin(), merged.end(), normalized) != merged.end()) continue;
            merged.push_back(std::move(normalized));
        }
    }
    return merged;
}

Result<std::vector<std::string>> collect_ignored_pending_change_ids(db::Connection& main, const std::string& project_id,
                                                                    const AgentArtifactMatcher& matcher) {
    auto pending = db::queries::pending_change_paths(main, project_id);
    if (!pending) return fail(pending.error());
    std::vector<std::string> ids;
    // Not const, so that the ids can be moved out of the rows.
    for (auto& row : *pending) {
        if (is_agent_artifact(matcher, row.file_path)) ids.push_back(std::move(row.id));
    }
    return ids;
}

Result<std::int64_t> purge_ignored_pending_changes(db::Connection& main, const std::string& project_id,
                                                   std::span<const std::string> paths) {
    // The matcher tests the built-in paths too, so even an empty `paths` removes events under
    // them.
    const auto matcher = build_agent_artifact_matcher(paths);
    auto ids = collect_ignored_pending_change_ids(main, project_id, matcher);
    if (!ids) return fail(ids.error());
    std::int64_t deleted = 0;
    // 1200 ids go as 500, 500 and 200; with no ids the loop does not run and the result is 0. Each
    // chunk is a view into `ids`, which must stay unchanged until the loop ends.
    for (std::size_t start = 0; start < ids->size(); start += kPurgeChunk) {
        const std::size_t count = std::min(kPurgeChunk, ids->size() - start);
        auto chunk = db::queries::delete_change_events(main, std::span<const std::string>(ids->data() + start, count));
        if (!chunk) return fail(chunk.error());
        deleted += *chunk;
    }
    return deleted;
}

}  // namespace kestrune::services::monitor
