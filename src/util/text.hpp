// UTF-8 and byte-text helpers shared across the program.
//
// "Character" means a Unicode scalar value. Functions taking text that may hold invalid UTF-8
// say what they do with it; none of them throws or reads past the view.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::util::text {

// The replacement character U+FFFD in UTF-8.
inline constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
// The ellipsis U+2026 appended by `truncate_chars`.
inline constexpr std::string_view kEllipsis = "\xE2\x80\xA6";

// One decoded character: its value and byte length. `valid` is false for an ill-formed
// sequence, whose `length` is then its maximal ill-formed subpart (at least one byte), the unit
// that lossy decoding replaces by one U+FFFD.
struct Decoded {
    char32_t value = 0;
    std::size_t length = 0;
    bool valid = false;
};

// Decodes the character starting at `pos` (pos < text.size()).
Decoded decode_at(std::string_view text, std::size_t pos);
// Appends the UTF-8 form of a scalar value (surrogates and values above U+10FFFF append U+FFFD).
void append_utf8(std::string& out, char32_t value);

bool is_valid_utf8(std::string_view text);
// Invalid sequences become U+FFFD (one per maximal ill-formed subpart); valid text is copied.
std::string to_utf8_lossy(std::string_view text);

// Number of characters; each ill-formed subpart counts as one (as lossy decoding would show it).
std::size_t count_chars(std::string_view text);
// The first `max_chars` characters followed by "…" when the text is longer; the text unchanged
// otherwise. Never cuts inside a character (ill-formed bytes count as lossy decoding does).
std::string truncate_chars(std::string_view text, std::size_t max_chars);

// How much of a caller's value an error text quotes.
inline constexpr std::size_t kQuotedValueChars = 80;
// A caller's value as an error text quotes it ("task not found: <id>"): its first
// `kQuotedValueChars` characters and "…" when it is longer, so that the refusal of a huge value
// is not itself huge, in a log line or in an agent's context.
std::string quoted_value(std::string_view value);

// The longest prefix of at most `max_bytes` bytes that does not end inside a UTF-8 sequence
// (continuation bytes are stepped back over; bytes that are not UTF-8 count as one each).
std::string_view cut_at_char_boundary(std::string_view text, std::size_t max_bytes);

// Trims ASCII white space (space, \t, \n, \f, \r) from both ends.
std::string_view trim_ascii(std::string_view text);
// Trims characters with the Unicode White_Space property from both ends.
std::string_view trim_unicode(std::string_view text);
// Trims them from the start only.
std::string_view trim_unicode_start(std::string_view text);
bool is_unicode_space(char32_t c);

// C0 and C1 controls and DEL.
bool is_control_char(char32_t c);
// Line and paragraph separators and the marks that reorder text for display (U+061C, U+200E/F,
// U+2028-202E, U+2066-2069): a text shown on one line must not hold them.
bool is_separator_or_bidi(char32_t c);
// Whether a well-formed character of `text` is a control, separator or bidi mark (ill-formed
// bytes are not looked at).
bool holds_control_separator_or_bidi(std::string_view text);

// The value of a hexadecimal digit (either case), -1 for any other character.
int hex_value(char c);
// Lower-case hexadecimal form of the bytes.
std::string hex_encode(std::string_view bytes);
// Bytes of a hexadecimal text (either case); nullopt when the length is odd or a digit is bad.
std::optional<std::string> hex_decode(std::string_view hex);
// Percent-encoding of every byte but the unreserved ones (ASCII letters, digits, "-", ".", "_",
// "~") as "%XX" with upper-case digits: a blank becomes "%20", never "+".
std::string percent_encode(std::string_view text);
// Lenient percent-decoding: "%XX" with two hex digits (either case) becomes its byte; any other
// '%' stays as it is. With `plus_as_space` (form encoding) '+' becomes a blank. The result may be
// any bytes; callers decide how to treat invalid UTF-8.
std::string percent_decode(std::string_view text, bool plus_as_space = false);
// Strict percent-decoding, for names that must be read exactly: every '%' must start "%XX" with
// two hex digits; nullopt otherwise. '+' stays '+'.
std::optional<std::string> percent_decode_strict(std::string_view text);
// True when `text` is exactly `length` characters of [0-9a-f].
bool is_lower_hex(std::string_view text, std::size_t length);

// Compares secrets without an early exit on the first differing byte: the lengths are compared
// first (a length is not secret), then the bytes with CRYPTO_memcmp.
bool constant_time_equals(std::string_view a, std::string_view b);

// ASCII-only lower-casing (other bytes unchanged).
std::string to_lower_ascii(std::string_view text);

}  // namespace kestrune::util::text
