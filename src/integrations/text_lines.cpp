/*
 * Cuts text at line feeds, taking a carriage return directly before one as part of the line
 * ending. The splitting and rewriting functions walk forward alike, each line starting one byte
 * past the previous feed, while line_ending_of judges by the first feed alone.
 */
#include "integrations/text_lines.hpp"

namespace kestrune::integrations {

std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = text.find('\n', begin);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(begin, end - begin);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        // After a last line without a feed this lands past the size, which ends the loop.
        begin = end + 1;
    }
    return lines;
}

std::vector<LineSpan> line_spans(std::string_view text) {
    std::vector<LineSpan> spans;
    for (std::size_t begin = 0; begin < text.size();) {
        std::size_t feed = text.find('\n', begin);
        const std::size_t next = feed == std::string_view::npos ? text.size() : feed + 1;
        if (feed == std::string_view::npos) feed = text.size();
        // `feed > begin` keeps the index from wrapping below zero when the text starts with a
        // feed. "a\r\nb" gives {0, 1, 3} and {3, 4, 4}.
        const std::size_t end = feed > begin && text[feed - 1] == '\r' ? feed - 1 : feed;
        spans.push_back({begin, end, next});
        begin = next;
    }
    return spans;
}

std::string_view line_ending_of(std::string_view text) {
    const std::size_t feed = text.find('\n');
    return feed != std::string_view::npos && feed > 0 && text[feed - 1] == '\r' ? "\r\n" : "\n";
}

std::string with_line_ending(std::string_view text, std::string_view ending) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    std::size_t begin = 0;
    while (begin < text.size()) {
        const std::size_t feed = text.find('\n', begin);
        if (feed == std::string_view::npos) {
            // The rest is copied without `ending`, so a missing final line break stays missing.
            out.append(text.substr(begin));
            break;
        }
        const std::size_t line_end = feed > begin && text[feed - 1] == '\r' ? feed - 1 : feed;
        out.append(text.substr(begin, line_end - begin)).append(ending);
        begin = feed + 1;
    }
    return out;
}

}  // namespace kestrune::integrations
