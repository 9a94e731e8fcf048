#include "services/redaction/start_search.hpp"

#include <cstring>

namespace kestrune::services::redaction::starts {

namespace {

// The UTF-8 forms of the two characters that match an ASCII letter case-insensitively.
constexpr std::string_view kLongS = "\xC5\xBF";
constexpr std::string_view kKelvin = "\xE2\x84\xAA";

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// The other form `letter` (lower case) may take, if it has one.
std::string_view lookalike_of(char letter) {
    if (letter == 's') return kLongS;
    if (letter == 'k') return kKelvin;
    return {};
}

bool ends_with_at(std::string_view text, std::size_t end, std::string_view tail) {
    return !tail.empty() && end >= tail.size() && text.substr(end - tail.size(), tail.size()) == tail;
}

}  // namespace

std::size_t find_literal(std::string_view text, std::size_t from, std::string_view literal) {
    if (from > text.size()) return npos;
    const void* found = ::memmem(text.data() + from, text.size() - from, literal.data(), literal.size());
    return found == nullptr ? npos : static_cast<std::size_t>(static_cast<const char*>(found) - text.data());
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

std::size_t run_end(std::string_view text, std::size_t pos, const ByteSet& set) {
    const std::size_t end = find_any(text, pos, set);
    return end == npos ? text.size() : end;
}

std::size_t run_start(std::string_view text, std::size_t end, const ByteSet& set) {
    while (end > 0 && set.contains(text[end - 1])) --end;
    return end;
}

std::size_t caseless_run_start(std::string_view text, std::size_t end, const ByteSet& set) {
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

std::size_t caseless_length_at(std::string_view text, std::size_t pos, std::string_view word) {
    std::size_t at = pos;
    for (char letter : word) {
        if (at >= text.size()) return npos;
        if (lower_ascii(text[at]) == letter) {
            ++at;
            continue;
        }
        const std::string_view other = lookalike_of(letter);
        if (static_cast<unsigned char>(text[at]) < 0x80 || other.empty() || text.substr(at, other.size()) != other) {
            return npos;
        }
        at += other.size();
    }
    return at - pos;
}

std::size_t caseless_start_before(std::string_view text, std::size_t end, std::string_view word) {
    std::size_t at = end;
    for (auto letter = word.rbegin(); letter != word.rend(); ++letter) {
        if (at > 0 && lower_ascii(text[at - 1]) == *letter) {
            --at;
            continue;
        }
        const std::string_view other = lookalike_of(*letter);
        if (!ends_with_at(text, at, other)) return npos;
        at -= other.size();
    }
    return at;
}

bool CaselessWords::found_in(std::string_view text, std::size_t begin, std::size_t end) const {
    const std::string_view stretch = text.substr(0, end);
    for (std::size_t pos = begin; pos < end; ++pos) {
        if (!first_bytes_.contains(stretch[pos])) continue;
        for (std::size_t i = 0; i < count_; ++i) {
            if (caseless_length_at(stretch, pos, words_[i]) != npos) return true;
        }
    }
    return false;
}

}  // namespace kestrune::services::redaction::starts
