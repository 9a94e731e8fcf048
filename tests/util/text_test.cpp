/*
 * Pins the text helpers: cutting, counting and checking UTF-8, trimming, hex and percent coding,
 * and comparison. The tests share no state; most are tables of input and expected output. Much of
 * the attention goes to ill-formed bytes, which some helpers keep, some replace and some reject.
 * Lengths are in characters for some helpers and in bytes for others, so the unit matters when a
 * limit is changed.
 */
#include "util/text.hpp"

#include <gtest/gtest.h>

namespace kestrune::util::text {
namespace {

// The ellipsis appears only when something was cut and is not counted in the maximum: "hello!"
// with 5 gives five characters plus the mark, while "hello" stays as it is.
TEST(TextTest, TruncateCharsNeverCutsACharacter) {
    const struct {
        std::string input;
        std::size_t max;
        std::string expected;
    } cases[] = {
        {"hello", 5, "hello"},
        {"hello!", 5, "hello…"},
        {"héllo wörld", 5, "héllo…"},
        {"日本語テキスト", 3, "日本語…"},
        {"日本語", 3, "日本語"},
        {"😀😀😀", 1, "😀…"},
        {"abc", 0, "…"},
        {"", 0, ""},
        // An ill-formed byte counts as one character and is kept as it was.
        {"a\xFF" "bc", 2, "a\xFF…"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(truncate_chars(c.input, c.max), c.expected) << c.input << " / " << c.max;
    }
}

TEST(TextTest, CutAtCharBoundaryKeepsWholeCharactersWithinTheLimit) {
    struct Case {
        std::string_view text;
        std::size_t limit;
        std::string_view expected;
    };
    // The limit counts bytes here. In "a" plus é the character takes bytes 1 and 2, so a limit of
    // 2 falls inside it and the cut moves back to 1. Stray continuation bytes do not pull the cut
    // back: a limit of 4 keeps four bytes.
    const Case cases[] = {
        {"abc", 5, "abc"},
        {"abc", 3, "abc"},
        {"abc", 2, "ab"},
        {"a\xC3\xA9", 2, "a"},                 // é would be split
        {"\xF0\x9F\x98\x80x", 3, ""},          // a four-byte character does not fit
        {"\xF0\x9F\x98\x80x", 4, "\xF0\x9F\x98\x80"},
        {"a\x80\x80\x80\x80" "b", 4, "a\x80\x80\x80"},  // stray continuation bytes are no character
        {"", 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(cut_at_char_boundary(c.text, c.limit), c.expected) << c.limit;
}

// Texts shown on one line refuse controls, separators and reordering marks; ill-formed bytes are
// someone else's concern and do not count as one.
TEST(TextTest, FindsControlSeparatorAndBidiCharacters) {
    struct Case {
        std::string_view text;
        bool held;
    };
    // U+200D and U+200F differ only in their last byte, yet the first is allowed and the second
    // refused, so the check must look at the whole character and not just its leading bytes.
    const Case cases[] = {
        {"plain text, accents \xC3\xA9 and emoji \xF0\x9F\x98\x80", false},
        {"tab\there", true},
        {"del\x7F", true},
        {"c1 \xC2\x85 next line", true},
        {"arabic mark \xD8\x9C", true},
        {"rlm \xE2\x80\x8F", true},
        {"line sep \xE2\x80\xA8", true},
        {"override \xE2\x80\xAE", true},
        {"isolate \xE2\x81\xA9", true},
        {"zero width joiner \xE2\x80\x8D stays", false},
        {"ill-formed \xE2\x80 bytes", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(holds_control_separator_or_bidi(c.text), c.held) << c.text;
    }
}

TEST(TextTest, CountsScalarValues) {
    EXPECT_EQ(count_chars(""), 0u);
    EXPECT_EQ(count_chars("abc"), 3u);
    // Nine bytes, 2 + 3 + 4, but three characters.
    EXPECT_EQ(count_chars("é日😀"), 3u);
    EXPECT_EQ(count_chars("a\xE2\x82z"), 3u);  // truncated sequence counts once
}

TEST(TextTest, Utf8Validity) {
    // F4 8F BF BF is U+10FFFF, the highest code point, and F4 90 80 80 is the first sequence
    // beyond it. "sixteen ascii by" is exactly 16 bytes, so the \xFF is the first byte after it;
    // the next row shifts the fault by one.
    const struct {
        std::string bytes;
        bool valid;
    } cases[] = {
        {"", true},
        {"plain ascii", true},
        {"é 日 😀 \xF4\x8F\xBF\xBF", true},
        {"\xC0\x80", false},          // overlong NUL
        {"\xE0\x80\xAF", false},      // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xE6\x97", false},          // truncated
        {"\x80", false},              // stray continuation
        {"\xF8\x88\x80\x80\x80", false},
        // Long ASCII runs are read in blocks: what follows a block is still checked.
        {"sixteen ascii by\xFF", false},
        {"sixteen ascii byt\xE6\x97", false},
        {"sixteen ascii by\xC3\xA9 and more ascii after it", true},
    };
    for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

TEST(TextTest, LossyReplacesEachIllFormedSubpart) {
    EXPECT_EQ(to_utf8_lossy("ok é"), "ok é");
    EXPECT_EQ(to_utf8_lossy("a\xFF" "b"), "a\uFFFD" "b");
    EXPECT_EQ(to_utf8_lossy("a\xE6\x97" "b"), "a\uFFFD" "b");
    // C0 can never begin a character and AF cannot stand alone, so each gets its own mark. The
    // three bytes in the next check are a correct beginning cut short and share one.
    EXPECT_EQ(to_utf8_lossy("\xC0\xAF"), "\uFFFD\uFFFD");
    EXPECT_EQ(to_utf8_lossy("\xF0\x9F\x98"), "\uFFFD");
}

TEST(TextTest, TrimAsciiAndUnicode) {
    EXPECT_EQ(trim_ascii(" \t\r\n\f x y \n"), "x y");
    // The no-break space is outside ASCII, so its two bytes stay.
    EXPECT_EQ(trim_ascii("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");
    EXPECT_EQ(trim_ascii("   "), "");
    EXPECT_EQ(trim_unicode("\u3000\u00A0 x y\u2028\n\u0085"), "x y");
    EXPECT_EQ(trim_unicode("\u200Bx"), "\u200Bx");  // zero-width space is not White_Space
    EXPECT_EQ(trim_unicode("\u2003"), "");
    // The ill-formed byte is not white space: the blank after it goes, and trimming stops there.
    EXPECT_EQ(trim_unicode("x\xFF "), "x\xFF");
}

TEST(TextTest, HexHelpers) {
    // The length is passed explicitly because the data begins with a NUL, where a constructor
    // taking only the pointer would stop.
    EXPECT_EQ(hex_encode(std::string("\x00\xFF\x10\xab", 4)), "00ff10ab");
    EXPECT_EQ(hex_decode("00FF10ab"), std::string("\x00\xFF\x10\xab", 4));
    // Decoding accepts both cases but refuses an odd number of digits and any character that is
    // not a hex digit.
    EXPECT_FALSE(hex_decode("abc").has_value());
    EXPECT_FALSE(hex_decode("zz").has_value());
    EXPECT_TRUE(is_lower_hex("00ff10ab", 8));
    // Each refused text breaks one condition: the case, the length, the alphabet.
    EXPECT_FALSE(is_lower_hex("00FF10AB", 8));
    EXPECT_FALSE(is_lower_hex("00ff10a", 8));
    EXPECT_FALSE(is_lower_hex("00ff10ag", 8));
}

TEST(TextTest, ConstantTimeEquals) {
    // Only the answers are checked, not the timing. Texts of different length are unequal, even
    // when one is the beginning of the other.
    EXPECT_TRUE(constant_time_equals("secret", "secret"));
    EXPECT_TRUE(constant_time_equals("", ""));
    EXPECT_FALSE(constant_time_equals("secret", "secreT"));
    EXPECT_FALSE(constant_time_equals("secret", "secret2"));
    EXPECT_FALSE(constant_time_equals("", "x"));
}

TEST(TextTest, PercentDecodeIsLenient) {
    struct Case {
        std::string_view input;
        bool plus_as_space;
        std::string_view decoded;
    };
    // A percent sign without two hex digits after it is kept as it stands. In "a+b%2B" the plain
    // plus becomes a space while %2B gives a real plus, so the plus conversion must not touch
    // decoded characters. The decoded NUL needs an explicit length to be part of the expected
    // view.
    for (const Case& c : std::initializer_list<Case>{
             {"a%2Fb", false, "a/b"},
             {"%2f%2F", false, "//"},
             {"100%", false, "100%"},
             {"%4", false, "%4"},
             {"%zz", false, "%zz"},
             {"a+b", false, "a+b"},
             {"a+b%2B", true, "a b+"},
             {"%00", false, std::string_view("\0", 1)},
         }) {
        EXPECT_EQ(percent_decode(c.input, c.plus_as_space), c.decoded) << c.input;
    }
}

}  // namespace
}  // namespace kestrune::util::text
