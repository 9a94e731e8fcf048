#include "util/unseen_chars.hpp"

#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <string>
#include <string_view>
#include <vector>

#include "util/text.hpp"

namespace kestrune::util {

namespace {

constexpr char32_t kZwsp = 0x200B;
constexpr char32_t kZwnj = 0x200C;
constexpr char32_t kZwj = 0x200D;
constexpr char32_t kSoftHyphen = 0x00AD;
constexpr char32_t kVs15 = 0xFE0E;
constexpr char32_t kVs16 = 0xFE0F;
constexpr char32_t kBrailleBlank = 0x2800;
constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kTagFirst = 0xE0000;
constexpr char32_t kTagLast = 0xE007F;
constexpr char32_t kCancelTag = 0xE007F;
constexpr char32_t kBlackFlag = 0x1F3F4;
constexpr char32_t kMongolianVowelSeparator = 0x180E;
constexpr char32_t kMongolianA = 0x1820;
constexpr char32_t kMongolianE = 0x1821;
constexpr char32_t kRightToLeftMark = 0x200F;
constexpr char32_t kArabicLetterMark = 0x061C;
// The flags the emoji standard draws from a tag sequence (its recommended subdivision flags):
// England, Scotland, Wales. Any other tag run spells text nobody sees.
constexpr std::u32string_view kFlagTagSpellings[] = {U"gbeng", U"gbsct", U"gbwls"};
constexpr std::size_t kLongestFlagSpelling = 5;
constexpr int kViramaClass = 9;

struct Char {
    char32_t value;
    std::size_t offset;
    std::size_t length;
};

std::vector<Char> decoded_chars(std::string_view text) {
    std::vector<Char> chars;
    chars.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const text::Decoded decoded = text::decode_at(text, pos);
        chars.push_back({decoded.valid ? decoded.value : kReplacement, pos, decoded.length});
        pos += decoded.length;
    }
    return chars;
}

UChar32 u(char32_t c) { return static_cast<UChar32>(c); }
bool has(char32_t c, UProperty property) { return u_hasBinaryProperty(u(c), property); }
int joining_type(char32_t c) { return u_getIntPropertyValue(u(c), UCHAR_JOINING_TYPE); }
bool in_category(char32_t c, std::uint32_t mask) { return (U_GET_GC_MASK(u(c)) & mask) != 0; }
bool is_letter(char32_t c) { return in_category(c, U_GC_L_MASK); }
bool is_mark(char32_t c) { return in_category(c, U_GC_M_MASK); }
bool is_virama(char32_t c) { return u_getCombiningClass(u(c)) == kViramaClass; }
bool is_joiner(char32_t c) { return c == kZwj || c == kZwnj; }

UScriptCode script_of(char32_t c) {
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(u(c), &status);
    return U_SUCCESS(status) ? script : USCRIPT_INVALID_CODE;
}

// Whether a neighbour of a joiner would join towards it: the one before joins forward (dual,
// left or join-causing), the one after joins backward (dual, right or join-causing).
bool joins_forward(char32_t c) {
    const int type = joining_type(c);
    return !is_joiner(c) && (type == U_JT_DUAL_JOINING || type == U_JT_LEFT_JOINING || type == U_JT_JOIN_CAUSING);
}
bool joins_backward(char32_t c) {
    const int type = joining_type(c);
    return !is_joiner(c) && (type == U_JT_DUAL_JOINING || type == U_JT_RIGHT_JOINING || type == U_JT_JOIN_CAUSING);
}

// The neighbours of the character at `at`, past the marks that shaping looks through.
std::optional<char32_t> shaping_neighbour(const std::vector<Char>& chars, std::size_t at, int step) {
    for (std::size_t i = at;;) {
        if (step < 0 ? i == 0 : i + 1 >= chars.size()) return std::nullopt;
        i = step < 0 ? i - 1 : i + 1;
        if (joining_type(chars[i].value) != U_JT_TRANSPARENT) return chars[i].value;
    }
}

// The letter a character at `at` stands beside, past the marks (vowel signs, viramas) that
// belong to it; none when the neighbour is no letter.
std::optional<char32_t> letter_beside(const std::vector<Char>& chars, std::size_t at, int step) {
    for (std::size_t i = at;;) {
        if (step < 0 ? i == 0 : i + 1 >= chars.size()) return std::nullopt;
        i = step < 0 ? i - 1 : i + 1;
        if (is_mark(chars[i].value)) continue;
        if (!is_letter(chars[i].value)) return std::nullopt;
        return chars[i].value;
    }
}

// Scripts whose joiners choose a letter's form: the cursive ones (a letter with a joining type)
// and those of the Indic syllable (conjuncts, half forms, explicit viramas).
bool shapes_by_joiners(char32_t letter) {
    return joining_type(letter) != U_JT_NON_JOINING ||
           u_getIntPropertyValue(u(letter), UCHAR_INDIC_SYLLABIC_CATEGORY) != U_INSC_OTHER;
}

// Scripts written without spaces between words, whose word breaks are zero-width spaces.
bool writes_without_spaces(char32_t letter) {
    switch (script_of(letter)) {
        case USCRIPT_THAI: case USCRIPT_LAO: case USCRIPT_KHMER: case USCRIPT_MYANMAR: case USCRIPT_TIBETAN:
        case USCRIPT_HAN: case USCRIPT_HIRAGANA: case USCRIPT_KATAKANA: case USCRIPT_JAVANESE:
        case USCRIPT_BALINESE: case USCRIPT_LANNA: case USCRIPT_NEW_TAI_LUE: case USCRIPT_TAI_LE:
        case USCRIPT_TAI_VIET: case USCRIPT_YI:
            return true;
        default:
            return false;
    }
}

// The pictograph an emoji ZWJ sequence joins from: the one before, past its VS16 and skin tone.
bool pictograph_before(const std::vector<Char>& chars, std::size_t at) {
    std::size_t i = at;
    if (i > 0 && chars[i - 1].value == kVs16) --i;
    if (i > 0 && has(chars[i - 1].value, UCHAR_EMOJI_MODIFIER)) --i;
    return i > 0 && has(chars[i - 1].value, UCHAR_EXTENDED_PICTOGRAPHIC);
}

bool joiner_shows(const std::vector<Char>& chars, std::size_t at) {
    const char32_t joiner = chars[at].value;
    const bool has_next = at + 1 < chars.size();
    const std::optional<char32_t> next = has_next ? std::optional(chars[at + 1].value) : std::nullopt;
    if (joiner == kZwj && next && has(*next, UCHAR_EXTENDED_PICTOGRAPHIC) && pictograph_before(chars, at)) return true;
    if (at > 0 && is_virama(chars[at - 1].value)) {
        // A ZWJ after a virama also ends a word in its chillu form.
        if (next && is_letter(*next)) return true;
        if (joiner == kZwj && (!next || !is_letter(*next))) return true;
    }
    // Between two letters of one script that joiners shape, either joiner is part of its spelling
    // (a Persian ZWNJ after a letter that does not join onwards, a Bengali ra-phala).
    const auto letter_before = letter_beside(chars, at, -1);
    const auto letter_after = letter_beside(chars, at, +1);
    if (letter_before && letter_after && script_of(*letter_before) == script_of(*letter_after) &&
        shapes_by_joiners(*letter_before) && shapes_by_joiners(*letter_after)) {
        return true;
    }
    const auto before = shaping_neighbour(chars, at, -1);
    const auto after = shaping_neighbour(chars, at, +1);
    const bool forward = before && joins_forward(*before);
    const bool backward = after && joins_backward(*after);
    // A ZWNJ parts two letters that would join; a ZWJ joins a side that would otherwise stand alone.
    return joiner == kZwnj ? forward && backward : forward != backward;
}

// A zero-width space between two letters of a script without spaces is its word break.
bool word_break_shows(const std::vector<Char>& chars, std::size_t at) {
    const auto before = letter_beside(chars, at, -1);
    const auto after = letter_beside(chars, at, +1);
    return before && after && writes_without_spaces(*before) && writes_without_spaces(*after);
}

// A soft hyphen inside a word is where it may break, hyphenated.
bool hyphen_shows(const std::vector<Char>& chars, std::size_t at) {
    return letter_beside(chars, at, -1) && at + 1 < chars.size() && is_letter(chars[at + 1].value);
}

// A variation selector shows once, right after a character it can vary: the emoji selectors after
// an emoji, Mongolian's free selectors after a Mongolian letter, the others after an ideograph.
bool variation_shows(const std::vector<Char>& chars, std::size_t at) {
    if (at == 0) return false;
    const char32_t selector = chars[at].value;
    const char32_t base = chars[at - 1].value;
    if (has(base, UCHAR_VARIATION_SELECTOR)) return false;
    if (selector == kVs15 || selector == kVs16) return has(base, UCHAR_EMOJI);
    if (script_of(selector) == USCRIPT_MONGOLIAN) return is_letter(base) && script_of(base) == USCRIPT_MONGOLIAN;
    return has(base, UCHAR_UNIFIED_IDEOGRAPH);
}

// A prepended concatenation mark is drawn over the number after it, and over nothing else.
bool prepended_mark_shows(const std::vector<Char>& chars, std::size_t at) {
    return at + 1 < chars.size() && in_category(chars[at + 1].value, U_GC_N_MASK);
}

// A tag character shows as part of a flag's tag sequence: the black flag, the tag letters of one of
// the listed spellings, the cancel tag.
bool flag_tag_shows(const std::vector<Char>& chars, std::size_t at) {
    std::size_t begin = at;
    while (begin > 0 && at - begin <= kLongestFlagSpelling && chars[begin - 1].value >= kTagFirst &&
           chars[begin - 1].value < kCancelTag) {
        --begin;
    }
    if (begin == 0 || chars[begin - 1].value != kBlackFlag) return false;
    std::u32string spelling;
    std::size_t end = begin;
    for (; end < chars.size() && spelling.size() <= kLongestFlagSpelling && chars[end].value >= kTagFirst &&
           chars[end].value < kCancelTag;
         ++end) {
        spelling.push_back(chars[end].value - kTagFirst);
    }
    if (end >= chars.size() || chars[end].value != kCancelTag || at > end) return false;
    for (const std::u32string_view listed : kFlagTagSpellings) {
        if (spelling == listed) return true;
    }
    return false;
}

// Mongolian's vowel separator shows between a letter and the final a or e it sets apart.
bool vowel_separator_shows(const std::vector<Char>& chars, std::size_t at) {
    const auto before = letter_beside(chars, at, -1);
    if (!before || script_of(*before) != USCRIPT_MONGOLIAN || at + 1 >= chars.size()) return false;
    const char32_t vowel = chars[at + 1].value;
    if (vowel != kMongolianA && vowel != kMongolianE) return false;
    return at + 2 >= chars.size() || !is_letter(chars[at + 2].value);
}

bool is_right_to_left_letter(char32_t c) {
    const UCharDirection direction = u_charDirection(u(c));
    return is_letter(c) && (direction == U_RIGHT_TO_LEFT || direction == U_RIGHT_TO_LEFT_ARABIC);
}

// The right-to-left marks (RLM, and the Arabic letter mark) show where they place what has no
// direction of its own in right-to-left writing: once, right after the punctuation that ends a
// word of a right-to-left letter, or right before a number that follows such a word on its line.
bool right_to_left_mark_shows(const std::vector<Char>& chars, std::size_t at) {
    if (at == 0) return false;
    const char32_t before = chars[at - 1].value;
    if (before == kRightToLeftMark || before == kArabicLetterMark) return false;
    const bool after_punctuation = in_category(before, U_GC_P_MASK);
    const bool before_number = at + 1 < chars.size() && in_category(chars[at + 1].value, U_GC_ND_MASK);
    if (!after_punctuation && !before_number) return false;
    for (std::size_t i = at; i > 0; --i) {
        const char32_t c = chars[i - 1].value;
        if (is_letter(c)) return is_right_to_left_letter(c);
        if (c == '\n') return false;
        // After punctuation alone, only more punctuation (and a letter's marks) may stand between.
        if (!is_mark(c) && !before_number && !in_category(c, U_GC_P_MASK)) return false;
    }
    return false;
}

bool unseen_at(const std::vector<Char>& chars, std::size_t at) {
    const char32_t c = chars[at].value;
    if (c == '\t' || c == '\n') return false;
    if (c < 0x80) return c < 0x20 || c == 0x7F;
    if (is_joiner(c)) return !joiner_shows(chars, at);
    if (c == kZwsp) return !word_break_shows(chars, at);
    if (c == kSoftHyphen) return !hyphen_shows(chars, at);
    if (has(c, UCHAR_VARIATION_SELECTOR)) return !variation_shows(chars, at);
    if (c >= kTagFirst && c <= kTagLast) return !flag_tag_shows(chars, at);
    if (c == kMongolianVowelSeparator) return !vowel_separator_shows(chars, at);
    if (c == kRightToLeftMark || c == kArabicLetterMark) return !right_to_left_mark_shows(chars, at);
    if (c == kBrailleBlank || has(c, UCHAR_NONCHARACTER_CODE_POINT)) return true;
    switch (u_charType(u(c))) {
        case U_CONTROL_CHAR: case U_LINE_SEPARATOR: case U_PARAGRAPH_SEPARATOR: case U_PRIVATE_USE_CHAR:
        case U_SURROGATE: case U_UNASSIGNED:
            return true;
        case U_FORMAT_CHAR:
            return !has(c, UCHAR_PREPENDED_CONCATENATION_MARK) || !prepended_mark_shows(chars, at);
        default:
            return has(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
    }
}

bool is_plain_ascii(std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x7F || (byte < 0x20 && c != '\t' && c != '\n')) return false;
    }
    return true;
}

}  // namespace

std::optional<char32_t> first_unseen_char(std::string_view text) {
    if (is_plain_ascii(text)) return std::nullopt;
    const std::vector<Char> chars = decoded_chars(text);
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (unseen_at(chars, i)) return chars[i].value;
    }
    return std::nullopt;
}

namespace {
std::string without_unseen_once(std::string_view text) {
    const std::vector<Char> chars = decoded_chars(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (!unseen_at(chars, i)) out.append(text.substr(chars[i].offset, chars[i].length));
    }
    return out;
}
}  // namespace

std::string without_unseen_chars(std::string_view text) {
    if (is_plain_ascii(text)) return std::string(text);
    // A joiner or selector shows by its neighbours: one taken out may leave another where nothing
    // shows, so the pass runs until the text holds none.
    std::string out = without_unseen_once(text);
    while (first_unseen_char(out)) out = without_unseen_once(out);
    return out;
}

}  // namespace kestrune::util
