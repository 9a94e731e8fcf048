/*
 * Wraps libgit2's C conventions so that failures come back as Result errors and handles are
 * released by their owners. A caller opens a repository here, passes the raw pointer to later
 * library calls and, when it merges in memory, attaches a scratch store to that repository's
 * object database. Error text comes from the library's last-error state, so it has to be read
 * straight after the failing call.
 */
#include "services/vcs/git_support.hpp"

#include <git2.h>
#include <git2/sys/mempack.h>
#include <git2/sys/odb_backend.h>

#include <cstring>

#include "platform/libgit2_global.hpp"

namespace kestrune::services::vcs::git {

namespace {
// Above the loose (1) and packed (2) backends, so writes land in memory first.
constexpr int kScratchPriority = 1000;
}  // namespace

void ensure_init() { platform::keep_libgit2_initialised(); }

// The pointer's type picks the overload, so one deleter serves each handle type; a new handle type
// needs its own line here before Owned can free it.
void Free::operator()(git_repository* p) const { git_repository_free(p); }
void Free::operator()(git_commit* p) const { git_commit_free(p); }
void Free::operator()(git_tree* p) const { git_tree_free(p); }
void Free::operator()(git_tree_entry* p) const { git_tree_entry_free(p); }
void Free::operator()(git_treebuilder* p) const { git_treebuilder_free(p); }
void Free::operator()(git_diff* p) const { git_diff_free(p); }
void Free::operator()(git_diff_stats* p) const { git_diff_stats_free(p); }
void Free::operator()(git_patch* p) const { git_patch_free(p); }
// The object database is reference counted: this drops one reference, and a repository that still
// uses the database keeps it alive.
void Free::operator()(git_odb* p) const { git_odb_free(p); }
void Free::operator()(git_odb_object* p) const { git_odb_object_free(p); }
void Free::operator()(git_revwalk* p) const { git_revwalk_free(p); }
void Free::operator()(git_reference* p) const { git_reference_free(p); }
void Free::operator()(git_index* p) const { git_index_free(p); }
void Free::operator()(git_index_conflict_iterator* p) const { git_index_conflict_iterator_free(p); }
void Free::operator()(git_worktree* p) const { git_worktree_free(p); }
void Free::operator()(git_signature* p) const { git_signature_free(p); }

std::string last_error_text() {
    const git_error* error = git_error_last();
    if (error == nullptr || error->message == nullptr) return "unknown error";
    return error->message;
}

AppError context_error(std::string_view context) {
    return AppError::other(std::string(context) + ": " + last_error_text());
}

Result<Repository> open_exact(const std::filesystem::path& path) {
    ensure_init();
    git_repository* raw = nullptr;
    if (const int code = git_repository_open_ext(&raw, path.c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr); code != 0) {
        if (code == GIT_ENOTFOUND) return fail(AppError::not_found(last_error_text()));
        return fail(AppError::unavailable(last_error_text()));
    }
    return Repository(raw);
}

CommitId to_commit_id(const git_oid& oid) {
    CommitId id;
    // The array in CommitId sets the length, so it must not be longer than the raw id inside
    // git_oid.
    std::memcpy(id.bytes.data(), oid.id, id.bytes.size());
    return id;
}

void to_oid(const CommitId& id, git_oid* out) { std::memcpy(out->id, id.bytes.data(), id.bytes.size()); }

std::filesystem::path git_dir(git_repository* repo) { return std::filesystem::path(git_repository_path(repo)); }

std::optional<std::filesystem::path> workdir(git_repository* repo) {
    const char* dir = git_repository_workdir(repo);
    if (dir == nullptr) return std::nullopt;
    return std::filesystem::path(dir);
}

Result<ScratchOdb> attach_scratch_odb(git_repository* repo) {
    git_odb* raw_odb = nullptr;
    if (git_repository_odb(&raw_odb, repo) != 0) return fail(context_error("object database failed"));
    // Owned before the next step can fail, so each early return below gives the reference back.
    ScratchOdb scratch{Odb(raw_odb), nullptr};
    git_odb_backend* backend = nullptr;
    if (git_mempack_new(&backend) != 0) return fail(context_error("scratch object database failed"));
    if (git_odb_add_backend(scratch.odb.get(), backend, kScratchPriority) != 0) {
        // The database takes over the backend only when adding it succeeds; after a failure it is
        // still ours and is freed through its own callback.
        backend->free(backend);
        return fail(context_error("scratch object database failed"));
    }
    scratch.mempack = backend;
    return scratch;
}

Result<void> reset_scratch(const ScratchOdb& scratch) {
    // A default-built ScratchOdb has no store, and resetting it succeeds without doing anything.
    if (scratch.mempack == nullptr) return {};
    if (git_mempack_reset(scratch.mempack) != 0) return fail(context_error("scratch reset failed"));
    return {};
}

}  // namespace kestrune::services::vcs::git
