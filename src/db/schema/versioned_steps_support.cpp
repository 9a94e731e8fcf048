/*
 * Gives the migration steps their common tools: column adds guarded by a probe, quoted value lists
 * for CHECK clauses, and wrappers that run a body inside a savepoint or with foreign keys off.
 * Both wrappers judge the body only by the Result it returns, so a body must pass its errors on.
 */
#include "db/schema/versioned_steps_support.hpp"

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/savepoint.hpp"
#include "db/schema/column_probes.hpp"
#include "logging/log.hpp"

namespace kestrune::db::schema::support {

Result<bool> table_exists(Connection& conn, std::string_view table) {
    return probe_with_name(conn, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1", table);
}

Result<void> add_column_if_missing(Connection& conn, std::string_view probe_sql, std::string_view column,
                                   std::string_view alter_sql) {
    return alter_unless_present(conn, probe_with_name(conn, probe_sql, column), alter_sql);
}

// Tight turns recall and reflex into 'recall','reflex' and Spaced into 'recall', 'reflex'.
// Apostrophes are not doubled, so names must not contain one.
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
    auto guard = Savepoint::begin(conn, savepoint);
    if (!guard) return fail(guard.error());
    auto result = body();
    if (result) return guard->release();
    // A failed rollback is only logged; the caller still gets the error of the body, which is the
    // cause.
    if (auto rolled = guard->rollback(); !rolled) {
        logging::warn(fmt::format("kestrune_lib::db::schema::{}", step_name),
                      fmt::format("schema v{} savepoint rollback failed", version),
                      {{"error", rolled.error().payload_text()}});
    }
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
    // An empty name checks the whole database.
    if (table.empty()) return probe_yields_row(conn, "PRAGMA foreign_key_check");
    return probe_with_name(conn, "SELECT 1 FROM pragma_foreign_key_check(?1)", table);
}

std::int64_t utf8_char_count(std::string_view text) {
    std::int64_t count = 0;
    for (unsigned char c : text) {
        // Skips continuation bytes (10xxxxxx): "é" is C3 A9, of which only C3 counts, giving 1.
        if ((c & 0xC0) != 0x80) ++count;
    }
    return count;
}

}  // namespace kestrune::db::schema::support
