// Files that a reader could not fully read because a pattern search gave up on them (a match or
// depth limit of the regex engine was reached). The reader skips the rest of that pattern's scan
// of the file, as for any text it cannot read, and notes the file here; the walk counts the
// distinct files of its pass and logs them once. Nothing stored changes.
//
// The tally is per thread: a pass runs its readers on the thread that walks, which opens the
// tally around them. A note made on a thread without an open tally is dropped.
#pragma once

#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <string_view>

namespace kestrune::context_engine::topology {

void note_regex_give_up(std::string_view source_path);

// Collects the notes made on this thread while alive. Tallies nest; the innermost one collects.
class RegexGiveUpTally {
public:
    RegexGiveUpTally();
    ~RegexGiveUpTally();
    RegexGiveUpTally(const RegexGiveUpTally&) = delete;
    RegexGiveUpTally& operator=(const RegexGiveUpTally&) = delete;

    std::size_t files() const { return paths_.size(); }

private:
    friend void note_regex_give_up(std::string_view source_path);
    std::set<std::string, std::less<>> paths_;
    RegexGiveUpTally* outer_;
};

}  // namespace kestrune::context_engine::topology
