#include "util/unseen_chars.hpp"

#include <unicode/uchar.h>

#include <vector>

#include "util/text.hpp"

namespace kestrune::util {

namespace {

constexpr char32_t kZwnj = 0x200C;
constexpr char32_t kZwj = 0x200D;
constexpr char32_t kVs15 = 0xFE0E;
constexpr char32_t kVs16 = 0xFE0F;
constexpr char32_t kReplacement = 0xFFFD;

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

bool has(char32_t c, UProperty property) { return u_hasBinaryProperty(static_cast<UChar32>(c), property); }

int joining_type(char32_t c) { return u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_JOINING_TYPE); }

bool is_joiner(char32_t c) { return c == kZwj || c == kZwnj; }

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

bool is_letter(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_L_MASK) != 0; }
bool is_virama(char32_t c) { return u_getCombiningClass(static_cast<UChar32>(c)) == 9; }

// The neighbours of the joiner at `at`, past the marks that shaping looks through.
std::optional<char32_t> shaping_neighbour(const std::vector<Char>& chars, std::size_t at, int step) {
    for (std::size_t i = at;;) {
        if (step < 0 ? i == 0 : i + 1 >= chars.size()) return std::nullopt;
        i = step < 0 ? i - 1 : i + 1;
        if (joining_type(chars[i].value) != U_JT_TRANSPARENT) return chars[i].value;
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
    const auto before = shaping_neighbour(chars, at, -1);
    const auto after = shaping_neighbour(chars, at, +1);
    const bool forward = before && joins_forward(*before);
    const bool backward = after && joins_backward(*after);
    // A ZWNJ parts two letters that would join; a ZWJ joins a side that would otherwise stand alone.
    return joiner == kZwnj ? forward && backward : forward != backward;
}

bool unseen_at(const std::vector<Char>& chars, std::size_t at) {
    const char32_t c = chars[at].value;
    if (c == '\t' || c == '\n') return false;
    if (c < 0x80) return c < 0x20 || c == 0x7F;
    if (is_joiner(c)) return !joiner_shows(chars, at);
    if (c == kVs15 || c == kVs16) return at == 0 || !has(chars[at - 1].value, UCHAR_EMOJI);
    if (c >= 0xE0000 && c <= 0xE007F) return true;  // the tag block
    const auto type = u_charType(static_cast<UChar32>(c));
    if (type == U_CONTROL_CHAR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR) return true;
    if (type == U_FORMAT_CHAR) return !has(c, UCHAR_PREPENDED_CONCATENATION_MARK);
    return has(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT);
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

std::string without_unseen_chars(std::string_view text) {
    if (is_plain_ascii(text)) return std::string(text);
    const std::vector<Char> chars = decoded_chars(text);
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < chars.size(); ++i) {
        if (!unseen_at(chars, i)) out.append(text.substr(chars[i].offset, chars[i].length));
    }
    return out;
}

}  // namespace kestrune::util
