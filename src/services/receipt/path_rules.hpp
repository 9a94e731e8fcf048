// The path rules of a receipt: which changed paths are real files worth explaining, what a file
// is called (its stem, its extension, the subject of a test file), which files are shared hubs,
// and whether a text names a file. Pure functions, any thread.
//
// Paths use '/' (every '\' is read as '/'). A path key is that form lower-cased (full Unicode
// lower case); texts given as "lower-cased" are expected in that same case.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/slash_path.hpp"

namespace kestrune::services::receipt {

// Every '\' turned into '/'.
using util::slash_path;
// slash_path, lower-cased.
std::string path_key(std::string_view path);
// The last '/'-segment of a path (the whole text when it has none).
std::string_view file_name_of(std::string_view slashed_path);

// Editor, backup and tool temporary file names (".new", ".orig", ".bak", ".swp", ".swo", "~",
// "_wpftmp.csproj", ".tmp.<digits>.<lower hex>", "sed" + 6 ASCII letters/digits). Case-sensitive.
bool is_temporary_file_name(std::string_view name);
// The slashed paths, in input order, without temporary files and without entries that are only a
// folder of another entry. Also known as `clean_touched_paths`.
std::vector<std::string> scan_file_paths(const std::vector<std::string>& paths);

// The lower-cased extension of the file name with its dot: none without a '.', or when the '.' is
// the name's first or last byte. Also known as `path_extension_key`.
std::optional<std::string> extension_of(std::string_view path);

// The lower-cased file name without its last extension ("parser.test.ts" gives "parser.test";
// ".gitignore" gives ""; "a.b." stays "a.b.").
std::string name_stem(std::string_view path);
// The subject stem of a test file ("test_parser", "parser_test", "parser.spec", or any name inside
// a folder named exactly "tests" or "__tests__"), none for any other file.
std::optional<std::string> test_subject_stem(std::string_view path);

// The well-known shared file names (18, lower-cased) that any ticket may touch.
bool is_hub_file_name(std::string_view lowered_name);
// The hub files of a project (the gathered `hub_files`) as path keys.
std::set<std::string> hub_file_set(const std::vector<std::string>& hub_files);
// True when the file name is a well-known hub name or the path's key is in `hub_keys`
// (from `hub_file_set`). Also known as `is_hub_file`.
bool is_hub_path(std::string_view path, const std::set<std::string>& hub_keys);

// False for the 22 generic words (folder and file names too common to tell one ticket's files,
// among them the product word and the window-shell framework's name), compared exactly, and for
// words of three characters or fewer. Also known as `is_significant_variant`.
bool is_distinctive_word(std::string_view word);
// The names by which a text may mention a path: its name stem, then each folder segment in path
// order, lower-cased, keeping only distinctive ones (`next_path_variant`).
std::vector<std::string> path_variants(std::string_view path);

// True when `text` holds `stem` as a standalone name: not preceded by a letter, digit or '.', and
// followed by the end, a non-word character, the given extension, or dotted known extensions and
// infix words ("foo.test.ts"). Also known as `mentions_path`.
bool mentions_stem(std::string_view text, std::string_view stem, std::optional<std::string_view> extension);

// True when the lower-cased text mentions one of the path's variants (`path_variants`) as a stem,
// with the path's extension. Also known as `ticket_text_mentions_path`.
bool ticket_text_names_path(std::string_view path, std::string_view lowered_text);

// Path-like tokens of a text: maximal runs of Unicode letters, digits, '_', '-', '.' and '/',
// trailing dots and leading "./" removed, empty ones skipped. `next_path_like_token` is the step.
struct PathTokenCursor {
    std::string_view text;
    std::size_t position = 0;
};
std::optional<std::string_view> next_path_like_token(PathTokenCursor& cursor);
// The tokens of every white-space separated word of the text that holds no "://".
std::vector<std::string_view> path_like_tokens(std::string_view text);

}  // namespace kestrune::services::receipt
