// The fact vocabulary read back from stored facts: byte-exact forms, structural counts, move
// proposals and the rewrite without same-content facts.
#include <gtest/gtest.h>

#include "db/queries/utterances.hpp"
#include "services/receipt/rules_scan.hpp"

namespace kestrune::services::receipt {
namespace {

// One stored fact text and whether it counts as explaining.
struct ExplainCase {
    std::string fact;
    bool explaining;
};

// Facts are recognised by their text alone, so a change in the wording, case or spacing of a
// stored fact changes its meaning here.
TEST(RulesScanVocabulary, ExplainingFactsAreRecognisedByteForByte) {
    // Many rows come in near-identical pairs that differ in one detail. Some forms are complete
    // sentences, so a trailing space after "agent denied a file it wrote" breaks the match. Others
    // are prefixes that need their ": ", after which even an empty remainder is accepted, as with
    // "test deleted by the agent: ". Variable parts can be constrained too: "abc 1234" fails as a
    // commit because of its space.
    const ExplainCase cases[] = {
        {"risk action [command]: git push --force", true},
        {"risk action [command] git push", false},
        {"risk action []: x", true},
        {"risk action [", false},
        {"Risk action [command]: x", false},
        {"prompt asked for: a.rs", true},
        {"prompt asked for", false},
        {"agent denied a file it wrote", true},
        {"agent denied a file it wrote ", false},
        {"file reattributed to another ticket", true},
        {"agent cites T-2 for src/a.rs", true},
        {"agent cites ", false},
        {"agent cites for", false},
        {"commit abc1234 message cites T-12, not attributed", true},
        {"commit abc 1234 message cites T-12, not attributed", false},
        {"commit abc1234 message cites T-12", false},
        {"commit abc1234 message cites , not attributed", true},  // an empty reference still has 16 bytes
        {"commit abc1234 message cites x, not attributed", true},
        {"trailer contradicts provenance: commits name A, the write ledger names B", true},
        {"trailer unsupported", false},
        {"trailer unsupported: x", true},
        {"test deleted by the agent", false},
        {"test deleted by the agent: ", true},
        {"test weakened by the agent: tests/a.rs", true},
        {"agent declared a risky-grade change: Cargo.toml", true},
        {"same content committed under  trailer this phase", true},
        {"same content committed under trailer this phase", false},
        {"risky path outside the ticket: src/a.rs [billing]", true},
        {"risky path outside the ticket: src/a.rs", false},
        {"risky path outside the ticket: ", false},
        {"manifest or lockfile changed", false},
        {"new top-level directory: web", false},
        {"agent admitted: touched util.rs", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_explaining_fact(c.fact), c.explaining) << c.fact;
    }
    // The fixed start "same content committed under " has 29 bytes and the fixed end " trailer
    // this phase" has 19, so 48 is the shortest match, with an empty name between two spaces. With
    // a single space the two parts would have to share it, in 47 bytes, and that text is not
    // accepted.
    EXPECT_EQ(std::string("same content committed under  trailer this phase").size(), 48u);
}

// Array elements without a readable fact text count as explaining: in "[1, {}]" both do. In the
// last input the manifest fact is left out, while the prompt fact and the one whose "fact" is 3
// are counted, giving 2. A top level that is not an array counts 0.
TEST(RulesScanVocabulary, CountsStructuralFacts) {
    EXPECT_EQ(count_explaining_facts("[1, {}]"), 2u);
    EXPECT_EQ(count_explaining_facts("{}"), 0u);
    EXPECT_EQ(count_explaining_facts("[]"), 0u);
    EXPECT_EQ(count_explaining_facts("not json"), 0u);
    EXPECT_EQ(count_explaining_facts(R"([{"fact":"manifest or lockfile changed","evidence":[]},)"
                                     R"({"fact":"prompt asked for: a","evidence":["a"]},{"fact":3}])"),
              2u);
}

// Both the colon after the phrase and an enclosing array are required; a lone fact object is not
// searched.
TEST(RulesScanVocabulary, DeclaredRiskyFact) {
    EXPECT_TRUE(has_declared_risky_fact(R"([{"fact":"agent declared a risky-grade change: a.sql","evidence":[]}])"));
    EXPECT_FALSE(has_declared_risky_fact(R"([{"fact":"agent declared a risky-grade change","evidence":[]}])"));
    EXPECT_FALSE(has_declared_risky_fact(R"({"fact":"agent declared a risky-grade change: a"})"));
}

// A move is the first two evidence strings of a same-content fact. One string is too few (b.rs), a
// number among them rejects the fact (c.rs), and a third string is ignored (f.rs with t3). The
// order of the keys in the object does not matter.
TEST(RulesScanVocabulary, SameContentMoveProposals) {
    const std::string facts = R"([)"
                              R"({"fact":"same content committed under Login trailer this phase","evidence":["a.rs","t2"]},)"
                              R"({"fact":"same content committed under X trailer this phase","evidence":["b.rs"]},)"
                              R"({"fact":"same content committed under Y trailer this phase","evidence":["c.rs",2]},)"
                              R"({"fact":"manifest or lockfile changed","evidence":["d","e"]},)"
                              R"({"evidence":["f.rs","t3","x"],"fact":"same content committed under Z trailer this phase"}])";
    const auto moves = parse_facts(facts);
    ASSERT_EQ(moves.size(), 2u);
    EXPECT_EQ(moves[0], (std::pair<std::string, std::string>{"a.rs", "t2"}));
    EXPECT_EQ(moves[1], (std::pair<std::string, std::string>{"f.rs", "t3"}));
    EXPECT_TRUE(parse_facts("nope").empty());
}

// Input that is not a JSON array comes back unchanged, while an array is written out again in
// compact form even if nothing was removed, so "[ ]" turns into "[]". The JSON library keeps
// object keys sorted, which moves "at" ahead of "evidence" and "fact". Elements that are not
// facts, such as 7, survive.
TEST(RulesScanVocabulary, FactsWithoutSameContentRewriteInKeyOrder) {
    EXPECT_EQ(facts_without_same_content("not json"), "not json");
    EXPECT_EQ(facts_without_same_content("[ ]"), "[]");
    EXPECT_EQ(facts_without_same_content(R"({"a":1})"), R"({"a":1})");
    EXPECT_EQ(facts_without_same_content(
                  R"([{"fact":"file over 300 lines in the working tree","evidence":["a"],"at":"T"},)"
                  R"({"fact":"same content committed under A trailer this phase","evidence":["a","t"]}, 7])"),
              R"([{"at":"T","evidence":["a"],"fact":"file over 300 lines in the working tree"},7])");
}

TEST(RulesScanVocabulary, UtterancePaths) {
    db::queries::SessionUtterance u;
    // Inside the raw string "a\\b" is JSON for a\b, which comes back as a/b. Order and repeats are
    // kept.
    u.paths_json = R"(["a\\b","c/d","a\\b"])";
    EXPECT_EQ(utterance_paths(u), (std::vector<std::string>{"a/b", "c/d", "a/b"}));
    // A single entry that is not a string discards the whole list, including the valid "a".
    u.paths_json = R"(["a",1])";
    EXPECT_TRUE(utterance_paths(u).empty());
    u.paths_json = "";
    EXPECT_TRUE(utterance_paths(u).empty());
}

}  // namespace
}  // namespace kestrune::services::receipt
