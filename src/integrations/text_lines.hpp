// Lines of the text files Kestrune shares with the user, as its line-based editors read them, and
// the line ending they are written back with: a file the developer keeps with CRLF stays CRLF.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrune::integrations {

// Lines split at "\n", each without a "\r" before its "\n"; a final "\n" ends the last line rather
// than starting an empty one. The views point into `text`.
std::vector<std::string_view> split_lines(std::string_view text);

// A line of a text as byte offsets: its content without the line ending from `begin` to `end`, and
// where the next line starts (the text's size for a last line without a line ending).
struct LineSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t next = 0;
};
// The lines of a text, as `split_lines` cuts them.
std::vector<LineSpan> line_spans(std::string_view text);

// The line ending a file uses: "\r\n" when its first line feed follows a carriage return, else
// "\n" (also for a text without any line feed).
std::string_view line_ending_of(std::string_view text);

// The text with every line break ("\n" or "\r\n") written as `ending`; a lone "\r" stays.
std::string with_line_ending(std::string_view text, std::string_view ending);

}  // namespace kestrune::integrations
