// A small planning state for the restore tests: two projects, the first with one record of each
// kind (two tasks, two nodes joined by an edge), in a migrated main database, and an empty
// version-history database.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/connection.hpp"
#include "db/queries/spec_snapshot_state.hpp"
#include "db/schema/version_schema.hpp"
#include "support/main_db.hpp"
#include "support/query_rows.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::db::rollback::testing {

// Rows go in parent before child, because the main database refuses a row that names an absent
// parent. The active task is set by an UPDATE for the same reason: t1 does not exist yet when p1
// is inserted. Some values are picked for what the tests compare: p1 has the threshold 'high'
// while a re-created project gets 'medium', and 'zebracrossing' occurs in n1 alone, so one search
// word finds one node.
inline constexpr const char* kRestoreSeed = R"sql(
INSERT INTO project (id, name, goal_statement, mcp_token, owner_id, drift_threshold, report_hook_enabled,
                     created_at, updated_at)
  VALUES ('p1', 'Alpha', 'ship alpha', 'tok1', 'owner1', 'high', 1, '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z'),
         ('p2', 'Beta', 'ship beta', 'tok2', NULL, 'medium', 0, '2026-01-02T00:00:00.000Z', '2026-01-02T00:00:00.000Z');
INSERT INTO phase (id, project_id, name, phase_order, status, created_at, updated_at)
  VALUES ('ph1', 'p1', 'Build', 1, 'active', '2026-01-01T00:00:01.000Z', '2026-01-01T00:00:01.000Z');
INSERT INTO task (id, phase_id, name, status, task_order, assignee_user_id, created_at, updated_at)
  VALUES ('t1', 'ph1', 'First task', 'pending', 1, 'alice', '2026-01-01T00:00:02.000Z', '2026-01-01T00:00:02.000Z'),
         ('t2', 'ph1', 'Second task', 'backlog', 2, 'bob', '2026-01-01T00:00:03.000Z', '2026-01-01T00:00:03.000Z');
UPDATE project SET active_task_id = 't1' WHERE id = 'p1';
INSERT INTO decision_log (id, project_id, task_id, decision, made_by, created_at)
  VALUES ('d1', 'p1', 't1', 'use sqlite', 'user', '2026-01-01T00:00:04.000Z');
INSERT INTO hook (id, project_id, name, trigger_event, action, install_targets, created_at)
  VALUES ('h1', 'p1', 'guard', 'pre_tool_use', 'warn', '["claude"]', '2026-01-01T00:00:05.000Z');
INSERT INTO context_node (id, project_id, name, type, scope_level, content, created_at, updated_at)
  VALUES ('n1', 'p1', 'Storage rule', 'rule', 'project', 'zebracrossing storage', '2026-01-01T00:00:06.000Z', '2026-01-01T00:00:06.000Z'),
         ('n2', 'p1', 'Api spec', 'spec', 'project', 'api content', '2026-01-01T00:00:07.000Z', '2026-01-01T00:00:07.000Z');
INSERT INTO context_edge (id, source_node_id, target_node_id, relationship, origin, confidence, last_verified_at,
                          signals_json, created_at)
  VALUES ('e1', 'n1', 'n2', 'depends_on', 'auto', 0.5, '2026-01-01T00:00:09.000Z', '{"shared":1}', '2026-01-01T00:00:08.000Z');
INSERT INTO file_mapping (id, project_id, glob_pattern, context_node_id, created_at)
  VALUES ('m1', 'p1', 'src/**', 'n1', '2026-01-01T00:00:10.000Z');
)sql";

// Base of both restore fixtures. GoogleTest builds a new object for each test, so no test sees
// rows left by another; a test that needs a clean main database halfway calls fresh_main_db again.
class RestoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        fresh_main_db();
        auto version = Connection::open(folder_ / "kestrune.version.db");
        ASSERT_TRUE(version);
        ASSERT_TRUE(schema::migrate_version_db(*version));
        // The snapshot the restore events name.
        ASSERT_TRUE(version->execute_batch("INSERT INTO spec_snapshot (id, project_state, trigger) VALUES (7, '{}', 'manual');"));
        // The member is set last, after the schema and the snapshot row are in place. A failed
        // assertion above leaves it null, and GoogleTest then skips the test body.
        version_ = std::make_unique<Connection>(std::move(*version));
    }

    // A new copy of the seeded main database in place of the current one.
    void fresh_main_db() {
        // The old connection is closed before the next file is made. The counter gives each call
        // its own file name, kestrune-1.db and then kestrune-2.db, so a new database does not meet
        // the rows of the last one.
        main_.reset();
        const auto file = folder_ / ("kestrune-" + std::to_string(++generation_) + ".db");
        main_ = std::make_unique<Connection>(kestrune::testing::migrated_main_db(file));
        ASSERT_TRUE(main_->execute_batch(kRestoreSeed));
    }

    // ASSERT macros need a void function, so a failed capture is recorded with ADD_FAILURE and an
    // empty state is returned. The test then goes on, already marked as failed.
    queries::ProjectState capture() {
        auto state = queries::capture_project_state(*main_);
        if (!state) ADD_FAILURE() << state.error();
        return state ? std::move(*state) : queries::ProjectState{};
    }

    // A row comes back as one string, its columns joined by '|' and NULL written as '-': task t1
    // without an assignee reads "t1|-".
    std::vector<std::string> rows(const std::string& sql) { return kestrune::testing::query_rows(*main_, sql); }
    std::vector<std::string> events() {
        return kestrune::testing::query_rows(
            *version_, "SELECT entity_type, entity_id, event_type, actor, actor_detail, snapshot_id FROM spec_event ORDER BY id");
    }
    // The ASSERT returns from this helper and not from the test that called it, so a failed
    // statement marks the test as failed while its later lines still run.
    void exec(const std::string& sql) { ASSERT_TRUE(main_->execute_batch(sql)) << sql; }

    // Declared before the connections because members are destroyed in reverse order: both
    // databases close before the folder that holds their files goes.
    kestrune::testing::TempFolder folder_{"restore"};
    std::unique_ptr<Connection> main_;
    std::unique_ptr<Connection> version_;
    int generation_ = 0;
};

}  // namespace kestrune::db::rollback::testing
