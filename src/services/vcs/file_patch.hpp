// One file's patch in git's unified form: at a commit against its first parent, or between two
// contents held in memory; and the contents themselves where git still has them (a blob by its
// id, the blob a path has at HEAD).
//
// Lines are printed as `git diff` prints them: file headers and hunk headers as they are, each
// other line led by '+', '-' or a space; bytes that are not UTF-8 are replaced. Every call runs on
// the caller's thread with the caller's repository handle.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct git_repository;

namespace kestrune::services::vcs {

// The patch of `path` (taken literally) at `commit` against its first parent (or against nothing
// for a root commit); empty when the commit did not change the path; none when the commit or its
// tree cannot be read or the diff cannot be made. With `renamed_from`, the commit's rename of that
// path to `path` is one patch (a pure rename has no lines), not a whole-file addition.
std::optional<std::string> file_diff_at_commit(git_repository* repo, std::string_view commit, std::string_view path,
                                               std::optional<std::string_view> renamed_from = std::nullopt);

struct BufferPatch {
    std::string text;        // empty when the two contents are equal
    bool binary = false;     // git judged a side binary: the text says so and holds no lines
};

// The patch from `old_content` (at `old_path`) to `new_content` (at `new_path`); an empty path
// stands for a side that does not exist (an added or deleted file). None when libgit2 fails.
std::optional<BufferPatch> patch_between(std::string_view old_content, std::string_view old_path,
                                         std::string_view new_content, std::string_view new_path);

// The blob `blob_id` (40 hexadecimal digits) of the repository's object database; none when the
// id is not a blob id, the database does not hold it, or it is larger than `max_bytes`.
std::optional<std::string> read_blob(git_repository* repo, std::string_view blob_id, std::size_t max_bytes);

// The blob `path` ("/"-separated) names in HEAD's tree, with its id; none without a HEAD commit,
// when the path names no blob there, or when the blob is larger than `max_bytes`.
struct HeadBlob {
    std::string id;
    std::string content;
};
std::optional<HeadBlob> blob_at_head(git_repository* repo, std::string_view path, std::size_t max_bytes);

// The blob id `path` names in HEAD's tree, without reading the blob; none as for `blob_at_head`.
std::optional<std::string> blob_id_at_head(git_repository* repo, std::string_view path);

// The id of the commit HEAD names; none without one.
std::optional<std::string> head_commit_id(git_repository* repo);

// What `path` held just before the commit that gave it the blob `blob_id`, found by walking first
// parents from HEAD while the path still names that blob: the first older commit's blob, or a side
// that does not exist when that commit's tree has no such path. None when HEAD's tree does not
// name `blob_id` at the path, the walk passes `kMaxPriorWalk` commits or reaches the root commit
// still naming it, or the older blob is over `max_bytes`.
inline constexpr std::size_t kMaxPriorWalk = 1000;
struct PriorBlob {
    bool exists = false;
    std::string content;
    std::string commit;  // `blob_before_commit_of`: the commit that gave the path the blob
};
std::optional<PriorBlob> blob_before_commit_of(git_repository* repo, std::string_view path, std::string_view blob_id,
                                               std::size_t max_bytes);

// What `path` held before the commit that removed it (a deletion or a rename away, committed),
// found by walking first parents from HEAD while the path is absent: the first older commit's
// blob. None when HEAD's tree still has the path, the walk passes `kMaxPriorWalk` commits or
// reaches the root commit without it, or the blob is over `max_bytes`.
std::optional<PriorBlob> blob_before_removal_of(git_repository* repo, std::string_view path, std::size_t max_bytes);

// The commits on HEAD's first-parent line (newest first, at most `kMaxPriorWalk` walked) whose tree
// names the blob `blob_id` at `path` ("/"-separated): where git could have put that content back
// from. Empty without a HEAD commit or for an id that is not a blob id.
std::vector<std::string> commits_holding_blob_at(git_repository* repo, std::string_view path, std::string_view blob_id);

// Whether one of those commits was committed at or before `unix_seconds` (git's whole seconds).
bool blob_committed_by(git_repository* repo, std::string_view path, std::string_view blob_id, std::int64_t unix_seconds);

// The blobs `path` ("/"-separated) names in the commits HEAD is or descends from whose committer's
// time lies from `from_seconds` to `to_seconds` (git's whole seconds, both ends included), each
// once, newest commit first: what history held of the path over that span, as it stood by its
// end, whatever was committed later. At most `kMaxPriorWalk` commits are walked, newest first.
std::vector<std::string> blobs_committed_between(git_repository* repo, std::string_view path, std::int64_t from_seconds,
                                                 std::int64_t to_seconds);

// The commits from HEAD back along first parents, newest first, whose trees all name the blob
// `blob_id` at `path`, up to the first that does not (at most `kMaxKeepingWalk`): the commits since
// which the path has held that content.
inline constexpr std::size_t kMaxKeepingWalk = 64;
std::vector<std::string> commits_keeping_blob_up_to_head(git_repository* repo, std::string_view path,
                                                         std::string_view blob_id);

// A commit that gave a path its content: its tree names the blob there, its first parent's does not.
struct ContentMaker {
    std::string commit;
    std::string message;            // the raw message, for its ticket lines
    std::int64_t committed_at = 0;  // the committer's time, unix seconds
    bool in_head = false;           // HEAD is the commit or descends from it
};

// The commits reachable from HEAD or a local branch (newest first by commit time, at most
// `kMaxPriorWalk` walked) that gave `path` the blob `blob_id`; with `from_blob_id`, only those whose
// first parent held that blob there. Git's own history, for commits the record has not stored yet
// (made and undone, or made on a branch and left, within one poll). Empty without a HEAD commit or
// for an id that is not a blob id.
std::vector<ContentMaker> commits_making_blob_at(git_repository* repo, std::string_view path, std::string_view blob_id,
                                                 std::optional<std::string_view> from_blob_id = std::nullopt);

// The committer's time (unix seconds) of the commit `hex` names; none when it names no commit here.
std::optional<std::int64_t> commit_time(git_repository* repo, std::string_view hex);
// The raw message of the commit `hex` names, for its ticket lines; none when it names no commit here.
std::optional<std::string> commit_message_of(git_repository* repo, std::string_view hex);
// Whether HEAD is the commit `hex` names or descends from it.
bool head_holds_commit(git_repository* repo, std::string_view hex);
// What the commit `hex` names did to `path` against its first parent: the blob ids before and
// after ("" for a side without the file). The same for a commit and the copy a rebase made of it.
// None when it names no commit here.
std::optional<std::pair<std::string, std::string>> path_change_of(git_repository* repo, std::string_view hex,
                                                                  std::string_view path);

}  // namespace kestrune::services::vcs
