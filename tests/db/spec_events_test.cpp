// The version history's event log: its one writer, the per-record list and the counts that decide
// an automatic snapshot.
#include "db/queries/spec_events.hpp"

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/queries/snapshot_due.hpp"
#include "db/queries/sync_spec_events.hpp"
#include "db/schema/version_schema.hpp"
#include "schema_dump.hpp"

namespace kestrune::db {
namespace {

using testing::exec;
using testing::query_int;
using testing::query_text;

class SpecEventLogTest : public ::testing::Test {
protected:
    SpecEventLogTest() : conn_(*Connection::open_memory()) {
        auto migrated = schema::migrate_version_db(conn_);
        EXPECT_TRUE(migrated) << migrated.error().to_string();
    }

    std::vector<std::int64_t> ids(const Result<std::vector<queries::SpecEvent>>& events) {
        EXPECT_TRUE(events) << events.error().to_string();
        std::vector<std::int64_t> out;
        if (events) {
            for (const auto& e : *events) out.push_back(e.id);
        }
        return out;
    }

    Connection conn_;
};

TEST_F(SpecEventLogTest, WriterStoresAnAbsentDetailAsEmptyTextAndAnAbsentOpAsNull) {
    auto first = queries::log_spec_event(conn_, {.entity_type = "task", .entity_id = "t1", .event_type = "update",
                                                 .field_changed = "name", .old_value = "a", .new_value = "b",
                                                 .actor = "user"});
    ASSERT_TRUE(first) << first.error().to_string();
    auto second = queries::log_spec_event(
        conn_, {.entity_type = "task", .entity_id = "t1", .event_type = "delete", .actor = "agent",
                .actor_detail = "claude", .op_id = "dev:7"});
    ASSERT_TRUE(second) << second.error().to_string();
    EXPECT_GT(*second, *first);
    EXPECT_EQ(query_text(conn_, "SELECT group_concat(quote(actor_detail) || '/' || quote(op_id) || '/' || "
                                "quote(project_id) || '/' || quote(snapshot_id), ' ') FROM spec_event"),
              "''/NULL/NULL/NULL 'claude'/'dev:7'/NULL/NULL");
}

TEST_F(SpecEventLogTest, WriterNamesTheRefusedRowAndWritesNothing) {
    struct Case {
        queries::SpecEventRow row;
        const char* message;
    };
    const Case cases[] = {
        {{.entity_type = "widget", .entity_id = "w", .event_type = "update", .actor = "user"},
         "constraint violation logging event: widget/update/user"},
        {{.entity_type = "task", .entity_id = "t", .event_type = "rename", .actor = "user"},
         "constraint violation logging event: task/rename/user"},
        {{.entity_type = "task", .entity_id = "t", .event_type = "create", .actor = "robot"},
         "constraint violation logging event: task/create/robot"},
        // A restore naming a snapshot that does not exist.
        {{.entity_type = "project", .entity_id = "p", .event_type = "restore", .actor = "system",
          .actor_detail = "rollback", .snapshot_id = 99},
         "constraint violation logging event: project/restore/system"},
    };
    for (const auto& c : cases) {
        auto logged = queries::log_spec_event(conn_, c.row);
        ASSERT_FALSE(logged) << c.message;
        EXPECT_EQ(logged.error().to_string(), c.message);
    }
    EXPECT_EQ(query_int(conn_, "SELECT COUNT(*) FROM spec_event"), 0);
}

TEST_F(SpecEventLogTest, RecordHistoryIsNewestIdFirstWithItsTwelveMembers) {
    // Equal times and a later row with an earlier time: the order is by id alone.
    exec(conn_, "INSERT INTO spec_snapshot (id, project_state, trigger) VALUES (3, '{}', 'manual');"
                "INSERT INTO spec_event (id, timestamp, entity_type, entity_id, event_type, field_changed, old_value, "
                "new_value, actor, actor_detail, snapshot_id, op_id, project_id) VALUES "
                "(1, '2025-01-01T00:00:00.000Z', 'context_node', 'n1', 'create', NULL, NULL, '{\"id\":\"n1\"}', 'user', '', NULL, 'd:1', 'P'),"
                "(2, '2025-01-01T00:00:00.000Z', 'context_node', 'n1', 'update', 'content', 'a', 'b', 'agent', 'claude', NULL, NULL, NULL),"
                "(3, '2025-01-01T00:00:00.000Z', 'context_node', 'n2', 'update', 'content', 'a', 'b', 'user', '', NULL, NULL, NULL),"
                "(4, '2024-12-31T00:00:00.000Z', 'context_node', 'n1', 'restore', NULL, NULL, NULL, 'system', 'rollback', 3, NULL, NULL),"
                "(5, '2025-01-02T00:00:00.000Z', 'task', 'n1', 'update', 'name', 'a', 'b', 'user', '', NULL, NULL, NULL);");
    auto all = queries::list_entity_spec_events(conn_, "context_node", "n1", std::nullopt);
    EXPECT_EQ(ids(all), (std::vector<std::int64_t>{4, 2, 1}));
    ASSERT_TRUE(all && all->size() == 3);
    const queries::SpecEvent& restore = (*all)[0];
    EXPECT_EQ(restore.timestamp, "2024-12-31T00:00:00.000Z");
    EXPECT_EQ(restore.event_type, "restore");
    EXPECT_EQ(restore.actor_detail, "rollback");
    EXPECT_EQ(restore.snapshot_id, 3);
    EXPECT_EQ(restore.field_changed, std::nullopt);
    const queries::SpecEvent& update = (*all)[1];
    EXPECT_EQ(update.field_changed, "content");
    EXPECT_EQ(update.old_value, "a");
    EXPECT_EQ(update.new_value, "b");
    EXPECT_EQ(update.actor, "agent");
    EXPECT_EQ(update.op_id, std::nullopt);
    EXPECT_EQ((*all)[2].op_id, "d:1");
    EXPECT_EQ((*all)[2].new_value, R"({"id":"n1"})");

    // The limit reaches SQL unchanged: negative lists all, 0 lists none.
    struct LimitCase {
        std::optional<std::int64_t> limit;
        std::vector<std::int64_t> ids;
    };
    const LimitCase limits[] = {{-1, {4, 2, 1}}, {0, {}}, {2, {4, 2}}, {50, {4, 2, 1}}};
    for (const auto& c : limits) {
        EXPECT_EQ(ids(queries::list_entity_spec_events(conn_, "context_node", "n1", c.limit)), c.ids)
            << c.limit.value_or(-99);
    }
    EXPECT_TRUE(ids(queries::list_entity_spec_events(conn_, "context_node", "missing", std::nullopt)).empty());
}

TEST_F(SpecEventLogTest, AutomaticSnapshotCountsOnlyEventsAfterTheNewestSnapshotById) {
    auto newest = queries::newest_snapshot_timestamp(conn_);
    ASSERT_TRUE(newest);
    EXPECT_EQ(*newest, std::nullopt);
    exec(conn_, "INSERT INTO spec_event (timestamp, entity_type, entity_id, event_type, actor) VALUES "
                "('2025-01-01T00:00:00.000Z', 'task', 't', 'update', 'user'),"
                "('2025-01-01T00:00:01.000Z', 'task', 't', 'update', 'user'),"
                "('2025-01-01T00:00:02.000Z', 'task', 't', 'update', 'user'),"
                "('2025-01-01T00:00:03.000Z', 'task', 't', 'update', 'user');");
    auto all = queries::count_spec_events_after(conn_, std::nullopt);
    ASSERT_TRUE(all);
    EXPECT_EQ(*all, 4);
    // The higher id is the newer snapshot even with an earlier time; an event of the snapshot's own
    // millisecond is not after it.
    exec(conn_, "INSERT INTO spec_snapshot (id, timestamp, project_state, trigger) VALUES "
                "(1, '2025-01-01T00:00:02.000Z', '{}', 'manual'), (2, '2025-01-01T00:00:01.000Z', '{}', 'auto');");
    newest = queries::newest_snapshot_timestamp(conn_);
    ASSERT_TRUE(newest);
    EXPECT_EQ(*newest, "2025-01-01T00:00:01.000Z");
    auto after = queries::count_spec_events_after(conn_, *newest);
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, 2);
}

}  // namespace
}  // namespace kestrune::db
