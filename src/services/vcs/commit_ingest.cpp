#include "services/vcs/commit_ingest.hpp"

#include <git2.h>

#include "services/vcs/commit_range.hpp"

namespace kestrune::services::vcs {

namespace {

// A folder that holds no repository keeps its NotFound kind, so that a caller can tell it from a
// repository that cannot be read.
Result<git::Repository> open_root(const std::filesystem::path& root) {
    auto repo = git::open_exact(root);
    if (!repo) {
        std::string text = "git open failed: " + repo.error().payload_text();
        if (repo.error().kind() == AppError::Kind::NotFound) return fail(AppError::not_found(std::move(text)));
        return fail(AppError::other(std::move(text)));
    }
    return std::move(*repo);
}

// HEAD's first parent: the old end of a range that holds HEAD's commit alone. None when HEAD is
// the repository's first commit, whose range is then everything HEAD reaches: itself.
Result<std::optional<CommitId>> head_parent(git_repository* repo, const CommitId& head) {
    git_oid oid;
    git::to_oid(head, &oid);
    git_commit* raw = nullptr;
    if (git_commit_lookup(&raw, repo, &oid) != 0) return fail(git::context_error("find HEAD commit failed"));
    git::Commit commit(raw);
    const git_oid* parent = git_commit_parent_id(raw, 0);
    if (parent == nullptr) return std::optional<CommitId>{};
    return std::optional<CommitId>{git::to_commit_id(*parent)};
}

// The start a caller named: 40 hexadecimal digits of a commit this repository holds. The text may
// come from a request, so it is not repeated in the error.
Result<CommitId> named_start(git_repository* repo, std::string_view since) {
    auto parsed = CommitId::parse(since);
    if (!parsed) return fail(AppError::invalid("invalid commit hash: expected 40 hexadecimal digits"));
    git_oid oid;
    git::to_oid(*parsed, &oid);
    git_commit* probe = nullptr;
    if (const int code = git_commit_lookup(&probe, repo, &oid); code != 0) {
        if (code == GIT_ENOTFOUND) return fail(AppError::invalid("invalid commit hash: no commit of the repository has it"));
        return fail(git::context_error("find old commit failed"));
    }
    git_commit_free(probe);
    return *parsed;
}

}  // namespace

Result<HeadPoll> poll_head_commits(const std::filesystem::path& root, const std::string& project_id,
                                   std::optional<CommitId> last_head, const RecordedCommitTest& recorded,
                                   UpstreamPatchCache* cache) {
    auto repo = open_root(root);
    if (!repo) return fail(std::move(repo.error()));
    auto head = read_head(repo->get());
    if (!head) return fail(std::move(head.error()));
    if (!last_head || *last_head == *head) return HeadPoll{*head, {}};
    const auto upstream = upstream_context(repo->get(), cache);
    auto scratch = git::attach_scratch_odb(repo->get());
    if (!scratch) return fail(std::move(scratch.error()));
    auto changes = ingest_commit_range(repo->get(), root, project_id, *last_head, *head, recorded, *scratch, upstream);
    if (!changes) return fail(std::move(changes.error()));
    return HeadPoll{*head, std::move(*changes)};
}

Result<std::vector<WatchedChange>> collect_commits_since(const std::filesystem::path& root,
                                                         const std::string& project_id,
                                                         std::optional<std::string_view> since,
                                                         const RecordedCommitTest& recorded) {
    auto repo = open_root(root);
    if (!repo) return fail(std::move(repo.error()));
    auto head = read_head(repo->get());
    if (!head) return fail(std::move(head.error()));
    std::optional<CommitId> old_id;
    if (since) {
        auto start = named_start(repo->get(), *since);
        if (!start) return fail(std::move(start.error()));
        old_id = *start;
    } else {
        auto parent = head_parent(repo->get(), *head);
        if (!parent) return fail(std::move(parent.error()));
        old_id = *parent;
    }
    UpstreamPatchCache cache;
    const auto upstream = upstream_context(repo->get(), &cache);
    auto scratch = git::attach_scratch_odb(repo->get());
    if (!scratch) return fail(std::move(scratch.error()));
    return ingest_commit_range(repo->get(), root, project_id, old_id, *head, recorded, *scratch, upstream);
}

}  // namespace kestrune::services::vcs
