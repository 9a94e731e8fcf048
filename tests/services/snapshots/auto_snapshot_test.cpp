// The automatic snapshot (a count of the events since the newest snapshot against its threshold)
// and the capture of the whole plan it stores.
#include "services/snapshots/snapshot_taker.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/queries/spec_snapshot_state.hpp"
#include "db/queries/spec_snapshots.hpp"
#include "db/schema/version_schema.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::snapshots {
namespace {

// The two raw literals join into one string. It is compared with the stored text exactly, so the
// order of the eight lists matters as much as their being empty.
constexpr std::string_view kEmptyPlan =
    R"({"projects":[],"phases":[],"tasks":[],"decisions":[],"hooks":[],"context_nodes":[],"context_edges":[],)"
    R"("file_mappings":[]})";

// Gives each test a migrated main database in its own folder, an in-memory version database and a
// taker. Tests add events or snapshots to the version database and then call `check`.
class AutoSnapshotTest : public ::testing::Test {
protected:
    AutoSnapshotTest()
        : main_(kestrune::testing::migrated_main_db(folder_ / "kestrune.db")), version_(*db::Connection::open_memory()) {
        // An exception here fails the test before its body runs, so no test works on a database
        // without its tables.
        if (!db::schema::migrate_version_db(version_)) throw std::runtime_error("version db");
    }

    // Setup statements throw on failure, so a mistyped statement cannot pass for a check that
    // stored nothing.
    static void run(db::Connection& conn, std::string_view sql) {
        if (auto done = conn.execute_batch(sql); !done) throw std::runtime_error(done.error().to_string());
    }
    // `count` events stamped `timestamp` (or now when empty).
    void events(int count, std::string_view timestamp = {}) {
        for (int i = 0; i < count; ++i) {
            // `nullif` turns an empty timestamp into NULL and `coalesce` then takes the current
            // time, in the same text form with milliseconds and `Z` that the tests pass in.
            auto done = version_.execute(
                "INSERT INTO spec_event (timestamp, entity_type, entity_id, event_type, actor) VALUES "
                "(coalesce(nullif(?1, ''), strftime('%Y-%m-%dT%H:%M:%fZ', 'now')), 'task', 't', 'update', 'user')",
                timestamp);
            if (!done) throw std::runtime_error(done.error().to_string());
        }
    }
    std::optional<std::int64_t> newest_id() {
        // On an empty table `max(id)` still returns one row holding NULL. That is not an integer,
        // so the result is nullopt, the same as for a failed query.
        auto id = version_.query_value("SELECT max(id) FROM spec_snapshot");
        if (!id || !*id || !std::holds_alternative<std::int64_t>(**id)) return std::nullopt;
        return std::get<std::int64_t>(**id);
    }
    // The due check as a recorded change runs it; the id of the snapshot it stored, if any. The
    // taker runs no worker here, so it stores before it returns.
    std::optional<std::int64_t> check() {
        // The newest id is read before and after the call, and a change means a snapshot was
        // stored. The call itself must succeed, so a test that expects an error has to call the
        // taker directly.
        const auto before = newest_id();
        auto checked = taker_.auto_snapshot_if_due(main_, version_);
        EXPECT_TRUE(checked) << checked.error().to_string();
        const auto after = newest_id();
        return after != before ? after : std::nullopt;
    }
    std::int64_t snapshot_count() {
        auto count = version_.query_value("SELECT COUNT(*) FROM spec_snapshot");
        const auto* value = count && *count ? std::get_if<std::int64_t>(&**count) : nullptr;
        // A failed query gives -1, which no expected count equals, so it cannot be mistaken for an
        // empty table.
        return value ? *value : -1;
    }

    // The order of these members matters: `main_` opens a file inside `folder_`, so the folder
    // must be constructed first. Destruction runs in reverse, so both connections are gone before
    // the folder is.
    kestrune::testing::TempFolder folder_{"auto-snapshot"};
    db::Connection main_;
    db::Connection version_;
    SnapshotTaker taker_{nullptr, nullptr};
};

TEST_F(AutoSnapshotTest, EveryFiftiethEventSinceTheNewestSnapshotStoresOne) {
    // The threshold is 50, so 49 events store nothing and the one added below makes a snapshot
    // due.
    events(49, "2025-01-01T00:00:00.000Z");
    EXPECT_EQ(check(), std::nullopt);
    EXPECT_EQ(snapshot_count(), 0);

    events(1, "2025-01-01T00:00:00.000Z");
    const auto id = check();
    ASSERT_TRUE(id);
    auto stored = db::queries::load_spec_snapshot(version_, *id);
    ASSERT_TRUE(stored) << stored.error().to_string();
    EXPECT_EQ(stored->trigger, "auto");
    EXPECT_EQ(stored->label, "auto: event threshold reached");
    // No test data was put in the main database, so the captured plan has all its lists empty.
    EXPECT_EQ(stored->project_state, kEmptyPlan);
    EXPECT_EQ(check(), std::nullopt) << "the snapshot restarts the count";

    // 49 newer events and one of the snapshot's own millisecond are not enough; the 50th newer is.
    events(1, stored->timestamp);
    // These stamps lie far past the real clock, so the events are newer than the snapshot just
    // stored. With the one above there are 50 rows since then, but only 49 count.
    events(49, "2999-01-01T00:00:00.000Z");
    EXPECT_EQ(check(), std::nullopt);
    events(1, "2999-01-01T00:00:00.001Z");
    const auto second = check();
    ASSERT_TRUE(second);
    // Ids must grow, because `check` finds a new snapshot by the highest id.
    EXPECT_GT(*second, *id);
    EXPECT_EQ(snapshot_count(), 2);
}

TEST_F(AutoSnapshotTest, AnySnapshotRestartsTheCountAndAnUnreadableOneCountsAsNone) {
    // Sixty events are past the threshold, so without a later snapshot the check would store one.
    // The manual snapshot gets the current time by default and all sixty are older.
    events(60, "2025-01-01T00:00:00.000Z");
    // A manual snapshot taken after those events: nothing is due.
    run(version_, "INSERT INTO spec_snapshot (project_state, trigger) VALUES ('{}', 'manual');");
    EXPECT_EQ(check(), std::nullopt);
    // A newest snapshot whose time cannot be read as text: the count starts from the first event.
    run(version_, "INSERT INTO spec_snapshot (timestamp, project_state, trigger) VALUES (X'00', '{}', 'milestone');");
    // SQLite sorts a blob after any text, and this row also has the highest id, so it is the
    // newest by either order. With no usable time all 60 events count, and 60 is over 50.
    EXPECT_TRUE(check());
}

TEST_F(AutoSnapshotTest, FailuresStoreNothing) {
    // Exactly enough events to be due, so a missing snapshot below comes from the failed capture
    // and not from the count.
    events(50, "2025-01-01T00:00:00.000Z");
    // A project row the capture cannot read ends the capture.
    run(main_, "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g');"
               "UPDATE project SET name = X'00' WHERE id = 'P';");
    // `check` also expects the call to report success: a plan that cannot be captured is skipped
    // without an error, unlike the failed count below.
    EXPECT_EQ(check(), std::nullopt);
    EXPECT_EQ(snapshot_count(), 0);
    // A failing count is the check's error.
    run(version_, "DROP TABLE spec_event;");
    // Called directly because `check` would report this expected error as a failure.
    EXPECT_FALSE(taker_.auto_snapshot_if_due(main_, version_));
    EXPECT_EQ(snapshot_count(), 0);
}

TEST(PlanCapture, InactiveNodesAndEachEdgeOnceAndAnUnreadableEdgeCostsOnlyItsNodes) {
    kestrune::testing::TempFolder folder("plan-capture");
    auto main = kestrune::testing::migrated_main_db(folder / "kestrune.db");
    // Edges are collected node by node, so one between two nodes can be reached from either end.
    // `e12` and `e2q` are reached twice and must be kept once; `e2q` also joins two projects.
    auto seeded = main.execute_batch(R"sql(
        INSERT INTO project (id, name, goal_statement, created_at) VALUES
            ('P', 'P', 'g', '2025-01-01T00:00:00.000Z'), ('Q', 'Q', 'g', '2025-01-02T00:00:00.000Z');
        INSERT INTO context_node (id, project_id, name, type, scope_level, content, active, created_at) VALUES
            ('n1', 'P', 'off', 'rule', 'project', '', 0, '2025-01-01T00:00:01.000Z'),
            ('n2', 'P', 'b', 'rule', 'project', '', 1, '2025-01-01T00:00:02.000Z'),
            ('n3', 'P', 'c', 'rule', 'project', '', 1, '2025-01-01T00:00:03.000Z'),
            ('n4', 'P', 'd', 'rule', 'project', '', 1, '2025-01-01T00:00:04.000Z'),
            ('q1', 'Q', 'q', 'rule', 'project', '', 1, '2025-01-01T00:00:05.000Z');
        INSERT INTO context_edge (id, source_node_id, target_node_id, relationship, created_at) VALUES
            ('e12', 'n1', 'n2', 'depends_on', '2025-01-01T00:01:00.000Z'),
            ('e23', 'n2', 'n3', 'related_to', '2025-01-01T00:02:00.000Z'),
            ('e2q', 'n2', 'q1', 'supersedes', '2025-01-01T00:03:00.000Z');
        -- Unreadable: n3's and n4's listings fail, which drops e34 but not e23 (n2 reaches it).
        INSERT INTO context_edge (id, source_node_id, target_node_id, relationship, last_verified_at)
            VALUES ('e34', 'n3', 'n4', 'related_to', X'00');
    )sql");
    // Without the seeded rows the lists below would mean nothing, so the test stops here if the
    // batch failed.
    ASSERT_TRUE(seeded) << seeded.error().to_string();

    auto state = db::queries::capture_project_state(main);
    // The unreadable edge must not fail the whole capture; it only costs the listings of the nodes
    // it touches.
    ASSERT_TRUE(state) << state.error().to_string();
    std::vector<std::string> nodes;
    for (const auto& node : state->context_nodes) nodes.push_back(node.id + (node.active ? "" : "(inactive)"));
    // All five nodes survive, including `n3` and `n4`, whose edge listings fail, and the inactive
    // `n1`.
    EXPECT_EQ(nodes, (std::vector<std::string>{"n1(inactive)", "n2", "n3", "n4", "q1"}));
    std::vector<std::string> edges;
    for (const auto& edge : state->context_edges) edges.push_back(edge.id);
    // `e34` has only `n3` and `n4` as ends, and both listings fail, so nothing else can supply it.
    EXPECT_EQ(edges, (std::vector<std::string>{"e12", "e23", "e2q"}));
}

}  // namespace
}  // namespace kestrune::services::snapshots
