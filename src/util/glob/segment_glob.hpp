// The segment glob of file mappings: a pattern and a path cut at `/` and compared segment by
// segment. `**` matches any number of segments, a lone `*` exactly one non-empty segment, a `*`
// inside a segment any run of characters; every other character compares exactly. No classes, no
// escapes. Backslashes in the pattern (typed by a user) count as `/`; the path's bytes are kept.
#pragma once

#include <string_view>

namespace kestrune::util::glob {

bool glob_matches_path(std::string_view pattern, std::string_view path);

}  // namespace kestrune::util::glob
