#include "util/unseen_chars.hpp"

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace kestrune::util {
namespace {

struct Case {
    const char* name;
    std::string text;
    std::optional<char32_t> unseen;  // the first character a reader cannot see
};

// "Ignore" in tag characters: what a model reads and a reader of the page does not.
const std::string kTagged = "Fix login\U000E0049\U000E0067\U000E006E\U000E006F\U000E0072\U000E0065";

TEST(UnseenChars, NamesTheFirstCharacterAReaderCannotSee) {
    const Case cases[] = {
        {"plain ascii with tab and LF", "a\tb\nc", std::nullopt},
        {"letters of other scripts", "Привет, 世界, مرحبا, नमस्ते", std::nullopt},
        {"tag block", kTagged, 0xE0049},
        {"cancel tag", "flag \U0001F3F4\U000E007F", 0xE007F},
        {"zero-width space", "pass\u200Bword", 0x200B},
        {"word joiner", "a\u2060b", 0x2060},
        {"soft hyphen", "co\u00ADoperate", 0x00AD},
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
        {"zwnj after a right-joining letter", "\u0627\u200C\u0628", 0x200C},
        {"zwnj between latin letters", "Auf\u200Clage", 0x200C},
        {"devanagari half form", "\u0915\u094D\u200D\u0937", std::nullopt},
        {"devanagari explicit virama", "\u0915\u094D\u200C\u0937", std::nullopt},
        {"malayalam chillu", "\u0D28\u0D4D\u200D ", std::nullopt},
        {"zwj between two devanagari consonants", "\u0915\u200D\u0937", 0x200D},
        {"zwj forcing an arabic joined form", "\u0647\u200D ", std::nullopt},
        {"zwj between arabic letters that join anyway", "\u0628\u200D\u0628", 0x200D},
        // Format characters that are drawn.
        {"arabic number sign", "\u0600\u0661\u0662", std::nullopt},
        {"first of two", "a\u200Bb\U000E0041", 0x200B},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(first_unseen_char(c.text), c.unseen);
        const std::string kept = without_unseen_chars(c.text);
        EXPECT_EQ(first_unseen_char(kept), std::nullopt) << kept;
        if (!c.unseen) {
            EXPECT_EQ(kept, c.text);
        }
    }
}

TEST(UnseenChars, TakesOutOnlyWhatDoesNotShow) {
    EXPECT_EQ(without_unseen_chars(kTagged), "Fix login");
    EXPECT_EQ(without_unseen_chars("a\u200Bb \U0001F468\u200D\U0001F469"), "ab \U0001F468\u200D\U0001F469");
    // Bytes that are no UTF-8 are kept as they stand: they show as a replacement character.
    EXPECT_EQ(without_unseen_chars("a\xFF\u200B"), "a\xFF");
    EXPECT_EQ(first_unseen_char("a\xFF"), std::nullopt);
}

}  // namespace
}  // namespace kestrune::util
