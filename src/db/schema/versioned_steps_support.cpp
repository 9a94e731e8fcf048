#include "db/schema/versioned_steps_support.hpp"

#include <fmt/format.h>

#include "db/connection.hpp"
#include "logging/log.hpp"

namespace kestrune::db::schema::support {

Result<bool> has_row(Connection& conn, std::string_view sql) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail(stmt.error());
    return stmt->step();
}

Result<bool> has_row_bound(Connection& conn, std::string_view sql, std::string_view arg) {
    auto stmt = conn.prepare(sql);
    if (!stmt) return fail(stmt.error());
    stmt->bind_all(arg);
    return stmt->step();
}

Result<bool> table_has_column(Connection& conn, std::string_view table, std::string_view column) {
    auto stmt = conn.prepare("SELECT 1 FROM pragma_table_info(?1) WHERE name = ?2");
    if (!stmt) return fail(stmt.error());
    stmt->bind_all(table, column);
    return stmt->step();
}

Result<bool> table_exists(Connection& conn, std::string_view table) {
    return has_row_bound(conn, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1", table);
}

Result<std::optional<std::string>> stored_table_sql(Connection& conn, std::string_view table) {
    auto stmt = conn.prepare("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1");
    if (!stmt) return fail(stmt.error());
    stmt->bind_all(table);
    auto row = stmt->step();
    if (!row) return fail(row.error());
    if (!*row || stmt->column_is_null(0)) return std::optional<std::string>{};
    return std::optional<std::string>{stmt->column_text(0)};
}

Result<std::vector<std::string>> column_names(Connection& conn, std::string_view table) {
    auto stmt = conn.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
    if (!stmt) return fail(stmt.error());
    stmt->bind_all(table);
    std::vector<std::string> names;
    for (;;) {
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        names.push_back(stmt->column_text(0));
    }
    return names;
}

Result<void> add_column_if_missing(Connection& conn, std::string_view probe_sql, std::string_view column,
                                   std::string_view alter_sql) {
    auto present = has_row_bound(conn, probe_sql, column);
    if (!present) return fail(present.error());
    if (*present) return {};
    return conn.execute_batch(alter_sql);
}

std::string value_list(std::initializer_list<std::string_view> names, ListForm form) {
    std::string out;
    for (auto name : names) {
        if (!out.empty()) out += form == ListForm::Tight ? "," : ", ";
        out += '\'';
        out += name;
        out += '\'';
    }
    return out;
}

Result<void> in_savepoint(Connection& conn, std::string_view savepoint, std::string_view step_name, int version,
                          const std::function<Result<void>()>& body) {
    if (auto opened = conn.execute_batch(fmt::format("SAVEPOINT {}", savepoint)); !opened) return opened;
    auto result = body();
    if (result) return conn.execute_batch(fmt::format("RELEASE {}", savepoint));
    if (auto rolled = conn.execute_batch(fmt::format("ROLLBACK TO {}", savepoint)); !rolled) {
        logging::warn(fmt::format("kestrune_lib::db::schema::{}", step_name),
                      fmt::format("schema v{} savepoint rollback failed", version),
                      {{"error", rolled.error().payload_text()}});
    }
    (void)conn.execute_batch(fmt::format("RELEASE {}", savepoint));
    return result;
}

Result<void> with_foreign_keys_off(Connection& conn, const std::function<Result<void>()>& work) {
    if (auto off = conn.execute_batch("PRAGMA foreign_keys = OFF;"); !off) return off;
    Result<void> result = conn.execute_batch("BEGIN");
    if (result) {
        result = work();
        if (result) result = conn.execute_batch("COMMIT");
        if (!result) (void)conn.execute_batch("ROLLBACK");
    }
    auto on = conn.execute_batch("PRAGMA foreign_keys = ON;");
    if (!on) return on;
    return result;
}

Result<bool> has_dangling_foreign_keys(Connection& conn, std::string_view table) {
    if (table.empty()) return has_row(conn, "PRAGMA foreign_key_check");
    return has_row_bound(conn, "SELECT 1 FROM pragma_foreign_key_check(?1)", table);
}

std::int64_t utf8_char_count(std::string_view text) {
    std::int64_t count = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++count;
    }
    return count;
}

}  // namespace kestrune::db::schema::support
