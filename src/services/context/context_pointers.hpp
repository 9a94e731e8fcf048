// Context pointers for an agent about to start on a piece of work: the best five context nodes
// for its description, the code their file mappings govern, the project map with its hidden
// count, and how stale that map is (with the agent-facing warning when it is).
//
// `resolve_context_pointers` runs on the caller's connection under the caller's database lock,
// as one synchronous stretch; `resolve_context_pointers_locked` takes the lock for the call.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/index_staleness.hpp"
#include "services/context/project_map.hpp"

namespace kestrune::db {
class Connection;
class DbMutex;
}  // namespace kestrune::db

namespace kestrune::services::context {

inline constexpr std::size_t kSuggestedSpecStarts = 5;
// Characters of a suggested start's summary before it is cut with "…".
inline constexpr std::size_t kStartSummaryChars = 200;

struct SuggestedStart {
    std::string id;
    std::string graph;  // "spec" for a ranked context node, "code" for a topology node
    std::string kind;
    std::string name;
    std::optional<std::string> summary;
    std::optional<double> score;  // none for code starts
    bool operator==(const SuggestedStart&) const = default;
};

struct AgentMap {
    ProjectMapMode project_map;
    std::vector<SuggestedStart> suggested_starts;  // spec starts best first, then code starts
    db::queries::IndexStaleness staleness;
    std::optional<std::string> warning;  // only when the map is stale
    std::uint64_t hidden_count = 0;
};

// The ranked spec starts, then one code start per topology node (by kind, then name) whose
// source file matches a glob of a ranked node's mappings. Errors of the reads end the call.
Result<std::vector<SuggestedStart>> collect_context_candidates(db::Connection& held, const std::string& project_id,
                                                               std::string_view text,
                                                               std::chrono::system_clock::time_point now);

Result<AgentMap> resolve_context_pointers(db::Connection& held, const std::string& project_id, std::string_view text,
                                          const ProjectMapFilter& filter, bool include_hidden,
                                          std::chrono::system_clock::time_point now =
                                              std::chrono::system_clock::now());

// The same under the main database lock labelled `holder`; a poisoned lock is Other
// "poisoned lock: another task failed inside".
Result<AgentMap> resolve_context_pointers_locked(const std::shared_ptr<db::DbMutex>& db, const char* holder,
                                                 const std::string& project_id, std::string_view text,
                                                 const ProjectMapFilter& filter, bool include_hidden);

}  // namespace kestrune::services::context
