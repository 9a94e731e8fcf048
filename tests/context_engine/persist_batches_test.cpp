// A topology pass written in many short transactions: readers between its batches see the last
// published topology whole, never part of the pass; a pass that fails part-way leaves that
// topology visible and its leftovers cleared; a pass that reproduces the stored topology, nodes no
// edge touches included, writes no topology row at all; and a turn that meets another
// connection's write lock is given up at once and taken again, losing and doubling nothing.
#include <algorithm>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "logging/log.hpp"
#include "persist_fixture.hpp"
#include "support/eventually.hpp"
#include "support/other_writer.hpp"

namespace kestrune::context_engine::topology::testing {
namespace {

using Lines = std::vector<std::string>;

ExtractorOutput ts_reader_output(std::vector<NodeDraft> nodes, std::vector<EdgeDraft> edges) {
    return ExtractorOutput{"ts_import", Extraction{std::move(nodes), std::move(edges), {}}};
}

class PersistBatchesTest : public PersistTest {
protected:
    // Every batch takes the lock anew: what a reader sees just before each is recorded.
    void watch_between_batches() {
        batching_ = PassBatching{1, std::chrono::milliseconds(1000), 1000};
        database_.lock = [this] {
            seen_.push_back(edges_with_attrs());
            return db::lock_db(mutex_, "test::persist");
        };
    }
    std::vector<Lines> seen_;

    // Three passes of one project: the first stores a graph, the second inserts, updates and removes,
    // the third finds nothing to write and only finishes its run.
    struct ThreePasses {
        WalkOutput first = PersistTest::walk_of(
            {ts_reader_output({module("a.ts"), module("b.ts"), module("c.ts")}, {imports("a.ts", "b.ts"), imports("b.ts", "c.ts")})});
        WalkOutput second = PersistTest::walk_of(
            {ts_reader_output({module("a.ts"), module("b.ts"), module("d.ts")},
                              {imports("a.ts", "b.ts", std::nullopt, R"({"n":2})"), imports("a.ts", "d.ts"), imports("d.ts", "b.ts")})});
        Lines first_edges{"a.ts->b.ts ts_import {}", "b.ts->c.ts ts_import {}"};
        Lines second_edges{R"(a.ts->b.ts ts_import {"n":2})", "a.ts->d.ts ts_import {}", "d.ts->b.ts ts_import {}"};
        Lines second_nodes{"ts_module:a.ts", "ts_module:b.ts", "ts_module:d.ts"};
    };
};

constexpr std::string_view kPutOff = "topology pass turn put off: another connection holds the write lock";

// Another connection (an outside writer, a sync engine's connection) holds the write lock when a
// pass is to write. A batch that waited for it in SQLite's busy handler kept every request queued
// on the main lock for the whole busy timeout, and the pass then failed, its topology not stored
// until another pass came. The turn is given up at once instead, a request goes in beside it, and
// the pass is stored whole once the lock is let go.
TEST_F(PersistBatchesTest, APassThatMeetsAnotherWritersLockGivesUpItsTurnBesideRequestsAndIsStoredOnceTheLockGoes) {
    const ThreePasses passes;
    persist(passes.first);
    kestrune::testing::OtherWriter other(mutex_);
    ASSERT_TRUE(other.held());
    const auto busy_timeout = other.busy_timeout();

    logging::Capture capture;
    auto pass = std::async(std::launch::async,
                           [&] { return persist_with("p1", services::changes::TopologyTrigger::Watcher, passes.second); });
    const auto [put_off, waited] = other.request_behind(capture, kPutOff);
    EXPECT_EQ(edges_with_attrs(), passes.first_edges) << "readers saw part of a pass put off";
    other.let_go();

    auto outcome = pass.get();
    EXPECT_TRUE(put_off) << "the pass did not give up its turn beside another connection's write lock";
    EXPECT_LT(waited, busy_timeout / 2) << "a request waited behind the pass for another connection's write lock";
    ASSERT_TRUE(outcome) << outcome.error().to_string();
    EXPECT_EQ(edges_with_attrs(), passes.second_edges);
    EXPECT_EQ(node_names(), passes.second_nodes);
}

// Every turn of every pass (the run's row, the settling, each batch, the publish, a run finished
// with nothing to write) meets the lock once and is taken again after it went: the passes store
// what they store without it, each row once, their runs finished once each.
TEST_F(PersistBatchesTest, EveryTurnPutOffIsTakenAgainInOrderLosingAndDoublingNothing) {
    const ThreePasses passes;
    batching_ = PassBatching{1, std::chrono::milliseconds(1000), 1000};
    std::optional<kestrune::testing::OtherWriter> other;
    int turns = 0;
    database_.lock = [&] {
        ++turns;
        if (other) {
            other.reset();  // the turn taken again after its pause finds the lock free
        } else {
            other.emplace(mutex_);
        }
        return db::lock_db(mutex_, "test::persist");
    };
    logging::Capture capture;
    persist(passes.first);
    EXPECT_EQ(edges_with_attrs(), passes.first_edges);
    persist(passes.second);
    const PersistOutcome third = persist(passes.second);
    other.reset();

    EXPECT_EQ(third.edges_changed, 0);
    EXPECT_EQ(edges_with_attrs(), passes.second_edges);
    EXPECT_EQ(node_names(), passes.second_nodes);
    EXPECT_EQ(count("SELECT COUNT(*) FROM topology_edge"), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM topology_node"), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM topology_edge WHERE pass_gone IS NOT NULL OR pass_staged IS NOT NULL"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM topology_node WHERE pass_gone IS NOT NULL OR pass_staged IS NOT NULL"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM topology_extraction_run WHERE finished_at IS NOT NULL"), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM topology_extraction_run"), 3);
    EXPECT_GT(turns, 10);
    EXPECT_EQ(static_cast<int>(capture.find(kPutOff).size()), turns / 2) << "a turn that met the lock was not put off";
}

// An exit while a turn is put off ends the pass at once: readers keep the topology stored before
// it, and what the pass wrote before the turn stays out of sight until the next pass clears it.
TEST_F(PersistBatchesTest, AnExitWhileATurnIsPutOffEndsThePassWithTheStoredTopologyWhole) {
    const ThreePasses passes;
    persist(passes.first);
    batching_ = PassBatching{1, std::chrono::milliseconds(1000), 1000};
    const auto exit = std::make_unique<std::stop_source>();
    database_.stop = exit->get_token();
    std::optional<kestrune::testing::OtherWriter> other;
    int turns = 0;
    database_.lock = [&] {
        // Part of the pass is written before the lock is met.
        if (++turns == 4) other.emplace(mutex_);
        return db::lock_db(mutex_, "test::persist");
    };
    logging::Capture capture;
    auto pass = std::async(std::launch::async,
                           [&] { return persist_with("p1", services::changes::TopologyTrigger::Watcher, passes.second); });
    EXPECT_TRUE(kestrune::testing::eventually([&] { return !capture.find(kPutOff).empty(); }, std::chrono::seconds(2)));
    exit->request_stop();
    auto outcome = pass.get();
    other.reset();

    EXPECT_FALSE(outcome) << "the pass went on past the exit";
    EXPECT_EQ(edges_with_attrs(), passes.first_edges);
    database_.stop = {};
    persist(passes.second);
    EXPECT_EQ(edges_with_attrs(), passes.second_edges);
    EXPECT_EQ(count("SELECT COUNT(*) FROM topology_edge"), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM topology_node"), 3);
}

TEST_F(PersistBatchesTest, ReadersBetweenBatchesSeeTheLastPublishedTopologyWhole) {
    const Lines before{"a.ts->b.ts ts_import {}", "b.ts->c.ts ts_import {}"};
    persist(walk_of({ts_reader_output({module("a.ts"), module("b.ts"), module("c.ts")},
                                      {imports("a.ts", "b.ts"), imports("b.ts", "c.ts")})}));
    ASSERT_EQ(edges_with_attrs(), before);

    watch_between_batches();
    // Inserts (d.ts and two edges), a staged update (a->b's attributes) and removals (b->c, c.ts).
    persist(walk_of({ts_reader_output({module("a.ts"), module("b.ts"), module("d.ts")},
                                      {imports("a.ts", "b.ts", std::nullopt, R"({"n":2})"), imports("a.ts", "d.ts"),
                                       imports("d.ts", "b.ts")})}));
    const Lines after{R"(a.ts->b.ts ts_import {"n":2})", "a.ts->d.ts ts_import {}", "d.ts->b.ts ts_import {}"};
    EXPECT_EQ(edges_with_attrs(), after);
    EXPECT_EQ(node_names(), (Lines{"ts_module:a.ts", "ts_module:b.ts", "ts_module:d.ts"}));

    // One batch per write at least: several holds, and each reader in between saw one whole state.
    EXPECT_GT(seen_.size(), 6u);
    bool published = false;
    for (const Lines& seen : seen_) {
        if (seen == after) published = true;
        EXPECT_EQ(seen, published ? after : before);
    }
    EXPECT_TRUE(published) << "the settling after the publish runs under the lock too";

    // Settled: the tables hold plainly what is visible, nothing marked or staged is left.
    EXPECT_EQ(count("SELECT COUNT(*) FROM topology_edge WHERE pass_gone IS NOT NULL OR pass_staged IS NOT NULL"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM topology_node WHERE pass_gone IS NOT NULL OR pass_staged IS NOT NULL"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM topology_edge"), 3);
}

TEST_F(PersistBatchesTest, APassFailingAfterCommittedBatchesLeavesThePublishedTopologyAndClearsItsLeftovers) {
    const Lines before{"a.ts->b.ts ts_import {}"};
    persist(walk_of({ts_reader_output({module("a.ts"), module("b.ts")}, {imports("a.ts", "b.ts")})}));
    watch_between_batches();
    // The third new edge fails, after two batches of its pass were committed.
    run("CREATE TRIGGER refuse_third BEFORE INSERT ON topology_edge "
        "WHEN (SELECT COUNT(*) FROM topology_edge WHERE pass_born > 0 AND project_id = 'p1') >= 3 "
        "BEGIN SELECT RAISE(ABORT, 'planted failure'); END;");

    auto failed = persist_with("p1", services::changes::TopologyTrigger::Watcher,
                               walk_of({ts_reader_output({module("a.ts"), module("b.ts"), module("c.ts"), module("d.ts")},
                                                         {imports("a.ts", "c.ts"), imports("a.ts", "d.ts"),
                                                          imports("c.ts", "d.ts"), imports("d.ts", "b.ts")})}));
    ASSERT_FALSE(failed);
    EXPECT_NE(failed.error().to_string().find("planted failure"), std::string::npos) << failed.error().to_string();
    for (const Lines& seen : seen_) EXPECT_EQ(seen, before);
    EXPECT_EQ(edges_with_attrs(), before);
    EXPECT_EQ(node_names(), (Lines{"ts_module:a.ts", "ts_module:b.ts"}));
    // The committed batches' rows were cleared again, marks included.
    EXPECT_EQ(count("SELECT COUNT(*) FROM topology_node"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM topology_edge WHERE pass_gone IS NOT NULL OR pass_born > 1"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM topology_extraction_run WHERE finished_at IS NULL"), 1);

    run("DROP TRIGGER refuse_third");
    persist(walk_of({ts_reader_output({module("a.ts"), module("c.ts")}, {imports("a.ts", "c.ts")})}));
    EXPECT_EQ(edges(), (Lines{"a.ts->c.ts ts_import"}));
}

TEST_F(PersistBatchesTest, LeftoversOfAnUnpublishedPassAreInvisibleAndClearedBeforeTheNextPassWrites) {
    persist(walk_of({ts_reader_output({module("a.ts"), module("b.ts")}, {imports("a.ts", "b.ts")})}));
    const std::string a = text("SELECT id FROM topology_node WHERE name = 'a.ts'");
    const std::string b = text("SELECT id FROM topology_node WHERE name = 'b.ts'");
    // What a pass killed between its batches leaves: a row born in the unpublished pass 2, a
    // removal mark and a staged update of it.
    run("INSERT INTO topology_node (id, project_id, kind, name, pass_born) VALUES ('n2', 'p1', 'ts_module', 'x.ts', 2);"
        "INSERT INTO topology_edge (project_id, source_id, target_id, relation, extractor, pass_born) "
        "VALUES ('p1', '" + a + "', 'n2', 'imports', 'ts_import', 2);"
        "UPDATE topology_edge SET pass_gone = 2 WHERE target_id = '" + b + "';"
        "UPDATE topology_node SET pass_staged = 2, staged_attrs_json = '{\"staged\":1}' WHERE id = '" + a + "';");
    EXPECT_EQ(edges(), (Lines{"a.ts->b.ts ts_import"}));
    EXPECT_EQ(node_names(), (Lines{"ts_module:a.ts", "ts_module:b.ts"}));

    // The same walk again: after the leftovers go it matches what is stored, so nothing is written.
    const PersistOutcome outcome =
        persist(walk_of({ts_reader_output({module("a.ts"), module("b.ts"), module("x.ts")}, {imports("a.ts", "b.ts")})}));
    EXPECT_EQ(outcome.nodes_changed, 0);
    EXPECT_EQ(outcome.edges_changed, 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM topology_node"), 2);
    EXPECT_EQ(count("SELECT COUNT(*) FROM topology_edge WHERE pass_gone IS NULL AND pass_born <= 1"), 1);
    EXPECT_EQ(text("SELECT attrs_json || COALESCE(staged_attrs_json, '') FROM topology_node WHERE id = '" + a + "'"), "{}");
}

TEST_F(PersistBatchesTest, AnUnchangedPassWithNodesNoEdgeTouchesWritesNoTopologyRow) {
    // Modules without an import (a lone TypeScript file's node) are drafted on every pass.
    const auto walk = walk_of({ts_reader_output({module("a.ts"), module("b.ts"), module("lone.ts"), module("alone.ts")},
                                                {imports("a.ts", "b.ts")})});
    persist(walk);
    run("CREATE TABLE topology_writes (n INTEGER NOT NULL); INSERT INTO topology_writes VALUES (0);");
    for (const char* table : {"topology_node", "topology_edge", "topology_published"}) {
        for (const char* event : {"INSERT", "UPDATE", "DELETE"}) {
            run(std::string("CREATE TRIGGER count_") + table + "_" + event + " AFTER " + event + " ON " + table +
                " BEGIN UPDATE topology_writes SET n = n + 1; END;");
        }
    }
    const PersistOutcome again = persist(walk);
    EXPECT_EQ(count("SELECT n FROM topology_writes"), 0);
    EXPECT_EQ(again.nodes_changed, 0);
    EXPECT_EQ(again.edges_changed, 0);
    EXPECT_EQ(again.nodes_deleted, 2);  // counted as the drafts that no edge keeps, as before
    EXPECT_EQ(count("SELECT COUNT(*) FROM topology_extraction_run WHERE finished_at IS NOT NULL"), 2);
}

// A hold's length follows the pages its batch changes, and how many a row changes depends on the
// page size and the tables: nodes and edges are batched by the pages their own rows touch, so a
// large pass keeps every hold near its page budget (300 rows a batch touch many times as many
// here). The batches' commits are left unsynced, and the writer's own setting is back afterwards.
TEST_F(PersistBatchesTest, EveryBatchOfALargePassStaysNearItsPageBudget) {
    constexpr std::int64_t kBudget = 20;
    batching_ = PassBatching{300, std::chrono::milliseconds(1000), kBudget};
    std::vector<std::int64_t> hold_pages;
    std::int64_t pages_before = (**db::lock_db(mutex_, "test::persist")).pages_written();
    // Taken at each hold's start: what the hold before it wrote.
    database_.lock = [&] {
        auto guard = db::lock_db(mutex_, "test::persist");
        if (guard) {
            const std::int64_t now = (**guard).pages_written();
            hold_pages.push_back(now - std::exchange(pages_before, now));
        }
        return guard;
    };
    std::vector<NodeDraft> nodes;
    std::vector<EdgeDraft> edges;
    const auto name = [](int i) { return "src/m" + std::to_string(i) + ".ts"; };
    for (int i = 0; i < 600; ++i) {
        nodes.push_back(module(name(i)));
        if (i > 0) edges.push_back(imports(name(i - 1), name(i)));
    }
    persist(walk_of({ts_reader_output(std::move(nodes), std::move(edges))}));
    auto writer = database_.lock();  // counts the last hold
    ASSERT_TRUE(writer);
    hold_pages.erase(hold_pages.begin());  // nothing held before the first
    EXPECT_EQ(count("SELECT COUNT(*) FROM topology_node_visible WHERE project_id = 'p1'"), 600);
    EXPECT_EQ(count("SELECT COUNT(*) FROM topology_edge_visible WHERE project_id = 'p1'"), 599);
    EXPECT_GT(hold_pages.size(), 10u);
    EXPECT_LE(*std::max_element(hold_pages.begin(), hold_pages.end()), 2 * kBudget);
    auto synchronous = (**writer).query_value("PRAGMA synchronous");
    ASSERT_TRUE(synchronous && *synchronous);
    EXPECT_EQ(std::get<std::int64_t>(**synchronous), 2);  // FULL, as the connection was opened
}

// The edges go in the order of their ends' ids, known only once every node is inserted; ordering
// a first pass's 100,000 edges took about 100 ms, and it ran inside the batch the last nodes were
// written in, so a hook call waited that long behind one hold. No hold writes both nodes and
// edges, however many rows a batch may take.
TEST_F(PersistBatchesTest, TheNodesBatchIsCommittedBeforeTheEdgesAreOrdered) {
    batching_ = PassBatching{300, std::chrono::milliseconds(1000), 1000};
    std::vector<std::pair<std::int64_t, std::int64_t>> held;  // nodes and edges each hold wrote
    const auto rows = [this] {
        return std::pair{count("SELECT COUNT(*) FROM topology_node"), count("SELECT COUNT(*) FROM topology_edge")};
    };
    auto before = rows();
    database_.lock = [&] {
        const auto now = rows();
        held.emplace_back(now.first - before.first, now.second - before.second);
        before = now;
        return db::lock_db(mutex_, "test::persist");
    };
    std::vector<NodeDraft> nodes;
    std::vector<EdgeDraft> edges;
    const auto name = [](int i) { return "src/m" + std::to_string(i) + ".ts"; };
    for (int i = 0; i < 40; ++i) {
        nodes.push_back(module(name(i)));
        if (i > 0) edges.push_back(imports(name(i), name(i - 1)));
    }
    persist(walk_of({ts_reader_output(std::move(nodes), std::move(edges))}));
    database_.lock();  // counts the last hold
    EXPECT_EQ(count("SELECT COUNT(*) FROM topology_edge_visible WHERE project_id = 'p1'"), 39);
    for (const auto& [node_rows, edge_rows] : held) {
        EXPECT_FALSE(node_rows > 0 && edge_rows > 0) << node_rows << " nodes and " << edge_rows << " edges in one hold";
    }
}

// A first pass of a large repository inserts its rows in small batches. With random ids each row
// landed in a leaf of its own in every index keyed by an id (the node's, the edge's, its source's,
// its target's), so each batch rewrote about as many pages as its rows touched indexes, and a
// first pass of 100,000 files wrote some 3 GB to the disk. Its new rows take rising ids and the
// edges go in the order of their ends, so each batch fills pages the one before left off in.
TEST_F(PersistBatchesTest, ALargeFirstPassWritesItsRowsPageAfterPage) {
    batching_ = PassBatching{300, std::chrono::milliseconds(1000), 40};
    std::vector<NodeDraft> nodes;
    std::vector<EdgeDraft> edges;
    const auto name = [](int i) { return "src/d" + std::to_string(i / 500) + "/m" + std::to_string(i) + ".ts"; };
    constexpr int kModules = 4000;
    for (int i = 0; i < kModules; ++i) {
        nodes.push_back(module(name(i)));
        if (i > 0) edges.push_back(imports(name(i), name(i - 1)));
    }
    const std::int64_t pages_before = (**db::lock_db(mutex_, "test::persist")).pages_written();
    persist(walk_of({ts_reader_output(std::move(nodes), std::move(edges))}));
    const std::int64_t pages = (**db::lock_db(mutex_, "test::persist")).pages_written() - pages_before;
    EXPECT_EQ(count("SELECT COUNT(*) FROM topology_edge_visible WHERE project_id = 'p1'"), kModules - 1);
    const double per_row = static_cast<double>(pages) / (2.0 * kModules - 1);
    EXPECT_LT(per_row, 1.0) << pages << " pages for " << 2 * kModules - 1 << " rows";
    EXPECT_EQ(count("SELECT COUNT(*) FROM topology_node WHERE length(id) = 32 AND id NOT GLOB '*[^0-9a-f]*'"), kModules);
}

}  // namespace
}  // namespace kestrune::context_engine::topology::testing
