// Which files a commit changed: the diff against its first parent, and for a two-parent merge
// what the merge changed itself (the difference between the automatic merge of its parents and its
// real tree: conflict resolutions and edits beyond the merge).
//
// Synchronous libgit2 work on the caller's repository handle. Trees written while merging go to
// the repository's object database; commit ingestion gives it an in-memory store first.
// Failures are AppError Other "<step>: <libgit2 error>".
#pragma once

#include "core/app_error.hpp"
#include "services/vcs/git_support.hpp"

namespace kestrune::services::vcs {

// From the first parent's tree (the empty tree for a root commit) to `tree`, the commit's own.
Result<git::Diff> first_parent_diff(git_repository* repo, git_commit* commit, git_tree* tree);

// From the automatic merge of the two parents to the merge commit's tree. Refuses a commit that
// does not have exactly two parents.
Result<git::Diff> own_change_diff(git_repository* repo, git_commit* merge);

// The tree of the merge base of `a` and `b`; the empty tree for unrelated histories.
Result<git::Tree> merge_base_tree(git_repository* repo, const CommitId& a, const CommitId& b);

// Resolves every conflict of `index` with one of its stage entries, chosen so that the merged
// tree differs from `commit_tree` at that path: the conflict always shows as the merger's work.
Result<void> place_conflict_placeholders(git_index* index, git_tree* commit_tree);

}  // namespace kestrune::services::vcs
