// A project's effective agent-artifact paths, the one list the watchers are given, and removing pending change events whose file has
// become an artifact. The caller holds the main database lock for the connection it passes.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "services/monitor/agent_artifacts.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::monitor {

inline constexpr std::size_t kPurgeChunk = 500;

struct EffectiveAgentArtifactPaths {
    std::vector<std::string> builtin;
    std::vector<std::string> worktrees;
    std::vector<std::string> extra;
};

Result<EffectiveAgentArtifactPaths> effective_agent_artifact_paths(db::Connection& main, const std::string& project_id,
                                                                   std::vector<std::string> worktrees);

// The list the watchers get: `builtin`, then `worktrees`, then `extra`, each entry normalised
// (`normalize_artifact_path`); empty texts are skipped and a text equal (byte for byte) to an
// earlier one is dropped, so each stays at its first place. Never sorted.
std::vector<std::string> merge_unique_paths(const EffectiveAgentArtifactPaths& paths);

// Ids of the project's pending change events whose path the matcher calls an artifact, in row order.
Result<std::vector<std::string>> collect_ignored_pending_change_ids(db::Connection& main, const std::string& project_id,
                                                                    const AgentArtifactMatcher& matcher);

// Deletes those events in chunks of at most 500 ids; the number deleted. The first failing chunk
// returns its error and earlier chunks stay deleted.
Result<std::int64_t> purge_ignored_pending_changes(db::Connection& main, const std::string& project_id,
                                                   std::span<const std::string> paths);

}  // namespace kestrune::services::monitor
