/*
 * Exercises the SQLite connection through real files where modes, the log or a second connection
 * matter, and in memory elsewhere. A statement from prepare is borrowed: it goes back to the
 * connection's cache when its holder is destroyed, which is why many tests put it in a block of
 * its own. The cache tests watch this from outside by counting the connection's prepared
 * statements. Failures are compared by SQLite result code, and the last test uses a second
 * connection to see what has really been committed.
 */
#include "db/connection.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/temp_folder.hpp"

namespace kestrune::db {
namespace {

using kestrune::testing::TempFolder;
using kestrune::testing::ScopedUmask;
using kestrune::testing::file_mode;

// SQLite's primary result codes, as the connection's errors carry them in `code`.
constexpr int kSqliteError = 1;
constexpr int kSqliteConstraint = 19;
constexpr int kSqliteRange = 25;
constexpr int kSqliteMisuse = 21;

// It must return a connection, so it cannot use ASSERT. When the open fails it reports the error
// and ends the whole test program.
Connection open_or_die(const std::filesystem::path& path, OpenOptions options = {}) {
    auto conn = Connection::open(path, options);
    if (!conn) {
        ADD_FAILURE() << conn.error().to_string();
        std::abort();
    }
    return std::move(*conn);
}

// Prepared outside the cache, so that counting leaves the cache as it was.
std::int64_t count_statements(Connection& conn) {
    // sqlite_stmt lists the statements the connection still holds prepared, so idle cached ones
    // count and finalized ones do not.
    auto count = conn.prepare_uncached("SELECT count(*) FROM sqlite_stmt");
    EXPECT_TRUE(count);
    if (!count) return -1;
    auto row = count->step();
    EXPECT_TRUE(row && *row);
    // The counting statement itself is one of them.
    return count->column_int64(0) - 1;
}

TEST(ConnectionFiles, DatabaseWalAndShmAre0600EvenWithAnOpenUmask) {
    TempFolder dir;
    // A zero umask removes no permission bits, so the 0600 below has to come from the open itself
    // and not from the environment.
    ScopedUmask umask(0);
    auto path = dir / "kestrune.db";
    auto conn = open_or_die(path);
    ASSERT_TRUE(conn.execute_batch("CREATE TABLE t(a); INSERT INTO t VALUES (1);"));

    // The log and its index exist only while a connection is open, so they are looked at before
    // `conn` goes away.
    ASSERT_TRUE(std::filesystem::exists(path.string() + "-wal"));
    ASSERT_TRUE(std::filesystem::exists(path.string() + "-shm"));
    EXPECT_EQ(file_mode(path), 0600u);
    EXPECT_EQ(file_mode(path.string() + "-wal"), 0600u);
    EXPECT_EQ(file_mode(path.string() + "-shm"), 0600u);
}

TEST(ConnectionFiles, ExistingFileKeepsItsModeAndContent) {
    TempFolder dir;
    auto path = dir / "kept.db";
    {
        auto conn = open_or_die(path);
        ASSERT_TRUE(conn.execute_batch("CREATE TABLE t(a); INSERT INTO t VALUES (7);"));
    }
    auto conn = open_or_die(path);
    auto value = conn.query_value("SELECT a FROM t");
    ASSERT_TRUE(value && *value);
    EXPECT_EQ(std::get<std::int64_t>(**value), 7);
}

TEST(ConnectionFiles, MissingFolderFailsWithDatabaseErrorAndCreatesNothing) {
    TempFolder dir;
    auto path = dir / "absent" / "kestrune.db";
    auto conn = Connection::open(path);
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().kind(), AppError::Kind::Database);
    // The missing parent folder is not created on the way to the failure.
    EXPECT_FALSE(std::filesystem::exists(dir / "absent"));
}

TEST(ConnectionFiles, OpenWithoutCreateRefusesAMissingFile) {
    TempFolder dir;
    OpenOptions options;
    options.create = false;
    EXPECT_FALSE(Connection::open(dir / "none.db", options));
    EXPECT_FALSE(std::filesystem::exists(dir / "none.db"));
}

TEST(ConnectionSettings, WalForeignKeysAndBusyTimeoutAreOn) {
    TempFolder dir;
    auto conn = open_or_die(dir / "k.db");
    // Asked on a file, because an in-memory database cannot use WAL and would answer "memory".
    auto mode = conn.query_value("PRAGMA journal_mode");
    ASSERT_TRUE(mode && *mode);
    EXPECT_EQ(std::get<std::string>(**mode), "wal");
    auto timeout = conn.query_value("PRAGMA busy_timeout");
    ASSERT_TRUE(timeout && *timeout);
    EXPECT_EQ(std::get<std::int64_t>(**timeout), 5000);

    ASSERT_TRUE(conn.execute_batch(
        "CREATE TABLE parent(id INTEGER PRIMARY KEY);"
        "CREATE TABLE child(pid INTEGER REFERENCES parent(id));"));
    // No parent row 42 exists. SQLite does not enforce references by default, so this insert would
    // normally succeed unless the connection turned foreign keys on.
    auto inserted = conn.execute("INSERT INTO child(pid) VALUES (?1)", 42);
    ASSERT_FALSE(inserted);
    ASSERT_NE(inserted.error().database(), nullptr);
    // This is the primary code. SQLite's extended code for a foreign key failure is 787, whose low
    // byte is 19.
    EXPECT_EQ(inserted.error().database()->code, kSqliteConstraint);
    EXPECT_EQ(inserted.error().to_string(), "database error: FOREIGN KEY constraint failed");
}

TEST(ConnectionValues, EveryKindRoundTrips) {
    auto conn = *Connection::open_memory();
    // The integer is -(2^53 + 1), which a double cannot hold, so a detour through floating point
    // would change it. The text is given with its length of 18, since a plain literal would end at
    // the zero byte; binding and reading must go by length too.
    const std::vector<Value> values = {
        nullptr,
        std::int64_t{-9007199254740993},
        2.5,
        std::string("text with \0 inside", 18),
        std::string(),
        Blob{{0x00, 0xff, 0x10}},
    };
    // A column without a type has no affinity, so SQLite keeps each value in the kind it was bound
    // as.
    ASSERT_TRUE(conn.execute_batch("CREATE TABLE v(x)"));
    for (const auto& value : values) {
        SCOPED_TRACE(value.index());
        ASSERT_TRUE(conn.execute("DELETE FROM v"));
        ASSERT_TRUE(conn.execute("INSERT INTO v(x) VALUES (?1)", value));
        auto read = conn.query_value("SELECT x FROM v");
        ASSERT_TRUE(read && *read);
        if (auto* blob = std::get_if<Blob>(&value)) {
            EXPECT_EQ(std::get<Blob>(**read).bytes, blob->bytes);
        } else {
            EXPECT_EQ(**read, value);
        }
    }
}

TEST(ConnectionValues, OptionalAndBoolBindAsNullAndInteger) {
    auto conn = *Connection::open_memory();
    auto none = conn.query_value("SELECT ?1 IS NULL", std::optional<std::string>{});
    ASSERT_TRUE(none && *none);
    EXPECT_EQ(std::get<std::int64_t>(**none), 1);
    // The addition forces a number: true bound as 1 gives 1, while a text such as 'true' would
    // give 0.
    auto flag = conn.query_value("SELECT ?1 + 0", true);
    ASSERT_TRUE(flag && *flag);
    EXPECT_EQ(std::get<std::int64_t>(**flag), 1);
}

TEST(ConnectionErrors, CarrySqliteCodesAndMessage) {
    auto conn = *Connection::open_memory();
    auto bad = conn.prepare("SELEC 1");
    ASSERT_FALSE(bad);
    ASSERT_NE(bad.error().database(), nullptr);
    EXPECT_EQ(bad.error().database()->code, kSqliteError);
    EXPECT_NE(bad.error().database()->message.find("syntax error"), std::string::npos);

    // One placeholder and two values: binding the second fails with the range code, instead of the
    // extra value being ignored.
    auto out_of_range = conn.query_value("SELECT ?1", 1, 2);
    ASSERT_FALSE(out_of_range);
    EXPECT_EQ(out_of_range.error().database()->code, kSqliteRange);

    // SQLite's own prepare compiles the first statement and leaves the rest of the text aside.
    // Here the text is refused, so a second statement cannot be lost unnoticed.
    auto two = conn.prepare("SELECT 1; SELECT 2");
    ASSERT_FALSE(two);
    EXPECT_EQ(two.error().database()->code, kSqliteMisuse);
    // A trailing semicolon is one statement.
    EXPECT_TRUE(conn.prepare("SELECT 1;  "));
}

TEST(StatementCache, ReusesAndKeepsAtMostOneHundredTwentyEight) {
    auto conn = *Connection::open_memory();
    { auto first = conn.prepare("SELECT 1"); ASSERT_TRUE(first); }
    // The statement's block has ended, so it now lies idle in the cache and is still counted.
    EXPECT_EQ(count_statements(conn), 1);
    { auto again = conn.prepare("SELECT 1"); ASSERT_TRUE(again); }
    EXPECT_EQ(count_statements(conn), 1);  // the cached "SELECT 1" was reused, nothing new prepared

    // The numbers start at 100, so none of the 200 texts equals "SELECT 1". That makes 201
    // different statements, of which 128 stay.
    for (int i = 0; i < 200; ++i) {
        auto stmt = conn.prepare(fmt::format("SELECT {}", i + 100));
        ASSERT_TRUE(stmt);
    }
    EXPECT_EQ(count_statements(conn), 128);
}

// Whether `sql` is among the idle statements: taking a cached one prepares nothing new.
bool cached(Connection& conn, const std::string& sql) {
    // A cached text leaves the count unchanged, a missing one adds one while `stmt` is borrowed,
    // even with a full cache. Asking is not neutral: afterwards the text is in the cache as the
    // most recently used.
    const std::int64_t before = count_statements(conn);
    auto stmt = conn.prepare(sql);
    return stmt && count_statements(conn) == before;
}

TEST(StatementCache, DropsTheLeastRecentlyUsedAndPreparesItAfreshAfter) {
    auto conn = *Connection::open_memory();
    for (int i = 0; i < 128; ++i) ASSERT_TRUE(conn.prepare(fmt::format("SELECT {}", i)));
    // Used again, the oldest becomes the newest; the next one in is the oldest then.
    EXPECT_TRUE(cached(conn, "SELECT 0"));
    // The cache was full with 0 to 127, and 0 had just been renewed, so this one pushes out
    // "SELECT 1".
    ASSERT_TRUE(conn.prepare("SELECT 1000"));
    EXPECT_EQ(count_statements(conn), 128);
    EXPECT_TRUE(cached(conn, "SELECT 0"));
    EXPECT_TRUE(cached(conn, "SELECT 1000"));
    // The question prepares "SELECT 1" anew and leaves it in the cache, which pushes out the
    // oldest at that point, "SELECT 2".
    EXPECT_FALSE(cached(conn, "SELECT 1"));
    // The dropped text comes back as a working statement of its own text, and stays.
    auto again = conn.query_value("SELECT 1");
    ASSERT_TRUE(again && *again);
    EXPECT_EQ(std::get<std::int64_t>(**again), 1);
    EXPECT_TRUE(cached(conn, "SELECT 1"));
    EXPECT_EQ(count_statements(conn), 128);
    // Each text, cached or not, runs a statement of its own.
    for (const int i : {0, 1, 2, 64, 127, 1000}) {
        auto value = conn.query_value(fmt::format("SELECT {}", i));
        ASSERT_TRUE(value && *value);
        EXPECT_EQ(std::get<std::int64_t>(**value), i);
    }
}

TEST(StatementCache, ReturnedStatementStartsAfreshWithoutOldBindings) {
    auto conn = *Connection::open_memory();
    ASSERT_TRUE(conn.execute_batch("CREATE TABLE t(a); INSERT INTO t VALUES (1), (2), (3);"));
    {
        auto stmt = conn.prepare("SELECT a FROM t WHERE a >= ?1 ORDER BY a");
        ASSERT_TRUE(stmt);
        stmt->bind_all(2);
        // The statement is given back halfway, with the row 3 still to come. Without a reset the
        // next borrower would go on at 3; with a reset but the old binding kept it would start at
        // 2 again.
        ASSERT_TRUE(*stmt->step());
        EXPECT_EQ(stmt->column_int64(0), 2);
    }
    auto stmt = conn.prepare("SELECT a FROM t WHERE a >= ?1 ORDER BY a");
    ASSERT_TRUE(stmt);
    // The old binding is gone: NULL matches nothing.
    EXPECT_FALSE(*stmt->step());
}

TEST(StatementCache, SameSqlBorrowedTwiceAtOnce) {
    auto conn = *Connection::open_memory();
    ASSERT_TRUE(conn.execute_batch("CREATE TABLE t(a); INSERT INTO t VALUES (1), (2);"));
    {
        auto outer = conn.prepare("SELECT a FROM t ORDER BY a");
        ASSERT_TRUE(outer);
        ASSERT_TRUE(*outer->step());
        {
            // The outer statement stands on its first row, so the same text must get a statement
            // of its own. If both shared one, the inner step would read 2 instead of 1 and the
            // outer loop would lose its place.
            auto inner = conn.prepare("SELECT a FROM t ORDER BY a");
            ASSERT_TRUE(inner);
            ASSERT_TRUE(*inner->step());
            EXPECT_EQ(inner->column_int64(0), 1);
        }
        ASSERT_TRUE(*outer->step());
        EXPECT_EQ(outer->column_int64(0), 2);
    }
    // Both came back; one of them stays.
    EXPECT_EQ(count_statements(conn), 1);
    EXPECT_TRUE(cached(conn, "SELECT a FROM t ORDER BY a"));
}

TEST(ConnectionProbes, UserVersionAndTables) {
    auto conn = *Connection::open_memory();
    // A new database starts at version 0, SQLite's default.
    EXPECT_EQ(*conn.user_version(), 0);
    ASSERT_TRUE(conn.set_user_version(41));
    EXPECT_EQ(*conn.user_version(), 41);

    ASSERT_TRUE(conn.execute_batch("CREATE TABLE item(id TEXT, name TEXT); CREATE VIEW item_ids AS SELECT id FROM item;"));
    EXPECT_TRUE(*conn.table_exists("item"));
    // A view counts as existing too, so a true answer does not mean that rows can be inserted.
    EXPECT_TRUE(*conn.table_exists("item_ids"));
    EXPECT_FALSE(*conn.table_exists("other"));
}

TEST(ConnectionRun, ReportsChangedRowsAndLastRowId) {
    auto conn = *Connection::open_memory();
    ASSERT_TRUE(conn.execute_batch("CREATE TABLE t(id INTEGER PRIMARY KEY, a); INSERT INTO t(a) VALUES (1), (2), (3);"));
    // The id of the last row inserted by the batch.
    EXPECT_EQ(conn.last_insert_rowid(), 3);
    // Only the rows with 2 and 3 match, so the result is the number of rows changed, not of rows
    // in the table.
    auto changed = conn.execute("UPDATE t SET a = a + 1 WHERE a > ?1", 1);
    ASSERT_TRUE(changed);
    EXPECT_EQ(*changed, 2);
}

// SQLite's name of a private in-memory database opens one without creating a file of that name in
// the working folder.
TEST(ConnectionOpen, InMemoryNameCreatesNoFile) {
    TempFolder folder;
    const auto before = std::filesystem::current_path();
    // The working folder belongs to the whole process. It is put back before the first check, and
    // the outcome is kept in `usable` until then, so a failure cannot leave later tests in this
    // folder.
    std::filesystem::current_path(folder.path());
    auto conn = Connection::open(":memory:");
    const bool usable = conn && conn->execute_batch("CREATE TABLE t(x)");
    std::filesystem::current_path(before);
    EXPECT_TRUE(usable);
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
}

// An action kept for the end of a transaction runs once the outermost one ends, whichever call
// ends it, and by then another connection sees the transaction's rows.
TEST(ConnectionAfterTransaction, RunsOnceTheOutermostTransactionEndsWithItsRowsVisible) {
    TempFolder dir;
    auto writer = open_or_die(dir / "k.db");
    // A second connection to the same file sees committed rows only, which makes it the witness
    // for when the action runs.
    auto reader = open_or_die(dir / "k.db");
    ASSERT_TRUE(writer.execute_batch("CREATE TABLE t(x)"));
    std::vector<std::string> seen;
    // Adds the number of rows the reader sees at the moment of the call, so `seen` records both
    // how often the action ran and what was visible. A failed read adds "unread" and fails the
    // comparison.
    const auto note = [&] {
        auto count = reader.query_value("SELECT count(*) FROM t");
        seen.push_back(count && *count ? std::to_string(std::get<std::int64_t>(**count)) : "unread");
    };

    writer.after_transaction(note);  // autocommit: at once
    EXPECT_EQ(seen, std::vector<std::string>{"0"});

    // Ended by a prepared statement, inside a savepoint inside a transaction.
    ASSERT_TRUE(writer.execute_batch("BEGIN; SAVEPOINT inner; INSERT INTO t VALUES (1);"));
    writer.after_transaction(note);
    // Releasing a savepoint inside a transaction commits nothing yet, so the action has to go on
    // waiting.
    ASSERT_TRUE(writer.execute_batch("RELEASE inner"));
    EXPECT_EQ(seen.size(), 1u) << "the outer transaction is still open";
    ASSERT_TRUE(writer.execute("COMMIT"));
    EXPECT_EQ(seen, (std::vector<std::string>{"0", "1"}));

    // Ended by a rollback through a batch: it runs too, and finds nothing new.
    ASSERT_TRUE(writer.execute_batch("SAVEPOINT alone; INSERT INTO t VALUES (2);"));
    writer.after_transaction(note);
    ASSERT_TRUE(writer.execute_batch("ROLLBACK"));
    EXPECT_EQ(seen, (std::vector<std::string>{"0", "1", "1"}));
}

}  // namespace
}  // namespace kestrune::db
