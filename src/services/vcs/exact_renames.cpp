/*
 * Finds moved files by looking up blob id and file type in a hash table, without reading any blob.
 * One loop over the diff queues the deletions under that key; a second takes a queued deletion for
 * each addition with the same key and notes the pair in both result vectors, which are indexed
 * like the diff.
 */
#include "services/vcs/exact_renames.hpp"

#include <git2.h>

#include <cstdint>
#include <deque>
#include <unordered_map>

namespace kestrune::services::vcs {

namespace {

// 0100644 and 0100755 both mask to 0100000, so a moved file that also became executable still
// pairs.
constexpr std::uint32_t kFileTypeBits = 0170000;
constexpr std::uint32_t kRegularFile = 0100000;
constexpr std::uint32_t kSymbolicLink = 0120000;

struct BlobOfType {
    CommitId blob;
    std::uint32_t type;
    bool operator==(const BlobOfType&) const = default;
};

struct BlobOfTypeHash {
    std::size_t operator()(const BlobOfType& key) const { return CommitIdHash{}(key.blob) ^ key.type; }
};

// A zero id names no content and must not match another zero id; a submodule's id names a commit.
bool has_blob(const git_diff_file& file) {
    const std::uint32_t type = file.mode & kFileTypeBits;
    return !git_oid_is_zero(&file.id) && (type == kRegularFile || type == kSymbolicLink);
}

}  // namespace

ExactRenames pair_exact_renames(git_diff* diff) {
    const std::size_t entries = git_diff_num_deltas(diff);
    ExactRenames renames{std::vector<std::optional<std::size_t>>(entries), std::vector<bool>(entries, false)};
    std::unordered_map<BlobOfType, std::deque<std::size_t>, BlobOfTypeHash> deletions;
    for (std::size_t i = 0; i < entries; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff, i);
        if (delta == nullptr || delta->status != GIT_DELTA_DELETED || !has_blob(delta->old_file)) continue;
        deletions[{git::to_commit_id(delta->old_file.id), delta->old_file.mode & kFileTypeBits}].push_back(i);
    }
    if (deletions.empty()) return renames;
    for (std::size_t i = 0; i < entries; ++i) {
        const git_diff_delta* delta = git_diff_get_delta(diff, i);
        if (delta == nullptr || delta->status != GIT_DELTA_ADDED || !has_blob(delta->new_file)) continue;
        auto found = deletions.find({git::to_commit_id(delta->new_file.id), delta->new_file.mode & kFileTypeBits});
        if (found == deletions.end() || found->second.empty()) continue;
        const std::size_t from = found->second.front();
        // Taken off at once, so a deletion serves one addition: with deletions 2 and 5 and
        // additions 7, 8 and 9 of one blob, 9 stays an addition.
        found->second.pop_front();
        renames.renamed_from[i] = from;
        renames.departed[from] = true;
    }
    return renames;
}

}  // namespace kestrune::services::vcs
