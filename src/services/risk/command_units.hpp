// A command line as its units: the simple commands between the operators `&&`, `||`, `|`, `;`,
// `&` and newlines, each with its byte range in the text that was split and how it is joined to
// the unit before it. The `&` of a redirection (`2>&1`, `<&3`, `&>file`) joins nothing.
//
// Offsets are those of the text given, so units can be matched with offsets other scans of the
// same text report. Pure; safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "services/utterance_scan/command_split.hpp"

namespace kestrune::services::risk {

enum class UnitJoiner : std::uint8_t { First = 0, AndThen = 1, Sequence = 2, OrElse = 3, Pipe = 4, Background = 5 };

struct CommandUnit {
    std::string text;       // trimmed of Unicode white space
    std::size_t start = 0;  // where the untrimmed piece begins
    std::size_t end = 0;    // just past the untrimmed piece
    UnitJoiner joiner = UnitJoiner::First;
    bool operator==(const CommandUnit&) const = default;
};

std::vector<CommandUnit> split_command_units(std::string_view text);
// The same from the segments of `text` (utterance_scan::split_command_segments) already made.
std::vector<CommandUnit> units_from_segments(std::string_view text,
                                             const std::vector<utterance_scan::CommandSegment>& segments);

}  // namespace kestrune::services::risk
