/*
 * Reads and changes the token and adapter columns of a project, and lists the project ids. The
 * conditions for filling a token and resetting an adapter sit in the WHERE clauses, so the test
 * and the write are one statement. Functions that return a value after writing read it back
 * through the matching getter, so the caller gets what the row holds and not what was passed in.
 */
#include "db/queries/agents.hpp"

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/rows/row_steps.hpp"

namespace kestrune::db::queries {

namespace {
constexpr std::string_view kProjectToken = "SELECT mcp_token FROM project WHERE id = ?1";
// The test for an empty token makes a repeated fill harmless: a project holding "a" and offered
// "b" matches no row and keeps "a".
constexpr std::string_view kFillToken = "UPDATE project SET mcp_token = ?1 WHERE id = ?2 AND mcp_token = ''";
constexpr std::string_view kProjectAdapter = "SELECT agent_adapter_id FROM project WHERE id = ?1";
constexpr std::string_view kSetAdapter = "UPDATE project SET agent_adapter_id = ?1 WHERE id = ?2";
// The adapter is compared as part of the update: with "x" stored and "y" passed as ?2, no row
// matches and "x" stays.
constexpr std::string_view kResetAdapter =
    "UPDATE project SET agent_adapter_id = 'generic-mcp' WHERE id = ?1 AND agent_adapter_id = ?2";
// A column only this device keeps: on a shared project its change leaves `updated_at`, which
// every member must hold alike, as it is.
constexpr std::string_view kUpdateAdapter =
    "UPDATE project SET agent_adapter_id = ?2, "
    "updated_at = CASE WHEN EXISTS (SELECT 1 FROM sync_state WHERE project_id = ?1) THEN updated_at "
    "ELSE strftime('%Y-%m-%dT%H:%M:%fZ', 'now') END WHERE id = ?1";
// rowid keeps projects created in the same millisecond in the order they were made.
constexpr std::string_view kProjectIds = "SELECT id FROM project ORDER BY created_at, rowid";

AppError project_not_found(const std::string& project_id) {
    return AppError::not_found(fmt::format("project not found: {}", project_id));
}
}  // namespace

Result<std::string> project_mcp_token(Connection& connection, const std::string& project_id) {
    return rows::row_or(rows::select_first_row(connection, kProjectToken, rows::next_text_row_wrapped, project_id),
                        project_not_found(project_id));
}

Result<std::string> fill_missing_mcp_token(Connection& connection, const std::string& project_id,
                                           const std::string& token) {
    // Zero changed rows is not an error here, since the project may already have a token or may
    // not exist. The read that follows settles which: it returns the kept token or NotFound.
    if (auto filled = connection.execute(kFillToken, token, project_id); !filled) return fail(filled.error());
    return project_mcp_token(connection, project_id);
}

Result<std::optional<std::string>> project_adapter_id(Connection& connection, const std::string& project_id) {
    // Unlike the token getter, this one does not turn an absent row into an error; the empty
    // optional reaches the caller, and update_project_adapter makes its own NotFound from it.
    return rows::select_first_row(connection, kProjectAdapter, rows::next_text_row_wrapped, project_id);
}

Result<void> set_project_adapter(Connection& connection, const std::string& project_id, std::string_view adapter_id) {
    auto changed = connection.execute(kSetAdapter, adapter_id, project_id);
    if (!changed) return fail(changed.error());
    return {};
}

Result<void> reset_project_adapter(Connection& connection, const std::string& project_id, std::string_view adapter_id) {
    auto changed = connection.execute(kResetAdapter, project_id, adapter_id);
    if (!changed) return fail(changed.error());
    return {};
}

Result<std::string> update_project_adapter(Connection& connection, const std::string& project_id,
                                           std::string_view adapter_id) {
    auto changed = connection.execute(kUpdateAdapter, project_id, adapter_id);
    if (!changed) return fail(changed.error());
    // SQLite counts the rows an UPDATE matched even when the new value equals the old one, so zero
    // means there is no such project, not that the adapter was already set.
    if (*changed == 0) return fail(project_not_found(project_id));
    auto stored = project_adapter_id(connection, project_id);
    if (!stored) return fail(stored.error());
    // The outer Result holds a database error and the inner optional a missing row; both must be
    // ruled out before the double dereference below.
    if (!*stored) return fail(project_not_found(project_id));
    return std::move(**stored);
}

Result<std::vector<std::string>> list_project_ids(Connection& connection) {
    return rows::select_rows(connection, kProjectIds, rows::next_text_row_wrapped);
}

}  // namespace kestrune::db::queries
