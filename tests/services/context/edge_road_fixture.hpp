// A migrated main database behind its lock and a version-history database, with the local-write
// road over both, for the context edge services. Seeded with projects P and Q, active nodes a, b, c
// of P and q of Q.
//
// Kept in a namespace of its own: test files of one binary share compile batches.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "db/lock_guard.hpp"
#include "db/schema/version_schema.hpp"
#include "support/main_db.hpp"
#include "support/query_rows.hpp"
#include "support/temp_folder.hpp"
#include "sync/entity_events.hpp"
#include "sync/local_write.hpp"

namespace kestrune::services::context::edge_road {

inline constexpr std::string_view kEdgeRoadSeed = R"sql(
INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Project', 'goal'), ('Q', 'Other', 'goal');
INSERT INTO context_node (id, project_id, name, type, scope_level, content)
    VALUES ('a', 'P', 'A', 'rule', 'project', 't'), ('b', 'P', 'B', 'spec', 'project', 't'),
           ('c', 'P', 'C', 'spec', 'project', 't'), ('q', 'Q', 'Q', 'spec', 'project', 't');
)sql";

class EdgeRoadTest : public ::testing::Test {
protected:
    EdgeRoadTest()
        : db_(std::make_shared<db::DbMutex>(kestrune::testing::migrated_main_db(folder_ / "kestrune.db"))),
          version_(open_version_db()),
          road_(std::make_shared<const sync::LocalWriteRoad>(std::make_shared<sync::EntityEvents>(), &version_,
                                                             folder_.path())) {
        exec(kEdgeRoadSeed);
    }

    void exec(std::string_view sql) {
        auto held = db::db_lock_guard(*db_, "test::exec");
        auto done = held.guard->execute_batch(sql);
        ASSERT_TRUE(done) << done.error() << "\n" << sql;
    }
    std::vector<std::string> rows(const std::string& sql) {
        auto held = db::db_lock_guard(*db_, "test::rows");
        return kestrune::testing::query_rows(*held.guard, sql);
    }
    // The recorded operations on context edges, as "kind|entity_id|project_id", oldest first.
    std::vector<std::string> edge_ops() {
        return rows("SELECT kind, entity_id, project_id FROM sync_op WHERE entity = 'context_edge' ORDER BY counter");
    }

    kestrune::testing::TempFolder folder_{"edge-road"};
    std::shared_ptr<db::DbMutex> db_;
    sync::LocalWriteRoad::VersionDb version_;
    std::shared_ptr<const sync::LocalWriteRoad> road_;

private:
    std::unique_ptr<db::Connection> open_version_db() {
        auto conn = db::Connection::open(folder_ / "kestrune.version.db");
        if (!conn || !db::schema::migrate_version_db(*conn)) throw std::runtime_error("version db");
        return std::make_unique<db::Connection>(std::move(*conn));
    }
};

}  // namespace kestrune::services::context::edge_road
