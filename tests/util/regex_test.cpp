/*
 * Pins down how compiled patterns answer, from compile errors through single searches to walks
 * over all matches. A compiled Regex is either asked through search, which gives a plain yes or
 * no, or handed to a RegexMatches that advances one match per call and reports Found, NotFound or
 * GaveUp. After a Found, group reads the spans of the current match as byte offsets into the text.
 * The yes-or-no form turns giving up into "no match", while the iterator keeps the two apart.
 * Searches bounded to a window of start positions need an option set at compile time.
 */
#include "util/regex.hpp"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace kestrune::util {
namespace {

TEST(Regex, MatchesWithUnicodeClassesAndTheEndOnlyDollar) {
    struct Case {
        const char* pattern;
        bool case_insensitive;
        const char* text;
        bool matches;
    };
    // "pushed" fails the second \b because the e after push is a word character, and the last row
    // shows that the dot does not cross a newline.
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
    // One pattern for each kind of mistake: an open group, a reversed range, a repeat with nothing
    // before it and a lone trailing backslash.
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
    // A bool has no room for a third answer, so a caller of search cannot tell a spent limit from
    // a real miss.
    EXPECT_FALSE(regex->search(std::string(40, 'a') + "!"));
}

TEST(Regex, NonUtf8TextDoesNotMatch) {
    auto regex = Regex::compile("a");
    ASSERT_TRUE(regex.has_value());
    // The 'a' stands before the bad byte and still does not count: the text is refused as a whole.
    EXPECT_FALSE(regex->search("a\xff"));
}

// Every match of `pattern` in `text` as "whole|group1|group2…", a group that took no part as "-".
std::vector<std::string> all_matches(const Regex& regex, std::string_view text, std::size_t groups) {
    std::vector<std::string> out;
    RegexMatches matches(regex, text);
    // NotFound and GaveUp both end this loop, so a walk that gives up shows up only as a shorter
    // list.
    while (matches.next() == SearchStatus::Found) {
        std::string row;
        for (std::size_t n = 0; n <= groups; ++n) {
            if (n > 0) row += '|';
            auto span = matches.group(n);
            // A group that matched the empty string has a span and adds nothing to the row; only a
            // group without a span becomes "-".
            row += span ? std::string(text.substr(span->begin, span->end - span->begin)) : "-";
        }
        out.push_back(row);
    }
    return out;
}

TEST(RegexMatches, FindsEveryNonOverlappingMatchWithItsGroups) {
    struct Case {
        const char* pattern;
        const char* text;
        std::size_t groups;
        std::vector<std::string> expected;
    };
    // For x* on "axxb" the matches are empty at 0, "xx" from 1 to 3, empty at 3 before the b, and
    // empty at 4, the end of the text.
    const Case cases[] = {
        {R"(k(\d)|v(\w))", "k1 vx k2", 2, {"k1|1|-", "vx|-|x", "k2|2|-"}},
        {R"(a+)", "aa-a", 0, {"aa", "a"}},
        {R"(x*)", "axxb", 0, {"", "xx", "", ""}},          // empty matches advance one character
        {R"(\b)", "é", 0, {"", ""}},                        // …a whole character, not one byte
        {R"((?m)^\w+$)", "one\ntwo", 0, {"one", "two"}},
        {R"(z)", "abc", 0, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " on " + c.text);
        auto regex = Regex::compile(c.pattern);
        ASSERT_TRUE(regex.has_value()) << regex.error().to_string();
        EXPECT_EQ(all_matches(*regex, c.text, c.groups), c.expected);
    }
}

TEST(RegexMatches, AGroupBeyondThePatternOrBeforeAMatchIsNone) {
    auto regex = Regex::compile("(a)");
    ASSERT_TRUE(regex.has_value());
    RegexMatches matches(*regex, "a");
    // No match is current until next has returned Found, so even the whole-match group is empty
    // here.
    EXPECT_FALSE(matches.group(0).has_value());
    ASSERT_EQ(matches.next(), SearchStatus::Found);
    EXPECT_EQ(matches.group(1), (RegexSpan{0, 1}));
    // The pattern has one group; asking for a second gives no value instead of an error.
    EXPECT_FALSE(matches.group(2).has_value());
    EXPECT_EQ(matches.next(), SearchStatus::NotFound);
    // The end is lasting: a further call does not start over at the beginning.
    EXPECT_EQ(matches.next(), SearchStatus::NotFound);
}

TEST(RegexMatches, ALimitOrABadTextGivesUpInsteadOfNotFound) {
    struct Case {
        const char* pattern;
        std::string text;
    };
    const Case cases[] = {
        {R"((a+)+$)", std::string(40, 'a') + "!"},  // catastrophic backtracking
        {R"(a)", "a\xff"},                          // not UTF-8
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pattern);
        auto regex = Regex::compile(c.pattern);
        ASSERT_TRUE(regex.has_value());
        RegexMatches matches(*regex, c.text);
        EXPECT_EQ(matches.next(), SearchStatus::GaveUp);
        // Giving up is lasting too and must not decay into NotFound, which would claim that the
        // text was fully searched.
        EXPECT_EQ(matches.next(), SearchStatus::GaveUp);
    }
}

TEST(RegexMatches, AStepBudgetPerByteLetsALinearWalkOverALongTextFinish) {
    // One start walks the whole run, more steps than the fixed limit allows.
    const std::string text = std::string(2'000'000, 'a') + "q";
    for (std::uint32_t per_byte : {0u, 8u}) {
        SCOPED_TRACE(per_byte);
        // The match is empty and sits at offset 0, but the lookahead must step over two million
        // a's to reach the q. With 0 per byte the fixed limit ends the walk; 8 per byte comes to
        // about 16 million steps for this text.
        auto regex = Regex::compile(R"(\b(?=[a-z]*?(?:q|zz)))", {.match_steps_per_byte = per_byte});
        ASSERT_TRUE(regex.has_value());
        RegexMatches matches(*regex, text);
        EXPECT_EQ(matches.next(), per_byte == 0 ? SearchStatus::GaveUp : SearchStatus::Found);
    }
}

TEST(RegexMatches, ALongRepeatedGroupFitsTheThreadsStack) {
    // Far more backtracking frames than PCRE2's default 32 KiB JIT stack holds.
    const std::string text = std::string(100'000, 'a') + "!";
    auto regex = Regex::compile(R"((?:a|b)+!)");
    ASSERT_TRUE(regex.has_value());
    // The second round runs in a new thread after the first has ended, so the shared regex must
    // not depend on anything tied to the first thread.
    for (int round = 0; round < 2; ++round) {
        std::thread worker([&] {
            RegexMatches matches(*regex, text);
            EXPECT_EQ(matches.next(), SearchStatus::Found);
            EXPECT_EQ(matches.group(0), (RegexSpan{0, text.size()}));
        });
        worker.join();
    }
}

TEST(RegexMatches, ABoundedSearchFindsOnlyStartsInItsWindowsYetSeesTheWholeText) {
    struct Case {
        const char* pattern;
        std::string text;
        std::vector<std::pair<std::size_t, std::size_t>> windows;
        std::vector<std::string> expected;
    };
    // A window bounds where a match may start, with both ends included: {4, 7} still finds the
    // "ac" that begins at 7. It does not bound where a match ends, so "x1 x2" is found whole from
    // {0, 0}.
    const Case cases[] = {
        {R"(\ba\w*)", "ab xab ac", {{0, 0}, {4, 7}}, {"ab", "ac"}},  // "ab" inside "xab" is no word start
        {R"(\bb)", "ab b", {{1, 3}}, {"b"}},                          // \b looks before the window
        {R"(a\z)", "aa", {{0, 0}}, {}},                               // \z is the text's end, not the window's
        {R"(x.*)", "x1 x2", {{0, 0}, {1, 3}}, {"x1 x2"}},              // a later window inside a match finds nothing
        {R"(ab)", "xxab", {{0, 1}, {2, 2}}, {"ab"}},                  // nothing in one window, a match in the next
        {R"(é|b)", "éb", {{1, 2}}, {"b"}},                            // a window opening inside a character
        {R"(a)", "aaa", {{0, 2}}, {"a", "a", "a"}},                   // several matches in one window
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " on " + c.text);
        auto regex = Regex::compile(c.pattern, {.bounded_starts = true});
        ASSERT_TRUE(regex.has_value()) << regex.error().to_string();
        // Every text in the table is valid UTF-8, so declaring it valid must not change any
        // result.
        for (TextIs text_is : {TextIs::Unchecked, TextIs::ValidUtf8}) {
            RegexMatches matches(*regex, c.text, text_is);
            std::vector<std::string> found;
            // One iterator serves all windows of a case and keeps its position between them. That
            // is why {1, 3} finds nothing after "x1 x2" has been consumed, and why asking {0, 2}
            // repeatedly on "aaa" gives three matches.
            for (const auto& [first, last] : c.windows) {
                while (matches.next_starting_in(first, last) == SearchStatus::Found) {
                    const RegexSpan whole = *matches.group(0);
                    found.emplace_back(c.text.substr(whole.begin, whole.end - whole.begin));
                }
            }
            EXPECT_EQ(found, c.expected);
        }
    }
}

TEST(RegexMatches, ABoundedSearchWithoutTheCompileOptionGivesUp) {
    auto regex = Regex::compile("a");
    ASSERT_TRUE(regex.has_value());
    RegexMatches matches(*regex, "a");
    EXPECT_EQ(matches.next_starting_in(0, 0), SearchStatus::GaveUp);
    // The refusal sticks to the iterator: next gives up as well, although the pattern would match
    // at offset 0.
    EXPECT_EQ(matches.next(), SearchStatus::GaveUp);
}

TEST(EscapeLiteral, EveryMetaCharacterMatchesItself) {
    for (const char* text : {"drive-by", "a.b*c+d?", "(x|y)[z]{1}", R"(^\$/#)", "plain words"}) {
        SCOPED_TRACE(text);
        // The anchors make the whole text count. Without escaping, a.b*c+d? would not match its
        // own text, since after the b it needs a c and finds '*'.
        auto regex = Regex::compile("^" + escape_literal(text) + "$");
        ASSERT_TRUE(regex.has_value()) << regex.error().to_string();
        EXPECT_TRUE(regex->search(text));
        // The extra character must break the match, which shows that the final $ still works as an
        // anchor after the escaped text.
        EXPECT_FALSE(regex->search(std::string(text) + "x"));
    }
}

}  // namespace
}  // namespace kestrune::util
