// Content references: whole-word mentions of another node's name, scope name or synonyms in a
// node's content, weighted and scored, with the evidence behind each proposal.
#include "context_engine/edges/signals/content_reference.hpp"

#include <cmath>

#include <gtest/gtest.h>

#include "context_engine/edge_signal_fixture.hpp"
#include "context_engine/edges/signals/term_matcher.hpp"

namespace kestrune::context_engine::edges::content_reference_test {
namespace {

using signals::ContentReferenceSignal;
using signals::TermCounts;
using signals::TermMatcher;

// Checks how mentions of a node's names in another node's content turn into scored dependency
// candidates. The matcher tests feed texts to TermMatcher, which fills a reusable TermCounts with
// whole-word hits and first positions, and compare it with fixed tables and a slow scan. The
// signal tests add nodes and synonyms to the fixture, evaluate the signal and read score, evidence
// and warnings. The score is 0.25 * log2(1 + weight): a direct mention adds 1, a synonym 0.25,
// both divided by the number of nodes the term names, and the weight stops at 8.
constexpr std::size_t kAbsent = TermCounts::npos;

TEST(TermMatcherTest, CountsWholeWordsLeftToRight) {
    struct Case {
        std::string term;
        std::string text;
        // Counts occurrences with no ASCII letter, digit or underscore on either side.
        std::size_t hits;
        // Byte offset of the first plain occurrence, whole word or not, so it can be set while
        // hits is 0: "auth" in "the auth_service module" gives 4. In "café é" the first "é" is at
        // byte 3 and the counted one at byte 6.
        std::size_t first_at;
    };
    const Case cases[] = {
        {"auth", "the auth_service module", 0, 4},  // followed by '_'
        {"auth", "auth, login", 1, 0},
        {"auth", "oauth", 0, 1},  // preceded by a letter
        {"auth", "oauth and auth", 1, 1},
        {"ab", "ababab", 0, 0},  // each miss moves one byte on
        {"ab", "ab ab", 2, 0},
        {"a a", "a a a", 1, 0},  // a counted match moves the scan to its end
        {"-a", "-a-a", 1, 0},    // the second is preceded by a word byte
        {"x9", "x9x9 x9", 1, 0},
        {"é", "café é", 1, 3},  // the first is preceded by the ASCII letter f
        {"caf", "café", 1, 0},  // a letter beyond ASCII is no word character
        {"auth", "aut", 0, kAbsent},
        {"billing", "", 0, kAbsent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.term + " in '" + c.text + "'");
        const TermMatcher matcher({c.term});
        TermCounts counts;
        matcher.count(c.text, counts);
        EXPECT_EQ(counts.hits(0), c.hits);
        EXPECT_EQ(counts.first_at(0), c.first_at);
    }
}

TEST(TermMatcherTest, CountsOverlappingTermsIndependentlyAndResetsBetweenTexts) {
    // Results are asked for by position in this list: 0 is "auth", 3 is "th".
    const TermMatcher matcher({"auth", "auth service", "service", "th"});
    TermCounts counts;
    matcher.count("the auth service; auth", counts);
    // "auth" counts at bytes 4 and 18. The first of these also lies inside the hit for "auth
    // service", and neither takes the other's count. "th" opens "the" at byte 0 but is followed by
    // a letter, so it has a position and no hit.
    EXPECT_EQ(counts.hits(0), 2u);
    EXPECT_EQ(counts.hits(1), 1u);
    EXPECT_EQ(counts.hits(2), 1u);
    EXPECT_EQ(counts.hits(3), 0u);
    EXPECT_EQ(counts.first_at(3), 0u);

    // Uses the same counts object again; without a reset "auth" would still show two hits and its
    // old position.
    matcher.count("service", counts);
    EXPECT_EQ(counts.hits(0), 0u);
    EXPECT_EQ(counts.first_at(0), kAbsent);
    EXPECT_EQ(counts.hits(2), 1u);
}

class ContentReferenceTest : public testing::EdgeSignalTest {
protected:
    SignalOutput evaluate_mentions() { return evaluate(ContentReferenceSignal()); }

    // The one candidate from "s" to "t" (a failure when there is none).
    EdgeCandidate only_candidate() {
        const auto out = evaluate_mentions();
        EXPECT_TRUE(out.warnings.empty());
        EXPECT_EQ(pairs_of(out), std::vector<std::string>{"s->t"});
        // The checks above do not stop the function, so an empty result gives a default candidate
        // instead of an index past the end.
        return out.candidates.empty() ? EdgeCandidate{} : out.candidates[0];
    }
};

TEST_F(ContentReferenceTest, MentionsAreWholeWordsOfTheLowerCasedContent) {
    struct Case {
        const char* content;
        std::int64_t mentions;  // 0: no candidate
    };
    // Content is lower-cased before matching, so "AUTH and auth" holds two mentions. "OAuth"
    // becomes "oauth", where the letter before "auth" rules it out.
    const Case cases[] = {
        {"the auth_service module", 0}, {"auth, login", 1}, {"OAuth", 0},
        {"Auth", 1},                    {"AUTH and auth", 2}, {"", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        // Starts from an empty context, otherwise the nodes of the earlier cases would still be
        // there and add pairs of their own.
        context_ = {};
        add_node("t", "auth");
        add_node("s", "Source", c.content);
        const auto out = evaluate_mentions();
        if (c.mentions == 0) {
            EXPECT_TRUE(out.candidates.empty());
            continue;
        }
        ASSERT_EQ(pairs_of(out), std::vector<std::string>{"s->t"});
        EXPECT_EQ(out.candidates[0].evidence["direct_mentions"], c.mentions);
        EXPECT_EQ(out.candidates[0].signal, "content_reference");
        EXPECT_EQ(out.candidates[0].relationship, EdgeRelationship::DependsOn);
    }
}

TEST_F(ContentReferenceTest, ScoreFollowsTheLogOfWeightedMentions) {
    struct Case {
        std::string content;
        double score;
        std::int64_t mention_count;
        std::int64_t direct_mentions;
    };
    std::string twelve;
    for (int i = 0; i < 12; ++i) twelve += "billing ";
    // One mention gives 0.25 * log2(2) = 0.25, three give 0.25 * log2(4) = 0.5. Twelve are held at
    // 8, about 0.79; mention_count then reports the capped 8 while direct_mentions keeps the true
    // 12.
    const Case cases[] = {
        {"billing", 0.25, 1, 1},
        {"billing, billing and billing", 0.5, 3, 3},
        {twelve, 0.25 * std::log2(9.0), 8, 12},  // at most eight mentions count toward the weight
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        context_ = {};
        add_node("t", "Billing");
        add_node("s", "Checkout", c.content);
        const auto candidate = only_candidate();
        EXPECT_DOUBLE_EQ(candidate.score, c.score);
        EXPECT_EQ(candidate.evidence["mention_count"], c.mention_count);
        EXPECT_EQ(candidate.evidence["direct_mentions"], c.direct_mentions);
    }
}

TEST_F(ContentReferenceTest, ANodeNeverMentionsItself) {
    // The name stands in the node's own content twice, and it is the only node, so any candidate
    // would be an edge to itself.
    add_node("t", "billing", "billing rules for billing");
    EXPECT_TRUE(evaluate_mentions().candidates.empty());
}

TEST_F(ContentReferenceTest, ATermNamingSeveralNodesIsDamped) {
    add_node("t1", "Billing");
    add_node("t2", "billing");
    add_node("s", "Checkout", "see billing");
    const auto out = evaluate_mentions();
    ASSERT_EQ(pairs_of(out), (std::vector<std::string>{"s->t1", "s->t2"}));
    for (const auto& candidate : out.candidates) {
        // Both names become "billing", so the one mention is split between two targets: weight 1/2
        // for each, a score of about 0.146.
        EXPECT_DOUBLE_EQ(candidate.score, 0.25 * std::log2(1.5));
        EXPECT_EQ(candidate.evidence["mention_count"], 1);  // 0.5 rounds away from zero
        EXPECT_EQ(candidate.evidence["damped_terms"],
                  nlohmann::json::parse(R"([{"term":"billing","targets":2,"weight":0.5}])"));
    }
}

TEST_F(ContentReferenceTest, ANameEqualToTheScopeNameIsOneTerm) {
    // Name and scope name are trimmed and lower-cased to the same "billing". Counted as two terms
    // they would give two direct mentions and a score near 0.40 instead of 0.25.
    add_node("t", " Billing ", "", "billing\t");
    add_node("s", "Checkout", "billing");
    const auto candidate = only_candidate();
    EXPECT_EQ(candidate.evidence["direct_mentions"], 1);
    EXPECT_EQ(candidate.evidence["matched_terms"], nlohmann::json::array({"billing"}));
    EXPECT_DOUBLE_EQ(candidate.score, 0.25);
}

TEST_F(ContentReferenceTest, NamesAndContentAreLowerCasedWithUnicodeRules) {
    // Lower-casing ASCII letters alone would leave "É" as it is in both the name and the content,
    // and the matched term would not be "école".
    add_node("t", "ÉCOLE");
    add_node("s", "Source", "Voir École.");
    const auto candidate = only_candidate();
    EXPECT_EQ(candidate.evidence["matched_terms"], nlohmann::json::array({"école"}));
}

TEST_F(ContentReferenceTest, SynonymsCountAQuarterAndNeverRepeatADirectTerm) {
    // Active synonyms of the project and of the global vocabulary; an inactive one and another
    // project's do not count.
    synonyms("auth", {"auth", "AUTH", "sign-in"}, "p1");
    synonyms("auth", {"login"});
    synonyms("auth", {"passkey"}, "p2");
    // Written with plain SQL to store the row as inactive, so "sso" must not match although it
    // belongs to the right project.
    run("INSERT INTO taxonomy_entry (project_id, canonical, synonym, source, active) "
        "VALUES ('p1', 'auth', 'sso', 'user', 0);");
    add_node("t", "Auth");
    struct Case {
        const char* content;
        std::int64_t direct;
        double weighted;
    };
    // A weight of 0.0 stands for no candidate at all. Two different synonyms add up: "login and
    // sign-in" gives 0.25 + 0.25 = 0.5.
    const Case cases[] = {
        {"AUTH", 1, 1.0},  // "AUTH" is the node's own name: a direct term only
        {"sign-in", 0, 0.25},
        {"login and sign-in", 0, 0.5},
        {"passkey or sso", 0, 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        // Keeps the target, which sits first, and drops the source node of the case before.
        context_.nodes.resize(1);
        add_node("s", "Source", c.content);
        const auto out = evaluate_mentions();
        EXPECT_TRUE(out.warnings.empty());
        if (c.weighted == 0.0) {
            EXPECT_TRUE(out.candidates.empty());
            continue;
        }
        ASSERT_EQ(pairs_of(out), std::vector<std::string>{"s->t"});
        EXPECT_EQ(out.candidates[0].evidence["direct_mentions"], c.direct);
        EXPECT_DOUBLE_EQ(out.candidates[0].score, 0.25 * std::log2(1.0 + c.weighted));
        // The evidence holds the rounded weight: 0.25 becomes 0 although there is a candidate, and
        // 0.5 becomes 1.
        EXPECT_EQ(out.candidates[0].evidence["mention_count"], std::llround(c.weighted));
    }
}

TEST_F(ContentReferenceTest, ASynonymSharedWithAnotherNodesNameCountsItsTargets) {
    synonyms("billing", {"billing", "payments"});
    add_node("t", "Billing");
    add_node("p", "Payments");
    add_node("s", "Checkout", "payments");
    const auto out = evaluate_mentions();
    ASSERT_EQ(pairs_of(out), (std::vector<std::string>{"s->p", "s->t"}));
    // "payments" names p directly and t through a synonym: two targets, weight 1/2.
    EXPECT_DOUBLE_EQ(find(out, "s", "p")->score, 0.25 * std::log2(1.5));
    // The synonym's quarter is halved as well: 0.25 / 2 = 0.125, hence log2(1.125).
    EXPECT_DOUBLE_EQ(find(out, "s", "t")->score, 0.25 * std::log2(1.125));
}

TEST_F(ContentReferenceTest, ATaxonomyFailureCostsOnlyTheSynonyms) {
    // Every synonym lookup now fails, while the nodes' own names need no table.
    run("DROP TABLE taxonomy_entry;");
    add_node("t", "Billing Core");
    add_node("s", "Checkout", "see billing core");
    const auto out = evaluate_mentions();
    // One warning per node, in node order and with the name as stored. The edge is still found
    // because "billing core" is a direct term.
    ASSERT_EQ(out.warnings.size(), 2u);
    EXPECT_TRUE(out.warnings[0].starts_with("content_reference taxonomy expand failed for 'Billing Core': "))
        << out.warnings[0];
    EXPECT_NE(out.warnings[0].find("taxonomy_entry"), std::string::npos) << out.warnings[0];
    EXPECT_TRUE(out.warnings[1].starts_with("content_reference taxonomy expand failed for 'Checkout': "));
    EXPECT_EQ(pairs_of(out), std::vector<std::string>{"s->t"});
}

TEST_F(ContentReferenceTest, FiveMatchedTermsShowThreeDampedTermsAndExcerpts) {
    synonyms("billing", {"billing", "invoice", "charges", "ledger"});
    // Name and scope name differ here, so "billing" and "payments" are both direct terms; the
    // other three matches are synonyms.
    add_node("t", "Billing", "", "payments");
    add_node("p", "Payments");  // gives "payments" two targets
    add_node("s", "Checkout", "billing\npayments\ninvoice\ncharges\nledger");
    const auto out = evaluate_mentions();
    const auto* candidate = find(out, "s", "t");
    ASSERT_NE(candidate, nullptr);
    // All five terms are listed here, while damped_terms and sample_excerpts below stop at three.
    EXPECT_EQ(candidate->evidence["matched_terms"],
              nlohmann::json::array({"billing", "payments", "invoice", "charges", "ledger"}));
    // Most targets first; equal counts keep the order they matched in.
    EXPECT_EQ(candidate->evidence["damped_terms"],
              nlohmann::json::parse(R"([{"term":"payments","targets":2,"weight":0.5},)"
                                    R"({"term":"billing","targets":1,"weight":1.0},)"
                                    R"({"term":"invoice","targets":1,"weight":1.0}])"));
    EXPECT_EQ(candidate->evidence["sample_excerpts"],
              nlohmann::json::parse(R"([{"line":1,"excerpt":"billing"},{"line":2,"excerpt":"payments"},)"
                                    R"({"line":3,"excerpt":"invoice"}])"));
    // Counts "billing" and "payments" only; the three matched synonyms are left out.
    EXPECT_EQ(candidate->evidence["direct_mentions"], 2);
}

TEST_F(ContentReferenceTest, ExcerptsAreTheStoredLineOfTheFirstOccurrence) {
    // 208 characters long, so the excerpt has to be cut at 160.
    const std::string long_line = "Billing " + std::string(200, 'x');
    struct Case {
        std::string content;
        std::int64_t line;
        std::string excerpt;
    };
    // Excerpts come from the content as stored, with its case and spaces kept. The limit of 160
    // counts characters, not bytes: in the last case 8 + 151 characters are followed by a whole
    // "é" as the 160th, which makes 161 bytes. A cut by bytes would split that letter.
    const Case cases[] = {
        {"a\nb\n  The Billing rules  \nmore", 3, "  The Billing rules  "},
        {long_line, 1, long_line.substr(0, 160)},
        // The first plain occurrence gives the line, even when it is not a whole word.
        {"rebilling\nbilling", 1, "rebilling"},
        // Lower-casing "İ" grows it by a byte; the line is still found by its number.
        {"İİİ billing?\nnothing", 1, "İİİ billing?"},
        {"İİİ\nsee Billing", 2, "see Billing"},
        {"é" + std::string(170, 'e') + "\nbilling", 2, "billing"},
        {"billing " + std::string(200, 'e') + "é", 1, "billing " + std::string(152, 'e')},
        {"billing " + std::string(151, 'e') + "éé", 1, "billing " + std::string(151, 'e') + "é"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.content);
        // Cleared for every case so that only_candidate sees a single pair.
        context_ = {};
        add_node("t", "billing");
        add_node("s", "Checkout", c.content);
        const auto candidate = only_candidate();
        EXPECT_EQ(candidate.evidence["sample_excerpts"],
                  nlohmann::json::array({{{"line", c.line}, {"excerpt", c.excerpt}}}));
    }
}

TEST_F(ContentReferenceTest, CheckoutMentioningBillingThreeTimesScoresHalf) {
    // Three mentions over two lines, each ended by a space or a full stop, give 0.25 * log2(4) =
    // 0.5. The node's own name in its content makes no edge, and the other node's content mentions
    // nobody, so there is no edge back.
    add_node("a", "Checkout", "Checkout hands the cart to billing.\nbilling owns refunds; billing owns tax.");
    add_node("b", "billing", "Invoices.");
    const auto out = evaluate_mentions();
    ASSERT_EQ(pairs_of(out), std::vector<std::string>{"a->b"});
    EXPECT_DOUBLE_EQ(out.candidates[0].score, 0.5);
    EXPECT_EQ(out.candidates[0].evidence["mention_count"], 3);
}

}  // namespace
}  // namespace kestrune::context_engine::edges::content_reference_test

namespace kestrune::context_engine::edges::content_reference_test {
namespace {

// The Part's scan, one term at a time, as the reference the one-pass matcher must agree with.
std::size_t naive_hits(std::string_view term, std::string_view text) {
    // The cast is needed because isalnum is undefined for negative char values, which bytes beyond
    // ASCII can have. In the default C locale those bytes are not alphanumeric, so they count as
    // word boundaries.
    const auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
    std::size_t hits = 0;
    // The term must not be empty: after a hit the search moves on by the term's length, which
    // would then be zero.
    for (std::size_t at = text.find(term); at != std::string_view::npos;) {
        // The test for position 0 comes first, so the byte before the text is never read; the next
        // line guards the end in the same way.
        const bool before = at == 0 || !word(text[at - 1]);
        const bool after = at + term.size() == text.size() || !word(text[at + term.size()]);
        if (before && after) {
            ++hits;
            // A hit uses up its bytes: "a a" is found once in "a a a", because the search goes on
            // at byte 3.
            at = text.find(term, at + term.size());
        } else {
            // After a miss the search moves one byte, so an occurrence that overlaps the rejected
            // one is still tried.
            at = text.find(term, at + 1);
        }
    }
    return hits;
}

TEST(TermMatcherTest, AgreesWithATermByTermScanOverManyTerms) {
    std::vector<std::string> terms;
    // Many terms are prefixes of others. In "service 12" the term "service 1" is found but
    // followed by a digit, so only "service 12" and "service" count there.
    for (int i = 0; i < 60; ++i) terms.push_back("service " + std::to_string(i));
    for (int i = 0; i < 30; ++i) terms.push_back("domain" + std::to_string(i));
    // Short terms that overlap one another or lie inside the longer ones: "ice 1" within "service
    // 1", "n1" within "domain1", "-" within "--".
    for (const char* extra : {"a", "ab", "b a", "aba", "service", "ice 1", "n1", "-", "--"}) terms.push_back(extra);
    // Built after the last push_back, since the views point into the strings and a growing vector
    // would move them. The vector must stay unchanged while the views are in use.
    std::vector<std::string_view> views(terms.begin(), terms.end());
    const TermMatcher matcher(views);
    const std::string texts[] = {
        "# service 12\npart of the domain1 flows, next to domain10; service 1 and service 13.\n",
        "abababa b a ab aba -- - --- service service 1 domain29 domain3",
        "",
    };
    // Shared by all the texts, so counts left over from the second would show up in the empty
    // third one.
    TermCounts counts;
    for (const auto& text : texts) {
        matcher.count(text, counts);
        for (std::size_t id = 0; id < terms.size(); ++id) {
            SCOPED_TRACE(terms[id] + " in '" + text + "'");
            EXPECT_EQ(counts.hits(id), naive_hits(terms[id], text));
            const auto first = text.find(terms[id]);
            // The two markers for "not found" belong to different types, so one is translated into
            // the other and their values need not be equal.
            EXPECT_EQ(counts.first_at(id), first == std::string::npos ? kAbsent : first);
        }
    }
}

}  // namespace
}  // namespace kestrune::context_engine::edges::content_reference_test
