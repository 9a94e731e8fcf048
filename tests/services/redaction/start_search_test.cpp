#include "services/redaction/start_search.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "util/regex.hpp"
#include "util/text.hpp"

namespace kestrune::services::redaction::starts {
namespace {

const std::string kLongS = "\xC5\xBF";
const std::string kKelvin = "\xE2\x84\xAA";

// The pre-checks read a case-insensitive pattern's ASCII letters as their two cases plus these
// two characters. Should the regular-expression library ever fold other characters onto ASCII
// letters, this is the test that says so.
TEST(CaselessReading, OnlyTheLongSAndTheKelvinSignMatchAsciiLettersBesidesTheirCases) {
    std::string every_character;
    for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
        if (c < 0xD800 || c > 0xDFFF) util::text::append_utf8(every_character, c);
    }
    auto letters = util::Regex::compile("(?i)[a-z]");
    ASSERT_TRUE(letters.has_value());
    util::RegexMatches matches(*letters, every_character);
    std::vector<std::string> found;
    while (matches.next() == util::SearchStatus::Found) {
        const util::RegexSpan span = *matches.group(0);
        found.push_back(every_character.substr(span.begin, span.end - span.begin));
    }
    EXPECT_EQ(found, (std::vector<std::string>{kLongS, kKelvin}));
}

TEST(CaselessReading, WordsMatchInEitherCaseAndWithTheTwoOtherCharacters) {
    struct Case {
        std::string text;
        std::size_t pos;
        std::string_view word;
        std::size_t length;  // npos: no match
    };
    const Case cases[] = {
        {"xSeCrEt", 1, "secret", 6},
        {"x" + kLongS + "ecret", 1, "secret", 7},
        {"api_" + kKelvin + "EY", 4, "key", 5},
        {"paſſ", 0, "pass", 6},
        {"secre", 0, "secret", npos},       // the text ends first
        {"sécret", 0, "secret", npos},      // é is no e
        {"client_key", 6, "-key", npos},    // only letters have two cases
        {"CLIENT-KEY", 6, "-key", 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(caseless_length_at(c.text, c.pos, c.word), c.length);
        if (c.length != npos) {
            EXPECT_EQ(caseless_start_before(c.text, c.pos + c.length, c.word), c.pos);
        }
    }
    EXPECT_EQ(caseless_start_before("xkey", 4, "key"), 1u);
    EXPECT_EQ(caseless_start_before("ey", 2, "key"), npos);
    EXPECT_EQ(caseless_start_before("x" + kKelvin + "ey", 6, "key"), 1u);
}

TEST(CaselessReading, RunsAndWordListsTakeTheOtherCharactersAlong) {
    constexpr ByteSet kName{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz_"};
    const std::string text = "(my_" + kLongS + "ecret_" + kKelvin + "ey=1";
    const std::size_t sign = text.find('=');
    EXPECT_EQ(caseless_run_start(text, sign, kName), 1u);
    // Without "s" and "k" in the class, a run stops at their other forms.
    EXPECT_EQ(caseless_run_start("a" + kKelvin + "b", 5, ByteSet{"ab"}), 4u);
    EXPECT_EQ(caseless_run_start("é_a", 4, kName), 2u);

    static constexpr CaselessWords kWords{"secret", "key"};
    EXPECT_TRUE(kWords.found_in(text, 1, sign));
    EXPECT_FALSE(kWords.found_in(text, 11, sign - 1));  // "key" cut short
    EXPECT_EQ(kWords.length_at(text, 4), 7u);
    EXPECT_EQ(kWords.length_at(text, 5), npos);
    EXPECT_EQ(kWords.starts_ending_at(text, sign), (std::pair<std::size_t, std::size_t>{12, 12}));
    EXPECT_FALSE(kWords.starts_ending_at(text, sign - 1).has_value());
    static constexpr CaselessWords kNested{"accesskey", "key"};
    EXPECT_EQ(kNested.starts_ending_at("sharedAccessKey", 15), (std::pair<std::size_t, std::size_t>{6, 12}));
}

TEST(FindLiteral, FindsTheFirstPlaceAtOrAfterTheStart) {
    struct Case {
        std::string_view text;
        std::size_t from;
        std::string_view literal;
        std::size_t found;
    };
    const Case cases[] = {
        {"a://b://c", 0, "://", 1},
        {"a://b://c", 2, "://", 5},
        {"::/://", 0, "://", 3},  // the first ":" is a false start
        {"abc", 0, "abcd", npos},
        {"abc", 4, "c", npos},
        {"-----BEGIN X", 0, "-----BEGIN ", 0},
        {"glpat glpat-", 0, "glpat-", 6},
        {"x@", 0, "@", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " / " + std::string(c.literal));
        EXPECT_EQ(find_literal(c.text, c.from, c.literal), c.found);
    }
    LiteralCursor at_signs("a@b@c", "@");
    EXPECT_EQ(at_signs.next(0), 1u);
    EXPECT_EQ(at_signs.next(1), 1u);
    EXPECT_EQ(at_signs.next(2), 3u);
    EXPECT_EQ(at_signs.next(4), npos);
    EXPECT_EQ(line_start("one\ntwo three", 8, 0), 4u);
    EXPECT_EQ(line_start("one\ntwo three", 8, 6), 6u);  // never before the floor
}

}  // namespace
}  // namespace kestrune::services::redaction::starts
