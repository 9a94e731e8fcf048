// Lines of a manifest text as the manifest readers see them: the text split at line feeds, with a
// carriage return just before a line feed dropped (a lone one stays part of its line).
#pragma once

#include <string_view>
#include <vector>

namespace kestrune::services::drift {

inline std::vector<std::string_view> manifest_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            lines.push_back(text.substr(start));
            return lines;
        }
        std::string_view line = text.substr(start, end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        start = end + 1;
    }
}

}  // namespace kestrune::services::drift
