#include "db/connection.hpp"

#include <cerrno>
#include <cstring>
#include <list>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <sqlite3.h>
#include <unistd.h>

#include <fmt/format.h>

namespace kestrune::db {

namespace {

// A task create alone runs some 25 distinct statements, and the workers that write after it share
// the connection: a cache smaller than one request's statements prepares nearly every one afresh.
constexpr std::size_t kStatementCacheSize = 128;

DbError error_of(sqlite3* db, int code) {
    DbError e;
    e.code = code & 0xff;
    e.extended_code = db ? sqlite3_extended_errcode(db) : code;
    if (e.extended_code == SQLITE_OK) e.extended_code = code;
    e.message = db ? sqlite3_errmsg(db) : sqlite3_errstr(code);
    return e;
}

DbError misuse(std::string message) { return DbError{SQLITE_MISUSE, SQLITE_MISUSE, std::move(message)}; }

bool only_blanks(const char* text) {
    for (; text && *text; ++text) {
        if (*text != ' ' && *text != '\t' && *text != '\n' && *text != '\r' && *text != ';') return false;
    }
    return true;
}

// SQLite creates a missing file with 0644 less the umask; a database holds secrets, so the file is
// created here first with its final mode. SQLite gives the -wal, -shm and rollback journal files the
// mode of the database file, so they follow. True when this call made the file.
Result<bool> create_file_if_missing(const std::filesystem::path& path, mode_t mode) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) {
        if (errno == EEXIST) return false;
        int err = errno;
        return fail(DbError{SQLITE_CANTOPEN, SQLITE_CANTOPEN,
                            fmt::format("unable to create database file {}: {}", path.string(), std::strerror(err))});
    }
    // The umask may have narrowed the requested mode; a database file is never wider than asked.
    (void)::fchmod(fd, mode);
    ::close(fd);
    return true;
}

}  // namespace

// An LRU of idle prepared statements keyed by their SQL text; the front is the most recent. Every
// statement comes back here after each use and is first looked for as a twin (one borrowed twice at
// once), so an index by text finds it without comparing the text of every idle statement, a walk of
// all 128 on each give-back.
struct Connection::Cache {
    using Entries = std::list<std::pair<std::string, sqlite3_stmt*>>;
    Entries idle;
    // Keyed by a view of the text its entry holds: a list entry stays where it is until erased.
    std::unordered_map<std::string_view, Entries::iterator> by_sql;
    // Kept here, behind the pointer a move hands over, with the statements they follow.
    std::vector<std::function<void()>> after_transaction;

    sqlite3_stmt* take(std::string_view sql) {
        const auto found = by_sql.find(sql);
        if (found == by_sql.end()) return nullptr;
        const auto entry = found->second;
        sqlite3_stmt* stmt = entry->second;
        by_sql.erase(found);
        idle.erase(entry);
        return stmt;
    }

    void put(std::string sql, sqlite3_stmt* stmt) {
        // A statement borrowed twice at once (nested use of one SQL text) comes back twice; keep one.
        if (sqlite3_stmt* twin = take(sql)) sqlite3_finalize(twin);
        idle.emplace_front(std::move(sql), stmt);
        by_sql.emplace(idle.front().first, idle.begin());
        while (idle.size() > kStatementCacheSize) {
            by_sql.erase(idle.back().first);
            sqlite3_finalize(idle.back().second);
            idle.pop_back();
        }
    }

    void clear() {
        by_sql.clear();
        for (auto& [sql, stmt] : idle) sqlite3_finalize(stmt);
        idle.clear();
    }

    ~Cache() { clear(); }
};

// ---- Statement ----

Statement::Statement(Connection* owner, sqlite3_stmt* stmt, std::string sql, Connection* connection)
    : owner_(owner), connection_(connection), stmt_(stmt), sql_(std::move(sql)) {}

Statement::Statement(Statement&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)),
      connection_(std::exchange(other.connection_, nullptr)),
      stmt_(std::exchange(other.stmt_, nullptr)),
      sql_(std::move(other.sql_)),
      bind_error_(std::move(other.bind_error_)) {}

Statement::~Statement() {
    if (!stmt_) return;
    if (owner_) owner_->give_back(stmt_, std::move(sql_));
    else sqlite3_finalize(stmt_);
}

Statement& Statement::bind(int index, const Value& value) {
    if (bind_error_) return *this;
    int rc = std::visit([&](const auto& v) -> int {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) return sqlite3_bind_null(stmt_, index);
        else if constexpr (std::is_same_v<T, std::int64_t>) return sqlite3_bind_int64(stmt_, index, v);
        else if constexpr (std::is_same_v<T, double>) return sqlite3_bind_double(stmt_, index, v);
        else if constexpr (std::is_same_v<T, std::string>)
            return sqlite3_bind_text64(stmt_, index, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        else
            return sqlite3_bind_blob64(stmt_, index, v.bytes.empty() ? "" : static_cast<const void*>(v.bytes.data()),
                                       v.bytes.size(), SQLITE_TRANSIENT);
    }, value);
    if (rc != SQLITE_OK) bind_error_ = error_of(sqlite3_db_handle(stmt_), rc);
    return *this;
}

Result<bool> Statement::step() {
    if (bind_error_) return fail(*bind_error_);
    int rc = sqlite3_step(stmt_);
    if (connection_) connection_->run_actions_after_transaction();
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(error_of(sqlite3_db_handle(stmt_), rc));
}

Result<std::int64_t> Statement::run() {
    for (;;) {
        auto row = step();
        if (!row) return std::unexpected(row.error());
        if (!*row) break;
    }
    return static_cast<std::int64_t>(sqlite3_changes64(sqlite3_db_handle(stmt_)));
}

void Statement::reset() {
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    bind_error_.reset();
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::column_name(int index) const {
    const char* name = sqlite3_column_name(stmt_, index);
    return name ? name : "";
}

ColumnType Statement::column_type(int index) const {
    switch (sqlite3_column_type(stmt_, index)) {
        case SQLITE_INTEGER: return ColumnType::Integer;
        case SQLITE_FLOAT: return ColumnType::Real;
        case SQLITE_TEXT: return ColumnType::Text;
        case SQLITE_BLOB: return ColumnType::Blob;
        default: return ColumnType::Null;
    }
}

std::int64_t Statement::column_int64(int index) const { return sqlite3_column_int64(stmt_, index); }

double Statement::column_double(int index) const { return sqlite3_column_double(stmt_, index); }

std::string Statement::column_text(int index) const {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
    int size = sqlite3_column_bytes(stmt_, index);
    return text ? std::string(text, static_cast<std::size_t>(size)) : std::string();
}

std::vector<std::uint8_t> Statement::column_blob(int index) const {
    const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt_, index));
    int size = sqlite3_column_bytes(stmt_, index);
    if (!data || size <= 0) return {};
    return std::vector<std::uint8_t>(data, data + size);
}

bool Statement::column_is_null(int index) const { return sqlite3_column_type(stmt_, index) == SQLITE_NULL; }

Value Statement::column_value(int index) const {
    switch (column_type(index)) {
        case ColumnType::Integer: return column_int64(index);
        case ColumnType::Real: return column_double(index);
        case ColumnType::Text: return column_text(index);
        case ColumnType::Blob: return Blob{column_blob(index)};
        case ColumnType::Null: return nullptr;
    }
    return nullptr;
}

// ---- Connection ----

Connection::Connection(sqlite3* db, std::filesystem::path path)
    : db_(db), path_(std::move(path)), cache_(std::make_unique<Cache>()) {}

Connection::Connection(Connection&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)),
      path_(std::move(other.path_)),
      query_only_(other.query_only_),
      cache_(std::move(other.cache_)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
    if (this != &other) {
        if (cache_) cache_->clear();
        if (db_) sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
        path_ = std::move(other.path_);
        query_only_ = other.query_only_;
        cache_ = std::move(other.cache_);
    }
    return *this;
}

Connection::~Connection() {
    if (cache_) cache_->clear();
    if (db_) sqlite3_close_v2(db_);
}

Result<Connection> Connection::open(const std::filesystem::path& path, const OpenOptions& options) {
    const std::string& native = path.native();
    if (native.find('\0') != std::string::npos) {
        return fail(DbError{SQLITE_CANTOPEN, SQLITE_CANTOPEN, "database path contains a NUL character"});
    }
    bool created = false;
    // SQLite's own names of a private in-memory or temporary database are no file to create: making
    // one would leave an empty file named ":memory:" in the working folder.
    const bool names_no_file = native.empty() || native == ":memory:";
    if (options.create && !options.read_only && !names_no_file) {
        auto made = create_file_if_missing(path, options.file_mode);
        if (!made) return std::unexpected(made.error());
        created = *made;
    }
    auto opened = open_existing(path, options);
    // A failed open leaves no empty database file of its own making behind.
    if (!opened && created) ::unlink(native.c_str());
    return opened;
}

Result<Connection> Connection::open_existing(const std::filesystem::path& path, const OpenOptions& options) {
    const std::string& native = path.native();
    int flags = SQLITE_OPEN_NOMUTEX;
    flags |= options.read_only ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    if (options.uri) flags |= SQLITE_OPEN_URI;
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(native.c_str(), &raw, flags, nullptr);
    if (rc != SQLITE_OK) {
        DbError error = error_of(raw, rc);
        sqlite3_close_v2(raw);
        return fail(std::move(error));
    }
    sqlite3_extended_result_codes(raw, 1);
    Connection conn(raw, path);
    if (options.busy_timeout_ms > 0) {
        rc = sqlite3_busy_timeout(raw, options.busy_timeout_ms);
        if (rc != SQLITE_OK) return fail(conn.last_error());
    }
    if (options.wal && !options.read_only) {
        if (auto r = conn.execute_batch("PRAGMA journal_mode=WAL;"); !r) return std::unexpected(r.error());
        // The long-lived connections read a ticket's whole history under the database lock.
        if (auto r = conn.execute_batch(kLongLivedPageCache); !r) return std::unexpected(r.error());
    }
    if (options.foreign_keys) {
        if (auto r = conn.execute_batch("PRAGMA foreign_keys = ON;"); !r) return std::unexpected(r.error());
    }
    if (options.query_only) {
        if (auto r = conn.execute_batch("PRAGMA query_only = ON;"); !r) return std::unexpected(r.error());
        conn.query_only_ = true;
    }
    return conn;
}

std::string Connection::main_file_name() const {
    const char* name = db_ ? sqlite3_db_filename(db_, "main") : nullptr;
    return name ? std::string(name) : std::string();
}

Result<Connection> Connection::open_memory() {
    sqlite3* raw = nullptr;
    int rc = sqlite3_open_v2(":memory:", &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        DbError error = error_of(raw, rc);
        sqlite3_close_v2(raw);
        return fail(std::move(error));
    }
    sqlite3_extended_result_codes(raw, 1);
    Connection conn(raw, ":memory:");
    if (auto r = conn.execute_batch("PRAGMA foreign_keys = ON;"); !r) return std::unexpected(r.error());
    return conn;
}

Result<void> Connection::execute_batch(std::string_view sql) {
    std::string text(sql);
    char* message = nullptr;
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &message);
    run_actions_after_transaction();
    if (rc != SQLITE_OK) {
        DbError error = error_of(db_, rc);
        if (message) {
            error.message = message;
            sqlite3_free(message);
        }
        return fail(std::move(error));
    }
    return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
    if (sqlite3_stmt* cached = cache_->take(sql)) return Statement(this, cached, std::string(sql), this);
    return prepare_fresh(sql, this);
}

Result<Statement> Connection::prepare_uncached(std::string_view sql) { return prepare_fresh(sql, nullptr); }

Result<Statement> Connection::prepare_fresh(std::string_view sql, Connection* cache_owner) {
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    const unsigned flags = cache_owner ? SQLITE_PREPARE_PERSISTENT : 0;
    int rc = sqlite3_prepare_v3(db_, sql.data(), static_cast<int>(sql.size()), flags, &stmt, &tail);
    if (rc != SQLITE_OK) {
        sqlite3_finalize(stmt);
        return fail(error_of(db_, rc));
    }
    if (!stmt) return fail(misuse(fmt::format("no SQL statement in: {}", sql)));
    const char* end = sql.data() + sql.size();
    if (tail && tail < end && !only_blanks(std::string(tail, end).c_str())) {
        sqlite3_finalize(stmt);
        return fail(misuse(fmt::format("more than one SQL statement in: {}", sql)));
    }
    return Statement(cache_owner, stmt, std::string(sql), this);
}

void Connection::give_back(sqlite3_stmt* stmt, std::string sql) {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    if (!cache_ || !db_) {
        sqlite3_finalize(stmt);
        return;
    }
    cache_->put(std::move(sql), stmt);
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }


bool Connection::in_transaction() const { return sqlite3_get_autocommit(db_) == 0; }

std::int64_t Connection::pages_written() const {
    int current = 0;
    int highest = 0;
    if (sqlite3_db_status(db_, SQLITE_DBSTATUS_CACHE_WRITE, &current, &highest, 0) != SQLITE_OK) return 0;
    return current;
}

void Connection::after_transaction(std::function<void()> action) {
    if (!in_transaction()) {
        action();
        return;
    }
    cache_->after_transaction.push_back(std::move(action));
}

void Connection::run_actions_after_transaction() {
    if (!cache_ || cache_->after_transaction.empty() || in_transaction()) return;
    // Taken out first: an action may run statements of its own on this connection.
    auto actions = std::exchange(cache_->after_transaction, {});
    for (auto& action : actions) action();
}

bool Connection::writable() const { return !query_only_ && sqlite3_db_readonly(db_, "main") == 0; }

Result<std::int64_t> Connection::user_version() {
    auto value = query_value("PRAGMA user_version");
    if (!value) return std::unexpected(value.error());
    if (!*value || !std::holds_alternative<std::int64_t>(**value)) return fail(misuse("PRAGMA user_version returned no integer"));
    return std::get<std::int64_t>(**value);
}

Result<std::int64_t> Connection::page_size() {
    auto value = query_value("PRAGMA page_size");
    if (!value) return std::unexpected(value.error());
    if (!*value || !std::holds_alternative<std::int64_t>(**value)) return fail(misuse("PRAGMA page_size returned no integer"));
    return std::get<std::int64_t>(**value);
}

Result<void> Connection::set_user_version(std::int64_t version) {
    // PRAGMA arguments cannot be bound; the value is an integer, never text.
    return execute_batch(fmt::format("PRAGMA user_version = {};", version));
}

Result<bool> Connection::table_exists(std::string_view table) {
    auto value = query_value("SELECT 1 FROM sqlite_master WHERE type IN ('table', 'view') AND name = ?1", table);
    if (!value) return std::unexpected(value.error());
    return value->has_value();
}

DbError Connection::last_error() const {
    int code = db_ ? sqlite3_errcode(db_) : SQLITE_MISUSE;
    return error_of(db_, code);
}

}  // namespace kestrune::db
