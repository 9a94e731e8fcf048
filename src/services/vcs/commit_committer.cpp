/*
 * Reads committer data through libgit2 and compares emails as exact text, so a difference in
 * letter case counts as another identity. Two of the functions work on a repository the caller
 * holds open, while the two that take a root path open it for the one call. Failed lookups come
 * back as none or false, without the cause.
 */
#include "services/vcs/commit_committer.hpp"

#include <git2.h>

#include "services/vcs/git_support.hpp"

namespace kestrune::services::vcs {

std::optional<std::string> own_committer_email(git_repository* repo) {
    git_signature* raw = nullptr;
    if (git_signature_default(&raw, repo) != 0) return std::nullopt;
    // The email belongs to the signature, which is freed on return, so the caller gets a copy.
    git::Owned<git_signature> own(raw);
    if (raw->email == nullptr) return std::nullopt;
    return std::string(raw->email);
}

namespace {

// The returned signature points into the commit, so `holder` must live as long as the signature is
// used.
const git_signature* committer_of(git_repository* repo, const CommitId& id, git::Commit& holder) {
    git_oid oid;
    git::to_oid(id, &oid);
    git_commit* raw = nullptr;
    if (git_commit_lookup(&raw, repo, &oid) != 0) return nullptr;
    holder.reset(raw);
    return git_commit_committer(raw);
}

}  // namespace

bool committed_as(git_repository* repo, const CommitId& id, const std::string& email) {
    git::Commit commit;
    const git_signature* committer = committer_of(repo, id, commit);
    return committer != nullptr && committer->email != nullptr && email == committer->email;
}

std::optional<CommitterStamp> committer_stamp(const std::filesystem::path& root, const CommitId& id) {
    auto repo = git::open_exact(root);
    if (!repo) return std::nullopt;
    git::Commit commit;
    const git_signature* committer = committer_of(repo->get(), id, commit);
    if (committer == nullptr) return std::nullopt;
    CommitterStamp stamp{std::nullopt, static_cast<std::int64_t>(committer->when.time)};
    // Without an email on either side `own_identity` stays none, but the stamp is still returned
    // with its time.
    if (const auto own = own_committer_email(repo->get()); own && committer->email != nullptr) {
        stamp.own_identity = *own == committer->email;
    }
    return stamp;
}

std::optional<unsigned> commit_parent_count(const std::filesystem::path& root, const CommitId& id) {
    auto repo = git::open_exact(root);
    if (!repo) return std::nullopt;
    git_oid oid;
    git::to_oid(id, &oid);
    git_commit* raw = nullptr;
    if (git_commit_lookup(&raw, repo->get(), &oid) != 0) return std::nullopt;
    git::Commit commit(raw);
    return git_commit_parentcount(raw);
}

}  // namespace kestrune::services::vcs
