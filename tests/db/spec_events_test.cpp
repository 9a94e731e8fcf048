// The version history's event log: its one writer, the per-record list and the counts that decide
// an automatic snapshot.
#include "db/queries/spec_events.hpp"

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/queries/project_history.hpp"
#include "db/queries/snapshot_due.hpp"
#include "db/queries/spec_event_stamps.hpp"
#include "db/queries/sync_spec_events.hpp"
#include "db/schema/version_schema.hpp"
#include "schema_dump.hpp"

namespace kestrune::db {
namespace {

using testing::exec;
using testing::query_int;
using testing::query_text;

// Gives each test a version database of its own in memory, brought to the current schema by the
// real migration, so ids and the stamp cursor start fresh and the tables' constraints are the ones
// the program runs with. The tests write through the queries where the writer is the subject, and
// by plain SQL where they need fixed ids and times.
class SpecEventLogTest : public ::testing::Test {
protected:
    // A failed migration is reported with EXPECT because the ASSERT macros return from the
    // function, which a constructor does not allow.
    SpecEventLogTest() : conn_(*Connection::open_memory()) {
        auto migrated = schema::migrate_version_db(conn_);
        EXPECT_TRUE(migrated) << migrated.error().to_string();
    }

    // Keeps the order of the rows, so comparing its result checks the sorting too. A failed read
    // is recorded as a test failure and gives an empty list, which means a test expecting no rows
    // cannot pass on an error.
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
    // Leaves out both actor_detail and op_id, the two fields whose absence is stored in different
    // ways.
    auto first = queries::log_spec_event(conn_, {.entity_type = "task", .entity_id = "t1", .event_type = "update",
                                                 .field_changed = "name", .old_value = "a", .new_value = "b",
                                                 .actor = "user"});
    ASSERT_TRUE(first) << first.error().to_string();
    auto second = queries::log_spec_event(
        conn_, {.entity_type = "task", .entity_id = "t1", .event_type = "delete", .actor = "agent",
                .actor_detail = "claude", .op_id = "dev:7"});
    ASSERT_TRUE(second) << second.error().to_string();
    // The writer returns the new row's id, and later events get higher ones. The record history
    // sorts by this id.
    EXPECT_GT(*second, *first);
    // quote() keeps empty text and null apart: the first row reads ''/NULL/NULL/NULL, that is, an
    // empty detail, then no op, project or snapshot. Without it an empty text would look like
    // nothing at all.
    EXPECT_EQ(query_text(conn_, "SELECT group_concat(quote(actor_detail) || '/' || quote(op_id) || '/' || "
                                "quote(project_id) || '/' || quote(snapshot_id), ' ') FROM spec_event"),
              "''/NULL/NULL/NULL 'claude'/'dev:7'/NULL/NULL");
}

TEST_F(SpecEventLogTest, WriterNamesTheRefusedRowAndWritesNothing) {
    struct Case {
        queries::SpecEventRow row;
        const char* message;
    };
    // The first three rows each break one column: the entity type, the event type, the actor. The
    // message is made of those three values in that order, so it names the row but not the column
    // at fault.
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
        // Compared whole, so callers and logs can rely on the exact form of the message.
        EXPECT_EQ(logged.error().to_string(), c.message);
    }
    // Counted once after all the cases: none of the refused rows may have left anything behind.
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
    // Called without a limit; three matching rows are too few to show whether a default one
    // applies.
    auto all = queries::list_entity_spec_events(conn_, "context_node", "n1", std::nullopt);
    EXPECT_EQ(ids(all), (std::vector<std::int64_t>{4, 2, 1}));
    ASSERT_TRUE(all && all->size() == 3);
    // Row 4, the restore: it points to snapshot 3, which had to be inserted before it, and its
    // null field_changed arrives as an empty optional instead of empty text.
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
    // The op id is optional on reading too: absent on row 2, present on row 1 below.
    EXPECT_EQ(update.op_id, std::nullopt);
    EXPECT_EQ((*all)[2].op_id, "d:1");
    // The stored JSON comes back as the same text, neither parsed nor formatted anew.
    EXPECT_EQ((*all)[2].new_value, R"({"id":"n1"})");

    // The limit reaches SQL unchanged: negative lists all, 0 lists none.
    struct LimitCase {
        std::optional<std::int64_t> limit;
        std::vector<std::int64_t> ids;
    };
    // In SQLite a negative LIMIT means no limit, so -1 gives all three rows. 2 keeps the two
    // newest, and 50, more than there are, is no error.
    const LimitCase limits[] = {{-1, {4, 2, 1}}, {0, {}}, {2, {4, 2}}, {50, {4, 2, 1}}};
    for (const auto& c : limits) {
        // The -99 is for the failure message alone and would mark a case without a limit.
        EXPECT_EQ(ids(queries::list_entity_spec_events(conn_, "context_node", "n1", c.limit)), c.ids)
            << c.limit.value_or(-99);
    }
    // A record without events gives an empty list, not an error.
    EXPECT_TRUE(ids(queries::list_entity_spec_events(conn_, "context_node", "missing", std::nullopt)).empty());
}

TEST_F(SpecEventLogTest, AutomaticSnapshotCountsOnlyEventsAfterTheNewestSnapshotById) {
    // Without a snapshot the time is an empty optional, and that same value passed to the count
    // below means counting from the start: all four events.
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
    // Snapshot 2 is the newest by id although its time, 00:00:01, is before snapshot 1's 00:00:02.
    newest = queries::newest_snapshot_timestamp(conn_);
    ASSERT_TRUE(newest);
    EXPECT_EQ(*newest, "2025-01-01T00:00:01.000Z");
    // Strictly after 00:00:01 leaves the events of :02 and :03, so 2. Choosing the snapshot by
    // time would have given 1, and counting its own millisecond would have given 3.
    auto after = queries::count_spec_events_after(conn_, *newest);
    ASSERT_TRUE(after);
    EXPECT_EQ(*after, 2);
}

TEST_F(SpecEventLogTest, ProjectPagesSplitEqualTimesById) {
    // All five times are equal, so the id alone decides the order and where a page ends. Row 4 has
    // no project and row 5 another one; neither may turn up on P's pages.
    exec(conn_, "INSERT INTO spec_event (id, timestamp, entity_type, entity_id, event_type, actor, project_id) VALUES "
                "(1, '2025-01-01T00:00:00.000Z', 'task', 'a', 'update', 'user', 'P'),"
                "(2, '2025-01-01T00:00:00.000Z', 'task', 'b', 'update', 'user', 'P'),"
                "(3, '2025-01-01T00:00:00.000Z', 'task', 'c', 'update', 'user', 'P'),"
                "(4, '2025-01-01T00:00:00.000Z', 'task', 'd', 'update', 'user', NULL),"
                "(5, '2025-01-01T00:00:00.000Z', 'task', 'e', 'update', 'user', 'Q');");
    // Newest first with a page of two: 3 and 2 come out, and 1 is left for the next page.
    EXPECT_EQ(ids(queries::page_project_spec_events(conn_, "P", std::nullopt, 2)), (std::vector<std::int64_t>{3, 2}));
    // The bound is the time and id of the last row already shown, here id 2. With the time alone,
    // the next page would either lose row 1 or show 3 and 2 again.
    EXPECT_EQ(ids(queries::page_project_spec_events(conn_, "P", queries::EventBound{"2025-01-01T00:00:00.000Z", 2}, 2)),
              (std::vector<std::int64_t>{1}));
}

TEST_F(SpecEventLogTest, StampsNeverOverwriteAndTheCursorOnlyRises) {
    // A new database reads as 0, so a first run needs no special case for a missing cursor.
    auto fresh = queries::read_stamp_cursor(conn_);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(*fresh, 0);
    exec(conn_, "INSERT INTO spec_event (id, entity_type, entity_id, event_type, actor, project_id) VALUES "
                "(1, 'task', 'a', 'update', 'user', NULL), (2, 'task', 'b', 'update', 'user', 'Q'),"
                "(3, 'task', 'c', 'update', 'user', NULL);");
    // Row 2 already has Q and is passed over; rows 1 and 3 come back in id order.
    auto unstamped = queries::list_unstamped_spec_events(conn_, 0, 10);
    ASSERT_TRUE(unstamped);
    ASSERT_EQ(unstamped->size(), 2u);
    EXPECT_EQ((*unstamped)[0].id, 1);
    EXPECT_EQ((*unstamped)[1].entity_id, "c");

    // The batch also names row 2, which already belongs to Q. That is no error: the row keeps Q
    // while row 1 gets P, and the cursor moves to 3.
    ASSERT_TRUE(queries::stamp_spec_event_projects(conn_, {{1, "P"}, {2, "P"}}, 3));
    // An empty batch with a lower cursor succeeds but changes nothing, so a late or repeated call
    // cannot send the work back to rows already passed.
    ASSERT_TRUE(queries::stamp_spec_event_projects(conn_, {}, 1));
    EXPECT_EQ(query_text(conn_, "SELECT group_concat(coalesce(project_id, '-'), ' ') FROM (SELECT * FROM spec_event ORDER BY id)"),
              "P Q -");
    EXPECT_EQ(*queries::read_stamp_cursor(conn_), 3);

    // A failing stamp keeps neither the batch's stamps nor its cursor.
    exec(conn_, "CREATE TRIGGER refuse_c BEFORE UPDATE ON spec_event WHEN NEW.entity_id = 'c' "
                "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    // Clears row 1 so that the failing batch has a stamp to lose. The trigger does not stop this
    // update, since it refuses entity c alone.
    exec(conn_, "UPDATE spec_event SET project_id = NULL WHERE id = 1;");
    // Row 1 can be stamped and row 3 is refused by the trigger. Stamps and cursor form one unit,
    // so row 1 ends without a project and the cursor stays at 3 instead of going to 9. If the
    // cursor moved alone, the rows behind it could be missed.
    EXPECT_FALSE(queries::stamp_spec_event_projects(conn_, {{1, "P"}, {3, "P"}}, 9));
    EXPECT_EQ(query_text(conn_, "SELECT group_concat(coalesce(project_id, '-'), ' ') FROM (SELECT * FROM spec_event ORDER BY id)"),
              "- Q -");
    EXPECT_EQ(*queries::read_stamp_cursor(conn_), 3);
}

TEST_F(SpecEventLogTest, InferencePrefersTheLastDeleteValueThatIsAnObject) {
    // For t the newest usable value is wanted: 5 is not JSON, 4 is an array and 3 is null, so all
    // three are passed over. That leaves the delete of row 1, which wins over the create of row 2
    // although the create has the higher id.
    exec(conn_, "INSERT INTO spec_event (id, entity_type, entity_id, event_type, old_value, new_value, actor) VALUES "
                "(1, 'task', 't', 'delete', '{\"phase_id\":\"old\"}', NULL, 'user'),"
                "(2, 'task', 't', 'create', NULL, '{\"phase_id\":\"created\"}', 'user'),"
                "(3, 'task', 't', 'delete', NULL, NULL, 'user'),"
                "(4, 'task', 't', 'delete', '[1]', NULL, 'user'),"
                "(5, 'task', 't', 'delete', 'not json', NULL, 'user'),"
                "(6, 'task', 'u', 'delete', 'null', NULL, 'user'),"
                "(7, 'task', 'u', 'update', NULL, '{\"phase_id\":\"x\"}', 'user');");
    auto t = queries::infer_spec_event_project(conn_, "task", "t");
    ASSERT_TRUE(t) << t.error().to_string();
    ASSERT_TRUE(t->value);
    EXPECT_EQ(t->value->at("phase_id"), "old");
    // The stamped project is reported separately from the value; none of t's events has one yet.
    EXPECT_EQ(t->stamped_project, std::nullopt);

    // Record u has a delete whose text is the JSON null, and an update holding a proper object.
    // Neither gives a value, since an update is not a source for one, but the project stamped on
    // that update is still found.
    exec(conn_, "UPDATE spec_event SET project_id = 'P' WHERE id = 7;");
    auto u = queries::infer_spec_event_project(conn_, "task", "u");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->value, std::nullopt) << "no usable create or delete value";
    EXPECT_EQ(u->stamped_project, "P");
}

}  // namespace
}  // namespace kestrune::db
