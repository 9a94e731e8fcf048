// The pieces the rules' pre-checks are made of: finding a fixed text, walking runs of a
// character class, and comparing words the way a case-insensitive pattern does. All of them read
// a valid UTF-8 text as bytes, never step into a character, and cost time in proportion to the
// bytes they pass over.
#pragma once

#include <array>
#include <cstddef>
#include <initializer_list>
#include <string_view>

namespace kestrune::services::redaction::starts {

inline constexpr std::size_t npos = std::string_view::npos;

// A set of byte values, for scanning to the next byte of the set.
class ByteSet {
public:
    constexpr ByteSet() = default;
    constexpr explicit ByteSet(std::string_view bytes) {
        for (char byte : bytes) add(byte);
    }
    constexpr void add(char byte) { member_[static_cast<unsigned char>(byte)] = true; }
    constexpr bool contains(char byte) const { return member_[static_cast<unsigned char>(byte)]; }

private:
    std::array<bool, 256> member_{};
};

// The blanks of `[ \t]`, and the white space a pattern's `\s` finds among ASCII characters.
inline constexpr ByteSet kBlanks{" \t"};
inline constexpr ByteSet kAsciiSpace{" \t\n\v\f\r"};

// Position of the first `literal` at or after `from`, or npos.
std::size_t find_literal(std::string_view text, std::size_t from, std::string_view literal);
// Position of the first byte of `set` at or after `from`, or npos.
std::size_t find_any(std::string_view text, std::size_t from, const ByteSet& set);

// The start of the line holding `pos` (just after the line feed before it), but never before
// `floor`: a caller that has already searched up to `floor` need not walk further back.
std::size_t line_start(std::string_view text, std::size_t pos, std::size_t floor);
// The end of the run of bytes outside `set` that holds `pos`: the position of the next byte of
// `set`, or the text's size.
std::size_t run_end(std::string_view text, std::size_t pos, const ByteSet& set);
// The start of the run of bytes of `set` that ends at `end`.
std::size_t run_start(std::string_view text, std::size_t end, const ByteSet& set);

// Case-insensitive patterns read an ASCII letter as its two cases and, for two letters, one more
// character each: "s" also matches U+017F (long s) and "k" also U+212A (Kelvin sign). The
// functions below read words and classes of ASCII letters that same way, so that a pre-check
// finds what the pattern finds. `word` is lower-case ASCII.

// The start of the run that ends at `end` of `set` (ASCII bytes, letters in both cases) and of
// the two characters above when `set` holds "s" or "k".
std::size_t caseless_run_start(std::string_view text, std::size_t end, const ByteSet& set);
// The bytes `word` takes when it matches at `pos`, or npos.
std::size_t caseless_length_at(std::string_view text, std::size_t pos, std::string_view word);
// Where `word` starts when it matches ending exactly at `end`, or npos.
std::size_t caseless_start_before(std::string_view text, std::size_t end, std::string_view word);

// A few words looked for together inside a stretch of text.
class CaselessWords {
public:
    static constexpr std::size_t kMaxWords = 8;

    constexpr CaselessWords(std::initializer_list<std::string_view> words) {
        for (std::string_view word : words) {
            words_[count_++] = word;
            const char first = word.front();
            first_bytes_.add(first);
            if (first >= 'a' && first <= 'z') first_bytes_.add(static_cast<char>(first - 'a' + 'A'));
            // The lead bytes of the long s and the Kelvin sign.
            if (first == 's') first_bytes_.add('\xC5');
            if (first == 'k') first_bytes_.add('\xE2');
        }
    }

    // True when one of the words matches starting inside [begin, end) and ending by `end`.
    bool found_in(std::string_view text, std::size_t begin, std::size_t end) const;

private:
    std::array<std::string_view, kMaxWords> words_{};
    std::size_t count_ = 0;
    ByteSet first_bytes_;
};

}  // namespace kestrune::services::redaction::starts
