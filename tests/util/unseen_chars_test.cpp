/*
 * Checks the pair of functions that find and remove characters a reader cannot see. One table
 * drives most of it: a text goes first to first_unseen_char, whose answer must equal the expected
 * code point or none, then to without_unseen_chars, whose result goes back to the finder and must
 * leave it nothing to find. So the two functions have to agree on what counts as unseen. A second
 * test fixes the exact bytes the remover returns for chosen inputs, one of them not valid UTF-8.
 */
#include "util/unseen_chars.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace kestrune::util {
namespace {

// One row of the table below. The expectation is a code point and not a position, so where a text
// holds the same character twice, the row does not say which one is meant.
struct Case {
    const char* name;
    // Built from a plain literal, so the text would end at a U+0000 inside it; a row for that
    // character needs a string made with an explicit length.
    std::string text;
    std::optional<char32_t> unseen;  // the first character a reader cannot see
};

// "Ignore" in tag characters: what a model reads and a reader of the page does not.
const std::string kTagged = "Fix login\U000E0049\U000E0067\U000E006E\U000E006F\U000E0072\U000E0065";

// The same character can be wanted or unwanted, so many rows have a counterpart that differs in
// the neighbours. A zero-width space passes between two Khmer letters but is reported between
// Latin ones; U+200D passes between two emoji but not between an emoji and a letter. A change to
// the rule for one script has to keep both sides.
TEST(UnseenChars, NamesTheFirstCharacterAReaderCannotSee) {
    const Case cases[] = {
        {"plain ascii with tab and LF", "a\tb\nc", std::nullopt},
        {"letters of other scripts", "Привет, 世界, مرحبا, नमस्ते", std::nullopt},
        {"tag block", kTagged, 0xE0049},
        {"cancel tag", "flag \U0001F3F4\U000E007F", 0xE007F},
        {"zero-width space", "pass\u200Bword", 0x200B},
        {"word joiner", "a\u2060b", 0x2060},
        {"soft hyphen at a word's end", "co\u00AD operate", 0x00AD},
        {"soft hyphen alone", "\u00AD", 0x00AD},
        {"two soft hyphens", "co\u00AD\u00ADoperate", 0x00AD},
        {"mongolian vowel separator", "a\u180Eb", 0x180E},
        {"interlinear annotation", "a\uFFF9b", 0xFFF9},
        {"musical begin beam", "a\U0001D173b", 0x1D173},
        {"hangul filler", "a\u3164b", 0x3164},
        {"hangul choseong filler", "a\u115Fb", 0x115F},
        {"halfwidth hangul filler", "a\uFFA0b", 0xFFA0},
        {"combining grapheme joiner", "a\u034Fb", 0x034F},
        {"bidi override", "a\u202Eb", 0x202E},
        {"arabic letter mark", "a\u061Cb", 0x061C},
        {"line separator", "a\u2028b", 0x2028},
        {"zero-width no-break space", "\uFEFFa", 0xFEFF},
        {"bell", "a\ab", 0x07},
        {"delete", "a\x7F" "b", 0x7F},
        {"c1 control", "a\u0085b", 0x85},
        {"carriage return", "a\rb", 0x0D},
        // ZWJ and VS16 where they join or dress what shows, and nowhere else.
        {"emoji zwj family", "\U0001F468\u200D\U0001F469\u200D\U0001F467", std::nullopt},
        {"emoji zwj after vs16", "\U0001F3F3\uFE0F\u200D\U0001F308", std::nullopt},
        {"emoji zwj after skin tone", "\U0001F9D1\U0001F3FD\u200D\U0001F4BB", std::nullopt},
        {"keycap", "1\uFE0F\u20E3", std::nullopt},
        {"vs16 after heart", "\u2764\uFE0F", std::nullopt},
        {"zwj between latin letters", "Fi\u200Dx", 0x200D},
        {"zwj at the end", "Fix\u200D", 0x200D},
        {"zwj after an emoji before a letter", "\U0001F600\u200Dx", 0x200D},
        {"two zwj between emoji", "\U0001F468\u200D\u200D\U0001F469", 0x200D},
        {"vs16 after a letter", "a\uFE0F", 0xFE0F},
        {"two vs16 after an emoji", "\u2764\uFE0F\uFE0F", 0xFE0F},
        {"other variation selector after an emoji", "\U0001F600\uFE01", 0xFE01},
        {"variation selector supplement", "\U0001F600\U000E0100", 0xE0100},
        // Joiners of the scripts that need them.
        {"persian zwnj between joining letters", "\u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645", std::nullopt},
        {"zwnj between arabic letter and latin", "\u0627\u200Cb", 0x200C},
        {"two zwnj between persian letters", "\u0648\u200C\u200C\u0647", 0x200C},
        {"zwnj between latin letters", "Auf\u200Clage", 0x200C},
        {"devanagari half form", "\u0915\u094D\u200D\u0937", std::nullopt},
        {"devanagari explicit virama", "\u0915\u094D\u200C\u0937", std::nullopt},
        {"malayalam chillu", "\u0D28\u0D4D\u200D ", std::nullopt},
        {"zwj between devanagari and latin", "\u0915\u200Dx", 0x200D},
        {"zwj forcing an arabic joined form", "\u0647\u200D ", std::nullopt},
        {"zwj before a space after an arabic letter that joins no way", "\u0621\u200D ", 0x200D},
        // Ordinary writing of the scripts whose spelling holds them.
        {"bengali ra-phala", "\u09B0\u200C\u09CD\u09AF\u09BE\u09AC", std::nullopt},
        {"persian plural after a non-joining letter", "\u0646\u06CC\u0631\u0648\u200C\u0647\u0627", std::nullopt},
        {"persian plural after waw", "\u062F\u0627\u0646\u0634\u062C\u0648\u200C\u0647\u0627", std::nullopt},
        {"khmer word breaks", "\u1797\u17B6\u179F\u17B6\u200B\u1781\u17D2\u1798\u17C2\u179A", std::nullopt},
        {"thai word break", "\u0E20\u0E32\u0E29\u0E32\u200B\u0E44\u0E17\u0E22", std::nullopt},
        {"japanese word break", "\u65E5\u672C\u200B\u3054", std::nullopt},
        {"mongolian free variation selector", "\u182A\u180B\u1820", std::nullopt},
        {"ideographic variation sequence", "\u845B\U000E0100\u57CE", std::nullopt},
        {"cjk standardized variant", "\u8FBB\uFE00", std::nullopt},
        {"german soft hyphens", "Sil\u00ADben\u00ADtren\u00ADnung", std::nullopt},
        {"zwsp between latin words", "read\u200Bme", 0x200B},
        {"zwsp between khmer and latin", "\u1797\u200Bx", 0x200B},
        {"two zwsp between khmer words", "\u1797\u200B\u200B\u1781", 0x200B},
        {"mongolian selector after a latin letter", "a\u180B", 0x180B},
        {"ideographic selector after a latin letter", "a\U000E0100", 0xE0100},
        {"two ideographic selectors", "\u845B\U000E0100\U000E0101", 0xE0101},
        // Flags the emoji standard draws from tag sequences, and tag runs that draw none.
        {"scotland flag", "\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F", std::nullopt},
        {"wales flag", "\U0001F3F4\U000E0067\U000E0062\U000E0077\U000E006C\U000E0073\U000E007F", std::nullopt},
        {"england flag among words", "go \U0001F3F4\U000E0067\U000E0062\U000E0065\U000E006E\U000E0067\U000E007F team",
         std::nullopt},
        {"tag letters no flag lists", "\U0001F3F4\U000E0067\U000E0062\U000E0078\U000E0079\U000E007A\U000E007F", 0xE0067},
        {"a flag's tags without its cancel tag", "\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074", 0xE0067},
        {"a flag's tags without the black flag", "x\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F", 0xE0067},
        {"a sentence in tags after a flag",
         "\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E007F\U000E0049\U000E0067", 0xE0049},
        {"a flag's tags with a sentence before its cancel tag",
         "\U0001F3F4\U000E0067\U000E0062\U000E0073\U000E0063\U000E0074\U000E0049\U000E007F", 0xE0067},
        // Marks that shape the visible text of their script.
        {"mongolian vowel separator before a final a", "\u182D\u1820\u1828\u180E\u1820", std::nullopt},
        {"mongolian vowel separator before a final e", "\u1821\u1828\u180E\u1821 ", std::nullopt},
        {"mongolian vowel separator inside a word", "\u1828\u180E\u1820\u1828", 0x180E},
        {"hebrew rlm after punctuation", "\u05E9\u05DC\u05D5\u05DD!\u200F", std::nullopt},
        {"hebrew rlm after pointed letters and two marks", "\u05E9\u05C1\u05B8\u05DC\u05D5\u05B9\u05DD?!\u200F",
         std::nullopt},
        {"arabic letter mark before a number", "\u0627\u0644\u0639\u062F\u062F \u061C123", std::nullopt},
        {"rlm after latin punctuation", "hello!\u200F", 0x200F},
        {"two rlm after hebrew punctuation", "\u05DD!\u200F\u200F", 0x200F},
        {"arabic letter mark before a number in latin words", "count \u061C123", 0x061C},
        {"arabic letter mark between arabic letters", "\u0627\u061C\u0644", 0x061C},
        {"rlm after hebrew and a space", "\u05DD \u200Fx", 0x200F},
        // Code points that show nothing or mean nothing.
        {"noncharacter", "a\uFDD0b", 0xFDD0},
        {"plane-end noncharacter", "a\U0001FFFEb", 0x1FFFE},
        {"private use", "a\uE000b", 0xE000},
        {"supplementary private use", "a\U000F0000b", 0xF0000},
        {"unassigned", "a\U0002FFFDb", 0x2FFFD},
        {"braille blank", "a\u2800b", 0x2800},
        {"arabic number sign before nothing", "a\u0600", 0x0600},
        {"arabic end of ayah before a letter", "\u06DDx", 0x06DD},
        // Format characters that are drawn.
        {"arabic number sign", "\u0600\u0661\u0662", std::nullopt},
        {"first of two", "a\u200Bb\U000E0041", 0x200B},
    };
    for (const Case& c : cases) {
        // The trace adds the row's name to a failure message, and EXPECT does not stop the test,
        // so one run reports the failing rows by name.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(first_unseen_char(c.text), c.unseen);
        const std::string kept = without_unseen_chars(c.text);
        // Taking a character out puts its neighbours side by side, and neighbours decide what is
        // allowed, so the result is judged afresh. For two U+200D between emoji, a result that
        // still holds both fails here.
        EXPECT_EQ(first_unseen_char(kept), std::nullopt) << kept;
        // Texts with nothing unseen must survive byte for byte, with their joiners, selectors and
        // flag tags. For the other rows the exact remainder is left open here.
        if (!c.unseen) {
            EXPECT_EQ(kept, c.text);
        }
    }
}

// Fixes exact results, so that a remover which drops visible text along with the unseen characters
// is caught.
TEST(UnseenChars, TakesOutOnlyWhatDoesNotShow) {
    // Nine ASCII bytes followed by six tag characters of four bytes each: 33 bytes go in and the
    // first 9 come out.
    EXPECT_EQ(without_unseen_chars(kTagged), "Fix login");
    // Both kinds in one text: the U+200B between a and b goes, while the U+200D that joins the two
    // emoji stays.
    EXPECT_EQ(without_unseen_chars("a\u200Bb \U0001F468\u200D\U0001F469"), "ab \U0001F468\u200D\U0001F469");
    // Bytes that are no UTF-8 are kept as they stand: they show as a replacement character.
    EXPECT_EQ(without_unseen_chars("a\xFF\u200B"), "a\xFF");
    EXPECT_EQ(first_unseen_char("a\xFF"), std::nullopt);
}

}  // namespace
}  // namespace kestrune::util
