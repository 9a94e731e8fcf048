// One fixed pattern searched line by line over one file, for the readers that read sources a
// line at a time without a lexer. The patterns are anchored at the line start, so each search
// reads one line once at most.
//
// A search that gives up (a match or depth limit) ends this pattern's reading of the file: from
// then on it matches nothing there, and the file is noted once (walk_regex_give_ups.hpp). The
// reader's other patterns, and its other files, read on.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "util/regex.hpp"

namespace kestrune::context_engine::topology {

class LinePattern {
public:
    // `regex` (a `cached_regex`) and `path` must outlive this object.
    LinePattern(const util::Regex& regex, std::string_view path) : regex_(regex), path_(path) {}
    LinePattern(const LinePattern&) = delete;
    LinePattern& operator=(const LinePattern&) = delete;

    // Searches one line of the file, which must be valid UTF-8 and outlive the groups read from
    // it. True when the pattern matches the line.
    bool search(std::string_view line);
    // After a true `search`: the text group `n` matched, or none when it took no part.
    std::optional<std::string_view> group(std::size_t n) const;

private:
    const util::Regex& regex_;
    std::string_view path_;
    std::string_view line_;
    std::optional<util::RegexMatches> match_;
    bool gave_up_ = false;
};

}  // namespace kestrune::context_engine::topology
