#include "db/schema/column_probes.hpp"

#include <optional>

#include "db/connection.hpp"

namespace kestrune::db::schema {

namespace {

// Runs a prepared probe and answers whether it produced a row.
Result<bool> has_row(Connection& conn, std::string_view sql, std::string_view a, std::optional<std::string_view> b) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, std::string(a));
    if (b) stmt->bind(2, std::string(*b));
    return stmt->step();
}

}  // namespace

Result<bool> table_has_column(Connection& conn, std::string_view table, std::string_view column) {
    return has_row(conn, "SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2", table, column);
}

Result<bool> hook_has_column(Connection& conn, std::string_view column) {
    return has_row(conn, "SELECT 1 FROM pragma_table_info('hook') WHERE name = ?1", column, std::nullopt);
}

Result<bool> project_has_column(Connection& conn, std::string_view column) {
    return has_row(conn, "SELECT 1 FROM pragma_table_info('project') WHERE name = ?1", column, std::nullopt);
}

Result<bool> probe_yields_row(Connection& conn, std::string_view probe_sql) {
    auto stmt = conn.prepare(probe_sql);
    if (!stmt) return fail(stmt.error());
    return stmt->step();
}

Result<bool> probe_with_name(Connection& conn, std::string_view probe_sql, std::string_view name) {
    return has_row(conn, probe_sql, name, std::nullopt);
}

Result<std::set<std::string>> table_column_names(Connection& conn, std::string_view table) {
    // The table name is one of the runner's fixed names, never outside input.
    auto stmt = conn.prepare("PRAGMA table_info(" + std::string(table) + ")");
    if (!stmt) return fail(stmt.error());
    std::set<std::string> names;
    while (true) {
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        names.insert(stmt->column_text(1));
    }
    return names;
}

Result<std::optional<std::string>> stored_table_sql(Connection& conn, std::string_view table) {
    auto stmt = conn.prepare("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1");
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, std::string(table));
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row || stmt->column_is_null(0)) return std::optional<std::string>{};
    return std::optional<std::string>{stmt->column_text(0)};
}

}  // namespace kestrune::db::schema
