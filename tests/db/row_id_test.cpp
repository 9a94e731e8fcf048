#include "db/row_id.hpp"

#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::db {
namespace {

using namespace std::chrono;

Connection memory() {
    auto conn = Connection::open_memory();
    if (!conn) std::abort();
    return std::move(*conn);
}

TEST(NewRowId, ThirtyTwoLowerHexAndNewEveryTime) {
    auto conn = memory();
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto id = new_row_id(conn);
        ASSERT_TRUE(id);
        ASSERT_EQ(id->size(), 32u);
        EXPECT_EQ(id->find_first_not_of("0123456789abcdef"), std::string::npos) << *id;
        seen.insert(*id);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(ParseRfc3339Field, AcceptsUtcAndOffsetsKeepingTheOffset) {
    struct Case {
        std::string_view text;
        sys_time<nanoseconds> utc;
        std::int32_t offset;
    };
    const auto day = sys_days(2024y / May / 1);
    const Case cases[] = {
        {"2024-05-01T12:34:56.789Z", day + 12h + 34min + 56s + 789ms, 0},
        {"2024-05-01T12:34:56Z", day + 12h + 34min + 56s, 0},
        {"2024-05-01T12:34:56+02:00", day + 10h + 34min + 56s, 7200},
        {"2024-05-01T00:30:00-05:30", day + 6h, -19800},
        {"2024-05-01t12:00:00.123456789z", day + 12h + 123456789ns, 0},
        {"2024-02-29T00:00:00Z", sys_days(2024y / February / 29), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_rfc3339_field("task created_at", c.text);
        ASSERT_TRUE(parsed) << parsed.error().to_string();
        EXPECT_EQ(parsed->utc, c.utc);
        EXPECT_EQ(parsed->offset_seconds, c.offset);
    }
}

TEST(ParseRfc3339Field, RefusesTextWithoutAnOffsetOrOutOfRange) {
    const std::string_view bad[] = {
        "2024-05-01T12:34:56", "2024-05-01", "", "2023-02-29T00:00:00Z", "2024-13-01T00:00:00Z",
        "2024-05-01T24:00:00Z", "2024-05-01T12:34:56.Z", "2024-05-01T12:34:56Z trailing", "2024-05-01T12:34:56+2:00",
    };
    for (auto text : bad) {
        SCOPED_TRACE(text);
        auto parsed = parse_rfc3339_field("first op", text);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().kind(), AppError::Kind::Other);
        std::string prefix = fmt::format("first op is not an RFC 3339 timestamp ({}): ", text);
        EXPECT_TRUE(parsed.error().to_string().starts_with(prefix)) << parsed.error().to_string();
        EXPECT_GT(parsed.error().to_string().size(), prefix.size());
    }
    // The reason is the reader's own.
    EXPECT_EQ(parse_rfc3339_field("first op", "2024-05-01T12:34:56").error().to_string(),
              "first op is not an RFC 3339 timestamp (2024-05-01T12:34:56): premature end of input");
}

class Probes : public ::testing::Test {
protected:
    kestrune::testing::TempFolder folder;
    Connection conn = kestrune::testing::migrated_main_db(folder / "kestrune.db");
};

TEST(ProbesBeforeMigration, NoProjectTableAndNoNames) {
    auto conn = memory();
    EXPECT_FALSE(*project_table_exists(conn));
    auto missing = project_name_exists(conn, "demo");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), AppError::Kind::Database);
}

TEST_F(Probes, ProjectTableAndNames) {
    ASSERT_TRUE(conn.execute_batch("INSERT INTO project (id, name, goal_statement) VALUES ('p1', 'Demo', 'g');"));
    EXPECT_TRUE(*project_table_exists(conn));
    EXPECT_TRUE(*project_name_exists(conn, "Demo"));
    EXPECT_FALSE(*project_name_exists(conn, "demo"));
    EXPECT_FALSE(*project_name_exists(conn, "Demo' OR '1'='1"));
}

TEST_F(Probes, SyncStateAndUnsentOps) {
    ASSERT_TRUE(conn.execute_batch(
        "INSERT INTO sync_state (project_id, cloud_project_id, org_id) VALUES ('linked', 'c', 'o');"
        "INSERT INTO sync_op (op_id, project_id, device_id, counter, seq, kind, entity, entity_id, actor) VALUES"
        " ('o1', 'linked', 'd', 1, NULL, 'create', 'task', 't1', 'user'),"
        " ('o2', 'linked', 'd', 2, NULL, 'update', 'task', 't1', 'user'),"
        " ('o3', 'linked', 'd', 3, 7, 'update', 'task', 't1', 'user'),"
        " ('o4', 'other', 'd', 4, NULL, 'create', 'task', 't2', 'user');"));
    EXPECT_TRUE(*project_has_sync_state(conn, "linked"));
    EXPECT_FALSE(*project_has_sync_state(conn, "alone"));
    EXPECT_EQ(*count_unsent_sync_ops(conn, "linked"), 2);
    EXPECT_EQ(*count_unsent_sync_ops(conn, "alone"), 0);
}

}  // namespace
}  // namespace kestrune::db
