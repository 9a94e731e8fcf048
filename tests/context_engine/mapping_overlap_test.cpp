// Mapping overlap: which node pairs are proposed as related, in which order, with what evidence.
#include "context_engine/edges/signals/mapping_overlap.hpp"

#include <gtest/gtest.h>

#include "context_engine/edge_signal_fixture.hpp"

namespace kestrune::context_engine::edges::mapping_overlap_test {
namespace {

using signals::MappingOverlapSignal;

// The names run from src/f0.ts upward without gaps, so a longer list contains every shorter one,
// and src/f0.ts is in any list with a count of at least one.
std::vector<std::string> numbered_files(int count) {
    std::vector<std::string> files;
    for (int i = 0; i < count; ++i) files.push_back("src/f" + std::to_string(i) + ".ts");
    return files;
}

class MappingOverlapTest : public testing::EdgeSignalTest {
protected:
    // Adds to whatever the node already owns rather than replacing it, and creates the node's
    // entry if there is none, even for an empty list.
    void own_all(const std::string& node_id, const std::vector<std::string>& files) {
        context_.node_files[node_id].insert(files.begin(), files.end());
    }
    SignalOutput evaluate_overlap() { return evaluate(MappingOverlapSignal()); }
};

TEST_F(MappingOverlapTest, NodesWithoutFilesProposeNothing) {
    // First round: the nodes exist but have no entry in node_files at all.
    add_node("a", "A");
    add_node("b", "B");
    auto out = evaluate_overlap();
    EXPECT_TRUE(out.candidates.empty());
    EXPECT_TRUE(out.warnings.empty());

    // An empty set (mappings that match nothing) is the same as no entry.
    context_.node_files["a"];
    context_.node_files["b"];
    out = evaluate_overlap();
    EXPECT_TRUE(out.candidates.empty());
    EXPECT_TRUE(out.warnings.empty());
}

TEST_F(MappingOverlapTest, EqualSetsAreRelatedBothWaysWithJaccardOne) {
    add_node("a", "A");
    add_node("b", "B");
    own("a", {"src/x.ts", "src/y.ts"});
    own("b", {"src/x.ts", "src/y.ts"});
    const auto out = evaluate_overlap();
    // The assertion also guards the loop below, which would check nothing if no candidate came
    // out.
    ASSERT_EQ(pairs_of(out), (std::vector<std::string>{"a->b", "b->a"}));
    for (const auto& candidate : out.candidates) {
        EXPECT_EQ(candidate.score, 1.0);
        EXPECT_EQ(candidate.signal, "mapping_overlap");
        EXPECT_EQ(candidate.relationship, EdgeRelationship::RelatedTo);
        // The whole object is compared, so an added or missing evidence key fails here as well.
        EXPECT_EQ(candidate.evidence,
                  nlohmann::json::parse(R"({"intersection_count":2,"union_count":2,"jaccard":1.0,)"
                                        R"("sample_shared_files":["src/x.ts","src/y.ts"]})"));
    }
}

TEST_F(MappingOverlapTest, JaccardThresholdIsInclusive) {
    // b's only file is also a's first, so the intersection stays 1 and the union equals `larger`:
    // 1/10 = 0.1 meets the threshold, 1/11 ≈ 0.091 falls below it.
    struct Case {
        const char* label;
        int larger;
        std::size_t expected_candidates;
    };
    const Case cases[] = {
        {"one of ten files: exactly 0.1", 10, 2},
        {"one of eleven files: 1/11", 11, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Both cases reuse the ids a and b, so the context is emptied to keep the first case's
        // nodes and files out of the second.
        context_ = {};
        add_node("a", "A");
        add_node("b", "B");
        own_all("a", numbered_files(c.larger));
        own("b", {"src/f0.ts"});
        const auto out = evaluate_overlap();
        ASSERT_EQ(out.candidates.size(), c.expected_candidates);
        if (c.expected_candidates > 0) {
            // Exact comparison works because 1.0 / 10 rounds to the same double as the literal
            // 0.1.
            EXPECT_EQ(out.candidates[0].score, 0.1);
            EXPECT_EQ(out.candidates[0].evidence["union_count"], 10);
            EXPECT_EQ(out.candidates[0].evidence["intersection_count"], 1);
        }
    }
}

TEST_F(MappingOverlapTest, OnlyActiveNodesWithFilesTakePart) {
    add_node("a", "A");
    add_node("empty", "Empty");
    add_node("unmapped", "Unmapped");
    add_node("retired", "Retired", "", "", /*active=*/false);
    add_node("b", "B");
    own("a", {"src/x.ts"});
    // The bare subscript creates an entry with an empty set, while "unmapped" gets no entry, so
    // both forms of having no files are covered.
    context_.node_files["empty"];
    // It shares the file that a and b own, so only its inactive flag can keep it out of the pairs.
    own("retired", {"src/x.ts"});
    own("b", {"src/x.ts"});
    EXPECT_EQ(pairs_of(evaluate_overlap()), (std::vector<std::string>{"a->b", "b->a"}));
}

TEST_F(MappingOverlapTest, IdenticalGlobTextsOverlapWithoutARepository) {
    add_node("a", "A");
    add_node("b", "B");
    own("a", {"src/**"});
    own("b", {"src/**", "docs/**"});
    const auto out = evaluate_overlap();
    ASSERT_EQ(out.candidates.size(), 2u);
    EXPECT_EQ(out.candidates[0].evidence["sample_shared_files"], nlohmann::json::array({"src/**"}));
    EXPECT_EQ(out.candidates[0].score, 0.5);
}

TEST_F(MappingOverlapTest, SampleHoldsAtMostFiveSharedFilesInByteOrder) {
    add_node("a", "A");
    add_node("b", "B");
    own_all("a", numbered_files(7));
    own_all("b", numbered_files(7));
    const auto out = evaluate_overlap();
    ASSERT_EQ(out.candidates.size(), 2u);
    // The count covers all seven shared files, although the sample below stops at five.
    EXPECT_EQ(out.candidates[0].evidence["intersection_count"], 7);
    EXPECT_EQ(out.candidates[0].evidence["sample_shared_files"],
              nlohmann::json::array({"src/f0.ts", "src/f1.ts", "src/f2.ts", "src/f3.ts", "src/f4.ts"}));
}

TEST_F(MappingOverlapTest, PairsComeInNodeOrderEachDirectionTogether) {
    add_node("n1", "One");
    add_node("n2", "Two");
    add_node("n3", "Three");
    // Every pair shares its only file and so ties at the same score, which leaves node order alone
    // to decide the sequence.
    for (const char* id : {"n1", "n2", "n3"}) own(id, {"src/shared.ts"});
    EXPECT_EQ(pairs_of(evaluate_overlap()),
              (std::vector<std::string>{"n1->n2", "n2->n1", "n1->n3", "n3->n1", "n2->n3", "n3->n2"}));
}

}  // namespace
}  // namespace kestrune::context_engine::edges::mapping_overlap_test
