#include "services/redaction/start_search.hpp"

#include <algorithm>
#include <cstring>

namespace kestrune::services::redaction::starts {

namespace {

// The UTF-8 forms of the two characters that match an ASCII letter case-insensitively.
constexpr std::string_view kLongS = "\xC5\xBF";
constexpr std::string_view kKelvin = "\xE2\x84\xAA";

// The other form `letter` (lower case) may take, if it has one.
std::string_view lookalike_of(char letter) {
    if (letter == 's') return kLongS;
    if (letter == 'k') return kKelvin;
    return {};
}

bool ends_with_at(std::string_view text, std::size_t end, std::string_view tail) {
    return !tail.empty() && end >= tail.size() && text.substr(end - tail.size(), tail.size()) == tail;
}

// How common a byte is in what gets redacted (code, prose, logs), roughly: a search looks for a
// literal's least common byte first, so that it stops as seldom as it can.
int commonness(char c) {
    if (c >= 'a' && c <= 'z') return 3;
    if (std::string_view(" \n\t.,;:()_-=/\"'").find(c) != std::string_view::npos) return 2;
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return 1;
    return 0;
}

}  // namespace

LiteralFinder::LiteralFinder(std::string_view literal) : literal_(literal) {
    for (std::size_t i = 1; i < literal.size(); ++i) {
        if (commonness(literal[i]) < commonness(literal[rare_])) rare_ = i;
    }
}

std::size_t LiteralFinder::find(std::string_view text, std::size_t from) const {
    if (literal_.empty() || from > text.size() || text.size() - from < literal_.size()) return npos;
    const char* const begin = text.data();
    const char* const last_start = begin + text.size() - literal_.size();
    for (const char* start = begin + from; start <= last_start;) {
        const void* hit = std::memchr(start + rare_, literal_[rare_], static_cast<std::size_t>(last_start - start) + 1);
        if (hit == nullptr) return npos;
        start = static_cast<const char*>(hit) - rare_;
        if (std::equal(literal_.begin(), literal_.end(), start)) return static_cast<std::size_t>(start - begin);
        ++start;
    }
    return npos;
}

std::size_t find_any(std::string_view text, std::size_t from, const ByteSet& set) {
    for (std::size_t i = from; i < text.size(); ++i) {
        if (set.contains(text[i])) return i;
    }
    return npos;
}

std::size_t line_start(std::string_view text, std::size_t pos, std::size_t floor) {
    if (pos <= floor) return pos;
    const void* feed = ::memrchr(text.data() + floor, '\n', pos - floor);
    return feed == nullptr ? floor : static_cast<std::size_t>(static_cast<const char*>(feed) - text.data()) + 1;
}

namespace detail {

std::size_t caseless_run_start_from(std::string_view text, std::size_t end, const ByteSet& set) {
    const bool long_s = set.contains('s');
    const bool kelvin = set.contains('k');
    for (;;) {
        if (end > 0 && set.contains(text[end - 1])) {
            --end;
        } else if (long_s && ends_with_at(text, end, kLongS)) {
            end -= kLongS.size();
        } else if (kelvin && ends_with_at(text, end, kKelvin)) {
            end -= kKelvin.size();
        } else {
            return end;
        }
    }
}

std::size_t caseless_length_from(std::string_view text, std::size_t pos, std::size_t at, std::string_view word,
                                 std::size_t letter) {
    for (; letter < word.size(); ++letter) {
        if (at < text.size() && same_letter(text[at], word[letter])) {
            ++at;
            continue;
        }
        const std::string_view other = lookalike_of(word[letter]);
        if (other.empty() || at > text.size() || text.substr(at, other.size()) != other) return npos;
        at += other.size();
    }
    return at - pos;
}

std::size_t caseless_start_from(std::string_view text, std::size_t at, std::string_view word, std::size_t letters_left) {
    for (; letters_left > 0; --letters_left) {
        const char letter = word[letters_left - 1];
        if (at > 0 && same_letter(text[at - 1], letter)) {
            --at;
            continue;
        }
        const std::string_view other = lookalike_of(letter);
        if (!ends_with_at(text, at, other)) return npos;
        at -= other.size();
    }
    return at;
}

}  // namespace detail

}  // namespace kestrune::services::redaction::starts
