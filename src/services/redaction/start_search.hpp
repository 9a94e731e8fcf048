// The pieces the rules' pre-checks are made of: finding a fixed text, walking runs of a
// character class, and comparing words the way a case-insensitive pattern does. All of them read
// a valid UTF-8 text as bytes, never stop inside a character, and cost time in proportion to the
// bytes they pass over. The small ones are inline: pre-checks call them for every candidate.
#pragma once

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

namespace kestrune::services::redaction::starts {

inline constexpr std::size_t npos = std::string_view::npos;

// A set of byte values.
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

// Finds a fixed text by its least common byte (by a rough reckoning of code and prose), so that
// the search stops as seldom as it can.
class LiteralFinder {
public:
    explicit LiteralFinder(std::string_view literal);
    // Position of the first occurrence in `text` at or after `from`, or npos.
    std::size_t find(std::string_view text, std::size_t from) const;

private:
    std::string_view literal_;
    std::size_t rare_ = 0;
};

// Position of the first `literal` at or after `from`, or npos.
inline std::size_t find_literal(std::string_view text, std::size_t from, std::string_view literal) {
    return LiteralFinder(literal).find(text, from);
}
// Position of the first byte of `set` at or after `from`, or npos.
std::size_t find_any(std::string_view text, std::size_t from, const ByteSet& set);

// The places of one fixed text, for a pass that only moves forward: asked again with a later
// position, it searches on only when the place it found before lies behind that position.
class LiteralCursor {
public:
    LiteralCursor(std::string_view text, std::string_view literal) : text_(text), finder_(literal) {}
    // Position of the first occurrence at or after `pos` (which never decreases), or npos.
    std::size_t next(std::size_t pos) {
        if (!searched_ || (found_ != npos && found_ < pos)) {
            found_ = finder_.find(text_, pos);
            searched_ = true;
        }
        return found_;
    }

private:
    std::string_view text_;
    LiteralFinder finder_;
    std::size_t found_ = 0;
    bool searched_ = false;
};

// The start of the line holding `pos` (just after the line feed before it), but never before
// `floor`: a caller that has already searched up to `floor` need not walk further back.
std::size_t line_start(std::string_view text, std::size_t pos, std::size_t floor);
// The start of the run of bytes of `set` that ends at `end`.
inline std::size_t run_start(std::string_view text, std::size_t end, const ByteSet& set) {
    while (end > 0 && set.contains(text[end - 1])) --end;
    return end;
}

// Case-insensitive patterns read an ASCII letter as its two cases and, for two letters, one more
// character each: "s" also matches U+017F (long s) and "k" also U+212A (Kelvin sign). The
// functions below read words and classes of ASCII letters that same way, so that a pre-check
// finds what the pattern finds. Words are lower-case ASCII. Each tries plain ASCII first and
// turns to the two characters only at a byte that is not ASCII.

namespace detail {
std::size_t caseless_run_start_from(std::string_view text, std::size_t end, const ByteSet& set);
std::size_t caseless_length_from(std::string_view text, std::size_t pos, std::size_t at, std::string_view word,
                                 std::size_t letter);
std::size_t caseless_start_from(std::string_view text, std::size_t at, std::string_view word, std::size_t letters_left);

inline bool same_letter(char c, char letter) {
    return c == letter || (letter >= 'a' && letter <= 'z' && (c | 0x20) == letter);
}
}  // namespace detail

// The start of the run that ends at `end` of `set` (ASCII bytes, letters in both cases) and of
// the two characters above when `set` holds "s" or "k".
inline std::size_t caseless_run_start(std::string_view text, std::size_t end, const ByteSet& set) {
    end = run_start(text, end, set);
    if (end == 0 || static_cast<unsigned char>(text[end - 1]) < 0x80) return end;
    return detail::caseless_run_start_from(text, end, set);
}

// The bytes `word` takes when it matches at `pos`, or npos.
inline std::size_t caseless_length_at(std::string_view text, std::size_t pos, std::string_view word) {
    for (std::size_t i = 0; i < word.size(); ++i) {
        const std::size_t at = pos + i;
        if (at >= text.size()) return npos;
        if (detail::same_letter(text[at], word[i])) continue;
        if (static_cast<unsigned char>(text[at]) < 0x80) return npos;
        return detail::caseless_length_from(text, pos, at, word, i);
    }
    return word.size();
}

// Where `word` starts when it matches ending exactly at `end`, or npos.
inline std::size_t caseless_start_before(std::string_view text, std::size_t end, std::string_view word) {
    for (std::size_t i = 0; i < word.size(); ++i) {
        const std::size_t letter = word.size() - 1 - i;
        if (end < i + 1) return npos;
        const std::size_t at = end - i - 1;
        if (detail::same_letter(text[at], word[letter])) continue;
        if (static_cast<unsigned char>(text[at]) < 0x80) return npos;
        return detail::caseless_start_from(text, at + 1, word, letter + 1);
    }
    return end - word.size();
}

// A few words looked for together; each byte of a text is first checked against the bytes the
// words can start (or end) with.
class CaselessWords {
public:
    static constexpr std::size_t kMaxWords = 16;

    constexpr CaselessWords(std::initializer_list<std::string_view> words) {
        for (std::string_view word : words) {
            const auto bit = static_cast<std::uint16_t>(1u << count_);
            words_[count_++] = word;
            mark(starting_with_, word.front(), bit);
            mark(ending_with_, word.back(), bit);
        }
    }

    // False when no word can start with this byte: a first look that most bytes fail.
    bool may_start(char byte) const { return starting_with_[static_cast<unsigned char>(byte)] != 0; }
    // The bytes of the first word that matches at `pos` (pos < text.size()), or npos.
    std::size_t length_at(std::string_view text, std::size_t pos) const {
        for (unsigned bits = starting_with_[static_cast<unsigned char>(text[pos])]; bits != 0; bits &= bits - 1) {
            const std::size_t length = caseless_length_at(text, pos, words_[std::countr_zero(bits)]);
            if (length != npos) return length;
        }
        return npos;
    }
    // True when one of the words matches starting inside [begin, end) and ending by `end`.
    bool found_in(std::string_view text, std::size_t begin, std::size_t end) const {
        const std::string_view stretch = text.substr(0, end);
        for (std::size_t pos = begin; pos < end; ++pos) {
            if (length_at(stretch, pos) != npos) return true;
        }
        return false;
    }
    // The first and the last start of the words that match ending exactly at `end`, if any does.
    std::optional<std::pair<std::size_t, std::size_t>> starts_ending_at(std::string_view text, std::size_t end) const {
        if (end == 0) return std::nullopt;
        std::optional<std::pair<std::size_t, std::size_t>> span;
        for (unsigned bits = ending_with_[static_cast<unsigned char>(text[end - 1])]; bits != 0; bits &= bits - 1) {
            const std::size_t start = caseless_start_before(text, end, words_[std::countr_zero(bits)]);
            if (start == npos) continue;
            span = span ? std::pair{std::min(span->first, start), std::max(span->second, start)}
                        : std::pair{start, start};
        }
        return span;
    }

private:
    using ByteBits = std::array<std::uint16_t, 256>;

    // Marks the forms `letter` takes as a byte at the edge of a word: both cases, and the lead and
    // last bytes of the long s and the Kelvin sign.
    static constexpr void mark(ByteBits& bits, char letter, std::uint16_t bit) {
        bits[static_cast<unsigned char>(letter)] |= bit;
        if (letter >= 'a' && letter <= 'z') bits[static_cast<unsigned char>(letter - 'a' + 'A')] |= bit;
        if (letter == 's') bits[0xC5] |= bit, bits[0xBF] |= bit;
        if (letter == 'k') bits[0xE2] |= bit, bits[0xAA] |= bit;
    }

    std::array<std::string_view, kMaxWords> words_{};
    std::size_t count_ = 0;
    ByteBits starting_with_{};
    ByteBits ending_with_{};
};

}  // namespace kestrune::services::redaction::starts
