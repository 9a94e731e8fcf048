#include "db/row_id.hpp"

#include <fmt/format.h>

#include "db/connection.hpp"

namespace kestrune::db {

namespace {

// Steps to the first row and reads nothing else: a yes/no probe answers from its presence.
template <typename... Args>
Result<bool> has_row(Connection& connection, std::string_view sql, Args&&... args) {
    auto value = connection.query_value(sql, std::forward<Args>(args)...);
    if (!value) return std::unexpected(value.error());
    return value->has_value();
}

}  // namespace

Result<std::string> new_row_id(Connection& connection) {
    auto stmt = connection.prepare("SELECT lower(hex(randomblob(16)))");
    if (!stmt) return std::unexpected(stmt.error());
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return fail(DbError{21 /*SQLITE_MISUSE*/, 21, "row id query returned no row"});
    return stmt->column_text(0);
}

Result<OffsetTimestamp> parse_rfc3339_field(std::string_view field, std::string_view text) {
    auto parsed = util::time::read_rfc3339(text);
    if (parsed) return *parsed;
    return fail(AppError::other(fmt::format("{} is not an RFC 3339 timestamp ({}): {}", field, text, parsed.error().why)));
}

Result<bool> project_table_exists(Connection& connection) {
    return has_row(connection, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = 'project'");
}

Result<bool> project_has_sync_state(Connection& connection, std::string_view project_id) {
    return has_row(connection, "SELECT 1 FROM sync_state WHERE project_id = ?1", project_id);
}

Result<bool> project_name_exists(Connection& connection, std::string_view name) {
    return has_row(connection, "SELECT 1 FROM project WHERE name = ?1 LIMIT 1", name);
}

Result<std::int64_t> count_unsent_sync_ops(Connection& connection, std::string_view project_id) {
    auto stmt = connection.prepare("SELECT COUNT(*) FROM sync_op WHERE project_id = ?1 AND seq IS NULL");
    if (!stmt) return std::unexpected(stmt.error());
    stmt->bind_all(project_id);
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return fail(DbError{21 /*SQLITE_MISUSE*/, 21, "count query returned no row"});
    return stmt->column_int64(0);
}

}  // namespace kestrune::db
