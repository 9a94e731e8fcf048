// One SQLite connection with its prepared-statement cache.
//
// Owns the sqlite3 handle (closed on destruction). A connection is used by one thread at a time:
// callers reach the shared main connection only through the labelled lock (db/lock_guard.hpp).
// SQL text is always constant; values are bound parameters. Every failure becomes an
// `AppError::Database` carrying SQLite's codes and message. Nothing outside src/db includes sqlite3.h.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>
#include <sys/types.h>

#include "core/app_error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace kestrune::db {

using core::DbError;

struct Blob {
    std::vector<std::uint8_t> bytes;
    bool operator==(const Blob&) const = default;
};

// A bound parameter or a column value.
using Value = std::variant<std::nullptr_t, std::int64_t, double, std::string, Blob>;

enum class ColumnType { Integer, Real, Text, Blob, Null };

// The page cache of a connection that lives as long as the program: SQLite's default of 2,000 KiB
// re-reads the same index pages of large tables from the file on every write or history read.
// Sized in pages, not bytes: a commit after a B-tree balance that renumbered its pages (through the
// page past the lock byte, 1,048,577 with 1 KiB pages, which the cache then counts as its highest)
// walks the whole cache's hash table and every page in it, so each page cached costs such a
// commit, whatever the page's size. During task creates at 40,000 tasks that walk took 26 % of the
// program's processor time with 65,536 pages cached, 15 % with 16,384, 8 % with 8,192 and 3.5 % with
// 4,096; a hook write over a million ledger rows and a receipt's gathering of a ticket's history
// took no longer with fewer, but a phase delete or a rollback of that plan held the lock a sixth
// longer with 4,096 than with 8,192 or more.
inline constexpr std::string_view kLongLivedPageCache = "PRAGMA cache_size = 8192;";

struct OpenOptions {
    bool create = true;
    bool read_only = false;
    int busy_timeout_ms = 5000;
    bool wal = true;            // journal_mode=WAL
    bool foreign_keys = true;   // PRAGMA foreign_keys=ON
    mode_t file_mode = 0600;    // applied when the file is created by this open
    bool uri = false;           // the path may be a "file:" URI
    bool query_only = false;    // PRAGMA query_only = ON: refuses every write, even to temp tables
};

class Connection;

// A prepared statement borrowed from the connection's cache; reset and returned on destruction.
// A statement must not outlive, nor be held across a move of, the connection it came from.
class Statement {
public:
    Statement(Statement&&) noexcept;
    Statement& operator=(Statement&&) = delete;
    ~Statement();

    // Binds 1-based parameters in order.
    Statement& bind(int index, const Value& value);
    template <typename... Args>
    Statement& bind_all(Args&&... args) {
        int i = 1;
        (bind(i++, to_value(std::forward<Args>(args))), ...);
        return *this;
    }

    // Advances: true when a row is available, false when done.
    Result<bool> step();
    // Runs to completion, returning the number of changed rows.
    Result<std::int64_t> run();
    // Back to its start with every parameter NULL and no failed bind recorded, ready for the next
    // bindings of a statement held across many rows.
    void reset();

    int column_count() const;
    std::string column_name(int index) const;
    ColumnType column_type(int index) const;
    std::int64_t column_int64(int index) const;
    double column_double(int index) const;
    std::string column_text(int index) const;
    std::vector<std::uint8_t> column_blob(int index) const;
    bool column_is_null(int index) const;
    Value column_value(int index) const;

    sqlite3_stmt* raw() const { return stmt_; }

    static Value to_value(std::nullptr_t) { return nullptr; }
    static Value to_value(bool v) { return static_cast<std::int64_t>(v ? 1 : 0); }
    template <std::integral I> static Value to_value(I v) { return static_cast<std::int64_t>(v); }
    static Value to_value(double v) { return v; }
    static Value to_value(std::string_view v) { return std::string(v); }
    static Value to_value(const char* v) { return std::string(v); }
    static Value to_value(const std::string& v) { return v; }
    static Value to_value(Blob v) { return v; }
    static Value to_value(const Value& v) { return v; }
    template <typename T> static Value to_value(const std::optional<T>& v) {
        if (!v) return nullptr;
        return to_value(*v);
    }

private:
    friend class Connection;
    Statement(Connection* owner, sqlite3_stmt* stmt, std::string sql, Connection* connection);
    Connection* owner_;
    Connection* connection_;  // the connection it runs on, cached or not
    sqlite3_stmt* stmt_;
    std::string sql_;
    // The first failed bind, reported by the next step() or run() so `bind` can chain.
    std::optional<DbError> bind_error_;
};

class Connection {
public:
    static Result<Connection> open(const std::filesystem::path& path, const OpenOptions& options = {});
    // An in-memory database, for tests.
    static Result<Connection> open_memory();

    Connection(Connection&&) noexcept;
    Connection& operator=(Connection&&) noexcept;
    ~Connection();

    // Runs one or more statements with no parameters (schema batches, pragmas).
    Result<void> execute_batch(std::string_view sql);
    // Prepares (or takes from the cache of 128, more than one request's distinct statements) a
    // statement.
    Result<Statement> prepare(std::string_view sql);
    // Prepares a statement that is finalized when it goes instead of joining the cache, for
    // texts built per call that would only push the constant ones out of it.
    Result<Statement> prepare_uncached(std::string_view sql);

    // Prepares, binds and runs to completion; returns the number of changed rows.
    template <typename... Args>
    Result<std::int64_t> execute(std::string_view sql, Args&&... args) {
        auto stmt = prepare(sql);
        if (!stmt) return std::unexpected(stmt.error());
        stmt->bind_all(std::forward<Args>(args)...);
        return stmt->run();
    }

    // First column of the first row, or none when there is no row.
    template <typename... Args>
    Result<std::optional<Value>> query_value(std::string_view sql, Args&&... args) {
        auto stmt = prepare(sql);
        if (!stmt) return std::unexpected(stmt.error());
        stmt->bind_all(std::forward<Args>(args)...);
        auto has_row = stmt->step();
        if (!has_row) return std::unexpected(has_row.error());
        if (!*has_row) return std::optional<Value>{};
        return std::optional<Value>{stmt->column_value(0)};
    }

    std::int64_t last_insert_rowid() const;
    // True while a transaction is open (BEGIN, or a savepoint outside one); false in autocommit,
    // which is also where SQLite leaves a transaction it rolled back by itself after an error.
    bool in_transaction() const;
    // Runs `action` once no transaction is open: at once in autocommit, else right after the
    // statement that ends the open transaction (its commit, or its rollback: an action must be
    // harmless after a rollback, such as a wake-up of a reader that then finds nothing new).
    // Other connections see the transaction's rows by the time the action runs. Actions still
    // waiting when the connection closes are dropped.
    void after_transaction(std::function<void()> action);
    // The pages this connection has written out so far: each page a commit changed once (to the
    // log in WAL mode), and any a large transaction spilled before its commit. The difference
    // across a transaction is how many pages it touched.
    std::int64_t pages_written() const;
    // False on a connection opened read-only or query-only, where no write transaction can begin.
    bool writable() const;
    // PRAGMA user_version.
    Result<std::int64_t> user_version();
    // PRAGMA page_size: the bytes of the main database's pages.
    Result<std::int64_t> page_size();
    Result<void> set_user_version(std::int64_t version);
    // True when the table (or view) exists in the main schema. Column probes live in
    // db/schema/column_probes.hpp.
    Result<bool> table_exists(std::string_view table);

    const std::filesystem::path& path() const { return path_; }
    // The file of the "main" database as SQLite resolved it; empty for an in-memory or temporary
    // database.
    std::string main_file_name() const;
    sqlite3* raw() const { return db_; }

    // The error of the connection's last failed call, as a DbError.
    DbError last_error() const;

private:
    friend class Statement;
    Connection(sqlite3* db, std::filesystem::path path);
    static Result<Connection> open_existing(const std::filesystem::path& path, const OpenOptions& options);
    // A new statement; `cache_owner` (this connection, or none) takes it back when it goes.
    Result<Statement> prepare_fresh(std::string_view sql, Connection* cache_owner);
    void give_back(sqlite3_stmt* stmt, std::string sql);
    // The actions `after_transaction` kept, once the statement just run left no transaction open.
    void run_actions_after_transaction();

    sqlite3* db_ = nullptr;
    std::filesystem::path path_;
    bool query_only_ = false;
    struct Cache;
    std::unique_ptr<Cache> cache_;
};

}  // namespace kestrune::db
