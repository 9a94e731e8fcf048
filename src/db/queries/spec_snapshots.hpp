// The `spec_snapshot` table of the version-history database: storing, loading and listing the
// snapshots of the plan. Rows are only ever added; ids rise.
//
// Constant SQL with bound values only; the caller holds the version database's lock. Bodies hold
// every project's MCP token: never log them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "db/connection.hpp"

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

// The same with the row's `timestamp` given: the moment the stored plan was read, when that was
// earlier than the insert.
Result<std::int64_t> insert_spec_snapshot_at(Connection& version, std::string_view timestamp,
                                             std::string_view project_state, std::string_view trigger,
                                             const std::optional<std::string>& label);

// The database's current time in the form its time stamps take ("YYYY-MM-DDTHH:MM:SS.mmmZ").
Result<std::string> version_db_now(Connection& version);

// A missing row fails with the not-found error "snapshot not found: <id>".
Result<SpecSnapshot> load_spec_snapshot(Connection& version, std::int64_t id);

// Every snapshot, bodies included, newest first, one at a time, on a reader of the version
// database file of their own: the read transaction `open` begins fixes which rows are given, and
// walking them needs no lock, so a list far larger than memory is read while writers go on. One
// body is held at a time.
class SpecSnapshotRows {
public:
    static Result<SpecSnapshotRows> open(const std::filesystem::path& version_file);
    // The next snapshot, newest first; none after the last.
    Result<std::optional<SpecSnapshot>> next();

private:
    explicit SpecSnapshotRows(std::unique_ptr<Connection> reader) : reader_(std::move(reader)) {}
    std::unique_ptr<Connection> reader_;  // declared first: the statement goes before its connection
    std::optional<Statement> rows_;
};

}  // namespace kestrune::db::queries
