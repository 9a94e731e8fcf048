// Cutting a shell command into segments at its unquoted separators, and the normal form in which
// commands are matched (line continuations joined, exotic blanks made plain spaces).
//
// Both are pure and accept any text. Offsets are byte offsets; segments are views into the text
// given, so they must not outlive it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::services::utterance_scan {

struct CommandSegment {
    std::size_t offset = 0;  // first byte of the segment in the text that was split
    std::string_view text;   // up to, not including, the separator; untrimmed; may be empty
};

// Cuts at every newline, ';', '&' and '|' outside quotes, escapes and comments. Empty segments are
// kept ("a && b" gives "a ", "" and " b"); the last segment always runs to the end of the text, so
// there is at least one.
std::vector<CommandSegment> split_command_segments(std::string_view text);

// Joins backslash-newline continuations into one space (outside single quotes) and turns tab,
// vertical tab, form feed, carriage return and the Unicode blanks into plain spaces one for one.
// Newlines, quotes, escapes and comments stay. Normalising a normalised text changes nothing.
std::string normalize_command_text(std::string_view text);

// The segments' texts trimmed of white space, empty ones kept, so that index k is segment k.
std::vector<std::string_view> trimmed_segments(std::string_view text);

}  // namespace kestrune::services::utterance_scan
