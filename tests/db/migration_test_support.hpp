// Shared helpers of the migration tests: the complete step list of the main database (the runner's
// frame, base batch and column steps plus the table batches, rebuilds, versioned and foreign steps)
// in runner order, temporary database files, fixtures and one-value queries.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/schema/foreign_steps.hpp"
#include "db/schema/later_tables.hpp"
#include "db/schema/main_base_schema.hpp"
#include "db/schema/main_column_steps.hpp"
#include "db/schema/main_migrations.hpp"
#include "db/schema/rebuilds.hpp"
#include "db/schema/versioned_steps_claims.hpp"
#include "db/schema/versioned_steps_hooks.hpp"
#include "db/schema/versioned_steps_policy.hpp"
#include "db/schema/versioned_steps_sessions.hpp"
#include "db/schema/versioned_steps_worktrees.hpp"

namespace kestrune::db::testing {

namespace schema = kestrune::db::schema;

// Every step of the main database's runner, in its order.
inline std::span<const schema::MigrationStep> full_main_steps() { return schema::main_migration_steps(); }

inline Result<void> run_full_migration(Connection& conn) { return schema::migrate_main_db(conn); }

// Runs the steps before the one named `stop_before` (all steps when it is not found).
inline Result<void> run_steps_until(Connection& conn, std::string_view stop_before) {
    const auto steps = full_main_steps();
    for (const auto& step : steps) {
        if (step.name == stop_before) break;
        if (auto r = step.run(conn); !r) return r;
    }
    return {};
}

// A temporary folder removed at the end of the test.
class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kestrune-mig-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline Connection open_db(const std::filesystem::path& file) {
    auto conn = Connection::open(file);
    if (!conn) ADD_FAILURE() << "open failed: " << conn.error().to_string();
    return std::move(*conn);
}

inline std::string read_fixture(std::string_view name) {
    std::ifstream in(std::filesystem::path(KESTRUNE_SOURCE_DIR) / "tests/db/fixtures" / std::string(name));
    std::stringstream buffer;
    buffer << in.rdbuf();
    return buffer.str();
}

inline void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

inline std::optional<Value> value_of(Connection& conn, std::string_view sql) {
    auto v = conn.query_value(sql);
    if (!v) {
        ADD_FAILURE() << sql << ": " << v.error().to_string();
        return std::nullopt;
    }
    return *v;
}

inline std::int64_t int_of(Connection& conn, std::string_view sql) {
    auto v = value_of(conn, sql);
    if (!v || !std::holds_alternative<std::int64_t>(*v)) {
        ADD_FAILURE() << "no integer from " << sql;
        return -1;
    }
    return std::get<std::int64_t>(*v);
}

inline std::string text_of(Connection& conn, std::string_view sql) {
    auto v = value_of(conn, sql);
    if (!v || !std::holds_alternative<std::string>(*v)) {
        ADD_FAILURE() << "no text from " << sql;
        return {};
    }
    return std::get<std::string>(*v);
}

inline bool is_null(Connection& conn, std::string_view sql) {
    auto v = value_of(conn, sql);
    return v && std::holds_alternative<std::nullptr_t>(*v);
}

inline std::string stored_sql(Connection& conn, std::string_view table) {
    auto stmt = conn.prepare("SELECT sql FROM sqlite_master WHERE name = ?1");
    if (!stmt) return {};
    stmt->bind_all(table);
    auto row = stmt->step();
    if (!row || !*row) return {};
    return stmt->column_text(0);
}

inline bool ok(const Result<void>& r) {
    if (!r) ADD_FAILURE() << r.error().to_string();
    return r.has_value();
}

// The whole schema text plus every table's row count: equal snapshots mean nothing changed.
inline std::string schema_and_counts(Connection& conn) {
    std::string out;
    std::vector<std::string> tables;
    auto stmt = conn.prepare(
        "SELECT type, name, coalesce(sql, '') FROM sqlite_master WHERE name NOT LIKE 'specs_fts_%' ORDER BY type, name");
    for (;;) {
        auto row = stmt->step();
        if (!row || !*row) break;
        out += stmt->column_text(0) + " " + stmt->column_text(1) + ": " + stmt->column_text(2) + "\n";
        if (stmt->column_text(0) == "table") tables.push_back(stmt->column_text(1));
    }
    for (const auto& t : tables) {
        auto c = conn.query_value("SELECT COUNT(*) FROM \"" + t + "\"");
        if (c && *c) out += t + "=" + std::to_string(std::get<std::int64_t>(**c)) + "\n";
    }
    return out;
}

}  // namespace kestrune::db::testing
