// The session digest's reads of context nodes run after every committed node write, so each must
// be an index seek: a walk of the project's nodes made an import of n nodes cost n² row reads.
#include <gtest/gtest.h>

#include <string>

#include "db/queries/index_staleness.hpp"
#include "db/queries/project_digest.hpp"
#include "support/main_db.hpp"
#include "support/query_rows.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::db::queries {
namespace {

using kestrune::testing::migrated_main_db;
using kestrune::testing::query_rows;
using kestrune::testing::TempFolder;

TEST(ContextNodeDigestIndexesTest, TheDigestReadsSeekInsteadOfWalkingTheProjectsNodes) {
    TempFolder folder{"digest-indexes"};
    Connection conn = migrated_main_db(folder / "kestrune.db");
    // A large imported project: project-scope nodes, some inactive, and the overview among them.
    ASSERT_TRUE(conn.execute_batch(R"sql(
        INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', '');
        INSERT INTO context_node (id, project_id, name, type, scope_level, content, active, updated_at)
          WITH RECURSIVE k(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM k WHERE v < 2000)
          SELECT 'n' || v, 'P', 'node ' || v, 'spec', 'project', 'text', v % 2,
                 printf('2026-01-01T00:%02d:%02d.000Z', v / 60 % 60, v % 60) FROM k;
        INSERT INTO context_node (id, project_id, name, type, scope_level, content, updated_at)
          VALUES ('o', 'P', '__kestrune_architecture_overview', 'spec', 'project', 'the overview',
                  '2025-01-01T00:00:00.000Z');)sql"));
    struct Case {
        std::string_view sql;
        const char* seek;
    };
    const Case cases[] = {
        {kNewestActiveNodeSql, "USING COVERING INDEX idx_context_node_active_updated (project_id=? AND active=?)"},
        {kArchitectureOverviewSql, "USING INDEX idx_context_node_scope_name (project_id=? AND scope_level=? AND name=?)"},
    };
    for (const auto& c : cases) {
        const auto plan = query_rows(conn, "EXPLAIN QUERY PLAN " + std::string(c.sql));
        ASSERT_FALSE(plan.empty()) << c.sql;
        EXPECT_NE(plan[0].find(std::string("SEARCH context_node ") + c.seek), std::string::npos) << plan[0];
    }

    // The answers stay the same through the indexes.
    auto staleness = compute_index_staleness(conn, "P", std::chrono::system_clock::now());
    ASSERT_TRUE(staleness);
    EXPECT_EQ(staleness->index_as_of, "2026-01-01T00:33:19.000Z");  // node 1999: the even ones are inactive
    auto overview = architecture_overview_node(conn, "P");
    ASSERT_TRUE(overview);
    EXPECT_EQ(*overview, "the overview");
}

}  // namespace
}  // namespace kestrune::db::queries
