// The `spec_snapshot` table of the version-history database: storing one snapshot of the plan.
//
// Constant SQL with bound values only; the caller holds the version database's lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

// `trigger` is "manual", "auto" or "milestone" (the table refuses any other). Returns the new
// snapshot's id; its `timestamp` is the database's current time.
Result<std::int64_t> insert_spec_snapshot(Connection& version, std::string_view project_state,
                                          std::string_view trigger, const std::optional<std::string>& label);

}  // namespace kestrune::db::queries
