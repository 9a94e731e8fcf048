// Topology bridges: code references between files of different nodes become depends_on proposals,
// scored by how many there are.
#include "context_engine/edges/signals/topology_bridge.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include "context_engine/edge_signal_fixture.hpp"

namespace kestrune::context_engine::edges::topology_bridge_test {
namespace {

using signals::TopologyBridgeSignal;

// Tests fill the inherited context and topology tables first and evaluate last. The signal is
// built anew for each evaluation, so a test can change the state and evaluate again.
class TopologyBridgeTest : public testing::EdgeSignalTest {
protected:
    SignalOutput evaluate_bridges() { return evaluate(TopologyBridgeSignal()); }

    // Sorting lets a test with several candidates state its expectation without relying on the
    // order in which the signal lists them. Expected lists must therefore be in alphabetical
    // order.
    std::vector<std::string> sorted_pairs(const SignalOutput& out) {
        auto pairs = pairs_of(out);
        std::sort(pairs.begin(), pairs.end());
        return pairs;
    }
};

TEST_F(TopologyBridgeTest, NoReferencesOrNoOwnedFilesProposeNothing) {
    add_node("a", "A");
    add_node("b", "B");
    own("a", {"src/a.ts"});
    own("b", {"src/b.ts"});
    auto out = evaluate_bridges();
    EXPECT_TRUE(out.candidates.empty());
    EXPECT_TRUE(out.warnings.empty());

    // Ownership goes and a reference comes in, so this half fails for the opposite reason: a
    // bridge exists between the files, but no node owns either end.
    context_.node_files.clear();
    reference("src/a.ts", "src/b.ts");
    out = evaluate_bridges();
    EXPECT_TRUE(out.candidates.empty());
    EXPECT_TRUE(out.warnings.empty());
}

TEST_F(TopologyBridgeTest, ScoreGrowsByAFifthPerBridgeUpToOne) {
    struct Case {
        int bridges;
        double score;
        std::size_t samples;
    };
    // One bridge scores 0.2 and four score 0.8. Five reach 1.0, and seven would come to 1.4 but
    // stay at 1.0. The sample list stops at five entries while bridge_count still reports all
    // seven.
    for (const Case& c : {Case{1, 0.2, 1}, Case{4, 0.8, 4}, Case{5, 1.0, 5}, Case{7, 1.0, 5}}) {
        SCOPED_TRACE(c.bridges);
        // Cases share one fixture, so rows and context from the case before must go. Otherwise the
        // single reference of the first case would be counted again in the second.
        run("DELETE FROM topology_edge; DELETE FROM topology_node;");
        context_ = {};
        add_node("a", "A");
        add_node("b", "B");
        own("a", {"src/a/x.ts"});
        std::initializer_list<std::string> targets = {"src/b/1.ts", "src/b/2.ts", "src/b/3.ts", "src/b/4.ts",
                                                      "src/b/5.ts", "src/b/6.ts", "src/b/7.ts"};
        // All seven targets are owned in every case, so the number of references alone decides the
        // count.
        own("b", targets);
        for (int i = 1; i <= c.bridges; ++i) reference("src/a/x.ts", "src/b/" + std::to_string(i) + ".ts", "S" + std::to_string(i));
        const auto out = evaluate_bridges();
        // This has to be an ASSERT, because the next line reads the first candidate.
        ASSERT_EQ(pairs_of(out), std::vector<std::string>{"a->b"});
        const auto& candidate = out.candidates[0];
        EXPECT_DOUBLE_EQ(candidate.score, c.score);
        EXPECT_EQ(candidate.signal, "topology_bridge");
        EXPECT_EQ(candidate.relationship, EdgeRelationship::DependsOn);
        EXPECT_EQ(candidate.evidence["bridge_count"], c.bridges);
        ASSERT_EQ(candidate.evidence["sample_imports"].size(), c.samples);
        // The first bridges counted, in order.
        EXPECT_EQ(candidate.evidence["sample_imports"][0],
                  nlohmann::json::parse(R"({"from_file":"src/a/x.ts","to_file":"src/b/1.ts","symbol":"S1"})"));
        // With seven bridges the last sample is S5, not S7, which shows that the list keeps the
        // first five rather than the latest.
        EXPECT_EQ(candidate.evidence["sample_imports"][c.samples - 1]["symbol"], "S" + std::to_string(c.samples));
    }
}

TEST_F(TopologyBridgeTest, ReferencesWithoutBothFilesOwnedAreDropped) {
    add_node("a", "A");
    add_node("b", "B");
    own("a", {"src/a.ts"});
    own("b", {"src/b.ts"});
    reference("src/a.ts", std::nullopt);       // the target has no file
    reference("src/a.ts", "src/unowned.ts");   // nobody owns the target
    reference("src/unowned.ts", "src/b.ts");   // nobody owns the source
    // A reference that lacks an owner at one end is ordinary input, so it is dropped without a
    // warning.
    const auto out = evaluate_bridges();
    EXPECT_TRUE(out.candidates.empty());
    EXPECT_TRUE(out.warnings.empty());
}

TEST_F(TopologyBridgeTest, SharedFilesBridgeEveryOwnerPairButNeverANodeToItself) {
    struct Case {
        const char* label;
        std::string from;
        std::string to;
        std::vector<std::string> pairs;
    };
    // Owners of the two ends are crossed. For shared.ts referring to itself, {x, y} meets {x, y}:
    // x->x and y->y fall away and x->y and y->x remain. W meets only itself, so nothing is left.
    const Case cases[] = {
        {"a file of X and Y refers to a file of Z", "shared.ts", "z.ts", {"x->z", "y->z"}},
        {"a reference inside one file of X and Y", "shared.ts", "shared.ts", {"x->y", "y->x"}},
        {"W owns both files", "w1.ts", "w2.ts", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        run("DELETE FROM topology_edge; DELETE FROM topology_node;");
        context_ = {};
        for (const char* id : {"w", "x", "y", "z"}) add_node(id, id);
        own("x", {"shared.ts"});
        own("y", {"shared.ts"});
        own("z", {"z.ts"});
        own("w", {"w1.ts", "w2.ts"});
        reference(c.from, c.to);
        const auto out = evaluate_bridges();
        EXPECT_EQ(sorted_pairs(out), c.pairs);
        // The single reference counts as one whole bridge for each pair it yields; it is not
        // divided among them.
        for (const auto& candidate : out.candidates) EXPECT_EQ(candidate.evidence["bridge_count"], 1);
    }
}

TEST_F(TopologyBridgeTest, InactiveNodesAreCountedButNeverProposed) {
    add_node("a", "A");
    add_node("b", "B");
    add_node("retired", "Retired", "", "", /*active=*/false);
    own("a", {"a.ts"});
    own("b", {"b.ts", "shared.ts"});
    own("retired", {"r.ts", "shared.ts"});
    // r.ts belongs to the inactive node alone, so neither this reference nor the one back may
    // surface as a pair.
    reference("a.ts", "r.ts");
    reference("r.ts", "a.ts");
    // shared.ts has an active and an inactive owner. The reference still yields a->b, and only its
    // a->retired half is withheld.
    reference("a.ts", "shared.ts");
    const auto out = evaluate_bridges();
    ASSERT_EQ(pairs_of(out), std::vector<std::string>{"a->b"});
}

TEST_F(TopologyBridgeTest, BridgesEachWayGiveOneCandidateEachWay) {
    add_node("a", "A");
    add_node("b", "B");
    own("a", {"a.ts"});
    own("b", {"b.ts"});
    reference("a.ts", "b.ts");
    // The repeat is deliberate: references are counted, not distinct file pairs, so a->b reaches 2
    // while b->a stays at 1.
    reference("a.ts", "b.ts");
    reference("b.ts", "a.ts");
    const auto out = evaluate_bridges();
    ASSERT_EQ(sorted_pairs(out), (std::vector<std::string>{"a->b", "b->a"}));
    // The result of find is dereferenced directly, which relies on the ASSERT above having proved
    // that both pairs exist.
    EXPECT_EQ(find(out, "a", "b")->evidence["bridge_count"], 2);
    EXPECT_EQ(find(out, "b", "a")->evidence["bridge_count"], 1);
}

TEST_F(TopologyBridgeTest, WithoutARepositoryOnlyAPathEqualToAGlobTextIsOwned) {
    add_node("a", "A");
    add_node("b", "B");
    own("a", {"src/a/**", "src/a/main.ts"});
    own("b", {"src/b/**"});
    // The target path is spelled exactly like b's glob text, so plain string equality makes b its
    // owner.
    reference("src/a/main.ts", "src/b/**");
    // The glob would cover this path if it were expanded, but its text differs from every owned
    // entry, so the count stays at 1.
    reference("src/a/main.ts", "src/b/api.ts");
    const auto out = evaluate_bridges();
    ASSERT_EQ(pairs_of(out), std::vector<std::string>{"a->b"});
    EXPECT_EQ(out.candidates[0].evidence["bridge_count"], 1);
}

TEST_F(TopologyBridgeTest, AMissingTopologyTableGivesOneWarningAndNoCandidates) {
    add_node("a", "A");
    add_node("b", "B");
    own("a", {"a.ts"});
    own("b", {"b.ts"});
    reference("a.ts", "b.ts");
    // Up to here the setup would propose a->b. Dropping the table makes the read itself fail, and
    // that must end in a warning rather than in a result that looks merely empty.
    run("DROP TABLE topology_edge;");
    const auto out = evaluate_bridges();
    EXPECT_TRUE(out.candidates.empty());
    ASSERT_EQ(out.warnings.size(), 1u);
    EXPECT_TRUE(out.warnings[0].starts_with("topology_bridge: ")) << out.warnings[0];
    EXPECT_NE(out.warnings[0].find("topology_edge"), std::string::npos) << out.warnings[0];
}

TEST_F(TopologyBridgeTest, OnlyTheProjectsOwnReferencesCount) {
    add_node("a", "A");
    add_node("b", "B");
    own("a", {"a.ts"});
    own("b", {"b.ts"});
    // These rows repeat the owned paths a.ts and b.ts under project p2, so the project id is all
    // that keeps them from forming a->b.
    run(R"(INSERT INTO topology_node (id, project_id, kind, name, source_file) VALUES
             ('o1', 'p2', 'module', 'a.ts', 'a.ts'), ('o2', 'p2', 'symbol', 'S', 'b.ts');
           INSERT INTO topology_edge (id, project_id, source_id, target_id, relation, extractor, source_file)
             VALUES ('oe', 'p2', 'o1', 'o2', 'imports', 'test', 'a.ts');)");
    EXPECT_TRUE(evaluate_bridges().candidates.empty());
}

}  // namespace
}  // namespace kestrune::context_engine::edges::topology_bridge_test
