// Lines of the text files Kestrune shares with the user, as its line-based editors read them.
#pragma once

#include <string_view>
#include <vector>

namespace kestrune::integrations {

// Lines split at "\n", each without a "\r" before its "\n"; a final "\n" ends the last line rather
// than starting an empty one. The views point into `text`.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace kestrune::integrations
