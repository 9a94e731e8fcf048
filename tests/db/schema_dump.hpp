// Readers that turn a database's schema and contents into text, so that tests can compare a file
// before and after a run or against a checked-in golden file, and the one-value queries of the
// database tests.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/connection.hpp"

namespace kestrune::db::testing {

// One line per sqlite_master entry: type, name, table and the stored CREATE text.
inline std::string dump_schema(Connection& conn) {
    auto stmt = conn.prepare(
        "SELECT type, name, tbl_name, COALESCE(sql, '') FROM sqlite_master ORDER BY type, name");
    if (!stmt) {
        ADD_FAILURE() << stmt.error().to_string();
        return {};
    }
    std::string out;
    while (true) {
        auto row = stmt->step();
        if (!row || !*row) break;
        out += fmt::format("-- {} {} ON {}\n{}\n", stmt->column_text(0), stmt->column_text(1), stmt->column_text(2),
                           stmt->column_text(3));
    }
    return out;
}

inline std::string value_text(const Statement& stmt, int i) {
    switch (stmt.column_type(i)) {
        case ColumnType::Null: return "NULL";
        case ColumnType::Integer: return std::to_string(stmt.column_int64(i));
        case ColumnType::Real: return fmt::format("{}", stmt.column_double(i));
        case ColumnType::Text: return "'" + stmt.column_text(i) + "'";
        case ColumnType::Blob: return fmt::format("blob[{}]", stmt.column_blob(i).size());
    }
    return "?";
}

// Every row of every ordinary table, in rowid order where the table has one.
inline std::string dump_rows(Connection& conn) {
    std::vector<std::string> tables;
    {
        auto stmt = conn.prepare("SELECT name FROM sqlite_master WHERE type = 'table' AND sql NOT LIKE 'CREATE VIRTUAL%' ORDER BY name");
        if (!stmt) return "error";
        while (true) {
            auto row = stmt->step();
            if (!row || !*row) break;
            tables.push_back(stmt->column_text(0));
        }
    }
    std::string out;
    for (const auto& table : tables) {
        auto stmt = conn.prepare("SELECT * FROM \"" + table + "\"");
        if (!stmt) continue;
        out += "## " + table + "\n";
        while (true) {
            auto row = stmt->step();
            if (!row || !*row) break;
            for (int i = 0; i < stmt->column_count(); ++i) out += value_text(*stmt, i) + "|";
            out += "\n";
        }
    }
    return out;
}

inline std::vector<std::string> column_names(Connection& conn, const std::string& table) {
    std::vector<std::string> names;
    auto stmt = conn.prepare("SELECT name FROM pragma_table_info(?1) ORDER BY cid");
    if (!stmt) return names;
    stmt->bind(1, table);
    while (true) {
        auto row = stmt->step();
        if (!row || !*row) break;
        names.push_back(stmt->column_text(0));
    }
    return names;
}

// The first column of a query's first row; a failing query fails the test.
inline std::optional<Value> query_value(Connection& conn, std::string_view sql) {
    auto value = conn.query_value(sql);
    if (!value) {
        ADD_FAILURE() << sql << ": " << value.error().to_string();
        return std::nullopt;
    }
    return *value;
}

// The single integer a query answers (-1 when it answers nothing else).
inline std::int64_t query_int(Connection& conn, std::string_view sql) {
    auto value = query_value(conn, sql);
    if (!value) return -1;
    if (const auto* n = std::get_if<std::int64_t>(&*value)) return *n;
    return -1;
}

// The single text a query answers; "<null>" for NULL, "<none>" for no row, "<other>" otherwise.
inline std::string query_text(Connection& conn, std::string_view sql) {
    auto value = query_value(conn, sql);
    if (!value) return "<none>";
    if (const auto* s = std::get_if<std::string>(&*value)) return *s;
    if (std::holds_alternative<std::nullptr_t>(*value)) return "<null>";
    return "<other>";
}

inline bool object_exists(Connection& conn, const std::string& type, const std::string& name) {
    return query_int(conn, "SELECT COUNT(*) FROM sqlite_master WHERE type = '" + type + "' AND name = '" + name + "'") == 1;
}

// The stored CREATE text of a schema object ("" when there is none).
inline std::string stored_sql(Connection& conn, const std::string& name) {
    const std::string sql = query_text(conn, "SELECT sql FROM sqlite_master WHERE name = '" + name + "'");
    return sql.starts_with('<') ? std::string() : sql;
}

// Opens `path` as a plain connection (no schema runner), failing the test when it cannot.
inline Connection open_plain(const std::filesystem::path& path) {
    auto conn = Connection::open(path);
    if (!conn) {
        ADD_FAILURE() << conn.error().to_string();
        std::abort();
    }
    return std::move(*conn);
}

inline void exec(Connection& conn, std::string_view sql) {
    auto r = conn.execute_batch(sql);
    ASSERT_TRUE(r) << r.error().to_string() << "\n" << sql;
}

}  // namespace kestrune::db::testing
