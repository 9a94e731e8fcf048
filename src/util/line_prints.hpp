// Line prints: a text's lines as 32-bit FNV-1a hashes, sorted, 8 hexadecimal digits each, so that
// the record can tell which lines one content added to another and whether a later content still
// holds them without keeping any text (two lines of a file rarely share a print, and a shared one
// only keeps a discard unsaid). A line is what lies before a line feed (and a last piece
// without one); a text with a NUL byte or more than `kMaxPrintedLines` lines gets none.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::util {

inline constexpr std::size_t kMaxPrintedLines = 4096;

std::optional<std::string> line_prints(std::string_view text);

// Whether a line that `added_to` holds beyond `from` (each line counted as often as it appears)
// is missing from `now`; all three are prints.
bool added_lines_missing(std::string_view from, std::string_view added_to, std::string_view now);

}  // namespace kestrune::util
