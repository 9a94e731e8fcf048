// The segment glob of file mappings: a pattern and a path cut at `/` and compared segment by
// segment. Backslashes in either text count as `/` (patterns typed on Windows, paths reported by
// peers); nothing else is normalised: no case folding, no trimming, no `./` removal, and empty
// segments are kept (a leading, trailing or doubled slash is a segment of its own).
//
//   `**` (the whole segment)  any number of path segments, none included
//   `*` (the whole segment)   exactly one non-empty segment
//   a segment with `*` among other characters (`*.rs`, `a**b`, `***`): each `*` any run of
//                             characters inside the segment, the empty run included
//   any other segment         equal byte for byte
// `?`, `[`, `]`, `{`, `}` and `!` are literal. Every text is a valid pattern.
//
// Patterns are user input and run once per file and mapping under the main database lock, so the
// match is a dynamic programme over (pattern segment, path segment): time grows with the product
// of the two segment counts (plus the in-segment `*` scans), never exponentially, whatever the
// pattern. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace kestrune::util::glob {

bool glob_matches_path(std::string_view pattern, std::string_view path);

// The whole of `text` against a pattern whose only wildcard is `*` (any run of bytes, `/`
// included); every other byte compares exactly.
bool star_matches(std::string_view pattern, std::string_view text);

// One pattern matched against many paths: `matches` answers exactly as `glob_matches_path`, but a
// path whose leading segments differ from the pattern's literal leading segments (those before
// the first with a `*`) is turned away by one comparison, without the full match.
class SegmentGlob {
public:
    explicit SegmentGlob(std::string pattern);
    bool matches(std::string_view path) const;

private:
    std::string pattern_;
    std::string lead_;  // the literal leading segments, '/'-joined; empty: no shortcut
};

}  // namespace kestrune::util::glob
