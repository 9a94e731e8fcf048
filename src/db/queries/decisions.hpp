// The decision_log table: its row, the readers (one decision, a project's decisions oldest first,
// one page of them newest first) and the enforcement step's direct write of `forbids`. Creating,
// changing and deleting a decision for a user or an agent goes through the local-write road
// (services/decisions).
//
// Constant SQL with bound values only; the caller holds the database lock. What a valid
// `forbids` text is belongs to the decisions service (services/decisions/forbids.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

// One row of `decision_log`, members in the order of its JSON form.
struct Decision {
    std::string id;
    std::string project_id;
    std::optional<std::string> task_id;  // none once the task is deleted
    std::string decision;
    std::string rationale;
    std::string alternatives_considered;
    std::string made_by;  // "user" or "agent"
    std::optional<std::string> agent_name;
    std::string created_at;
    std::string forbids;  // stored JSON text, normally an array of strings
    bool operator==(const Decision&) const = default;
};

// The project's decisions oldest first (ties by id).
Result<std::vector<Decision>> list_decisions_for_project(Connection& connection, const std::string& project_id);

// Fails with NotFound "decision not found: <id>" when there is no such row.
Result<Decision> get_decision_row(Connection& connection, const std::string& decision_id);

// Where a page of decisions resumes: strictly after this decision in the order newest first,
// ties on `created_at` broken by `id` (larger first), so decisions made in one millisecond all
// appear.
struct DecisionPageKey {
    std::string created_at;
    std::string id;
};

// Where a page starts: after a full key, or (an older client's cursor) at the decisions created
// strictly before `before`.
struct DecisionPageStart {
    std::optional<DecisionPageKey> key;
    std::optional<std::string> before;
};

// Up to `limit` + 1 decisions of the project, newest first, from `start`.
Result<std::vector<Decision>> list_decisions_page(Connection& connection, const std::string& project_id,
                                                  std::uint32_t limit, const DecisionPageStart& start);

// Stores `forbids` as given; the number of rows changed (0 when the id is unknown).
Result<std::int64_t> set_decision_forbids(Connection& connection, const std::string& decision_id,
                                          const std::string& forbids);

}  // namespace kestrune::db::queries
