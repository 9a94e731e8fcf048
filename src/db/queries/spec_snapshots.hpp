// The `spec_snapshot` table of the version-history database: storing, loading and listing the
// snapshots of the plan. Rows are only ever added; ids rise.
//
// Constant SQL with bound values only; the caller holds the version database's lock. Bodies hold
// every project's MCP token: never log them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

struct SpecSnapshot {
    std::int64_t id = 0;
    std::string timestamp;
    std::string project_state;  // the body's JSON text
    std::string trigger;        // "manual", "auto" or "milestone"
    std::optional<std::string> label;
};

// `trigger` is "manual", "auto" or "milestone"; the table refuses any other, which fails as
// invalid with "snapshot trigger '<trigger>' is not accepted: use "manual", "auto" or
// "milestone"" and stores nothing. Returns the new
// snapshot's id; its `timestamp` is the database's current time.
Result<std::int64_t> insert_spec_snapshot(Connection& version, std::string_view project_state,
                                          std::string_view trigger, const std::optional<std::string>& label);

// A missing row fails with the not-found error "snapshot not found: <id>".
Result<SpecSnapshot> load_spec_snapshot(Connection& version, std::int64_t id);

// Every snapshot, bodies included, newest first.
Result<std::vector<SpecSnapshot>> list_spec_snapshots(Connection& version);

}  // namespace kestrune::db::queries
