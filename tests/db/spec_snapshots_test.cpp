// The version history's snapshot rows: storing with a trigger the table accepts, loading by id and
// listing every body newest first.
#include "db/queries/spec_snapshots.hpp"

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/schema/version_schema.hpp"
#include "schema_dump.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::db {
namespace {

using testing::query_int;

// Runs the snapshot queries against a freshly migrated database file. googletest builds a new
// fixture for each test, so no rows carry over from one test to the next. One test writes through
// conn_ and reads back twice, by id on the same connection and then through a separate reader
// opened on the same path. The other checks that a refused insert stores nothing and that an
// unknown id is an error.
class SpecSnapshotRowsTest : public ::testing::Test {
protected:
    SpecSnapshotRowsTest() : conn_(*Connection::open(folder_.path() / "kestrune.version.db")) {
        auto migrated = schema::migrate_version_db(conn_);
        EXPECT_TRUE(migrated) << migrated.error().to_string();
    }
    // Must stay declared before conn_: members are built in declaration order, and the constructor
    // opens a file under this folder. Destruction runs in reverse, so the connection goes first.
    kestrune::testing::TempFolder folder_{"spec-snapshots"};
    Connection conn_;
};

TEST_F(SpecSnapshotRowsTest, StoresLoadsAndListsNewestFirst) {
    auto first = queries::insert_spec_snapshot(conn_, R"({"projects":[]})", "manual", std::nullopt);
    auto second = queries::insert_spec_snapshot(conn_, "{}", "milestone", std::string("milestone: phase 'A' completed"));
    ASSERT_TRUE(first && second);
    EXPECT_GT(*second, *first);

    auto loaded = queries::load_spec_snapshot(conn_, *first);
    ASSERT_TRUE(loaded) << loaded.error().to_string();
    EXPECT_EQ(loaded->project_state, R"({"projects":[]})");
    EXPECT_EQ(loaded->trigger, "manual");
    EXPECT_EQ(loaded->label, std::nullopt);
    // The time is set during the insert, so only its length, 24 characters, can be compared.
    EXPECT_EQ(loaded->timestamp.size(), std::string_view("2025-01-01T00:00:00.000Z").size());

    // The list, as the list route reads it: on a reader of its own, one row at a time.
    auto rows = queries::SpecSnapshotRows::open(folder_.path() / "kestrune.version.db");
    ASSERT_TRUE(rows) << rows.error().to_string();
    auto newest = rows->next();
    ASSERT_TRUE(newest && *newest);
    EXPECT_EQ((*newest)->id, *second);
    EXPECT_EQ((*newest)->label, "milestone: phase 'A' completed");
    auto oldest = rows->next();
    ASSERT_TRUE(oldest && *oldest);
    EXPECT_EQ((*oldest)->project_state, R"({"projects":[]})");
    auto after = rows->next();
    // The end of the rows is a success that holds nothing, not an error.
    ASSERT_TRUE(after);
    EXPECT_FALSE(*after);
}

TEST_F(SpecSnapshotRowsTest, RefusalsNameTheirValue) {
    auto weekly = queries::insert_spec_snapshot(conn_, "{}", "weekly", std::nullopt);
    ASSERT_FALSE(weekly);
    EXPECT_EQ(weekly.error().kind(), AppError::Kind::Invalid);
    EXPECT_EQ(weekly.error().to_string(),
              R"(snapshot trigger 'weekly' is not accepted: use "manual", "auto" or "milestone")");
    EXPECT_EQ(query_int(conn_, "SELECT COUNT(*) FROM spec_snapshot"), 0);

    auto missing = queries::load_spec_snapshot(conn_, 999);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), AppError::Kind::NotFound);
    EXPECT_EQ(missing.error().to_string(), "snapshot not found: 999");
}

}  // namespace
}  // namespace kestrune::db
