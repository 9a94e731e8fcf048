// The context edge store: the order of the deriver's checks, what the table itself refuses, the
// refresh that touches auto edges only, and the reads with and without inactive neighbours.
#include "db/queries/context_edges.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "support/main_db.hpp"
#include "support/stamp_form.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::db::queries {
namespace {

// a, b, c and the inactive d in P; q in Q.
constexpr std::string_view kEdgeStoreSeed = R"sql(
INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Project', 'goal'), ('Q', 'Other', 'goal');
INSERT INTO context_node (id, project_id, name, type, scope_level, content, active)
    VALUES ('a', 'P', 'A', 'rule', 'project', 't', 1), ('b', 'P', 'B', 'spec', 'project', 't', 1),
           ('c', 'P', 'C', 'spec', 'project', 't', 1), ('d', 'P', 'D', 'spec', 'project', 't', 0),
           ('q', 'Q', 'Q', 'spec', 'project', 't', 1);
)sql";

// Every test builds its own fixture, so each starts from a newly migrated database holding the
// five seeded nodes and no edges. That is why the tests can compare edge_rows() with absolute
// counts and reuse ids such as m1.
class EdgeStore : public ::testing::Test {
protected:
    // The seeding goes through exec because a gtest ASSERT cannot stand directly in a constructor.
    // If it fails there, gtest records a fatal failure and does not run the test body.
    EdgeStore() : db_(kestrune::testing::migrated_main_db(folder_ / "kestrune.db")) { exec(kEdgeStoreSeed); }

    // A failed ASSERT here leaves only this helper: the failure is recorded, but a test that
    // called it carries on with its next line.
    void exec(std::string_view sql) { ASSERT_TRUE(db_.execute_batch(sql)) << sql; }

    // A manual edge with a chosen id and creation time, so that order is under the test's hand.
    void manual(std::string_view id, std::string_view source, std::string_view target, std::string_view created_at,
                std::string_view relationship = "depends_on") {
        // origin, confidence and signals_json are left out on purpose, so the table's defaults
        // fill them; a later test reads them back as 'manual', no value and '{}'.
        auto done = db_.execute(
            "INSERT INTO context_edge (id, source_node_id, target_node_id, relationship, created_at) "
            "VALUES (?1, ?2, ?3, ?4, ?5)",
            id, source, target, relationship, created_at);
        ASSERT_TRUE(done) << done.error();
    }

    // A failed query or a missing value gives -1, which no real count can equal, so a broken read
    // cannot pass for an empty table where 0 is expected.
    std::int64_t edge_rows() {
        auto value = db_.query_value("SELECT count(*) FROM context_edge");
        return value && *value ? std::get<std::int64_t>(**value) : -1;
    }

    // Keeps the order of the input, so comparing the result with a list checks the sorting as well
    // as which edges came back.
    static std::vector<std::string> ids_of(const std::vector<ContextEdge>& edges) {
        std::vector<std::string> out;
        for (const auto& edge : edges) out.push_back(edge.id);
        return out;
    }

    // Must stay declared before db_: the constructor takes the database path from this folder
    // while it initialises db_, and members are destroyed in reverse, so the connection goes
    // before the folder does.
    kestrune::testing::TempFolder folder_{"context-edges"};
    Connection db_;
};

TEST_F(EdgeStore, AnAutoEdgeIsStoredAsTheDeriverGaveItAndReadBack) {
    // 0.775 has no exact binary form, yet the exact comparison below holds, because SQLite keeps a
    // REAL as the same 8-byte double it was given.
    auto inserted = insert_auto_edge(db_, "a", "b", "depends_on", 0.775, R"({"topology_bridge":{"bridge_count":5}})");
    ASSERT_TRUE(inserted) << inserted.error();
    EXPECT_EQ(inserted->id.size(), 32u);
    EXPECT_EQ(inserted->origin, "auto");
    EXPECT_EQ(inserted->confidence, 0.775);
    EXPECT_EQ(inserted->signals_json, R"({"topology_bridge":{"bridge_count":5}})");
    ASSERT_TRUE(inserted->last_verified_at);
    EXPECT_TRUE(kestrune::testing::is_millis_utc_stamp(*inserted->last_verified_at)) << *inserted->last_verified_at;
    EXPECT_TRUE(kestrune::testing::is_millis_utc_stamp(inserted->created_at)) << inserted->created_at;

    auto loaded = load_context_edge(db_, inserted->id);
    ASSERT_TRUE(loaded) << loaded.error();
    // Compares whole edges, so the value returned by the insert must match the stored row in every
    // compared field, not just in those checked above.
    EXPECT_EQ(*loaded, *inserted);
    auto found = find_context_edge(db_, "a", "b", "depends_on");
    // Two layers: the outer one says the query worked, the inner one that a row matched. Both must
    // hold before the double dereference.
    ASSERT_TRUE(found && *found);
    EXPECT_EQ(**found, *inserted);
}

TEST_F(EdgeStore, MissingRowsAreAnErrorToLoadAndNothingToFind) {
    auto loaded = load_context_edge(db_, "nope");
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().kind(), AppError::Kind::NotFound);
    EXPECT_EQ(loaded.error().to_string(), "context_edge not found: nope");
    manual("e1", "a", "b", "2026-01-01T00:00:00.000Z");
    // Beside the stored a to b depends_on, these try another relationship, the reverse direction
    // and another target. A lookup that ignored any of these would find e1.
    for (const auto& [source, target, relationship] :
         {std::tuple{"a", "b", "related_to"}, std::tuple{"b", "a", "depends_on"}, std::tuple{"a", "c", "depends_on"}}) {
        auto found = find_context_edge(db_, source, target, relationship);
        ASSERT_TRUE(found) << found.error();
        EXPECT_FALSE(*found) << source << "->" << target << " " << relationship;
    }
}

TEST_F(EdgeStore, TheAutoInsertChecksRelationshipThenSelfEdgeThenConfidenceBeforeWriting) {
    struct Case {
        const char* what;
        std::string source, target, relationship;
        double confidence;
        AppError::Kind kind;
        std::string message;
    };
    const double nan = std::nan("");
    // The first rows break several rules at once, and the expected message shows which check comes
    // first: row one breaks all three and must report the relationship, row two has equal ends and
    // 2.0 and must report the self-edge. NaN has its own row because it compares false with both
    // bounds, so a test of the form "below 0 or above 1" would let it through.
    const Case cases[] = {
        {"bad relationship and equal ends", "a", "a", "Depends_On", 2.0, AppError::Kind::Invalid,
         "invalid relationship 'Depends_On': must be depends_on, conflicts_with, supersedes, or related_to"},
        {"equal ends and a bad confidence", "a", "a", "depends_on", 2.0, AppError::Kind::Invalid,
         "self-edge rejected: source and target are the same node (a)"},
        {"a trailing space", "a", "b", "depends_on ", 0.5, AppError::Kind::Invalid,
         "invalid relationship 'depends_on ': must be depends_on, conflicts_with, supersedes, or related_to"},
        {"just above one", "a", "b", "depends_on", 1.0000001, AppError::Kind::Internal,
         "confidence must be in [0.0, 1.0], got 1.0000001"},
        {"below zero", "a", "b", "depends_on", -0.1, AppError::Kind::Internal,
         "confidence must be in [0.0, 1.0], got -0.1"},
        {"whole number", "a", "b", "depends_on", 2.0, AppError::Kind::Internal,
         "confidence must be in [0.0, 1.0], got 2"},
        {"NaN", "a", "b", "depends_on", nan, AppError::Kind::Internal, "confidence must be in [0.0, 1.0], got NaN"},
        {"infinity", "a", "b", "depends_on", INFINITY, AppError::Kind::Internal,
         "confidence must be in [0.0, 1.0], got inf"},
    };
    for (const Case& c : cases) {
        auto inserted = insert_auto_edge(db_, c.source, c.target, c.relationship, c.confidence, "{}");
        ASSERT_FALSE(inserted) << c.what;
        EXPECT_EQ(inserted.error().kind(), c.kind) << c.what;
        EXPECT_EQ(inserted.error().to_string(), c.message) << c.what;
    }
    // None of the refusals above may leave a row behind.
    EXPECT_EQ(edge_rows(), 0);

    // Both ends of the range are scores.
    ASSERT_TRUE(insert_auto_edge(db_, "a", "b", "related_to", 0.0, "{}"));
    // The reverse direction is a different triple, so it does not clash with the row just written.
    ASSERT_TRUE(insert_auto_edge(db_, "b", "a", "related_to", 1.0, "{}"));
    EXPECT_EQ(edge_rows(), 2);
}

TEST_F(EdgeStore, TheTableRefusesADuplicateTripleAndAnUnknownNode) {
    manual("m1", "a", "b", "2026-01-01T00:00:00.000Z");
    // The triple is unique whatever the origin: an auto edge cannot sit beside a manual one. The
    // Database kind shows that the refusal comes from SQLite, since these arguments pass all three
    // checks made before the write.
    auto beside_manual = insert_auto_edge(db_, "a", "b", "depends_on", 0.9, R"({"x":1})");
    ASSERT_FALSE(beside_manual);
    EXPECT_EQ(beside_manual.error().kind(), AppError::Kind::Database) << beside_manual.error();
    auto unknown = insert_auto_edge(db_, "a", "ghost", "depends_on", 0.9, "{}");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind(), AppError::Kind::Database) << unknown.error();

    // The refused insert must not have merged into the manual row: its signals are still '{}', not
    // the {"x":1} just offered.
    auto manual_edge = load_context_edge(db_, "m1");
    ASSERT_TRUE(manual_edge) << manual_edge.error();
    EXPECT_EQ(manual_edge->origin, "manual");
    EXPECT_FALSE(manual_edge->confidence);
    EXPECT_EQ(manual_edge->signals_json, "{}");
    EXPECT_EQ(edge_rows(), 1);
}

TEST_F(EdgeStore, TheRefreshRewritesAutoEdgesOnly) {
    manual("m1", "a", "b", "2026-01-01T00:00:00.000Z");
    exec("INSERT INTO context_edge (id, source_node_id, target_node_id, relationship, origin, confidence, "
         "last_verified_at, signals_json) VALUES ('x1', 'b', 'c', 'related_to', 'auto', 0.7, '2020-01-01T00:00:00.000Z', "
         "'{\"old\":1}');");

    auto on_manual = update_auto_edge_scores(db_, "m1", 0.8, R"({"new":1})");
    ASSERT_FALSE(on_manual);
    EXPECT_EQ(on_manual.error().to_string(), "no auto edge found with id m1");
    // A manual edge and a missing id get the same wording, so a caller cannot tell the two apart
    // from the error.
    auto on_missing = update_auto_edge_scores(db_, "ghost", 0.8, "{}");
    ASSERT_FALSE(on_missing);
    EXPECT_EQ(on_missing.error().to_string(), "no auto edge found with id ghost");
    EXPECT_FALSE(load_context_edge(db_, "m1")->confidence) << "the manual edge is untouched";

    auto out_of_range = update_auto_edge_scores(db_, "x1", -0.25, R"({"new":1})");
    ASSERT_FALSE(out_of_range);
    EXPECT_EQ(out_of_range.error().to_string(), "confidence must be in [0.0, 1.0], got -0.25");
    // The old signals show that the range check comes before the write; no part of a refused
    // refresh is stored.
    EXPECT_EQ(load_context_edge(db_, "x1")->signals_json, R"({"old":1})");

    // The new score is below the stored 0.7, so the refresh has to replace the value, not keep the
    // higher one.
    ASSERT_TRUE(update_auto_edge_scores(db_, "x1", 0.65, R"({"new":1})"));
    auto refreshed = load_context_edge(db_, "x1");
    ASSERT_TRUE(refreshed) << refreshed.error();
    EXPECT_EQ(refreshed->confidence, 0.65);
    EXPECT_EQ(refreshed->signals_json, R"({"new":1})");
    ASSERT_TRUE(refreshed->last_verified_at);
    // Stamps of this fixed-width UTC form sort as text in time order, so a plain string comparison
    // is enough.
    EXPECT_GT(*refreshed->last_verified_at, "2020-01-01T00:00:00.000Z");

    ASSERT_TRUE(clear_edge_last_verified(db_, "x1"));
    EXPECT_FALSE(load_context_edge(db_, "x1")->last_verified_at);
    // Unlike the score refresh, clearing does not report an unknown id as an error.
    EXPECT_TRUE(clear_edge_last_verified(db_, "ghost")) << "an id without a row changes nothing";
}

TEST_F(EdgeStore, NodeListsTakeBothDirectionsInCreationOrderAndActiveListsSkipInactivePeers) {
    // The rows go in as e3, e1, e2, so insertion order cannot pass for creation order. e5 does not
    // touch a and must stay out of its list.
    manual("e3", "c", "a", "2026-01-03T00:00:00.000Z");
    manual("e1", "a", "b", "2026-01-01T00:00:00.000Z");
    manual("e2", "d", "a", "2026-01-02T00:00:00.000Z");
    manual("e4", "a", "d", "2026-01-04T00:00:00.000Z", "supersedes");
    manual("e5", "b", "c", "2026-01-05T00:00:00.000Z");

    auto all = list_node_context_edges(db_, "a");
    ASSERT_TRUE(all) << all.error();
    // e2 and e4 lead to the inactive d and are still listed; only the active read below drops
    // them.
    EXPECT_EQ(ids_of(*all), (std::vector<std::string>{"e1", "e2", "e3", "e4"}));

    // Edges across projects: their other end is not a node of the asked project.
    manual("x1", "q", "a", "2026-01-06T00:00:00.000Z");
    manual("x2", "a", "q", "2026-01-07T00:00:00.000Z");

    // Six edges now touch a. Inbound are e3 from c, e2 from d and x1 from q; outbound are e1 to b,
    // e4 to d and x2 to q. Dropping d and q leaves one on each side.
    auto active = list_active_edges_of_node(db_, "P", "a");
    ASSERT_TRUE(active) << active.error();
    EXPECT_EQ(ids_of(active->inbound), (std::vector<std::string>{"e3"})) << "d is inactive, q of another project";
    EXPECT_EQ(ids_of(active->outbound), (std::vector<std::string>{"e1"}));

    // An unknown node gives an empty list, not the NotFound error that loading an unknown edge
    // gives.
    auto none = list_node_context_edges(db_, "nope");
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->empty());
}

TEST_F(EdgeStore, ProjectAutoEdgesAreThoseWhoseSourceIsOfTheProject) {
    manual("m1", "a", "b", "2026-01-01T00:00:00.000Z");
    auto auto_ab = insert_auto_edge(db_, "a", "c", "related_to", 0.6, "{}");
    ASSERT_TRUE(auto_ab) << auto_ab.error();
    // An edge across projects belongs to its source's project.
    exec("INSERT INTO context_edge (id, source_node_id, target_node_id, relationship, origin, confidence) "
         "VALUES ('qa', 'q', 'a', 'depends_on', 'auto', 0.9), ('vz', 'b', 'c', 'depends_on', 'quorbcoder', NULL);");

    // m1 and vz also start in P but are not of origin 'auto', and qa only ends in P, so a single
    // edge remains.
    auto of_p = list_project_auto_edges(db_, "P");
    ASSERT_TRUE(of_p) << of_p.error();
    EXPECT_EQ(ids_of(*of_p), (std::vector<std::string>{auto_ab->id}));
    auto of_q = list_project_auto_edges(db_, "Q");
    ASSERT_TRUE(of_q) << of_q.error();
    EXPECT_EQ(ids_of(*of_q), (std::vector<std::string>{"qa"}));
}

TEST_F(EdgeStore, AStoredIntegerConfidenceReadsAsAFloatAndANodeTakesItsEdgesAlong) {
    exec("INSERT INTO context_edge (id, source_node_id, target_node_id, relationship, origin, confidence) "
         "VALUES ('i1', 'a', 'b', 'depends_on', 'auto', 1), ('i2', 'c', 'a', 'related_to', 'auto', 0);");
    EXPECT_EQ(load_context_edge(db_, "i1")->confidence, 1.0);
    // An empty confidence would not equal 0.0, so this also shows that a stored zero is not taken
    // for a missing score.
    EXPECT_EQ(load_context_edge(db_, "i2")->confidence, 0.0);

    // a is the source of i1 and the target of i2, so one delete tests the removal through both
    // ends.
    exec("DELETE FROM context_node WHERE id = 'a';");
    EXPECT_EQ(edge_rows(), 0) << "edges in both directions go with the node";
}

}  // namespace
}  // namespace kestrune::db::queries
