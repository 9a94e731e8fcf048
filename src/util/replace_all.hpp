// Replacing every occurrence of one text in another.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kestrune::util::text {

// Replaces every occurrence of `from` in `text` with `to`, left to right; what was put in is never
// searched again, and an empty `from` changes nothing.
inline void replace_all(std::string& text, std::string_view from, std::string_view to) {
    if (from.empty()) return;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace kestrune::util::text
