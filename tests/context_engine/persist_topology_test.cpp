// Persisting one topology pass: merged drafts, writes only where a stored value differs, route
// targets through the normal form, stale-edge and orphan-node pruning, and a failed pass that
// leaves the stored topology as it was with its run row open.
#include <gtest/gtest.h>

#include "context_engine/topology/preserved_paths.hpp"
#include "persist_fixture.hpp"

namespace kestrune::context_engine::topology::testing {
namespace {

using Lines = std::vector<std::string>;

// Wraps drafts as the output of a reader named ts_import. That name is what the stored edges carry
// as their extractor, and it is the suffix in the expected strings of edges().
ExtractorOutput ts_output(std::vector<NodeDraft> nodes, std::vector<EdgeDraft> edges) {
    return ExtractorOutput{"ts_import", Extraction{std::move(nodes), std::move(edges), {}}};
}

// Runs the same walk twice. The first pass shows what is stored and how each counter is reckoned,
// the second that the comparison with stored values finds nothing to write.
TEST_F(PersistTest, StoresAPassAndAnUnchangedPassWritesOnlyItsRun) {
    // Four nodes and four edges are drafted, but two edges have an end without a draft. That
    // leaves vite.config.ts with no edge, as well as the two edges from main.ts that are stored.
    auto walk = walk_of({ts_output({module("main.ts"), module("api.ts"), module("./styles.css", R"({"unresolved":true})"),
                                    module("vite.config.ts")},
                                   {imports("main.ts", "api.ts"), imports("main.ts", "./styles.css"),
                                    // Ends nobody drafted: dropped without a trace.
                                    imports("main.ts", "nowhere.ts"), imports("ghost.ts", "api.ts")})},
                        3);
    // Set by hand so that the text can be followed into both the outcome and errors_json of the
    // run row.
    walk.errors = {"ts_import: something odd"};
    const PersistOutcome first = persist(walk);
    EXPECT_EQ(first.nodes_upserted, 3);  // the rows written: vite.config.ts is not one
    EXPECT_EQ(first.edges_upserted, 2);
    EXPECT_EQ(first.nodes_deleted, 1);  // vite.config.ts: inserted, touched by no edge, gone again
    EXPECT_EQ(first.edges_deleted, 0);
    // Counts the difference against the topology before the pass, not the statements run.
    // vite.config.ts came and went within the pass, so it adds to nodes_deleted but not here: 3,
    // not 4.
    EXPECT_EQ(first.nodes_changed, 3);
    EXPECT_EQ(first.edges_changed, 2);
    EXPECT_EQ(first.files_processed, 3);
    EXPECT_EQ(first.errors, walk.errors);
    EXPECT_EQ(node_names(), (Lines{"ts_module:./styles.css", "ts_module:api.ts", "ts_module:main.ts"}));
    EXPECT_EQ(edges(), (Lines{"main.ts->./styles.css ts_import", "main.ts->api.ts ts_import"}));
    EXPECT_EQ(text("SELECT attrs_json FROM topology_node WHERE name = './styles.css'"), R"({"unresolved":true})");

    // The string ends inside an open quote, so each use appends a run id and the closing quote.
    // The last column turns finished_at into 1 for a closed run and 0 for an open one.
    const std::string run_row = "SELECT trigger || ' ' || files_processed || ' ' || nodes_upserted || ' ' || "
                                "edges_upserted || ' ' || nodes_deleted || ' ' || edges_deleted || ' ' || errors_json "
                                "|| ' ' || (finished_at IS NOT NULL) FROM topology_extraction_run WHERE id = '";
    // Read in column order: trigger manual, 3 files, 3 nodes and 2 edges written, 1 node and 0
    // edges deleted, the error list, finished. The trigger is the one persist uses when none is
    // passed.
    EXPECT_EQ(text(run_row + first.run_id + "'"), R"(manual 3 3 2 1 0 ["ts_import: something odd"] 1)");

    // Backdates every node so that a needless update would show as a fresh stamp, even if it wrote
    // the same values.
    run("UPDATE topology_node SET updated_at = '2000-01-01T00:00:00.000Z'");
    // Edge ids are compared as well, because deleting an edge and inserting it again would leave
    // edges() the same but give other ids.
    const std::string edge_ids = text("SELECT group_concat(id) FROM (SELECT id FROM topology_edge ORDER BY id)");
    // With the errors gone, the second run row must show [], which proves that a run takes its
    // errors from its own walk.
    walk.errors.clear();
    const PersistOutcome again = persist(walk, services::changes::TopologyTrigger::Watcher);
    EXPECT_EQ(again.nodes_upserted, 0);  // an unchanged pass writes no row
    EXPECT_EQ(again.edges_upserted, 0);
    EXPECT_EQ(again.nodes_changed, 0);
    EXPECT_EQ(again.edges_changed, 0);
    // vite.config.ts is drafted again and has no stored row, so it is inserted and pruned once
    // more. This counter is therefore 1 on a pass that changes nothing.
    EXPECT_EQ(again.nodes_deleted, 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM topology_node WHERE updated_at <> '2000-01-01T00:00:00.000Z'"), 0);
    EXPECT_EQ(text("SELECT group_concat(id) FROM (SELECT id FROM topology_edge ORDER BY id)"), edge_ids);
    EXPECT_EQ(text(run_row + again.run_id + "'"), "watcher 3 0 0 1 0 [] 1");
    // A pass without changes still records its run, so two passes leave two rows.
    EXPECT_EQ(count("SELECT COUNT(*) FROM topology_extraction_run WHERE project_id = 'p1'"), 2);
}

// Stores a pair of modules, then drafts the same keys with other attributes. The rows must keep
// their ids, since edges refer to nodes by id.
TEST_F(PersistTest, ChangedPayloadsAreUpdatedInPlace) {
    persist(walk_of({ts_output({module("a.ts"), module("b.ts")}, {imports("a.ts", "b.ts")})}));
    const std::string node_id = text("SELECT id FROM topology_node WHERE name = 'a.ts'");
    const std::string edge_id = text("SELECT id FROM topology_edge");
    // The old stamp tells the two nodes apart afterwards: a.ts must lose it, b.ts must keep it.
    run("UPDATE topology_node SET updated_at = '2000-01-01T00:00:00.000Z'");

    // Only attrs_json differs, on a.ts and on the edge, while b.ts is drafted as stored. One node
    // and one edge should count as changed.
    const PersistOutcome outcome = persist(walk_of(
        {ts_output({module("a.ts", R"({"entry":true})"), module("b.ts")}, {imports("a.ts", "b.ts", "a.ts", R"({"n":2})")})}));
    EXPECT_EQ(outcome.nodes_changed, 1);
    EXPECT_EQ(outcome.edges_changed, 1);
    // Id and payload are checked in one string, so the new attributes must sit on the old row.
    EXPECT_EQ(text("SELECT id || ' ' || attrs_json FROM topology_node WHERE name = 'a.ts'"), node_id + R"( {"entry":true})");
    EXPECT_NE(text("SELECT updated_at FROM topology_node WHERE name = 'a.ts'"), "2000-01-01T00:00:00.000Z");
    EXPECT_EQ(text("SELECT updated_at FROM topology_node WHERE name = 'b.ts'"), "2000-01-01T00:00:00.000Z");
    EXPECT_EQ(text("SELECT id || ' ' || attrs_json FROM topology_edge"), edge_id + R"( {"n":2})");
}

// A key is kind, name and qualifier, and a missing qualifier is not the same as an empty one. The
// three users drafts therefore make two rows, and edges to them must not be mixed up.
TEST_F(PersistTest, DraftsOfOneKeyMergeAndQualifiersKeepAbsentApartFromEmpty) {
    NodeDraft early{"table", "users", std::nullopt, "db/schema.sql", 3, R"({"from":"db"})"};
    NodeDraft late{"table", "users", std::nullopt, std::nullopt, std::nullopt, "{}"};
    NodeDraft empty_qualifier{"table", "users", "", "x.sql", 1, "{}"};
    NodeDraft user{"ts_module", "u.ts", std::nullopt, "u.ts", 1, "{}"};
    const NodeKey absent{"table", "users", std::nullopt};
    const NodeKey empty{"table", "users", ""};
    const NodeKey from{"ts_module", "u.ts", std::nullopt};
    auto walk = walk_of({ExtractorOutput{"db_fk", Extraction{{early, empty_qualifier}, {}, {}}},
                         ExtractorOutput{"ts_import",
                                         Extraction{{user, late},
                                                    {EdgeDraft{from, absent, "reads", "u.ts", 1, "{}"},
                                                     EdgeDraft{from, empty, "reads", "u.ts", 2, "{}"},
                                                     EdgeDraft{from, absent, "reads", "u.ts", 9, "{}"}},
                                                    {}}}});
    // The second pass tests the lookup of stored rows. If a stored NULL qualifier did not match an
    // absent one, users would be written again and the counts would not be 0.
    for (int pass = 0; pass < 2; ++pass) {
        const PersistOutcome outcome = persist(walk);
        // One row per key, written by the first pass only.
        EXPECT_EQ(outcome.nodes_upserted, pass == 0 ? 3 : 0);
        EXPECT_EQ(outcome.edges_upserted, pass == 0 ? 2 : 0);
        // The question mark marks a qualifier that is present though empty, so table:users? is the
        // row with "" and table:users the one with NULL.
        EXPECT_EQ(node_names(), (Lines{"table:users", "table:users?", "ts_module:u.ts"})) << "pass " << pass;
    }
    // The later draft replaced the earlier one whole, absent fields included.
    EXPECT_EQ(text("SELECT COALESCE(source_file, 'null') || ' ' || attrs_json FROM topology_node "
                   "WHERE name = 'users' AND qualifier IS NULL"),
              "null {}");
    // Of the two drafts of one edge, the later one is stored.
    EXPECT_EQ(text("SELECT group_concat(source_line) FROM (SELECT source_line FROM topology_edge ORDER BY 1)"), "2,9");
}

// An edge is resolved against the drafts of its own pass, not against stored nodes, so a target
// that is merely still in the table does not count.
TEST_F(PersistTest, EdgesOnlyReachNodesDraftedInThisPass) {
    persist(walk_of({ts_output({module("a.ts"), module("b.ts")}, {imports("a.ts", "b.ts")})}));
    // b.ts is still stored, but this pass does not draft it: the edge to it is dropped and the
    // stale one goes, and with it both ends.
    const PersistOutcome outcome = persist(walk_of({ts_output({module("a.ts")}, {imports("a.ts", "b.ts")})}));
    EXPECT_EQ(outcome.edges_upserted, 0);
    EXPECT_EQ(outcome.edges_deleted, 1);
    EXPECT_EQ(outcome.nodes_deleted, 2);
    // Both nodes were stored before the pass, so here their deletion counts as a change, unlike
    // that of a node inserted and pruned in one pass.
    EXPECT_EQ(outcome.nodes_changed, 2);
    EXPECT_TRUE(node_names().empty());
}

// Aims one edge at a set of routes in several spellings. An exact key wins; otherwise a route
// target is compared by a form in which parameter spelling and a closing slash make no difference,
// and it must lead to a single route.
TEST_F(PersistTest, RouteTargetsResolveThroughTheNormalForm) {
    // GET and POST share one path once normalized: {id} with a closing slash and :uid both stand
    // for a parameter in the same place.
    NodeDraft get{"route", "/api/users/{id}/", "GET", "src/api.rs", 10, "{}"};
    NodeDraft post{"route", "/api/users/:uid", "POST", "src/api.rs", 11, "{}"};
    NodeDraft only{"route", "/api/health", std::nullopt, "src/api.rs", 12, "{}"};
    NodeDraft caller{"ts_module", "web/a.ts", std::nullopt, "web/a.ts", 1, "{}"};
    const NodeKey from{"ts_module", "web/a.ts", std::nullopt};
    struct Case {
        const char* what;
        NodeKey target;
        const char* reached;  // "route:name?qualifier", or "" when the draft is dropped
    };
    // ${user.id} with POST finds /api/users/:uid, the only route with that form and qualifier.
    // Without a qualifier the same path fits GET and POST, so the draft is dropped instead of
    // picking one. /api/health/ has a single candidate and resolves. DELETE on /api/health is
    // dropped although the path fits, because a given qualifier must match too.
    const Case cases[] = {
        {"qualified, normalized", {"route", "/api/users/${user.id}", "POST"}, "route:/api/users/:uid?POST"},
        {"unqualified, two routes share the path", {"route", "/api/users/${id}", std::nullopt}, ""},
        {"exact key, no normal form needed", {"route", "/api/users/{id}/", "GET"}, "route:/api/users/{id}/?GET"},
        {"unqualified, one route", {"route", "/api/health/", std::nullopt}, "route:/api/health"},
        {"qualifier no route has", {"route", "/api/health", "DELETE"}, ""},
        {"not a route kind", {"ts_module", "/api/health/", std::nullopt}, ""},
    };
    for (const Case& c : cases) {
        // Starts each case from an empty table, so edges_upserted counts a fresh insert and no
        // route is left over from the case before.
        run("DELETE FROM topology_node");
        auto walk = walk_of({ExtractorOutput{"ui_rest", Extraction{{get, post, only, caller},
                                                                   {EdgeDraft{from, c.target, "calls", "web/a.ts", 1, "{}"}},
                                                                   {}}}});
        const PersistOutcome outcome = persist(walk);
        // In SQL '?' || NULL is NULL, so COALESCE leaves out the question mark for a route without
        // a qualifier.
        auto reached = text("SELECT t.kind || ':' || t.name || COALESCE('?' || t.qualifier, '') FROM topology_edge e "
                            "JOIN topology_node t ON t.id = e.target_id");
        EXPECT_EQ(reached, *c.reached ? c.reached : "<none>") << c.what;
        EXPECT_EQ(outcome.edges_upserted, *c.reached ? 1 : 0) << c.what;
    }
}

// Seeds five edges, then runs a pass that drafts none of them. What survives depends on whether
// the reader ran, whether the source file could be read and whether the repository was there.
TEST_F(PersistTest, StaleEdgesGoUnlessTheirReaderFailedOrTheirFileWasUnreadable) {
    // The source files are chosen to differ in one point each: src/gen/a.ts lies in the folder
    // src/gen, src/generated.ts only begins with the same letters, and kept.ts is listed as a
    // file.
    auto seed = walk_of({ExtractorOutput{"db_fk", Extraction{{module("d1"), module("d2")}, {imports("d1", "d2")}, {}}},
                         ts_output({module("a.ts"), module("b.ts"), module("c.ts"), module("x.ts")},
                                   {imports("a.ts", "b.ts", "src/gen/a.ts"), imports("a.ts", "c.ts", "src/generated.ts"),
                                    imports("b.ts", "c.ts", "kept.ts"), imports("c.ts", "x.ts", std::nullopt)})});
    // Output 1 is ts_import and its edge 3 is c.ts->x.ts. Without a source file no unreadable path
    // can cover it, so it is gone even when the root is unreadable and survives only without a
    // repository.
    seed.outputs[1].extraction.edges[3].source_file.reset();
    struct Case {
        const char* what;
        // Folders are given without a closing slash; the empty string stands for the root.
        std::vector<std::string> unreadable_dirs;
        std::set<std::string> unreadable_files;
        bool repo_present;
        bool db_fk_ran;
        Lines kept;
    };
    const Case cases[] = {
        {"plain", {}, {}, true, true, {}},
        {"folder and file unreadable",
         {"src/gen"},
         {"kept.ts"},
         true,
         true,
         {"a.ts->b.ts ts_import", "b.ts->c.ts ts_import"}},
        {"root unreadable keeps every sourced edge",
         {""},
         {},
         true,
         true,
         {"a.ts->b.ts ts_import", "a.ts->c.ts ts_import", "b.ts->c.ts ts_import", "d1->d2 db_fk"}},
        {"a reader that failed keeps its edges", {}, {}, true, false, {"d1->d2 db_fk"}},
        {"no repository deletes no edge",
         {},
         {},
         false,
         true,
         {"a.ts->b.ts ts_import", "a.ts->c.ts ts_import", "b.ts->c.ts ts_import", "c.ts->x.ts ts_import",
          "d1->d2 db_fk"}},
    };
    for (const Case& c : cases) {
        run("DELETE FROM topology_node");
        persist(seed);
        // The deletions are worked out below as 5 minus the kept edges, so a seed that stored
        // fewer would make that number meaningless.
        ASSERT_EQ(edges().size(), 5u);
        // The next pass: every reader that ran produced nodes but no edges.
        WalkOutput next = walk_of({});
        // A failed reader is one that has no output in the walk. An output with nodes but no edges
        // counts as a run, and makes the old edges of that reader stale.
        if (c.db_fk_ran) next.outputs.push_back(ExtractorOutput{"db_fk", Extraction{{module("d1")}, {}, {}}});
        next.outputs.push_back(ts_output({module("a.ts")}, {}));
        next.unreadable_dirs = c.unreadable_dirs;
        next.unreadable_files = c.unreadable_files;
        next.repo_present = c.repo_present;
        const PersistOutcome outcome = persist(next);
        EXPECT_EQ(edges(), c.kept) << c.what;
        EXPECT_EQ(outcome.edges_deleted, static_cast<std::int64_t>(5 - c.kept.size())) << c.what;
        // Orphans go whatever else happened.
        EXPECT_EQ(count("SELECT COUNT(*) FROM topology_node n WHERE NOT EXISTS (SELECT 1 FROM topology_edge e WHERE "
                        "e.source_id = n.id OR e.target_id = n.id)"),
                  0)
            << c.what;
    }
}

// A reader missing from the registry is not treated like one that failed: its edges get no
// protection, even though its output is in the walk.
TEST_F(PersistTest, EdgesOfReadersNoLongerRegisteredAreDeleted) {
    persist(walk_of({ExtractorOutput{"old_reader", Extraction{{module("a"), module("b")}, {imports("a", "b")}, {}}},
                     ts_output({module("c"), module("d")}, {imports("c", "d")})}));
    // old_reader is not in the registry: its edge goes in the very pass that wrote it.
    EXPECT_EQ(edges(), (Lines{"c->d ts_import"}));
    // a and b lose their only edge in this pass and go with it, so orphans have to be looked for
    // after the stale edges are deleted.
    EXPECT_EQ(node_names(), (Lines{"ts_module:c", "ts_module:d"}));
}

// Deletes more edges than fit in one statement's chunk, so a loop that stopped early or skipped
// the partial last chunk would leave rows behind.
TEST_F(PersistTest, StaleEdgesAreDeletedInChunks) {
    // 1,201 edges from one hub: more than two full chunks of ids.
    constexpr int kEdges = 1201;
    std::vector<NodeDraft> nodes{module("hub")};
    std::vector<EdgeDraft> drafts;
    for (int i = 0; i < kEdges; ++i) {
        nodes.push_back(module("m" + std::to_string(i)));
        drafts.push_back(imports("hub", "m" + std::to_string(i)));
    }
    persist(walk_of({ts_output(nodes, drafts)}));
    ASSERT_EQ(count("SELECT COUNT(*) FROM topology_edge"), kEdges);
    // Only hub is drafted and no edge, so all 1,201 edges are stale. Hub then has no edge either,
    // which makes 1,202 deleted nodes.
    const PersistOutcome outcome = persist(walk_of({ts_output({module("hub")}, {})}));
    EXPECT_EQ(outcome.edges_deleted, kEdges);
    EXPECT_EQ(outcome.nodes_deleted, kEdges + 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM topology_edge"), 0);
}

// Makes one edge insert fail in the middle of a pass. The topology must roll back as a whole,
// while the run row, written outside that rollback, stays as the trace of the attempt.
TEST_F(PersistTest, AFailedStatementLeavesTheTopologyAsItWasAndTheRunOpen) {
    persist(walk_of({ts_output({module("a.ts"), module("b.ts")}, {imports("a.ts", "b.ts")})}));
    const Lines stored_edges = edges();
    const Lines stored_nodes = node_names();
    // RAISE(ABORT) undoes only the failing statement and leaves the transaction open in SQLite, so
    // the pass itself must roll back its other writes. The WHEN clause lets ordinary edges
    // through.
    run("CREATE TRIGGER refuse_edge BEFORE INSERT ON topology_edge WHEN NEW.relation = 'boom' "
        "BEGIN SELECT RAISE(ABORT, 'planted failure'); END;");

    EdgeDraft boom = imports("c.ts", "a.ts");
    boom.relation = "boom";
    // Besides the refused edge, the pass changes a.ts and adds c.ts. A partial commit would show
    // in the attributes or in the node names.
    auto failing = walk_of({ts_output({module("a.ts", R"({"changed":1})"), module("c.ts")}, {boom})});
    auto failed = persist_with("p1", services::changes::TopologyTrigger::Apply, failing);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), AppError::Kind::Database);
    EXPECT_NE(failed.error().to_string().find("planted failure"), std::string::npos) << failed.error().to_string();
    EXPECT_EQ(edges(), stored_edges);
    EXPECT_EQ(node_names(), stored_nodes);
    EXPECT_EQ(text("SELECT attrs_json FROM topology_node WHERE name = 'a.ts'"), "{}");
    // The newest run is wanted; rowid breaks the tie when both runs carry the same start stamp.
    // Its counters are still 0 because they are filled in only when a pass finishes.
    EXPECT_EQ(text("SELECT trigger || ' ' || COALESCE(finished_at, 'open') || ' ' || nodes_upserted || ' ' || errors_json "
                   "FROM topology_extraction_run ORDER BY started_at DESC, rowid DESC LIMIT 1"),
              "apply open 0 []");

    // The connection is left without a transaction: the next pass goes through.
    run("DROP TRIGGER refuse_edge");
    persist(walk_of({ts_output({module("a.ts"), module("c.ts")}, {imports("c.ts", "a.ts")})}));
    // The edge a.ts->b.ts from the first pass was not drafted again, so this pass also completes
    // the cleanup that the failed one rolled back.
    EXPECT_EQ(edges(), (Lines{"c.ts->a.ts ts_import"}));
}

TEST_F(PersistTest, AnUnreadableStoredEdgeFailsThePassWithoutWriting) {
    persist(walk_of({ts_output({module("a.ts"), module("b.ts")}, {imports("a.ts", "b.ts")})}));
    // A single byte FF as a blob takes the place of the JSON text. The pass reads stored edges to
    // compare them with the drafts, so it meets this row before it can finish.
    run("UPDATE topology_edge SET attrs_json = X'FF'");
    auto failed = persist_with("p1", services::changes::TopologyTrigger::Manual, walk_of({ts_output({module("a.ts"), module("c.ts")}, {imports("a.ts", "c.ts")})}));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), AppError::Kind::Database);
    // c.ts is new in the failing pass, so its absence shows that no node write was kept.
    EXPECT_EQ(node_names(), (Lines{"ts_module:a.ts", "ts_module:b.ts"}));
    // The first pass closed its run, so the one open row belongs to the failed pass.
    EXPECT_EQ(count("SELECT COUNT(*) FROM topology_extraction_run WHERE finished_at IS NULL"), 1);
}

// The run row comes before any topology write, so when it is refused there is neither a node nor
// an open run to find.
TEST_F(PersistTest, AFailedRunInsertTouchesNothing) {
    // A project the table does not know: the run row itself is refused.
    auto walk = walk_of({ts_output({module("a.ts"), module("b.ts")}, {imports("a.ts", "b.ts")})});
    auto failed = persist_with("nope", services::changes::TopologyTrigger::Manual, walk);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), AppError::Kind::Database);
    EXPECT_EQ(count("SELECT COUNT(*) FROM topology_node"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM topology_extraction_run"), 0);
}

TEST_F(PersistTest, OnlyTheProjectsOwnTopologyIsTouched) {
    // Both p2 rows would be pruned in the project being persisted: lonely.ts has no edge, and the
    // edge comes from a reader called gone. Their survival shows that each deletion is limited to
    // one project.
    run(R"(INSERT INTO topology_node (id, project_id, kind, name) VALUES ('x1', 'p2', 'ts_module', 'a.ts'), ('x2', 'p2', 'ts_module', 'lonely.ts');
           INSERT INTO topology_edge (project_id, source_id, target_id, relation, extractor) VALUES ('p2', 'x1', 'x1', 'imports', 'gone');)");
    // p1 drafts a module with the same kind and name as the p2 node x1, so a lookup that ignored
    // the project would take that row for its own.
    persist(walk_of({ts_output({module("a.ts")}, {})}));
    EXPECT_EQ(node_names("p2"), (Lines{"ts_module:a.ts", "ts_module:lonely.ts"}));
    EXPECT_EQ(edges("p2"), (Lines{"a.ts->a.ts gone"}));
}

// Tests the path rule without a database: a file is preserved if it is listed itself or lies below
// a listed folder.
TEST(PreservedPaths, UnreadableFilesAndFoldersKeepWhatLiesUnderThem) {
    const std::set<std::string> files{"web/broken.ts"};
    struct Case {
        std::vector<std::string> dirs;
        const char* path;
        bool preserved;
    };
    // A folder matches only up to a slash, so src/gen covers src/gen/deep/b.rs but neither
    // src/generated.rs nor the path src/gen itself. Case counts, file names must match whole, and
    // the root entry "" covers any path given here even when it is not the first in the list.
    const Case cases[] = {
        {{}, "web/broken.ts", true},
        {{}, "web/broken.tsx", false},
        {{"src/gen"}, "src/gen/a.rs", true},
        {{"src/gen"}, "src/gen/deep/b.rs", true},
        {{"src/gen"}, "src/generated.rs", false},
        {{"src/gen"}, "src/gen", false},
        {{"src/gen"}, "Src/gen/a.rs", false},
        {{"a", ""}, "anything/at/all.rs", true},
        {{}, "", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_preserved_path(c.dirs, files, c.path), c.preserved) << c.path;
    }
}

}  // namespace
}  // namespace kestrune::context_engine::topology::testing
