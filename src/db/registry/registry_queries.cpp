/*
 * Reads and writes the account, project and organisation rows of the registry through a connection
 * passed in by the caller. The reads share one pattern: prepare, bind, step once, then read column
 * by column and stop at the first one that fails. Changing a project entry builds on this by
 * reading the row, merging the requested fields, writing and reading again. The organisation cache
 * is kept to one row by updating first and inserting only when nothing was there. No transaction
 * is opened here, so these multi-step operations rely on the caller's lock to keep other users of
 * the connection out.
 */
#include "db/registry/registry_queries.hpp"

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/rows/column_read.hpp"

namespace kestrune::db::registry {

namespace {

// entry_from_row reads these columns by position, from 0 for id to 9 for created_at. A new column
// is best added at the end, so that the numbers in use stay valid.
constexpr std::string_view kEntrySelect =
    "SELECT id, name, path, account_id, active, last_opened, agent_adapter, workspace_id, discoverable, created_at "
    "FROM project_registry WHERE id = ?1";

// The statement must already stand on a row. The strict columns are read into locals first and
// moved into the entry once all of them have passed, so a failure returns just the error. Column 8
// is left out of that sequence because its value cannot fail the read.
Result<RegistryEntry> entry_from_row(const Statement& row) {
    RegistryEntry entry;
    auto id = rows::read_text(row, 0);
    if (!id) return fail(id.error());
    auto name = rows::read_text(row, 1);
    if (!name) return fail(name.error());
    auto path = rows::read_text(row, 2);
    if (!path) return fail(path.error());
    auto account_id = rows::read_text(row, 3);
    if (!account_id) return fail(account_id.error());
    auto active = rows::read_flag(row, 4);
    if (!active) return fail(active.error());
    auto last_opened = rows::read_optional_text(row, 5);
    if (!last_opened) return fail(last_opened.error());
    auto agent_adapter = rows::read_optional_text(row, 6);
    if (!agent_adapter) return fail(agent_adapter.error());
    auto workspace_id = rows::read_optional_text(row, 7);
    if (!workspace_id) return fail(workspace_id.error());
    auto created_at = rows::read_text(row, 9);
    if (!created_at) return fail(created_at.error());
    entry.id = std::move(*id);
    entry.name = std::move(*name);
    entry.path = std::move(*path);
    entry.account_id = std::move(*account_id);
    entry.active = *active;
    entry.last_opened = std::move(*last_opened);
    entry.agent_adapter = std::move(*agent_adapter);
    entry.workspace_id = std::move(*workspace_id);
    // A retired column: anything that is not a non-zero integer reads as not discoverable.
    entry.discoverable = row.column_type(8) == ColumnType::Integer && row.column_int64(8) != 0;
    entry.created_at = std::move(*created_at);
    return entry;
}

}  // namespace

Result<RegistryAccount> get_account(Connection& conn, const std::string& account_id) {
    auto stmt = conn.prepare("SELECT id, email, created_at FROM account WHERE id = ?1");
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, account_id);
    auto row = stmt->step();
    if (!row) return fail(row.error());
    // A step that works but finds no row is a separate case from a failed step, and it gets an
    // error that names the id.
    if (!*row) return fail(AppError::not_found(fmt::format("account not found: {}", account_id)));
    RegistryAccount account;
    auto id = rows::read_text(*stmt, 0);
    if (!id) return fail(id.error());
    auto email = rows::read_text(*stmt, 1);
    if (!email) return fail(email.error());
    auto created_at = rows::read_text(*stmt, 2);
    if (!created_at) return fail(created_at.error());
    return RegistryAccount{std::move(*id), std::move(*email), std::move(*created_at)};
}

Result<RegistryEntry> get_registry_entry(Connection& conn, const std::string& project_id) {
    auto stmt = conn.prepare(kEntrySelect);
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, project_id);
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row) return fail(AppError::not_found(fmt::format("registry entry not found: {}", project_id)));
    // Read while the statement still stands on the row; the entry owns its strings, so it stays
    // usable once the statement is gone.
    return entry_from_row(*stmt);
}

// Merges by presence, not by value: an update holding only active = false writes back the stored
// name, path, last_opened and agent_adapter with the new flag. An empty string is present, so it
// does replace the stored text. The account, workspace and discoverable columns are not part of
// the statement and stay as they are.
Result<RegistryEntry> update_registry_entry(Connection& conn, const std::string& project_id,
                                            const RegistryEntryUpdate& update) {
    auto current = get_registry_entry(conn, project_id);
    if (!current) return fail(current.error());
    // These references point into the update or into the entry just read; both live until the
    // function returns, so nothing is copied.
    const std::string& name = update.name ? *update.name : current->name;
    const std::string& path = update.path ? *update.path : current->path;
    const bool active = update.active.value_or(current->active);
    const std::optional<std::string>& last_opened = update.last_opened ? update.last_opened : current->last_opened;
    const std::optional<std::string>& agent_adapter = update.agent_adapter ? update.agent_adapter : current->agent_adapter;
    auto written = conn.execute(
        "UPDATE project_registry SET name = ?1, path = ?2, active = ?3, last_opened = ?4, agent_adapter = ?5 WHERE id = ?6",
        name, path, active, last_opened, agent_adapter, project_id);
    if (!written) return fail(written.error());
    // Read again so that the caller gets what the database holds, not the merged values assumed
    // here.
    return get_registry_entry(conn, project_id);
}

// An unknown project and a project of another account both give false; only a failing query is an
// error.
Result<bool> registry_entry_owned_by(Connection& conn, const std::string& project_id, const std::string& account_id) {
    auto count = conn.query_value("SELECT COUNT(*) FROM project_registry WHERE id = ?1 AND account_id = ?2", project_id,
                                  account_id);
    if (!count) return fail(count.error());
    if (!*count) return false;
    // The two stars go through the result and the optional to the value variant. get_if gives null
    // for a value that is not an integer, which then counts as not owned.
    const auto* n = std::get_if<std::int64_t>(&**count);
    return n != nullptr && *n > 0;
}

Result<std::optional<OrgContext>> read_org_context(Connection& conn) {
    auto stmt = conn.prepare("SELECT org_id, org_role, updated_at FROM org_context LIMIT 1");
    if (!stmt) return fail(stmt.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    // An empty table is a normal state here, unlike in the lookups by id above, so it gives none
    // and not an error.
    if (!*row) return std::optional<OrgContext>{};
    auto org_id = rows::read_text(*stmt, 0);
    if (!org_id) return fail(org_id.error());
    auto org_role = rows::read_text(*stmt, 1);
    if (!org_role) return fail(org_role.error());
    auto updated_at = rows::read_text(*stmt, 2);
    if (!updated_at) return fail(updated_at.error());
    return std::optional<OrgContext>{OrgContext{std::move(*org_id), std::move(*org_role), std::move(*updated_at)}};
}

Result<void> write_org_context(Connection& conn, const std::string& org_id, const std::string& org_role) {
    // SQLite makes the time itself, in UTC with milliseconds, and the insert below uses the same
    // expression, so both paths store one format.
    auto updated = conn.execute(
        "UPDATE org_context SET org_id = ?1, org_role = ?2, updated_at = (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')) "
        "WHERE rowid = (SELECT rowid FROM org_context LIMIT 1)",
        org_id, org_role);
    if (!updated) return fail(updated.error());
    // SQLite counts a matched row as changed even when its values stay the same. Writing the same
    // organisation twice therefore stops here and does not add a second row.
    if (*updated > 0) return {};
    auto inserted = conn.execute(
        "INSERT INTO org_context (org_id, org_role, updated_at) VALUES (?1, ?2, (strftime('%Y-%m-%dT%H:%M:%fZ', 'now')))",
        org_id, org_role);
    if (!inserted) return fail(inserted.error());
    return {};
}

Result<void> clear_org_context(Connection& conn) {
    // Deleting from an empty table succeeds, so calling this twice does no harm.
    auto cleared = conn.execute("DELETE FROM org_context");
    if (!cleared) return fail(cleared.error());
    return {};
}

}  // namespace kestrune::db::registry
