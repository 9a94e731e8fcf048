// The linear matcher answers as the backtracking one does, including where backtracking gives up.
#include "util/regex_linear.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/regex.hpp"

namespace kestrune::util {
namespace {

// Runs a single search step and keeps its raw status, so that giving up stays apart from finding
// nothing.
SearchStatus backtracking(const Regex& regex, std::string_view text) { return RegexMatches(regex, text).next(); }

TEST(LinearRegexTest, AgreesWithTheBacktrackingMatcher) {
    struct Case {
        std::string pattern;
        bool case_insensitive;
        std::string text;
    };
    // The first four patterns must consume a character on either side of the command or after it,
    // hence the spaces around the texts. " pnpm publish " fails because the p before npm is in the
    // excluded class, and the second git text fails because [^;&|]* cannot cross the "&&".
    const std::vector<Case> cases = {
        {"git[^;&|]*[ ]push[^;&|]*[ ](-f|--force)[^A-Za-z0-9_-]", true, " echo a; GIT push -F "},
        {"git[^;&|]*[ ]push[^;&|]*[ ](-f|--force)[^A-Za-z0-9_-]", true, " git status && push -f "},
        {"[^A-Za-z0-9_]npm[ ]+publish[^A-Za-z0-9_-]", true, " npm publish "},
        {"[^A-Za-z0-9_]npm[ ]+publish[^A-Za-z0-9_-]", true, " pnpm publish "},
        {R"(\bnaïve\b)", true, "a NAÏVE idea"},
        {"done$", false, "done\n"},
        {"^x", false, "yx"},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        const auto regex = Regex::compile(c.pattern, {.case_insensitive = c.case_insensitive});
        const auto linear = LinearRegex::compile(c.pattern, {.case_insensitive = c.case_insensitive});
        ASSERT_TRUE(regex && linear) << c.pattern;
        EXPECT_EQ(linear->search(c.text), backtracking(*regex, c.text)) << c.pattern << " on " << c.text;
    }
}

TEST(LinearRegexTest, AnswersWhereBacktrackingGivesUp) {
    const std::string pattern = "(a+)+(b|$)";
    // Nested repeats can divide a run of a's in exponentially many ways, so a limit of 1'000 is
    // spent long before all are tried.
    const auto limited = Regex::compile(pattern, {.match_limit = 1'000});
    const auto linear = LinearRegex::compile(pattern);
    ASSERT_TRUE(limited && linear);
    // The '!' stops both b and $ from matching after the run, so each division of the forty a's
    // ends in failure.
    const std::string hostile = std::string(40, 'a') + "!";
    EXPECT_EQ(backtracking(*limited, hostile), SearchStatus::GaveUp);
    EXPECT_EQ(linear->search(hostile), SearchStatus::NotFound);
    // The added "ab" is a match of its own after the '!', so the answer must turn to Found.
    EXPECT_EQ(linear->search(hostile + "ab"), SearchStatus::Found);
    // The lower limit is only a cap: the default one still answers this text.
    EXPECT_EQ(backtracking(*Regex::compile("(a+)+(b|$)"), std::string(12, 'a') + "!"), SearchStatus::NotFound);
}

TEST(RegexFirstMatchTest, IsTheFirstMatchOfTheIteration) {
    struct Case {
        std::string pattern;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"b+", "abbcbb"}, {"x", "abc"}, {"", "abc"}, {"(é)+", "aéé"}, {"(a+)+$", std::string(40, 'a') + "!"}, {"a", "\xFF"},
    };
    for (const auto& c : cases) {
        const auto regex = Regex::compile(c.pattern);
        ASSERT_TRUE(regex) << c.pattern;
        RegexMatches matches(*regex, c.text);
        const auto status = matches.next();
        // The one-call form must agree with the first iterator step on every status, including
        // GaveUp for the long run of a's and for the byte that is not UTF-8.
        const auto [first_status, span] = regex->first_match(c.text);
        EXPECT_EQ(first_status, status) << c.pattern;
        // The whole-match group is dereferenced, so it is read only when a match exists.
        if (status == SearchStatus::Found) {
            EXPECT_EQ(span, *matches.group(0)) << c.pattern;
        }
    }
}

TEST(LinearRegexTest, GivesUpOnTextThatIsNotUtf8AndRefusesBrokenPatterns) {
    // The literal is written in two parts because the 'a' would otherwise be read as a further
    // digit of the hex escape.
    EXPECT_EQ(LinearRegex::compile("a")->search("\xFF" "a"), SearchStatus::GaveUp);
    EXPECT_FALSE(LinearRegex::compile("a("));
}

TEST(LinearRegexTest, AMeteredSearchAnswersAsThePlainOneWithinItsBudget) {
    struct Case {
        const char* pattern;
        std::string text;
    };
    const Case cases[] = {
        {"unsafe", "let x = unsafe { y };"}, {"unsafe", "safe"},  {"TODO|FIXME", "// FIXME"},
        {"(?:a|b)*c", std::string(10'000, 'a')}, {"(?:a|b)*c", std::string(10'000, 'a') + "c"}, {"^$", ""},
        {"a", "\xFF" "a"},
    };
    for (const auto& c : cases) {
        const auto plain = LinearRegex::compile(c.pattern);
        const auto metered = LinearRegex::compile(c.pattern, {}, LinearMetering::On);
        ASSERT_TRUE(plain && metered) << c.pattern;
        SearchBudget budget(0);  // the text's own share is enough for these
        EXPECT_EQ(metered->search(c.text, budget), plain->search(c.text)) << c.pattern;
        EXPECT_FALSE(budget.exhausted()) << c.pattern;
        // A metered regex must also answer through the overload that takes no budget.
        EXPECT_EQ(metered->search(c.text), plain->search(c.text)) << c.pattern;
    }
    // Even an ample budget does not help here: "a" would match, but this regex was compiled
    // without metering.
    SearchBudget budget(1'000);
    EXPECT_EQ(LinearRegex::compile("a")->search("a", budget), SearchStatus::GaveUp) << "a plain regex has no meters";
}

TEST(LinearRegexTest, ABudgetSpansSearchesAndStopsAPatternThatKeepsManyStatesAlive) {
    // The run holds "cb" but never "bc", so a search finds nothing.
    const auto regex = LinearRegex::compile("a{0,200}bc", {}, LinearMetering::On);
    ASSERT_TRUE(regex);
    // Holding the letters a match needs, so that the matcher cannot rule the line out unread.
    const std::string run = std::string(2'000, 'a') + "cb";
    // About two hundred states at every character: each line costs far beyond its free share.
    SearchBudget budget(1'000'000'000);
    // One budget object is passed to each search, so costs add up across calls. The loop ends at
    // the first status other than NotFound, and that last search is not counted.
    int searched = 0;
    while (regex->search(run, budget) == SearchStatus::NotFound) ++searched;
    EXPECT_TRUE(budget.exhausted());
    EXPECT_EQ(budget.left(), 0u);
    EXPECT_GT(searched, 1) << "the budget lasts for more than one line";
    // Spending 1'000'000'000 in at most 1'000 searches means an average charge of at least a
    // million each.
    EXPECT_LT(searched, 1'000);
    // An exhausted budget still lets a cheap line through on its own share, and settles a match
    // found early.
    EXPECT_EQ(regex->search("xabc", budget), SearchStatus::Found);
    // The same text that was answered NotFound while the budget lasted now gives up.
    EXPECT_EQ(regex->search(run, budget), SearchStatus::GaveUp);
}

}  // namespace
}  // namespace kestrune::util
