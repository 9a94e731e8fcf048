// The topology store's reads: one project's nodes by kind then name, edges and runs by time,
// single-node reads that never cross projects, neighbours listed once, and conversion failures
// that discard the whole list.
#include "db/queries/topology.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "hook_tables_fixture.hpp"

namespace kestrune::db::queries {
namespace {

// Seeds two projects' topology rows and checks what each read returns, in which order and for
// which project. Every test starts from the same rows, and the ones that need more, or damaged,
// data add it through run. The list reads are compared by id alone, which pins down order,
// duplicates and leaks from the other project in a single check.
class TopologyStoreTest : public testing::HookTablesTest {
protected:
    // Rows are inserted out of order on purpose: nodes as b, a, c, edges as e3, e1, e2 and runs as
    // r1, r3, r2. A read that merely followed insertion order would fail.
    void SetUp() override {
        // p1: a -> b, b -> a (both directions), b -> b (self-loop), c alone; p2 holds x.
        run(R"(INSERT INTO topology_node (id, project_id, kind, name, qualifier, source_file, source_line, attrs_json) VALUES
                 ('b', 'p1', 'ts_module', 'web/b.ts', NULL, 'web/b.ts', 1, '{}'),
                 ('a', 'p1', 'ts_module', 'web/a.ts', NULL, 'web/a.ts', NULL, '{"x":1}'),
                 ('c', 'p1', 'route', '/api/c', 'GET', NULL, NULL, '{}'),
                 ('x', 'p2', 'ts_module', 'web/x.ts', NULL, NULL, NULL, '{}');
               INSERT INTO topology_edge (id, project_id, source_id, target_id, relation, extractor, created_at) VALUES
                 ('e3', 'p1', 'b', 'b', 'imports', 'ts_import', '2026-01-03T00:00:00.000Z'),
                 ('e1', 'p1', 'a', 'b', 'imports', 'ts_import', '2026-01-01T00:00:00.000Z'),
                 ('e2', 'p1', 'b', 'a', 'imports', 'ts_import', '2026-01-02T00:00:00.000Z'),
                 ('ex', 'p2', 'x', 'x', 'imports', 'ts_import', '2026-01-01T00:00:00.000Z');
               INSERT INTO topology_extraction_run (id, project_id, started_at, finished_at, trigger, files_processed) VALUES
                 ('r1', 'p1', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:01.000Z', 'watcher', 3),
                 ('r3', 'p1', '2026-01-03T00:00:00.000Z', NULL, 'manual', 0),
                 ('r2', 'p1', '2026-01-02T00:00:00.000Z', '2026-01-02T00:00:01.000Z', 'apply', 3),
                 ('rx', 'p2', '2026-02-01T00:00:00.000Z', NULL, 'manual', 0);)");
    }

    // Works for nodes, edges and runs alike, as it needs nothing but an id member.
    template <typename T>
    static std::vector<std::string> ids(const std::vector<T>& items) {
        std::vector<std::string> out;
        for (const auto& item : items) out.push_back(item.id);
        return out;
    }
};

using Ids = std::vector<std::string>;

TEST_F(TopologyStoreTest, ListsOneProjectInStoredOrder) {
    auto nodes = list_project_topology_nodes(conn_, "p1");
    ASSERT_TRUE(nodes) << nodes.error().to_string();
    // 'route' sorts before 'ts_module', which puts c first, and then 'web/a.ts' comes before
    // 'web/b.ts'.
    EXPECT_EQ(ids(*nodes), (Ids{"c", "a", "b"}));  // kind, then name
    const auto& a = (*nodes)[1];
    EXPECT_EQ(a.project_id, "p1");
    EXPECT_EQ(a.kind, "ts_module");
    EXPECT_EQ(a.name, "web/a.ts");
    EXPECT_FALSE(a.qualifier);
    EXPECT_EQ(a.source_file, "web/a.ts");
    EXPECT_FALSE(a.source_line);
    EXPECT_EQ(a.attrs_json, R"({"x":1})");
    // The insert names neither time column, so both values are filled in by the database and have
    // to match on a row that was never updated.
    EXPECT_TRUE(a.created_at.ends_with("Z") && a.updated_at == a.created_at) << a.created_at;
    EXPECT_EQ((*nodes)[0].qualifier, "GET");
    EXPECT_EQ((*nodes)[2].source_line, 1);

    auto edges = list_project_topology_edges(conn_, "p1");
    ASSERT_TRUE(edges) << edges.error().to_string();
    EXPECT_EQ(ids(*edges), (Ids{"e1", "e2", "e3"}));
    EXPECT_EQ((*edges)[0].source_id, "a");
    EXPECT_EQ((*edges)[0].target_id, "b");
    EXPECT_EQ((*edges)[0].relation, "imports");
    EXPECT_EQ((*edges)[0].extractor, "ts_import");
    EXPECT_FALSE((*edges)[0].source_file);
    EXPECT_EQ((*edges)[0].attrs_json, "{}");
}

TEST_F(TopologyStoreTest, AProjectWithoutTopologyReadsEmpty) {
    // The project exists but owns nothing. The node asked for below, a, is a real one of p1, so a
    // read that ignored the project would find it.
    run("INSERT INTO project (id, name, goal_statement) VALUES ('p3', 'Three', '')");
    EXPECT_TRUE(list_project_topology_nodes(conn_, "p3")->empty());
    EXPECT_TRUE(list_project_topology_edges(conn_, "p3")->empty());
    EXPECT_FALSE(*find_topology_node(conn_, "p3", "a"));
    EXPECT_TRUE(list_topology_node_edges(conn_, "p3", "a")->empty());
    EXPECT_TRUE(list_topology_neighbors(conn_, "p3", "a")->empty());
    EXPECT_TRUE(recent_topology_runs(conn_, "p3", 50)->empty());
    EXPECT_FALSE(*latest_topology_run(conn_, "p3"));
}

TEST_F(TopologyStoreTest, SingleNodeReadsStayInsideTheProject) {
    auto found = find_topology_node(conn_, "p1", "a");
    ASSERT_TRUE(found && *found);
    EXPECT_EQ((*found)->name, "web/a.ts");
    // Another project's node id reads as none, both ways round.
    EXPECT_FALSE(*find_topology_node(conn_, "p1", "x"));
    EXPECT_FALSE(*find_topology_node(conn_, "p2", "a"));
    // x has a self-loop in p2, so this list is empty only because the project is part of the
    // lookup.
    EXPECT_TRUE(list_topology_node_edges(conn_, "p1", "x")->empty());
    EXPECT_TRUE(list_topology_neighbors(conn_, "p1", "x")->empty());
}

TEST_F(TopologyStoreTest, NodeEdgesAndNeighboursListEachOnce) {
    // b: a self-loop and a neighbour joined in both directions.
    auto edges = list_topology_node_edges(conn_, "p1", "b");
    ASSERT_TRUE(edges);
    // e3 has b at both ends. Adding the edges that leave b to those that enter it would list e3
    // twice.
    EXPECT_EQ(ids(*edges), (Ids{"e1", "e2", "e3"}));
    auto neighbors = list_topology_neighbors(conn_, "p1", "b");
    ASSERT_TRUE(neighbors);
    // a is reached through both e1 and e2 yet appears once, and b counts as its own neighbour
    // through e3.
    EXPECT_EQ(ids(*neighbors), (Ids{"a", "b"}));

    auto of_a = list_topology_neighbors(conn_, "p1", "a");
    ASSERT_TRUE(of_a);
    EXPECT_EQ(ids(*of_a), (Ids{"b"}));
    EXPECT_TRUE(list_topology_node_edges(conn_, "p1", "c")->empty());
}

TEST_F(TopologyStoreTest, RunsComeNewestFirstAndAnOpenRunCounts) {
    struct Case {
        std::uint32_t limit;
        Ids expected;
    };
    // A limit above the three stored runs returns them all, and 0 means no rows rather than no
    // limit.
    for (const Case& c : {Case{50, {"r3", "r2", "r1"}}, Case{2, {"r3", "r2"}}, Case{0, {}}}) {
        auto runs = recent_topology_runs(conn_, "p1", c.limit);
        ASSERT_TRUE(runs) << runs.error().to_string();
        EXPECT_EQ(ids(*runs), c.expected) << "limit " << c.limit;
    }
    auto latest = latest_topology_run(conn_, "p1");
    ASSERT_TRUE(latest && *latest);
    // rx in p2 started later, on 2026-02-01, so the latest run is picked within the project. r3
    // wins by its start time although it has not finished.
    EXPECT_EQ((*latest)->id, "r3");
    EXPECT_FALSE((*latest)->finished_at);
    EXPECT_EQ((*latest)->files_processed, 0);
    EXPECT_EQ((*latest)->errors_json, "[]");

    auto by_id = topology_run_by_id(conn_, "r2");
    ASSERT_TRUE(by_id);
    EXPECT_EQ(by_id->trigger, "apply");
    EXPECT_EQ(by_id->finished_at, "2026-01-02T00:00:01.000Z");
    EXPECT_EQ(by_id->files_processed, 3);
    // An unknown run id is an error here, unlike find_topology_node and latest_topology_run, where
    // finding nothing is a success holding no value.
    const auto missing = topology_run_by_id(conn_, "gone");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), AppError::Kind::Database);
}

TEST_F(TopologyStoreTest, AnUnreadableColumnFailsTheWholeRead) {
    struct Case {
        const char* corrupt;
        // Called only after the damage is in place. It is true for an error alone: an empty list
        // or an absent node is still a success and would fail the case.
        std::function<bool()> read_fails;
    };
    // Each update damages one row and leaves its neighbours readable. In the first case b sorts
    // last, so c and a convert well before the read fails, and they must not come back as a
    // partial list.
    const Case cases[] = {
        {"UPDATE topology_node SET source_line = 'seven' WHERE id = 'b'",
         [&] { return !list_project_topology_nodes(conn_, "p1"); }},
        {"UPDATE topology_edge SET source_line = 'one' WHERE id = 'e2'",
         [&] { return !list_project_topology_edges(conn_, "p1"); }},
        {"UPDATE topology_extraction_run SET files_processed = 'many' WHERE id = 'r1'",
         [&] { return !recent_topology_runs(conn_, "p1", 10); }},
        {"UPDATE topology_node SET attrs_json = X'FF' WHERE id = 'a'",
         [&] { return !find_topology_node(conn_, "p1", "a"); }},
    };
    for (const Case& c : cases) {
        run("SAVEPOINT corrupt");
        run(c.corrupt);
        // EXPECT lets the loop go on after a failure. An ASSERT would return here and skip the
        // rollback below.
        EXPECT_TRUE(c.read_fails()) << c.corrupt;
        // ROLLBACK TO undoes the damage but keeps the savepoint open. RELEASE then removes it, so
        // the next case starts from the seeded rows with nothing left on the stack.
        run("ROLLBACK TO corrupt; RELEASE corrupt");
    }
}

}  // namespace
}  // namespace kestrune::db::queries
