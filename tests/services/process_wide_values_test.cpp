// The process-wide values built on first use by the services that read them: the sanction phrase
// groups, the scope-creep pattern and the crash-report cohort.
#include <thread>

#include <gtest/gtest.h>

#include "logging/log.hpp"
#include "services/crash_report/cohort.hpp"
#include "services/policy/sanction_phrases.hpp"
#include "services/utterance_scan/scope_creep.hpp"

namespace kestrune::services {
namespace {

// Checks three values that services share, each through both its accessor and the function that
// builds it from raw text. Sanction groups and the scope-creep pattern are tried on texts that
// must and must not match, and then built from broken patterns to see what is logged and left out.
// A group sanctions a text only when each of its phrases is found, in whatever order, so an empty
// group would match everything. The cohort is read from a marker string.
bool group_matches_all(const policy::PhraseGroup& group, std::string_view text) {
    for (const auto& phrase : group) {
        if (!phrase.search(text)) return false;
    }
    return true;
}

TEST(SanctionPhraseGroups, NineGroupsInRuleOrderEachSanctioningItsCommand) {
    const auto& groups = policy::sanction_phrase_groups();
    struct Case {
        std::size_t group;
        const char* sanctioning_text;
        const char* unrelated_text;
    };
    // Several unrelated texts hold one word of their group on purpose: "force the issue" has the
    // force but not the push, so a group that accepted a single hit would fail here.
    const Case cases[] = {
        {0, "run the migrations against production", "run the migrations locally"},
        {1, "Wrangler deploy is fine", "deploy with vercel"},
        {2, "vercel to PROD please", "vercel preview"},
        {3, "go ahead and npm publish", "publish the blog post"},
        {4, "force push is ok", "push normally"},
        {5, "force pushing the refspec is ok", "force the issue"},
        {6, "terraform apply it", "terraform plan"},
        {7, "drop the table", "drop the subject"},
        {8, "recursively delete the build folder", "delete one file"},
    };
    // This has to stop the test on a mismatch, because the loop below indexes the groups by
    // position.
    ASSERT_EQ(groups.size(), std::size(cases));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sanctioning_text);
        ASSERT_TRUE(groups[c.group].has_value());
        EXPECT_TRUE(group_matches_all(*groups[c.group], c.sanctioning_text));
        EXPECT_FALSE(group_matches_all(*groups[c.group], c.unrelated_text));
    }
    // Two rules share one sanction; both entries are kept so readers pick by position.
    ASSERT_EQ(groups[4]->size(), 2u);
    ASSERT_EQ(groups[5]->size(), 2u);
    // Groups 4 and 5 are compared phrase by phrase by their pattern text, so changing one of the
    // pair without the other fails here.
    for (std::size_t i = 0; i < 2; ++i) EXPECT_EQ((*groups[4])[i].pattern(), (*groups[5])[i].pattern());
    EXPECT_EQ(groups[8]->size(), 1u);
}

TEST(SanctionPhraseGroups, AFailedPhraseMakesOnlyItsGroupAbsent) {
    // Group 1 pairs a good phrase with a broken one and must vanish whole: keeping only "force"
    // would sanction far more than the pair does. Absent groups keep their slot, so group 3 is
    // still found at index 3.
    const std::vector<std::string_view> table[] = {
        {R"(\bnpm\b)", R"(\bpublish\w*)"},
        {R"(\bforce\b)", R"((unclosed)"},
        {R"([bad)"},
        {R"(\bdrop\b)"},
    };
    // The capture has to exist before the build, since the errors are logged while the phrases
    // compile.
    logging::Capture capture;
    const auto groups = policy::build_sanction_phrase_groups(table);
    ASSERT_EQ(groups.size(), 4u);
    EXPECT_TRUE(groups[0].has_value());
    EXPECT_FALSE(groups[1].has_value());
    EXPECT_FALSE(groups[2].has_value());
    EXPECT_TRUE(groups[3].has_value());
    const auto logged = capture.find("sanction phrase does not compile");
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_EQ(logged[0].level, logging::Level::Error);
    EXPECT_EQ(logged[0].target, policy::kSanctionLogTarget);
    EXPECT_EQ(std::get<std::string>(*logging::find_field(logged[0], "pattern")), "(unclosed");
}

TEST(SanctionPhraseGroups, ConcurrentFirstUsersShareOneBuild) {
    const std::vector<std::optional<policy::PhraseGroup>>* seen[4] = {};
    {
        // Each thread writes its own slot, and the jthreads join when this vector leaves the inner
        // block. Without that block the comparison below could read slots that are still being
        // written.
        std::vector<std::jthread> users;
        for (auto& slot : seen) users.emplace_back([&slot] { slot = &policy::sanction_phrase_groups(); });
    }
    for (const auto* groups : seen) EXPECT_EQ(groups, seen[0]);
}

TEST(ScopeCreepPattern, MatchesThePhrasesAsWholeWordsInAnyCase) {
    const auto& pattern = utterance_scan::scope_creep_pattern();
    ASSERT_EQ(pattern.size(), 1u);
    struct Case {
        const char* text;
        bool matches;
    };
    const Case cases[] = {
        {"a drive-by fix of the parser", true},
        {"While I Was Here I renamed it", true},
        {"also cleaned up the imports", true},
        {"noticed and fixed a typo", true},
        {"a small bonus", true},
        {"the bonuses are paid", false},
        {"I was here all along", false},
        {"drive by the office", false},
        {"also fixedness", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(pattern[0].search(c.text), c.matches);
    }
    // The word boundary stands before the group, not inside its first alternative, so it applies
    // to all the phrases.
    EXPECT_TRUE(utterance_scan::scope_creep_pattern_text().starts_with(R"(\b(?:while I was here|)"));
}

TEST(ScopeCreepPattern, APatternThatDoesNotCompileIsLoggedAndLeftOut) {
    logging::Capture capture;
    EXPECT_FALSE(utterance_scan::compile_pattern_list("(open").has_value());
    const auto logged = capture.find("utterance pattern does not compile");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].target, utterance_scan::kUtteranceScanLogTarget);
}

TEST(Cohort, TheMarkerNameIsUsedOnlyWhenItIsAPlainWord) {
    struct Case {
        const char* marker;
        const char* cohort;
    };
    // Only the prefix and one final ';' are removed, and what is left must be a plain word.
    // "beta;;" leaves "beta;", which fails on the ';', and a bare ';' leaves an empty name.
    // Underscores and digits pass; hyphens, dots and non-ASCII letters do not.
    const Case cases[] = {
        {"kestrune-cohort=beta_2;", "beta_2"},
        {"kestrune-cohort=Canary", "Canary"},       // no final ';': the whole rest is the name
        {"kestrune-cohort=beta-2;", "general"},
        {"kestrune-cohort=v1.2;", "general"},
        {"kestrune-cohort=beta;;", "general"},      // only one final ';' goes
        {"kestrune-cohort=;", "general"},
        {"kestrune-cohort=ünï;", "general"},
        {"cohort=beta;", "general"},
        {"", "general"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.marker);
        EXPECT_EQ(crash_report::cohort_from_marker(c.marker), c.cohort);
    }
    // This holds only for a binary built with the general cohort; a build carrying another marker
    // name fails here.
    EXPECT_EQ(crash_report::build_cohort(), crash_report::cohort_from_marker("kestrune-cohort=general;"))
        << "a default build is the general cohort";
}

}  // namespace
}  // namespace kestrune::services
