/*
 * Tests a savepoint guard on an in-memory database: released work stays, dropped or rolled-back
 * work is undone, and a name that is not a plain ASCII identifier is refused with an error. The
 * fixture supplies the connection and an empty table t, and the tests judge the outcome mainly by
 * counting its rows. SQLite refuses BEGIN while a savepoint is open, so a successful BEGIN;
 * COMMIT; shows that none leaked. The last test puts the migration steps' in_savepoint through the
 * same checks.
 */
#include "db/savepoint.hpp"

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/schema/versioned_steps_support.hpp"

namespace kestrune::db {
namespace {

class SavepointTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(conn.execute_batch("CREATE TABLE t(a)")); }
    // The outer dereference unwraps the result and the inner one the optional row; count(*) yields
    // one integer row even for an empty table.
    std::int64_t rows() { return std::get<std::int64_t>(**conn.query_value("SELECT count(*) FROM t")); }
    Connection conn = std::move(*Connection::open_memory());
};

TEST_F(SavepointTest, ReleaseKeepsTheWork) {
    auto sp = Savepoint::begin(conn, "schema_v28");
    ASSERT_TRUE(sp);
    ASSERT_TRUE(conn.execute("INSERT INTO t VALUES (1)"));
    ASSERT_TRUE(sp->release());
    EXPECT_EQ(rows(), 1);
}

TEST_F(SavepointTest, DroppedWithoutReleaseRollsBackAndEnds) {
    {
        auto sp = Savepoint::begin(conn, "schema_v28");
        ASSERT_TRUE(sp);
        ASSERT_TRUE(conn.execute("INSERT INTO t VALUES (1)"));
    }
    EXPECT_EQ(rows(), 0);
    // The savepoint is gone: no transaction is left open.
    EXPECT_TRUE(conn.execute_batch("BEGIN; COMMIT;"));
}

TEST_F(SavepointTest, RollbackUndoesOnlyTheInnerSavepoint) {
    auto outer = Savepoint::begin(conn, "outer_step");
    ASSERT_TRUE(outer);
    ASSERT_TRUE(conn.execute("INSERT INTO t VALUES (1)"));
    {
        // The inner guard is rolled back and then also destroyed at the brace; the outer release
        // must still succeed after both.
        auto inner = Savepoint::begin(conn, "inner_step");
        ASSERT_TRUE(inner);
        ASSERT_TRUE(conn.execute("INSERT INTO t VALUES (2)"));
        ASSERT_TRUE(inner->rollback());
    }
    ASSERT_TRUE(outer->release());
    EXPECT_EQ(rows(), 1);
}

TEST_F(SavepointTest, NamesMustBePlainIdentifiers) {
    for (std::string_view name : {"_", "schema_v28", "A1_b2", "x"}) EXPECT_TRUE(is_savepoint_name(name)) << name;
    // Savepoint names cannot be bound as SQL parameters, so separators, quotes, whitespace,
    // non-ASCII bytes and a leading digit must all be refused.
    for (std::string_view name : {"", "1abc", "a b", "a-b", "a.b", "x; DROP TABLE t", "v\"28", "caf\xC3\xA9", "t\n"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(is_savepoint_name(name));
        auto sp = Savepoint::begin(conn, name);
        ASSERT_FALSE(sp);
        EXPECT_TRUE(sp.error().to_string().starts_with("invalid savepoint name: "));
    }
    EXPECT_TRUE(*conn.table_exists("t"));
    EXPECT_TRUE(conn.execute_batch("BEGIN; COMMIT;"));  // no savepoint was opened
}

// The migration steps' savepoint frame runs on the same guard.
TEST_F(SavepointTest, MigrationStepFrameKeepsOrUndoesTheBodyAndRefusesBadNames) {
    const auto insert = [&](bool succeed) {
        // succeed is captured by value because the returned lambda outlives the call that received
        // it.
        return [&conn = conn, succeed]() -> Result<void> {
            if (auto r = conn.execute_batch("INSERT INTO t VALUES (1)"); !r) return r;
            if (!succeed) return fail(AppError::other("body failed"));
            return {};
        };
    };
    ASSERT_TRUE(schema::support::in_savepoint(conn, "schema_v99", "schema_v99", 99, insert(true)));
    EXPECT_EQ(rows(), 1);

    auto failed = schema::support::in_savepoint(conn, "schema_v99", "schema_v99", 99, insert(false));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "body failed");
    // Still 1, the row of the first call: the failing body had inserted a second row before it
    // returned its error.
    EXPECT_EQ(rows(), 1);

    bool ran = false;
    auto refused = schema::support::in_savepoint(conn, "schema v99; --", "schema_v99", 99, [&]() -> Result<void> {
        ran = true;
        return {};
    });
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().to_string().starts_with("invalid savepoint name: "));
    EXPECT_FALSE(ran);
    EXPECT_TRUE(conn.execute_batch("BEGIN; COMMIT;"));  // nothing left open
}

}  // namespace
}  // namespace kestrune::db
