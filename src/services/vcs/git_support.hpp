// The few things every libgit2 user in this folder needs: the library initialised once, owning
// handles that free themselves, exact repository opening, object-id conversions and the error
// value of a failed step.
//
// libgit2's own header stays in the .cpp files; here its types are only declared. A handle belongs
// to the thread that opened its repository (libgit2 handles are not shared across threads).
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "services/vcs/commit_id.hpp"

struct git_repository;
struct git_commit;
struct git_tree;
struct git_tree_entry;
struct git_treebuilder;
struct git_diff;
struct git_diff_stats;
struct git_patch;
struct git_odb;
struct git_odb_object;
struct git_odb_backend;
struct git_revwalk;
struct git_reference;
struct git_index;
struct git_index_conflict_iterator;
struct git_worktree;
struct git_oid;
struct git_signature;

namespace kestrune::services::vcs::git {

// Initialises libgit2 on first use; later calls cost one atomic read. The library stays
// initialised for the life of the process.
void ensure_init();

struct Free {
    void operator()(git_repository* p) const;
    void operator()(git_commit* p) const;
    void operator()(git_tree* p) const;
    void operator()(git_tree_entry* p) const;
    void operator()(git_treebuilder* p) const;
    void operator()(git_diff* p) const;
    void operator()(git_diff_stats* p) const;
    void operator()(git_patch* p) const;
    void operator()(git_odb* p) const;
    void operator()(git_odb_object* p) const;
    void operator()(git_revwalk* p) const;
    void operator()(git_reference* p) const;
    void operator()(git_index* p) const;
    void operator()(git_index_conflict_iterator* p) const;
    void operator()(git_worktree* p) const;
    void operator()(git_signature* p) const;
};

template <typename T>
using Owned = std::unique_ptr<T, Free>;
using Repository = Owned<git_repository>;
using Commit = Owned<git_commit>;
using Tree = Owned<git_tree>;
using Diff = Owned<git_diff>;
using Odb = Owned<git_odb>;

// AppError Other "<context>: <libgit2's last error text>".
AppError context_error(std::string_view context);
// libgit2's last error text ("unknown error" when it has none).
std::string last_error_text();

// Opens the repository at exactly `path` (a work-tree root or a git dir; no upward search).
// Fails with the library's error text alone, for callers that add their own context: `not_found`
// when no repository is there, `unavailable` when one could not be opened.
Result<Repository> open_exact(const std::filesystem::path& path);

CommitId to_commit_id(const git_oid& oid);
void to_oid(const CommitId& id, git_oid* out);

// The repository's git dir (the per-worktree folder for a linked worktree).
std::filesystem::path git_dir(git_repository* repo);
// The work-tree folder; none for a bare repository.
std::optional<std::filesystem::path> workdir(git_repository* repo);

// The repository's object database with an in-memory store added at the highest priority, so that
// trees written while merging in memory never reach the disk. The store stays attached to the
// database (and so to the repository) until the repository is freed.
struct ScratchOdb {
    Odb odb;
    git_odb_backend* mempack = nullptr;  // owned by `odb`
};
// "object database failed" / "scratch object database failed" on error.
Result<ScratchOdb> attach_scratch_odb(git_repository* repo);
// Empties the in-memory store (its objects are no longer reachable afterwards).
Result<void> reset_scratch(const ScratchOdb& scratch);

}  // namespace kestrune::services::vcs::git
