// Reads of the decision_log table and the write of a decision's `forbids` column.
//
// Constant SQL with bound values only; the caller holds the database lock. What a valid
// `forbids` text is belongs to the decisions service (services/decisions/forbids.hpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

// A decision_log row with the columns read so far.
struct Decision {
    std::string id;
    std::string project_id;
    std::string decision;
    std::string forbids;  // stored JSON text, normally an array of strings
};

// The project's decisions ordered by `created_at`.
Result<std::vector<Decision>> list_decisions_for_project(Connection& connection, const std::string& project_id);

// Fails with NotFound "decision not found: <id>" when there is no such row.
Result<Decision> get_decision_row(Connection& connection, const std::string& decision_id);

// Stores `forbids` as given; the number of rows changed (0 when the id is unknown).
Result<std::int64_t> set_decision_forbids(Connection& connection, const std::string& decision_id,
                                          const std::string& forbids);

}  // namespace kestrune::db::queries
