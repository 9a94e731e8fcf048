#include "db/savepoint.hpp"

#include <gtest/gtest.h>

#include "db/connection.hpp"

namespace kestrune::db {
namespace {

class SavepointTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(conn.execute_batch("CREATE TABLE t(a)")); }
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
        auto inner = Savepoint::begin(conn, "inner_step");
        ASSERT_TRUE(inner);
        ASSERT_TRUE(conn.execute("INSERT INTO t VALUES (2)"));
        ASSERT_TRUE(inner->rollback());
    }
    ASSERT_TRUE(outer->release());
    EXPECT_EQ(rows(), 1);
}

TEST_F(SavepointTest, NamesMustBePlainIdentifiers) {
    for (std::string_view name : {"", "1abc", "a b", "x; DROP TABLE t", "v\"28"}) {
        SCOPED_TRACE(name);
        auto sp = Savepoint::begin(conn, name);
        ASSERT_FALSE(sp);
        EXPECT_TRUE(sp.error().to_string().starts_with("invalid savepoint name: "));
    }
    EXPECT_TRUE(*conn.table_exists("t"));
}

}  // namespace
}  // namespace kestrune::db
