/*
 * Decodes, checks, trims, cuts and escapes byte texts without keeping state between calls. The
 * forward walks over UTF-8 step by the length that decode_at reports, which is at least one byte
 * even for ill-formed input, so they always advance. Trimming and cutting return views into the
 * caller's text, which must outlive them; the encoders and decoders build new strings.
 */
#include "util/text.hpp"

#include <openssl/crypto.h>

#include <cstdint>
#include <cstring>

namespace kestrune::util::text {

namespace {

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

// The lead byte supplies the high bits and each further byte six more. For E2 82 AC the value goes
// 0x02, 0x82, 0x20AC, with length 3. There is no bounds check on the first byte, so an empty rest
// must be ruled out by the caller.
Decoded decode_at(std::string_view text, std::size_t pos) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data()) + pos;
    const std::size_t left = text.size() - pos;
    const unsigned char lead = p[0];
    if (lead < 0x80) return {lead, 1, true};

    // Well-formed sequences (Unicode Table 3-7): the second byte's range depends on the lead,
    // which excludes overlong forms, surrogates and values above U+10FFFF.
    std::size_t need = 0;
    unsigned char low = 0x80, high = 0xBF;
    char32_t value = 0;
    if (lead >= 0xC2 && lead <= 0xDF) { need = 1; value = lead & 0x1F; }
    else if (lead == 0xE0) { need = 2; low = 0xA0; value = lead & 0x0F; }
    else if (lead >= 0xE1 && lead <= 0xEC) { need = 2; value = lead & 0x0F; }
    else if (lead == 0xED) { need = 2; high = 0x9F; value = lead & 0x0F; }
    else if (lead >= 0xEE && lead <= 0xEF) { need = 2; value = lead & 0x0F; }
    else if (lead == 0xF0) { need = 3; low = 0x90; value = lead & 0x07; }
    else if (lead >= 0xF1 && lead <= 0xF3) { need = 3; value = lead & 0x07; }
    else if (lead == 0xF4) { need = 3; high = 0x8F; value = lead & 0x07; }
    else return {0xFFFD, 1, false};

    for (std::size_t k = 1; k <= need; ++k) {
        // On failure k is the number of bytes accepted so far, so the offending byte is not
        // consumed and gets decoded afresh: E2 82 41 gives an ill-formed unit of length 2, then
        // 'A'.
        if (k >= left) return {0xFFFD, k, false};
        const unsigned char b = p[k];
        const bool ok = k == 1 ? (b >= low && b <= high) : is_continuation(b);
        if (!ok) return {0xFFFD, k, false};
        value = (value << 6) | (b & 0x3F);
    }
    return {value, need + 1, true};
}

void append_utf8(std::string& out, char32_t c) {
    // Tested first because surrogates lie below 0x10000 and would otherwise be written by the
    // three-byte branch.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
        out += kReplacement;
    } else if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        // For U+00E9 the top bits give C3 and the low six bits give A9.
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool is_valid_utf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Runs of ASCII, the common case, are passed eight bytes at a time.
        std::uint64_t eight = 0;
        if (text.size() - pos >= sizeof eight) {
            std::memcpy(&eight, text.data() + pos, sizeof eight);
            // The mask tests the high bit of all eight bytes at once, so byte order does not
            // matter. The memcpy above it avoids an unaligned read.
            if ((eight & 0x8080808080808080ULL) == 0) { pos += sizeof eight; continue; }
        }
        // Reached when the window holds a non-ASCII byte or fewer than eight bytes are left; ASCII
        // then advances singly.
        if (static_cast<unsigned char>(text[pos]) < 0x80) { ++pos; continue; }
        const Decoded d = decode_at(text, pos);
        if (!d.valid) return false;
        pos += d.length;
    }
    return true;
}

std::string to_utf8_lossy(std::string_view text) {
    std::string out;
    // Only a starting size: a single bad byte grows to the three bytes of U+FFFD.
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const Decoded d = decode_at(text, pos);
        if (d.valid) out.append(text.substr(pos, d.length));
        else out += kReplacement;
        pos += d.length;
    }
    return out;
}

std::size_t count_chars(std::string_view text) {
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < text.size(); pos += decode_at(text, pos).length) ++count;
    return count;
}

std::string truncate_chars(std::string_view text, std::size_t max_chars) {
    std::size_t pos = 0;
    std::size_t count = 0;
    while (pos < text.size() && count < max_chars) {
        pos += decode_at(text, pos).length;
        ++count;
    }
    // Reaching the end exactly at the limit drops nothing, so no ellipsis is added: with a limit
    // of 3, "abc" stays and "abcd" becomes "abc…". The ellipsis comes on top of the limit.
    if (pos >= text.size()) return std::string(text);
    std::string out(text.substr(0, pos));
    out += kEllipsis;
    return out;
}

std::string quoted_value(std::string_view value) { return truncate_chars(value, kQuotedValueChars); }

namespace {

// Vertical tab is not in this set, although is_unicode_space accepts it, so the two trims differ
// on it.
bool is_ascii_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// Byte length of the valid character that ends at `end` (exclusive), 0 when none does.
std::size_t char_before(std::string_view text, std::size_t end, char32_t& value) {
    // Needs `end` above 0, otherwise the decode below would start at the excluded position.
    std::size_t start = end;
    // Four bytes is the longest UTF-8 form, which bounds the walk back to a lead byte.
    for (std::size_t back = 1; back <= 4 && back <= end; ++back) {
        start = end - back;
        if (!is_continuation(static_cast<unsigned char>(text[start]))) break;
    }
    const Decoded d = decode_at(text, start);
    // The decoded character must stop exactly at `end`. For 'A' followed by a stray 0x80 the walk
    // lands on 'A', whose length of 1 falls short, so the result is 0.
    if (!d.valid || start + d.length != end) return 0;
    value = d.value;
    return d.length;
}

}  // namespace

std::string_view trim_ascii(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && is_ascii_space(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && is_ascii_space(static_cast<unsigned char>(text[end - 1]))) --end;
    return text.substr(begin, end - begin);
}

// A limit smaller than the first character gives an empty view, so a caller cutting a text into
// chunks must handle a cut that makes no progress.
std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return text;
    // A continuation byte just past the cut means the cut splits a character: step back to its
    // lead byte. More than three in a row is no character, so the cut stays where it was.
    auto is_continuation = [&](std::size_t i) { return (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80; };
    // Index `end` is readable because the text is longer than the limit. For 61 C3 A9 with a limit
    // of 2, the byte at 2 is a continuation, so the cut moves to 1 and keeps only the 61.
    std::size_t end = max_bytes;
    while (end > 0 && max_bytes - end < 3 && is_continuation(end)) --end;
    // Also covers a text that begins with continuation bytes, where the walk stopped at 0 without
    // finding a lead.
    if (is_continuation(end)) end = max_bytes;
    return text.substr(0, end);
}

bool is_control_char(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool is_separator_or_bidi(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

bool holds_control_separator_or_bidi(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        const Decoded decoded = decode_at(text, pos);
        // Tests decoded values, not bytes: C2 85 is found as U+0085, while a bare 0x85 is
        // ill-formed and passed over.
        if (decoded.valid && (is_control_char(decoded.value) || is_separator_or_bidi(decoded.value))) return true;
        pos += decoded.length;
    }
    return false;
}

// Zero-width U+200B is outside these ranges, so trimming keeps it.
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string_view trim_unicode_start(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        const Decoded d = decode_at(text, begin);
        // An ill-formed byte counts as content and ends the trim.
        if (!d.valid || !is_unicode_space(d.value)) break;
        begin += d.length;
    }
    return text.substr(begin);
}

std::string_view trim_unicode(std::string_view text) {
    // Trimming the start first leaves an all-blank text empty, so the loop below does not run for
    // it and char_before is called only with `end` above 0.
    text = trim_unicode_start(text);
    std::size_t begin = 0, end = text.size();
    while (end > begin) {
        char32_t value = 0;
        const std::size_t length = char_before(text, end, value);
        if (length == 0 || end - length < begin || !is_unicode_space(value)) break;
        end -= length;
    }
    return text.substr(begin, end - begin);
}

std::string hex_encode(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.resize(bytes.size() * 2);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Without the unsigned cast a byte such as 0xF3 could be negative, and its shifted value
        // would index outside the digit table.
        const auto b = static_cast<unsigned char>(bytes[i]);
        out[2 * i] = kDigits[b >> 4];
        out[2 * i + 1] = kDigits[b & 0x0F];
    }
    return out;
}

namespace {


}  // namespace

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Empty input is valid and decodes to an empty string, which differs from nullopt.
std::optional<std::string> hex_decode(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    std::string out;
    out.resize(hex.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int hi = hex_value(hex[2 * i]);
        const int lo = hex_value(hex[2 * i + 1]);
        // Checked before combining, since -1 in either half would corrupt the byte.
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = static_cast<char>((hi << 4) | lo);
    }
    return out;
}

// Upper-case digits are refused here though hex_decode takes them, so one value has one accepted
// spelling.
bool is_lower_hex(std::string_view text, std::size_t length) {
    if (text.size() != length) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

bool constant_time_equals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    // An empty view may carry a null pointer, so the comparison call is skipped.
    if (a.empty()) return true;
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string to_lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

namespace {

int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// Output is never scanned again: "%2541" becomes "%41", not "A", and "%2B" stays a plus even when
// plus_as_space is set.
std::string percent_decode(std::string_view text, bool plus_as_space) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+' && plus_as_space) {
            out.push_back(' ');
            continue;
        }
        // Both digits must lie inside the text, so a trailing "%4" is copied as it stands.
        if (c == '%' && i + 2 < text.size()) {
            const int hi = hex_digit_value(text[i + 1]);
            const int lo = hex_digit_value(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                // Skips the two digits; the loop's own increment passes the '%'.
                i += 2;
                continue;
            }
        }
        // A '%' that starts no escape is copied alone and the next character is read afresh, so
        // "%%41" gives "%A".
        out.push_back(c);
    }
    return out;
}

std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    const auto unreserved = [](unsigned char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
               c == '_' || c == '~';
    };
    std::string out;
    out.reserve(text.size());
    // Works on bytes, not characters: U+00E9 becomes "%C3%A9". The '%' itself is escaped too, so
    // percent_decode_strict restores the exact input.
    for (unsigned char c : text) {
        if (unreserved(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0x0F]);
        }
    }
    return out;
}

std::optional<std::string> percent_decode_strict(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // A cut-off escape fails the whole text: "100%" gives nullopt here, while percent_decode
        // keeps it.
        if (i + 2 >= text.size()) return std::nullopt;
        const int hi = hex_digit_value(text[i + 1]);
        const int lo = hex_digit_value(text[i + 2]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

}  // namespace kestrune::util::text
