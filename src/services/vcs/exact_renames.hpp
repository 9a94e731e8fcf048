// Renames in a diff too large for libgit2's similarity search, which compares every added file with
// up to a thousand deleted ones and reads their blobs to do so (seconds for a folder of 40,000
// files moved, and it pairs almost none of them). Here a deleted and an added file of the same
// content and file type are one rename, paired in one pass over the diff as git's own exact-rename
// pass does; a file moved and edited stays a deletion and an addition.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "services/vcs/git_support.hpp"

namespace kestrune::services::vcs {

struct ExactRenames {
    // Per diff entry: the entry of the deletion it was renamed from.
    std::vector<std::optional<std::size_t>> renamed_from;
    // Per diff entry: true for a deletion that is the old side of a rename.
    std::vector<bool> departed;
};

// Pairs deletions and additions of the same blob and file type, each deletion once, in diff order
// (so files of equal content pair up in path order).
ExactRenames pair_exact_renames(git_diff* diff);

}  // namespace kestrune::services::vcs
