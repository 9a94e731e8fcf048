// Comment stripping for the marker counts: a light scanner per language family, good enough to
// tell code from comments without parsing, and linear in the text.
#include "services/test_weakening/test_weakening.hpp"

#include <algorithm>
#include <array>

namespace kestrune::services::test_weakening {

namespace {

constexpr std::array<std::string_view, 10> kScriptFamily = {"js",  "ts",  "jsx", "mjs", "cjs",
                                                            "tsx", "mts", "cts", "vue", "svelte"};
constexpr std::array<std::string_view, 14> kCLike = {"rs",  "go",  "kt",  "kts", "cs",   "cc",    "c",
                                                     "h",   "cpp", "hpp", "php", "java", "swift", "scala"};
// How far a single quote may look for its partner to be read as a character literal.
constexpr std::size_t kCharLiteralReach = 12;

enum class Family { Python, Script, Rust, Go, CLike, Uncommented };

Family family_of(std::string_view extension) {
    if (extension == "py") return Family::Python;
    if (is_script_family_ext(extension)) return Family::Script;
    if (extension == "rs") return Family::Rust;
    if (extension == "go") return Family::Go;
    if (std::find(kCLike.begin(), kCLike.end(), extension) != kCLike.end()) return Family::CLike;
    return Family::Uncommented;
}

bool is_word_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool is_ascii_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// End of a quoted run opened at `open` by `quote`: just past the closing quote, or where a line
// feed stops it (the line feed itself stays outside), or the end of the text.
std::size_t quoted_end(std::string_view t, std::size_t open, char quote, bool spans_lines) {
    std::size_t j = open + 1;
    while (j < t.size()) {
        const char c = t[j];
        if (c == '\n' && !spans_lines) return j;
        if (c == '\\') {
            if (j + 1 < t.size() && t[j + 1] == '\n' && !spans_lines) return j + 1;
            j += 2;
            continue;
        }
        if (c == quote) return j + 1;
        ++j;
    }
    return t.size();
}

// End of a Python triple-quoted string opened at `open`.
std::size_t triple_quoted_end(std::string_view t, std::size_t open) {
    const char quote = t[open];
    std::size_t j = open + 3;
    while (j < t.size()) {
        if (t[j] == '\\') {
            j += 2;
            continue;
        }
        if (t[j] == quote && j + 2 < t.size() && t[j + 1] == quote && t[j + 2] == quote) return j + 3;
        ++j;
    }
    return t.size();
}

// A character literal: the partner quote within reach (counted in characters) with no line feed
// before it; none when the single quote stands alone.
std::optional<std::size_t> char_literal_end(std::string_view t, std::size_t open) {
    std::size_t characters = 0;
    for (std::size_t j = open + 1; j < t.size() && characters < kCharLiteralReach; ++j) {
        const unsigned char c = static_cast<unsigned char>(t[j]);
        if ((c & 0xC0) == 0x80) continue;  // inside a character already counted
        ++characters;
        if (t[j] == '\n') return std::nullopt;
        if (t[j] == '\'') return j + 1;
    }
    return std::nullopt;
}

std::size_t line_end(std::string_view t, std::size_t from) {
    const std::size_t end = t.find('\n', from);
    return end == std::string_view::npos ? t.size() : end;
}

std::string strip_characters(Family family, std::string_view t) {
    const bool python = family == Family::Python;
    std::string out;
    out.reserve(t.size());
    std::size_t i = 0;
    while (i < t.size()) {
        const char c = t[i];
        std::size_t copy_to = i + 1;
        if (python && (c == '"' || c == '\'') && i + 2 < t.size() && t[i + 1] == c && t[i + 2] == c) {
            copy_to = triple_quoted_end(t, i);
        } else if (c == '"') {
            copy_to = quoted_end(t, i, '"', family == Family::Rust);
        } else if (c == '\'') {
            if (python || family == Family::Script) {
                copy_to = quoted_end(t, i, '\'', false);
            } else if (auto end = char_literal_end(t, i)) {
                copy_to = *end;
            }
        } else if (c == '`' && (family == Family::Script || family == Family::Go)) {
            copy_to = quoted_end(t, i, '`', true);
        } else if (family == Family::Rust && c == 'r' && (i == 0 || !is_word_byte(t[i - 1]))) {
            std::size_t k = i + 1;
            while (k < t.size() && t[k] == '#') ++k;
            if (k < t.size() && t[k] == '"') {
                const std::string closing = "\"" + std::string(k - i - 1, '#');
                const std::size_t close = t.find(closing, k + 1);
                copy_to = close == std::string_view::npos ? t.size() : close + closing.size();
            }
        } else if (python && c == '#' && (i == 0 || is_ascii_space(t[i - 1]))) {
            i = line_end(t, i);
            continue;
        } else if (!python && c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
            const std::size_t close = t.find("*/", i + 2);
            i = close == std::string_view::npos ? t.size() : close + 2;
            out += ' ';
            continue;
        } else if (!python && c == '/' && i + 1 < t.size() && t[i + 1] == '/' && !(i > 0 && t[i - 1] == ':')) {
            i = line_end(t, i);
            continue;
        }
        out.append(t.substr(i, copy_to - i));
        i = copy_to;
    }
    return out;
}

std::string strip_lines(Family family, std::string_view t) {
    std::string out;
    out.reserve(t.size());
    bool in_block = false;
    std::size_t start = 0;
    while (start < t.size()) {
        const std::size_t end = line_end(t, start);
        std::string_view line = t.substr(start, end - start);
        start = end + 1;
        if (line.ends_with('\r')) line.remove_suffix(1);
        std::string_view trimmed = line;
        while (!trimmed.empty() && is_ascii_space(trimmed.front())) trimmed.remove_prefix(1);
        if (in_block) {
            if (trimmed.find("*/") != std::string_view::npos) in_block = false;
            continue;
        }
        if (family == Family::Python) {
            if (trimmed.starts_with('#')) continue;
        } else {
            if (trimmed.starts_with("//")) continue;
            if (trimmed.starts_with("/*")) {
                // The opener's own "*" does not close it.
                in_block = trimmed.find("*/", 2) == std::string_view::npos;
                continue;
            }
        }
        out.append(line).push_back('\n');
    }
    return out;
}

}  // namespace

bool is_script_family_ext(std::string_view extension) {
    return std::find(kScriptFamily.begin(), kScriptFamily.end(), extension) != kScriptFamily.end();
}

std::string strip_comments_for_scan(std::string_view extension, std::string_view text, CommentStripMode mode) {
    const Family family = family_of(extension);
    if (family == Family::Uncommented) return std::string(text);
    return mode == CommentStripMode::CharacterLevel ? strip_characters(family, text) : strip_lines(family, text);
}

}  // namespace kestrune::services::test_weakening
