// The linear matcher answers as the backtracking one does, including where backtracking gives up.
#include "util/regex_linear.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "util/regex.hpp"

namespace kestrune::util {
namespace {

SearchStatus backtracking(const Regex& regex, std::string_view text) { return RegexMatches(regex, text).next(); }

TEST(LinearRegexTest, AgreesWithTheBacktrackingMatcher) {
    struct Case {
        std::string pattern;
        bool case_insensitive;
        std::string text;
    };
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
    const auto limited = Regex::compile(pattern, {.match_limit = 1'000});
    const auto linear = LinearRegex::compile(pattern);
    ASSERT_TRUE(limited && linear);
    const std::string hostile = std::string(40, 'a') + "!";
    EXPECT_EQ(backtracking(*limited, hostile), SearchStatus::GaveUp);
    EXPECT_EQ(linear->search(hostile), SearchStatus::NotFound);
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
        const auto [first_status, span] = regex->first_match(c.text);
        EXPECT_EQ(first_status, status) << c.pattern;
        if (status == SearchStatus::Found) {
            EXPECT_EQ(span, *matches.group(0)) << c.pattern;
        }
    }
}

TEST(LinearRegexTest, GivesUpOnTextThatIsNotUtf8AndRefusesBrokenPatterns) {
    EXPECT_EQ(LinearRegex::compile("a")->search("\xFF" "a"), SearchStatus::GaveUp);
    EXPECT_FALSE(LinearRegex::compile("a("));
}

}  // namespace
}  // namespace kestrune::util
