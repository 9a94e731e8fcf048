// Kestrune's marked blocks inside text files it shares with the user (markdown rules and
// instruction files, the Codex TOML configuration). Kestrune owns what lies between its marker
// lines and nothing else: inserting, replacing and removing a block keeps every other byte of the
// user's text. These work on text only and never fail; broken markers are left as text.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune::integrations {

inline constexpr std::string_view kMdBlockStart = "<!-- kestrune:start -->";
inline constexpr std::string_view kMdBlockEnd = "<!-- kestrune:end -->";
inline constexpr std::string_view kMdManagedStart = "<!-- kestrune-managed-start";
inline constexpr std::string_view kMdManagedEnd = "<!-- kestrune-managed-end -->";
inline constexpr std::string_view kHashManagedStart = "# kestrune-managed-start";
inline constexpr std::string_view kHashManagedEnd = "# kestrune-managed-end";

// A block's bytes: from the first byte of its start-marker line to just past its end-marker line's
// line feed (or the end of the text).
struct BlockRange {
    std::size_t begin = 0;
    std::size_t end = 0;
    friend bool operator==(const BlockRange&, const BlockRange&) = default;
};

// The "<!-- kestrune:start -->" … "<!-- kestrune:end -->" blocks from `from` on, in order. A marker
// counts when its line, trimmed, is exactly the marker; an end without a pending start is ignored,
// a later start replaces a pending one, and a start never ended gives no block.
std::vector<BlockRange> find_md_blocks(std::string_view text, std::size_t from = 0);

// The text from `from` on with the ranges (in order, not overlapping, at or after `from`) left out.
std::string cut_ranges(std::string_view text, std::size_t from, const std::vector<BlockRange>& ranges);

// Puts Kestrune's block with `body` into `text`: in place of the first block (later ones are
// removed), else appended after a blank line. A byte order mark stays in front; the block's lines
// end as the file's do (CRLF when its first line feed follows a carriage return).
std::string splice_md_block(std::string_view text, std::string_view body);

// The text without the block from a line starting "<!-- kestrune-managed-start" (leading blanks
// allowed) to the line "<!-- kestrune-managed-end -->" (trimmed); an unended block runs to the end.
// Lines are joined with the file's own line ending (text_lines.hpp) and a non-empty result ends
// with one.
std::string remove_md_managed_block(std::string_view text);

// The lines (counted from 0) of the "# kestrune-managed-start" and "# kestrune-managed-end"
// markers of a TOML text; none without both. The end marker must match exactly after leading
// blanks: trailing blanks make it no match. A later start replaces a pending one, so a line of the
// developer's (inside a multi-line string) that reads like a start does not swallow their text.
std::optional<std::pair<std::size_t, std::size_t>> find_hash_managed_block(std::string_view text);

}  // namespace kestrune::integrations
