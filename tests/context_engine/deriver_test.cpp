// The edge deriver: how the plan weighs what the signals propose (weights, the content_reference
// floor, the threshold, self pairs, a signal that throws), and what the apply writes (the run row,
// new and refreshed auto edges, removal proposals, edges of other origins left alone, rollback).
// Stand-in signals propose fixed candidates so each rule is shown on its own.
#include "context_engine/edges/deriver.hpp"

#include <algorithm>
#include <stdexcept>

#include <gtest/gtest.h>

#include "context_engine/edges/signals/registered_signals.hpp"
#include "db/hook_tables_fixture.hpp"
#include "logging/log.hpp"

namespace kestrune::context_engine::edges {
namespace deriver_test {

// Short forms of the two relationships, so that a proposal in the tables below fits on one line.
constexpr auto D = EdgeRelationship::DependsOn;
constexpr auto R = EdgeRelationship::RelatedTo;

// An aggregate, so a test can write {"A", "B", D, 0.8} and leave out the evidence.
struct Proposal {
    std::string source, target;
    EdgeRelationship relationship;
    double score;
    // An empty object and not null, because evidence is written into the stored JSON as it stands.
    nlohmann::json evidence = nlohmann::json::object();
};

// Returns what it was built with and ignores connection, project and context. The tests can thus
// fix scores exactly, without files or mappings behind them.
class FixedSignal : public EdgeSignal {
public:
    FixedSignal(std::string name, std::vector<Proposal> proposals, std::vector<std::string> warnings = {},
                bool throws = false)
        : name_(std::move(name)), proposals_(std::move(proposals)), warnings_(std::move(warnings)), throws_(throws) {}
    std::string_view name() const override { return name_; }
    SignalOutput evaluate(db::Connection&, const std::string&, const DeriveContext&) const override {
        // Throws before anything is filled in, so neither proposals nor warnings of this signal
        // reach the planner.
        if (throws_) throw std::runtime_error("boom");
        SignalOutput out;
        for (const auto& p : proposals_) {
            // The candidate's field order differs from that of Proposal: evidence and signal name
            // come before score and relationship. The name is what the planner's weights and the
            // stored JSON go by.
            out.candidates.push_back({p.source, p.target, p.evidence, name_, p.score, p.relationship});
        }
        // Warnings travel with the candidates and do not replace them; a signal can return both.
        out.warnings = warnings_;
        return out;
    }

private:
    std::string name_;
    std::vector<Proposal> proposals_;
    std::vector<std::string> warnings_;
    bool throws_;
};

// One signal's name with its proposals, the form in which the case tables describe a whole set of
// signals.
struct Spoken {
    std::string signal;
    std::vector<Proposal> proposals;
};

EdgeSignals signals_of(const std::vector<Spoken>& spoken) {
    // Filled with push_back because unique_ptr cannot be copied, and an initializer list would
    // need copies.
    EdgeSignals signals;
    for (const auto& s : spoken) signals.push_back(std::make_unique<FixedSignal>(s.signal, s.proposals));
    return signals;
}

std::unique_ptr<EdgeSignal> throwing(const std::string& name) {
    return std::make_unique<FixedSignal>(name, std::vector<Proposal>{}, std::vector<std::string>{}, true);
}

// Looks up an edge by source, target and relationship text. The pointer refers into plan.edges, so
// it holds as long as the plan lives unchanged; null means no such edge was planned.
const PlannedEdge* planned(const EdgePlan& plan, const std::string& source, const std::string& target,
                           const std::string& relationship) {
    for (const auto& edge : plan.edges) {
        if (edge.source_node_id == source && edge.target_node_id == target && edge.relationship == relationship) {
            return &edge;
        }
    }
    return nullptr;
}

// Splits the work as the deriver does: plan() reads and weighs, derive() plans and then applies.
// Tests that look at scores use the first, tests that look at stored rows the second.
class DeriverTest : public db::testing::HookTablesTest {
protected:
    DeriverTest() {
        // Nodes A, B and C belong to p1 and exist before each test, since stored edges refer to
        // them. Project p2 gets no nodes from here, which the test of a project without nodes
        // relies on.
        run("INSERT INTO context_node (id, project_id, name, type, scope_level, content) VALUES "
            "('A', 'p1', 'Checkout', 'rule', 'project', ''), ('B', 'p1', 'Billing', 'spec', 'project', ''), "
            "('C', 'p1', 'Cart', 'spec', 'project', '');");
    }

    EdgePlan plan(const EdgeSignals& signals) {
        auto made = plan_edge_derivation(signals, conn_, "p1");
        EXPECT_TRUE(made) << made.error().to_string();
        return made ? std::move(*made) : EdgePlan{};
    }
    // The plan is made in full before the apply begins, so one call stands for one complete run
    // with its own run row.
    DeriveOutcome derive(const EdgeSignals& signals, DeriveTrigger trigger = DeriveTrigger::Manual) {
        auto applied = apply_edge_derivation(conn_, "p1", trigger, plan(signals));
        EXPECT_TRUE(applied) << applied.error().to_string();
        return applied ? std::move(*applied) : DeriveOutcome{};
    }
    void edge(const std::string& id, const std::string& source, const std::string& target, const std::string& relationship,
              const std::string& origin, const std::string& signals_json) {
        // ?5 is used twice: an auto edge gets confidence 0.7, one of another origin gets NULL.
        // last_verified_at is not set here.
        auto done = conn_.execute(
            "INSERT INTO context_edge (id, source_node_id, target_node_id, relationship, origin, confidence, signals_json) "
            "VALUES (?1, ?2, ?3, ?4, ?5, CASE WHEN ?5 = 'auto' THEN 0.7 END, ?6)",
            id, source, target, relationship, origin, signals_json);
        ASSERT_TRUE(done) << done.error().to_string();
    }
    // Counts pending remove events of one edge, so a test can tell a repeated proposal from a
    // single one.
    std::int64_t pending_removals(const std::string& edge_id) {
        return count("SELECT count(*) FROM edge_change_event WHERE action = 'remove' AND user_action = 'pending' "
                     "AND prior_edge_id = '" + edge_id + "'");
    }
};

// Confidence is a weighted mean over the signals that count. The depends_on figures fit weights of
// 0.55 for topology_bridge and 0.45 for content_reference: 0.55 * 0.8 + 0.45 * 0.5 = 0.665. A
// signal alone keeps its score, as the mean is taken over the weights present.
TEST_F(DeriverTest, ScoresAreWeightedPerRelationshipAndPlannedFromTheThreshold) {
    struct Case {
        const char* name;
        std::vector<Spoken> spoken;
        EdgeRelationship relationship;
        std::optional<double> confidence;  // none: below the threshold
    };
    // The edge cases sit close to a limit. Mentions of 0.3 count and pull 0.8 down to 0.44 + 0.135
    // = 0.575, under the threshold of 0.6; mentions of 0.29 are left out, so the bridge stays at
    // 0.8. A weak bridge with strong mentions gives 0.275 + 0.315 = 0.59 and just misses.
    const Case cases[] = {
        {"bridge alone", {{"topology_bridge", {{"A", "B", D, 0.8}}}}, D, 0.8},
        {"bridge and mentions", {{"topology_bridge", {{"A", "B", D, 0.8}}}, {"content_reference", {{"A", "B", D, 0.5}}}}, D, 0.665},
        {"five bridges and three mentions", {{"topology_bridge", {{"A", "B", D, 1.0}}}, {"content_reference", {{"A", "B", D, 0.5}}}}, D, 0.775},
        {"mentions at the floor count", {{"topology_bridge", {{"A", "B", D, 0.8}}}, {"content_reference", {{"A", "B", D, 0.3}}}}, D, std::nullopt},
        {"mentions under the floor are left out", {{"topology_bridge", {{"A", "B", D, 0.8}}}, {"content_reference", {{"A", "B", D, 0.29}}}}, D, 0.8},
        {"mentions alone at 0.6", {{"content_reference", {{"A", "B", D, 0.6}}}}, D, 0.6},
        {"mentions alone under the floor", {{"content_reference", {{"A", "B", D, 0.29}}}}, D, std::nullopt},
        {"weak bridge, strong mentions", {{"topology_bridge", {{"A", "B", D, 0.5}}}, {"content_reference", {{"A", "B", D, 0.7}}}}, D, std::nullopt},
        {"overlap at 0.6", {{"mapping_overlap", {{"A", "B", R, 0.6}}}}, R, 0.6},
        {"overlap under 0.6", {{"mapping_overlap", {{"A", "B", R, 0.59}}}}, R, std::nullopt},
        {"a signal without weight for the relationship", {{"mapping_overlap", {{"A", "B", D, 1.0}}}}, D, std::nullopt},
        {"a bridge has no weight for related_to", {{"topology_bridge", {{"A", "B", R, 1.0}}}}, R, std::nullopt},
        {"a later proposal of the same signal wins", {{"topology_bridge", {{"A", "B", D, 0.2}, {"A", "B", D, 0.9}}}}, D, 0.9},
        {"capped at 1", {{"topology_bridge", {{"A", "B", D, 1.4}}}}, D, 1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const EdgePlan made = plan(signals_of(c.spoken));
        // The plan stores relationships as text, so the enum value is converted before the lookup.
        const auto* edge = planned(made, "A", "B", std::string(relationship_text(c.relationship)));
        if (!c.confidence) {
            EXPECT_EQ(edge, nullptr);
            EXPECT_TRUE(made.planned_keys.empty());
            // The group counts as one candidate below the threshold even when no signal had a
            // weight or the sole score lay under the floor.
            EXPECT_EQ(made.candidates_below_threshold, 1);
            continue;
        }
        ASSERT_NE(edge, nullptr);
        // Compares with a small rounding tolerance, since 0.665 comes out of a sum of products.
        EXPECT_DOUBLE_EQ(edge->confidence, *c.confidence);
        EXPECT_EQ(made.edges.size(), 1u);
        // The key is the triple of source, target and relationship text, the same triple that
        // identifies a group.
        EXPECT_TRUE(made.planned_keys.contains({"A", "B", edge->relationship}));
        EXPECT_EQ(made.candidates_below_threshold, 0);
    }
}

// Six proposals go in: two self pairs are dropped, B to C at 0.2 falls below the threshold, and
// three edges remain. A to B and B to A are separate groups even for related_to.
TEST_F(DeriverTest, GroupsAreDirectedAndSelfPairsAreDroppedUncounted) {
    const EdgePlan made = plan(signals_of({
        {"mapping_overlap", {{"A", "B", R, 0.7}, {"B", "A", R, 0.7}, {"A", "A", R, 1.0}}},
        {"topology_bridge", {{"A", "B", D, 1.0}, {"C", "C", D, 1.0}, {"B", "C", D, 0.2}}},
    }));
    EXPECT_NE(planned(made, "A", "B", "related_to"), nullptr);
    EXPECT_NE(planned(made, "B", "A", "related_to"), nullptr);
    EXPECT_NE(planned(made, "A", "B", "depends_on"), nullptr) << "both relationships of one pair are planned";
    EXPECT_EQ(made.edges.size(), 3u);
    EXPECT_EQ(made.candidates_below_threshold, 1) << "only B->C; the self pairs are not counted";
    EXPECT_EQ(made.signal_stats.at("mapping_overlap"), 3) << "counted before any filtering";
    EXPECT_EQ(made.signal_stats.at("topology_bridge"), 3);
}

TEST_F(DeriverTest, SignalsJsonListsEverySignalOfTheGroupWithSortedMembers) {
    const EdgePlan made = plan(signals_of({
        {"topology_bridge", {{"A", "B", D, 0.8, {{"sample", {"x.ts"}}, {"bridge_count", 4}}}}},
        {"content_reference", {{"A", "B", D, 0.25, {{"mention_count", 1}}}}},
        {"mapping_overlap", {{"A", "B", R, 1.0, {{"jaccard", 1.0}}}}},
    }));
    const auto* edge = planned(made, "A", "B", "depends_on");
    ASSERT_NE(edge, nullptr);
    // The mention score of 0.25 lies under the floor and does not weigh in, so the bridge's 0.8
    // stands. The signal is still recorded in the JSON below.
    EXPECT_DOUBLE_EQ(edge->confidence, 0.8);
    // The text is compared exactly. The JSON library keeps object members sorted by key, so
    // bridge_count comes before sample although the proposal names them the other way round.
    EXPECT_EQ(edge->signals_json,
              R"({"content_reference":{"evidence":{"mention_count":1},"score":0.25},)"
              R"("topology_bridge":{"evidence":{"bridge_count":4,"sample":["x.ts"]},"score":0.8}})");
    EXPECT_EQ(planned(made, "A", "B", "related_to")->signals_json,
              R"({"mapping_overlap":{"evidence":{"jaccard":1.0},"score":1.0}})");
}

// A failing signal must not stop the others. Its place in the result is one error line and an
// absence from the sets that describe what ran.
TEST_F(DeriverTest, ASignalThatThrowsIsOneErrorLineAndDoesNotCountAsRun) {
    EdgeSignals signals;
    signals.push_back(throwing("topology_bridge"));
    signals.push_back(std::make_unique<FixedSignal>("mapping_overlap", std::vector<Proposal>{{"A", "B", R, 0.9}},
                                                    std::vector<std::string>{"mapping_overlap: one", "mapping_overlap: two"}));
    signals.push_back(std::make_unique<FixedSignal>("content_reference", std::vector<Proposal>{},
                                                    std::vector<std::string>{"content_reference: three"}));
    const EdgePlan made = plan(signals);
    // Lines follow the order of the signals, each warning on its own line. The exception's text
    // "boom" does not show up in them.
    EXPECT_EQ(made.errors, (std::vector<std::string>{"topology_bridge: panicked during evaluate", "mapping_overlap: one",
                                                     "mapping_overlap: two", "content_reference: three"}));
    // content_reference found nothing and still counts as run. The removal sweep depends on this
    // difference between finding nothing and not having run.
    EXPECT_EQ(made.signals_ran, (std::unordered_set<std::string>{"mapping_overlap", "content_reference"}));
    // A signal that threw has no entry, while one that ran without a result has an entry of 0.
    EXPECT_FALSE(made.signal_stats.contains("topology_bridge"));
    EXPECT_EQ(made.signal_stats.at("content_reference"), 0);
    EXPECT_NE(planned(made, "A", "B", "related_to"), nullptr) << "the warnings' candidates still count";
}

TEST_F(DeriverTest, AProjectWithoutNodesStillRecordsAClosedRun) {
    auto applied = apply_edge_derivation(conn_, "p2", DeriveTrigger::Scheduled,
                                         *plan_edge_derivation(signals::registered_edge_signals(), conn_, "p2"));
    ASSERT_TRUE(applied) << applied.error().to_string();
    // The run id is made during the apply, so it is copied from the result into the expected
    // value; the counts and the error list are what is compared.
    EXPECT_EQ(*applied, (DeriveOutcome{applied->run_id, 0, 0, 0, 0, {}}));
    EXPECT_EQ(text("SELECT trigger || '|' || (completed_at IS NOT NULL) || '|' || errors_json FROM edge_derive_run "
                   "WHERE id = '" + applied->run_id + "'"),
              "scheduled|1|[]");
    // Works without a WHERE because this test has written a single run row.
    EXPECT_EQ(nlohmann::json::parse(text("SELECT signal_stats_json FROM edge_derive_run")),
              (nlohmann::json{{"topology_bridge", 0}, {"mapping_overlap", 0}, {"content_reference", 0}}));
}

TEST_F(DeriverTest, ASecondRunOnUnchangedDataRefreshesAndProposesNothing) {
    const std::vector<Spoken> spoken{{"topology_bridge", {{"A", "B", D, 1.0}}},
                                     {"content_reference", {{"A", "B", D, 0.5}, {"A", "C", D, 0.1}}},
                                     {"mapping_overlap", {{"B", "C", R, 0.7}, {"C", "B", R, 0.7}}}};
    // A to B gets 0.55 + 0.225 = 0.775, the two overlap edges 0.7 each, and A to C at 0.1 stays
    // under the floor. That makes three edges added and one candidate below the threshold.
    const DeriveOutcome first = derive(signals_of(spoken), DeriveTrigger::Watcher);
    EXPECT_EQ(first, (DeriveOutcome{first.run_id, 3, 0, 0, 1, {}}));
    EXPECT_EQ(text("SELECT origin || '|' || confidence || '|' || (last_verified_at IS NOT NULL) FROM context_edge "
                   "WHERE source_node_id = 'A' AND target_node_id = 'B'"),
              "auto|0.775|1");
    // Moves the time far into the past, so a refresh is visible however soon the second run
    // follows the first.
    run("UPDATE context_edge SET last_verified_at = '2000-01-01T00:00:00.000Z'");

    const DeriveOutcome second = derive(signals_of(spoken));
    // The three edges move from added to refreshed. A to C is weighed again and counted below the
    // threshold again.
    EXPECT_EQ(second, (DeriveOutcome{second.run_id, 0, 3, 0, 1, {}}));
    EXPECT_NE(second.run_id, first.run_id);
    // The timestamps are text in a form that sorts by time, so a plain string comparison finds the
    // refreshed rows.
    EXPECT_EQ(count("SELECT count(*) FROM context_edge WHERE last_verified_at > '2000-01-02'"), 3);
    EXPECT_EQ(count("SELECT count(*) FROM edge_change_event"), 0);
    EXPECT_EQ(text("SELECT group_concat(trigger, ',') FROM (SELECT trigger FROM edge_derive_run ORDER BY started_at)"),
              "watcher,manual");
}

TEST_F(DeriverTest, AnEdgeThatDropsOutGetsOnePendingRemoval) {
    derive(signals_of({{"topology_bridge", {{"A", "B", D, 1.0}}}}));
    const std::string edge_id = text("SELECT id FROM context_edge");
    // Kept aside because the removal event has to carry the signals of the stored edge; the second
    // run has none to offer.
    const std::string stored_signals = text("SELECT signals_json FROM context_edge");

    // The signal is present and proposes nothing, so it ran and no longer supports the edge.
    // Without the signal in the list the sweep could not judge the edge.
    const DeriveOutcome dropped = derive(signals_of({{"topology_bridge", {}}}));
    EXPECT_EQ(dropped.removals_proposed, 1);
    EXPECT_EQ(text("SELECT derive_run_id || '|' || source_node_id || '>' || target_node_id || '|' || relationship || "
                   "'|' || confidence || '|' || signals_json FROM edge_change_event"),
              dropped.run_id + "|A>B|depends_on|1.0|" + stored_signals);
    EXPECT_EQ(pending_removals(edge_id), 1);

    // The edge is still unsupported, but the event from the previous run is pending and blocks a
    // second one.
    EXPECT_EQ(derive(signals_of({{"topology_bridge", {}}})).removals_proposed, 0) << "one pending removal per edge";
    EXPECT_EQ(pending_removals(edge_id), 1);
    EXPECT_EQ(count("SELECT count(*) FROM context_edge"), 1) << "the deriver never deletes an edge";
}

// An auto edge is judged when its signals_json is a non-empty object and at least one signal named
// there ran. Of these six edges tb_mo alone meets both conditions.
TEST_F(DeriverTest, TheRemovalSweepSkipsEdgesItCannotJudge) {
    edge("tb", "A", "B", "depends_on", "auto", R"({"topology_bridge":{"score":1.0}})");
    edge("tb_mo", "B", "A", "related_to", "auto", R"({"mapping_overlap":{},"topology_bridge":{}})");
    // This one and the next two are the forms that cannot be judged: an object without members,
    // text that is no JSON, and valid JSON that is not an object.
    edge("empty", "A", "C", "depends_on", "auto", "{}");
    edge("broken", "C", "A", "depends_on", "auto", "not json");
    edge("array", "B", "C", "depends_on", "auto", "[1]");
    // Readable JSON, so there is no warning, but its signal is not among those that run and the
    // edge is left alone.
    edge("gone", "C", "B", "depends_on", "auto", R"({"retired_signal":{}})");

    // The second pass shows what repeats: the warnings come again, the removal of tb_mo does not,
    // because it is already pending.
    for (int pass = 0; pass < 2; ++pass) {
        SCOPED_TRACE(pass);
        // Created anew in each pass, so the records of the first pass cannot be counted in the
        // second.
        logging::Capture capture;
        EdgeSignals signals;
        signals.push_back(throwing("topology_bridge"));
        signals.push_back(std::make_unique<FixedSignal>("mapping_overlap", std::vector<Proposal>{}));
        const DeriveOutcome outcome = derive(signals);
        EXPECT_EQ(outcome.removals_proposed, pass == 0 ? 1 : 0);
        const auto warned = capture.find("auto edge has empty/unparseable signals_json; skipping removal sweep for this edge");
        std::vector<std::string> ids;
        for (const auto& record : warned) ids.push_back(std::get<std::string>(*logging::find_field(record, "edge_id")));
        // The order in which the sweep visits the rows is not part of the rule, so the ids are
        // sorted first.
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, (std::vector<std::string>{"array", "broken", "empty"})) << "one WARN per edge and run";
    }
    // One signal that ran is enough, even though topology_bridge, also named in this edge, threw.
    EXPECT_EQ(pending_removals("tb_mo"), 1) << "mapping_overlap ran";
    EXPECT_EQ(pending_removals("tb"), 0) << "its only signal threw";
    EXPECT_EQ(pending_removals("gone"), 0) << "none of its signals ran";
}

TEST_F(DeriverTest, EdgesOfOtherOriginsAreLeftAloneAndCountNowhere) {
    for (const char* origin : {"manual", "quorbcoder"}) {
        SCOPED_TRACE(origin);
        // The edge id E is used for both origins, so the edge of the previous round has to go. Run
        // rows are left in place.
        run("DELETE FROM context_edge; DELETE FROM edge_change_event;");
        edge("E", "A", "B", "depends_on", origin, R"({"topology_bridge":{}})");
        // These edges have no confidence and no verification time, and in SQL a join with NULL
        // gives NULL for the whole text. The coalesce calls keep the snapshot readable.
        const std::string before = text("SELECT origin || '|' || coalesce(confidence, '-') || '|' || signals_json || "
                                        "'|' || coalesce(last_verified_at, '-') FROM context_edge");
        logging::Capture capture;
        // The plan holds the same triple at full score, yet the edge is neither added a second
        // time nor refreshed, so both counts stay at 0.
        const DeriveOutcome planned_again = derive(signals_of({{"topology_bridge", {{"A", "B", D, 1.0}}}}));
        EXPECT_EQ(planned_again, (DeriveOutcome{planned_again.run_id, 0, 0, 0, 0, {}}));
        const DeriveOutcome dropped = derive(signals_of({{"topology_bridge", {}}}));
        EXPECT_EQ(dropped.removals_proposed, 0) << "a rejected proposal's edge is never proposed again";
        EXPECT_EQ(text("SELECT origin || '|' || coalesce(confidence, '-') || '|' || signals_json || '|' || "
                       "coalesce(last_verified_at, '-') FROM context_edge"),
                  before);
        // Both origins are known ones, so passing over them leaves no warning in the log.
        EXPECT_TRUE(capture.find("context_edge with unknown origin; skipping").empty());
    }
}

// The run row, the edges and the removal events belong to one transaction. The setup gives the
// apply reason to write all three kinds before or around the failing insert.
TEST_F(DeriverTest, AFailedApplyLeavesNothingBehind) {
    // topology_bridge runs and does not propose A to C, so a successful apply would have proposed
    // the removal of this edge.
    edge("old", "A", "C", "depends_on", "auto", R"({"topology_bridge":{}})");
    // A planned edge towards a node that is gone: the insert fails on the foreign key.
    auto made = plan(signals_of({{"topology_bridge", {{"A", "B", D, 1.0}, {"A", "ghost", D, 1.0}}}}));
    // The plan is handed over by move and is not used afterwards. Planning did not object to the
    // missing node; the failure comes from the database.
    auto applied = apply_edge_derivation(conn_, "p1", DeriveTrigger::Manual, std::move(made));
    ASSERT_FALSE(applied);
    EXPECT_EQ(count("SELECT count(*) FROM edge_derive_run"), 0);
    // What is left is the edge inserted at the start: A to B, valid in itself, is undone together
    // with the failing one.
    EXPECT_EQ(count("SELECT count(*) FROM context_edge"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM edge_change_event"), 0);
    // The connection is usable again: the transaction was rolled back.
    EXPECT_EQ(derive(signals_of({{"topology_bridge", {{"A", "B", D, 1.0}}}})).edges_added, 1);
}

}  // namespace deriver_test
}  // namespace kestrune::context_engine::edges
