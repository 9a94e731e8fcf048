// Test-weakening detection: whether a change to a test file added markers that skip or disable
// tests, or removed at least half (and at least three) of its assertions.
//
// Lexical and pure: comments are stripped by a light scanner chosen by the file's extension, and
// fixed markers are counted in what remains (strings stay, so a marker inside one counts). A
// finding must hold with comments stripped both character by character and line by line, so a
// marker hidden in a trailing comment is not reported. Safe on any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::services::test_weakening {

// Texts longer than this are not examined.
inline constexpr std::size_t kMaxExaminedBytes = 1'048'576;

// "skip markers {before} -> {after}" or "assertions {before} -> {after}", or none.
std::optional<std::string> detect_test_weakening(std::string_view path, std::string_view before,
                                                 std::string_view after);

// The parts below are exposed for their tests.

enum class CommentStripMode { CharacterLevel, LineLevel };

// The text after the last "." of the path in ASCII lower case; empty without a dot.
std::string path_extension(std::string_view path);
bool is_script_family_ext(std::string_view extension);
// The text without its comments, for the commented languages; any other text unchanged.
std::string strip_comments_for_scan(std::string_view extension, std::string_view text, CommentStripMode mode);
std::size_t count_skip_markers(std::string_view extension, std::string_view text, CommentStripMode mode);
std::size_t count_assertions(std::string_view extension, std::string_view text, CommentStripMode mode);
std::optional<std::string> weakening_finding(std::string_view extension, std::string_view before,
                                             std::string_view after, CommentStripMode mode);

}  // namespace kestrune::services::test_weakening
