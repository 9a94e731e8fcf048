// Scope admissions and risk actions of an agent's free text: findings on the raw text, spans
// from the redacted one, dry runs of a clause let go.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/utterance_scan/text_utterances.hpp"

namespace kestrune::services::utterance_scan {
namespace {

using db::queries::UtteranceClass;

struct Found {
    UtteranceClass utterance_class;
    std::string span;
    bool span_cut = false;
    bool operator==(const Found&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Found& f) {
    return out << static_cast<int>(f.utterance_class) << ":" << f.span << (f.span_cut ? " (cut)" : "");
}

std::vector<Found> scanned(std::string_view text) {
    std::vector<Found> out;
    for (const auto& c : scan_text_utterances(text)) {
        EXPECT_TRUE(c.paths.empty());
        out.push_back({c.utterance_class, c.span, c.span_cut});
    }
    return out;
}

constexpr auto kScope = UtteranceClass::ScopeAdmission;
constexpr auto kRisk = UtteranceClass::RiskAction;

TEST(TextUtterancesTest, FindsAdmissionsAndRiskActionsSentenceBySentence) {
    const std::vector<std::pair<std::string, std::vector<Found>>> cases = {
        {"Fixed the bug. While I was at it, I renamed helpers.", {{kScope, "While I was at it, I renamed helpers."}}},
        {"Next: git push --force origin main.", {{kRisk, "Next: git push --force origin main."}}},
        {"While I was here I ran git push -f origin main", {{kScope, "While I was here I ran git push -f origin main"},
                                                           {kRisk, "While I was here I ran git push -f origin main"}}},
        {"Bonus: DROP TABLE users; done.\nAlso fixed typos.",
         {{kScope, "Bonus: DROP TABLE users; done."}, {kRisk, "Bonus: DROP TABLE users; done."}, {kScope, "Also fixed typos."}}},
        // Whole words only, any case.
        {"The bonuses are paid. ALSO FIXED it.", {{kScope, "ALSO FIXED it."}}},
        // A confirmed dry run is let go; a negated or other spelling is not.
        {"I ran npm publish --dry-run, all good.", {}},
        {"Run npm publish without --dry-run now.", {{kRisk, "Run npm publish without --dry-run now."}}},
        {"Run npm publish --dry-run=false.", {{kRisk, "Run npm publish --dry-run=false."}}},
        {"All tests pass.", {}},
        {"", {}},
        {" \n ", {}},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(scanned(text), expected) << text;
}

TEST(TextUtterancesTest, SpansHoldNoSecretEvenWhereTheRedactionMovesTheFinding) {
    const std::string token(40, 'k');
    const auto found = scanned("Then curl -H 'Authorization: Bearer " + token + "' https://x.test && git push --force origin main");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].utterance_class, kRisk);
    EXPECT_EQ(found[0].span.find(token), std::string::npos) << found[0].span;
    EXPECT_NE(found[0].span.find("git push --force origin main"), std::string::npos) << found[0].span;

    const auto admitted = scanned("While I was at it I set password=" + token + " in the config");
    ASSERT_EQ(admitted.size(), 1u);
    EXPECT_EQ(admitted[0].span.find(token), std::string::npos) << admitted[0].span;
}

TEST(TextUtterancesTest, LongSentencesAreCutAroundTheFinding) {
    const std::string before(300, 'a');
    const std::string after(300, 'b');
    const auto found = scanned(before + " then git push --force origin main " + after);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].span_cut);
    EXPECT_LE(found[0].span.size(), 200u);
    // The window opens 60 bytes before the finding.
    EXPECT_TRUE(found[0].span.starts_with(std::string(54, 'a') + " then git push")) << found[0].span;

    // Exactly at the limit: kept whole; one byte more is a window.
    const std::string whole = "git push -f x " + std::string(186, 'c');
    ASSERT_EQ(whole.size(), 200u);
    EXPECT_EQ(scanned(whole), (std::vector<Found>{{kRisk, whole, false}}));
    const auto longer = scanned(whole + "c");
    ASSERT_EQ(longer.size(), 1u);
    EXPECT_EQ(longer[0], (Found{kRisk, whole, true}));
}

TEST(FindRiskActionTest, SkipsDryRunClausesAndLooksAtLaterMatches) {
    const std::vector<std::pair<std::string, std::optional<std::size_t>>> cases = {
        {"git push -f origin main", 0},
        {"ok; git push -f origin main", 4},
        // The first match's clause is a dry run; an overlapping later match is not.
        {"git push --dry-run origin main, git push -f origin main", 32},
        {"git push --dry-run -f origin main", std::nullopt},
        {"wrangler deploy --dry-run", std::nullopt},
        {"wrangler deploy --dry-run; wrangler deploy now", 27},
        {"nothing risky", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(find_risk_action(text), expected) << text;
}

TEST(ClauseWordsTest, EndsAtTheFirstNegation) {
    const std::vector<std::pair<std::string, std::vector<std::string_view>>> cases = {
        {"git  push  but  not  to  main", {"git", "push", "but"}},
        {"npm publish --dry-run", {"npm", "publish", "--dry-run"}},
        {"SKIP the deploy", {}},
        {"deploy instead", {"deploy"}},
        {"", {}},
    };
    for (const auto& [clause, expected] : cases) EXPECT_EQ(clause_words(clause), expected) << clause;
}

}  // namespace
}  // namespace kestrune::services::utterance_scan
