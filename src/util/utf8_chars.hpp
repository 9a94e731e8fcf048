// Reading UTF-8 text one character at a time by byte offset, for the hand-written scanners that
// walk shell text: ASCII is read without a call, anything else through `decode_at`.
//
// An ill-formed sequence reads as U+FFFD spanning its maximal ill-formed subpart, so a walker
// always advances and never lands inside a character.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/text.hpp"

namespace kestrune::util::text {

struct Utf8Char {
    char32_t value = 0;
    std::size_t length = 0;
};

// The character starting at `pos` (pos < text.size()).
inline Utf8Char char_at(std::string_view text, std::size_t pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    if (lead < 0x80) return {lead, 1};
    const Decoded d = decode_at(text, pos);
    return {d.valid ? d.value : U'\uFFFD', d.length};
}

// The character ending just before `end` (0 < end <= text.size()); a stray continuation byte
// reads as one U+FFFD.
inline Utf8Char char_before_at(std::string_view text, std::size_t end) {
    const auto last = static_cast<unsigned char>(text[end - 1]);
    if (last < 0x80) return {last, 1};
    std::size_t start = end - 1;
    while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    const Decoded d = decode_at(text, start);
    if (start + d.length == end) return {d.valid ? d.value : U'\uFFFD', d.length};
    return {U'\uFFFD', 1};
}

// Appends the `length` bytes of the character at `pos`; a single byte without a call.
inline void append_char(std::string& out, std::string_view text, std::size_t pos, std::size_t length) {
    if (length == 1) out.push_back(text[pos]);
    else out.append(text.data() + pos, length);
}

// The first byte at or after `from` that is one of the bytes of `set`, or npos. One pass over the
// text (the standard find_first_of searches the set again for every byte of the text).
inline std::size_t find_any_byte(std::string_view text, std::string_view set, std::size_t from = 0) {
    bool wanted[256] = {};
    for (const char c : set) wanted[static_cast<unsigned char>(c)] = true;
    for (std::size_t i = from; i < text.size(); ++i) {
        if (wanted[static_cast<unsigned char>(text[i])]) return i;
    }
    return std::string_view::npos;
}

}  // namespace kestrune::util::text
