#include "services/test_weakening/test_weakening.hpp"

#include <span>

#include <fmt/format.h>

#include "util/text.hpp"

namespace kestrune::services::test_weakening {

namespace {

constexpr std::string_view kSkipMarkers[] = {
    "#[ignore", "@Ignore", "@Disabled", "t.Skip", "pytest.mark.skip", "pytest.skip(", "@unittest.skip", "self.skipTest(",
};
constexpr std::string_view kScriptSkipMarkers[] = {".skip(", ".only(", "xit(", "xdescribe(", "it.todo("};
constexpr std::string_view kAssertionMarkers[] = {
    "expect(", "assert(", "assert!(", "assert_eq!(", "assert_ne!(", ".should", "require.",
};
constexpr std::string_view kModuleAssertionMarker = "assert.";
// A drop this large, and at least half of the assertions, is a finding.
constexpr std::size_t kMinAssertionDrop = 3;

bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_word_byte(char c) { return is_ascii_letter(c) || is_ascii_digit(c) || c == '_'; }

std::size_t count_marker_hits(std::string_view text, std::span<const std::string_view> markers) {
    std::size_t hits = 0;
    for (std::string_view marker : markers) {
        // A marker that starts with a letter must start a word: not glued to a name or member.
        const bool needs_word_start = is_ascii_letter(marker.front());
        for (std::size_t at = text.find(marker); at != std::string_view::npos; at = text.find(marker, at + marker.size())) {
            if (needs_word_start && at > 0 && (text[at - 1] == '.' || is_word_byte(text[at - 1]))) continue;
            ++hits;
        }
    }
    return hits;
}

// Calls such as assertEquals( and self.assertTrue(: "assert", a capital, a name, then "(".
std::size_t count_capital_assert_calls(std::string_view text) {
    constexpr std::string_view kAssert = "assert";
    std::size_t hits = 0;
    for (std::size_t at = text.find(kAssert); at != std::string_view::npos; at = text.find(kAssert, at + kAssert.size())) {
        if (at > 0 && is_word_byte(text[at - 1])) continue;
        std::size_t name = at + kAssert.size();
        if (name >= text.size() || text[name] < 'A' || text[name] > 'Z') continue;
        while (name < text.size() && is_word_byte(text[name])) ++name;
        if (name < text.size() && text[name] == '(') ++hits;
    }
    return hits;
}

std::size_t count_python_assert_lines(std::string_view text) {
    std::size_t hits = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t' || line.front() == '\r' ||
                                 line.front() == '\f' || line.front() == '\v')) {
            line.remove_prefix(1);
        }
        if (line.starts_with("assert ")) ++hits;
        start = end + 1;
    }
    return hits;
}

}  // namespace

std::string path_extension(std::string_view path) {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) return {};
    return util::text::to_lower_ascii(path.substr(dot + 1));
}

std::size_t count_skip_markers(std::string_view extension, std::string_view text, CommentStripMode mode) {
    const std::string stripped = strip_comments_for_scan(extension, text, mode);
    std::size_t hits = count_marker_hits(stripped, kSkipMarkers);
    if (is_script_family_ext(extension)) hits += count_marker_hits(stripped, kScriptSkipMarkers);
    return hits;
}

std::size_t count_assertions(std::string_view extension, std::string_view text, CommentStripMode mode) {
    const std::string stripped = strip_comments_for_scan(extension, text, mode);
    std::size_t hits = 0;
    if (is_script_family_ext(extension) || extension == "go") {
        hits += count_marker_hits(stripped, std::span(&kModuleAssertionMarker, 1));
    }
    hits += count_marker_hits(stripped, kAssertionMarkers);
    hits += count_capital_assert_calls(stripped);
    if (extension == "py") hits += count_python_assert_lines(stripped);
    return hits;
}

std::optional<std::string> weakening_finding(std::string_view extension, std::string_view before,
                                             std::string_view after, CommentStripMode mode) {
    const std::size_t skips_before = count_skip_markers(extension, before, mode);
    const std::size_t skips_after = count_skip_markers(extension, after, mode);
    if (skips_after > skips_before) return fmt::format("skip markers {} -> {}", skips_before, skips_after);
    const std::size_t asserts_before = count_assertions(extension, before, mode);
    const std::size_t asserts_after = count_assertions(extension, after, mode);
    const std::size_t drop = asserts_after >= asserts_before ? 0 : asserts_before - asserts_after;
    if (drop >= kMinAssertionDrop && 2 * drop >= asserts_before) {
        return fmt::format("assertions {} -> {}", asserts_before, asserts_after);
    }
    return std::nullopt;
}

std::optional<std::string> detect_test_weakening(std::string_view path, std::string_view before,
                                                 std::string_view after) {
    if (before.size() > kMaxExaminedBytes || after.size() > kMaxExaminedBytes) return std::nullopt;
    const std::string extension = path_extension(path);
    auto by_characters = weakening_finding(extension, before, after, CommentStripMode::CharacterLevel);
    if (!by_characters) return std::nullopt;
    if (!weakening_finding(extension, before, after, CommentStripMode::LineLevel)) return std::nullopt;
    return by_characters;
}

}  // namespace kestrune::services::test_weakening
