/*
 * Creates the approval table in one batch. The composite key allows one row per project and
 * command hash, so the same command approved in two projects takes two rows.
 */
#include "db/schema/hook_approval_table.hpp"

#include <string_view>

#include "db/connection.hpp"

namespace kestrune::db::schema {

namespace {
// The default approved_at is UTC text of fixed width with milliseconds, so comparing it as text
// follows time.
constexpr std::string_view kHookCommandApproval = R"(CREATE TABLE IF NOT EXISTS hook_command_approval (
    project_id   TEXT NOT NULL REFERENCES project(id) ON DELETE CASCADE,
    command_hash TEXT NOT NULL,
    approved_at  TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')),
    PRIMARY KEY (project_id, command_hash)
);)";
}  // namespace

Result<void> create_hook_command_approval_table(db::Connection& conn) { return conn.execute_batch(kHookCommandApproval); }

}  // namespace kestrune::db::schema
