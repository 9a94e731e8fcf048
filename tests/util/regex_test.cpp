#include "util/regex.hpp"

#include <gtest/gtest.h>

namespace kestrune::util {
namespace {

TEST(Regex, MatchesWithUnicodeClassesAndTheEndOnlyDollar) {
    struct Case {
        const char* pattern;
        bool case_insensitive;
        const char* text;
        bool matches;
    };
    const Case cases[] = {
        {R"(\bpush\w*)", false, "git push --force", true},
        {R"(\bpush\w*)", false, "git PUSH", false},
        {R"(\bpush\w*)", true, "git PUSH", true},
        {R"(\bpush\b)", false, "pushed", false},
        {R"(^\w+$)", false, "café", true},                 // é is a word character
        {R"(\bnaïve\b)", true, "NAÏVE idea", true},
        {R"(done$)", false, "done\n", false},              // '$' only at the very end
        {R"(\d)", false, "٣", true},                       // Arabic-Indic digit
        {R"(a.b)", false, "a\nb", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " on " + c.text);
        auto regex = Regex::compile(c.pattern, {.case_insensitive = c.case_insensitive});
        ASSERT_TRUE(regex.has_value()) << regex.error().to_string();
        EXPECT_EQ(regex->search(c.text), c.matches);
    }
}

TEST(Regex, APatternThatDoesNotCompileIsAnInvalidError) {
    for (const char* pattern : {"(unclosed", "[z-a]", "*lead", R"(\)"}) {
        SCOPED_TRACE(pattern);
        auto regex = Regex::compile(pattern);
        ASSERT_FALSE(regex.has_value());
        EXPECT_EQ(regex.error().kind(), core::AppError::Kind::Invalid);
        EXPECT_NE(regex.error().to_string().find("offset"), std::string::npos);
    }
}

TEST(Regex, ACatastrophicBacktrackStopsAtTheLimitAsNoMatch) {
    auto regex = Regex::compile(R"((a+)+$)");
    ASSERT_TRUE(regex.has_value());
    EXPECT_FALSE(regex->search(std::string(40, 'a') + "!"));
}

TEST(Regex, NonUtf8TextDoesNotMatch) {
    auto regex = Regex::compile("a");
    ASSERT_TRUE(regex.has_value());
    EXPECT_FALSE(regex->search("a\xff"));
}

TEST(EscapeLiteral, EveryMetaCharacterMatchesItself) {
    for (const char* text : {"drive-by", "a.b*c+d?", "(x|y)[z]{1}", R"(^\$/#)", "plain words"}) {
        SCOPED_TRACE(text);
        auto regex = Regex::compile("^" + escape_literal(text) + "$");
        ASSERT_TRUE(regex.has_value()) << regex.error().to_string();
        EXPECT_TRUE(regex->search(text));
        EXPECT_FALSE(regex->search(std::string(text) + "x"));
    }
}

}  // namespace
}  // namespace kestrune::util
