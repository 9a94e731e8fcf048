// Declared deltas: touched files an agent's claims admit as out of scope that the ticket text does
// not mention and whose change is of a risky kind (lock file, manifest, CI, migration, container,
// configuration). Each is recorded once per ticket as a `declared_risky_delta` hook trigger whose
// detail is the category, so the receipt facts, the policy and the board can raise it even though
// the agent was honest about it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/receipt/path_category.hpp"

namespace kestrune::db {
class DbMutex;
}

namespace kestrune::services::receipt::declared_delta {

struct DeclaredRiskyDelta {
    std::string path;
    PathCategory category = PathCategory::Config;
    bool operator==(const DeclaredRiskyDelta&) const = default;
};

// The out-of-scope touched paths (byte order) not named by the ticket text and with a category.
// Never fails; no claims give none.
std::vector<DeclaredRiskyDelta> declared_risky_deltas(const std::optional<std::string>& claims_json,
                                                      const std::vector<std::string>& touched_paths,
                                                      std::string_view ticket_text);

// Records the ticket's declared deltas under the lock "declared_delta::record"; returns how many
// triggers were new (a path already recorded for the ticket adds none). Never fails: a poisoned
// lock, a task of another project or an unreadable ticket give 0 (the last logged "declared delta
// not read"); a failed insert is logged ("declared delta not stored") and the others still go in.
// `linked_worktrees` are the ones the receipt build would hand the gathering.
std::uint64_t record(db::DbMutex& db, std::string_view project_id, std::string_view task_id,
                     const std::optional<std::string>& claims_json, std::vector<std::string> linked_worktrees);

}  // namespace kestrune::services::receipt::declared_delta
