#include "db/schema/column_probes.hpp"

#include "db/connection.hpp"

namespace kestrune::db::schema {

// The table name is bound as an argument of the table-valued function, so no name is pasted into
// the SQL. An unknown table gives no rows and thus false, the same answer as an unknown column.
// Names are compared exactly, although SQLite itself ignores case in column names: asking for
// "Path" when the column is path gives false.
Result<bool> table_has_column(Connection& conn, std::string_view table, std::string_view column) {
    auto value = conn.query_value("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2", table, column);
    if (!value) return fail(value.error());
    return value->has_value();
}

Result<bool> hook_has_column(Connection& conn, std::string_view column) {
    return probe_with_name(conn, "SELECT 1 FROM pragma_table_info('hook') WHERE name = ?1", column);
}

Result<bool> project_has_column(Connection& conn, std::string_view column) {
    return probe_with_name(conn, "SELECT 1 FROM pragma_table_info('project') WHERE name = ?1", column);
}

// For probes that carry their names in the SQL: nothing is bound, and whether a first row exists
// is the whole answer.
Result<bool> probe_yields_row(Connection& conn, std::string_view probe_sql) {
    auto stmt = conn.prepare(probe_sql);
    if (!stmt) return fail(stmt.error());
    return stmt->step();
}

// The SQL must have the name as its first parameter, the only one bound here.
Result<bool> probe_with_name(Connection& conn, std::string_view probe_sql, std::string_view name) {
    auto stmt = conn.prepare(probe_sql);
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, std::string(name));
    return stmt->step();
}

// cid numbers the columns from 0 in table order, so the result follows the table's definition. An
// unknown table gives an empty list, not an error.
Result<std::vector<std::string>> ordered_column_names(Connection& conn, std::string_view table) {
    auto stmt = conn.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, std::string(table));
    std::vector<std::string> names;
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        names.push_back(stmt->column_text(0));
    }
    return names;
}

// For membership tests: the set sorts the names, so the column order is lost.
Result<std::set<std::string>> table_column_names(Connection& conn, std::string_view table) {
    auto names = ordered_column_names(conn, table);
    if (!names) return fail(names.error());
    return std::set<std::string>(names->begin(), names->end());
}

Result<std::optional<std::string>> stored_table_sql(Connection& conn, std::string_view table) {
    auto stmt = conn.prepare("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1");
    if (!stmt) return fail(stmt.error());
    stmt->bind(1, std::string(table));
    auto row = stmt->step();
    if (!row) return fail(row.error());
    // SQLite stores NULL as the sql of some entries, so that case and a missing table both come
    // back as none.
    if (!*row || stmt->column_is_null(0)) return std::optional<std::string>{};
    return std::optional<std::string>{stmt->column_text(0)};
}

// SQLite's ADD COLUMN has no "if not exists" form, and adding a column twice fails, hence the
// check. Taking the probe's whole Result lets its error stop the change here.
Result<void> alter_unless_present(Connection& conn, const Result<bool>& present, std::string_view alter_sql) {
    if (!present) return fail(present.error());
    if (*present) return {};
    return conn.execute_batch(alter_sql);
}

Result<void> add_column_unless_present(Connection& conn, std::string_view probe_sql, std::string_view alter_sql) {
    // The probe's statement is local to the call and gone before the ALTER runs.
    return alter_unless_present(conn, probe_yields_row(conn, probe_sql), alter_sql);
}

}  // namespace kestrune::db::schema
