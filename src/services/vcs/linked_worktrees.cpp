/*
 * Turns HEAD moves in linked worktrees into change records by comparing each worktree's current
 * HEAD with the one kept in the caller's map. A pass opens the root repository, lists its
 * worktrees, drops map entries that are no longer listed, then visits the remaining folders one by
 * one and appends their records to one list. The map carries the recorded HEADs between passes, so
 * its keys must keep the same path form from one pass to the next. Trouble inside one worktree is
 * logged, and the pass goes on to the next.
 */
#include "services/vcs/linked_worktrees.hpp"

#include <git2.h>

#include <algorithm>

#include "logging/log.hpp"
#include "services/vcs/repo_paths.hpp"
#include "services/vcs/commit_range.hpp"
#include "util/text.hpp"

namespace kestrune::services::vcs {

namespace {

constexpr std::string_view kLogTarget = "kestrune_lib::services::git_monitor_worktrees";

// The commits of one worktree's moved HEAD; the caller re-seeds the worktree whatever happens.
Result<std::vector<WatchedChange>> ingest_worktree_range(git_repository* repo, const std::filesystem::path& folder,
                                                         const std::string& project_id, const CommitId& from,
                                                         const CommitId& to, const RecordedCommitTest& recorded,
                                                         std::optional<UpstreamContext> upstream) {
    // The store is attached to this worktree's own repository handle, which poll_worktree opens
    // anew on each visit, so nothing in it carries over to the next poll.
    auto scratch = git::attach_scratch_odb(repo);
    if (!scratch) return fail(std::move(scratch.error()));
    return ingest_commit_range(repo, folder, project_id, from, to, recorded, *scratch, upstream);
}

// Records and advances one worktree's HEAD entry.
void poll_worktree(const std::filesystem::path& folder, const std::string& project_id, WorktreeHeads& heads,
                   const RecordedCommitTest& recorded, std::optional<UpstreamContext> upstream,
                   std::vector<WatchedChange>& out) {
    const std::string folder_text = folder.string();
    auto repo = git::open_exact(folder);
    if (!repo) {
        logging::warn(kLogTarget, "linked worktree could not be opened; skipped",
                      {{"worktree", folder_text}, {"error", repo.error().payload_text()}});
        // The map entry stays as it was, so once the folder opens again the range starts at the
        // last recorded HEAD.
        return;
    }
    auto head = read_head(repo->get());
    if (!head) {
        logging::debug(kLogTarget, "linked worktree has no direct HEAD; skipped", {{"worktree", folder_text}});
        return;
    }
    // `git worktree add` leaves a zero HEAD until its checkout is done: seeded there, the next poll
    // could not read a range from it and would re-seed past the worktree's first commits.
    if (*head == CommitId{}) {
        logging::debug(kLogTarget, "linked worktree is still being created; skipped", {{"worktree", folder_text}});
        return;
    }
    auto known = heads.find(folder);
    if (known == heads.end()) {
        // First sighting: only seeded, so a new worktree does not replay its branch's history. Its
        // commits from then on are recorded.
        heads.emplace(folder, *head);
        logging::info(kLogTarget, "linked worktree seen; its commits from its current HEAD on are recorded",
                      {{"worktree", folder_text}});
        return;
    }
    if (known->second == *head) return;
    auto records = ingest_worktree_range(repo->get(), folder, project_id, known->second, *head, recorded, upstream);
    if (records) {
        for (auto& record : *records) {
            record.from_linked_worktree = true;
            out.push_back(std::move(record));
        }
    } else {
        logging::warn(kLogTarget, "linked worktree range failed; re-seeded at its current HEAD",
                      {{"worktree", folder_text}, {"error", records.error().to_string()}});
    }
    // Done after success and failure alike: with A stored and HEAD now at C, the next poll starts
    // from C. Keeping A after a failure would try the same range again on each poll.
    known->second = *head;
}

}  // namespace

std::vector<std::filesystem::path> linked_worktree_paths(git_repository* repo) {
    std::vector<std::filesystem::path> out;
    git_strarray names{};
    if (git_worktree_list(&names, repo) != 0) return out;
    // The limit counts accepted folders, not names: with ten names of which two are invalid, the
    // other eight are still followed.
    for (std::size_t i = 0; i < names.count && out.size() < kMaxLinkedWorktrees; ++i) {
        if (!util::text::is_valid_utf8(names.strings[i])) continue;
        git_worktree* raw = nullptr;
        if (git_worktree_lookup(&raw, repo, names.strings[i]) != 0) continue;
        // Owned before validation, so the `continue` below frees the handle too.
        git::Owned<git_worktree> worktree(raw);
        if (git_worktree_validate(raw) != 0) continue;
        // This form is also the map key; another spelling of the same folder would look like a new
        // worktree and be seeded again.
        out.push_back(monitor::canonical_path(git_worktree_path(raw)));
    }
    git_strarray_dispose(&names);
    return out;
}

Result<std::vector<WatchedChange>> poll_linked_worktrees(const std::filesystem::path& root,
                                                         const std::string& project_id, WorktreeHeads& heads,
                                                         const RecordedCommitTest& recorded,
                                                         UpstreamPatchCache* cache) {
    auto repo = git::open_exact(root);
    if (!repo) return fail(AppError::other("git open failed: " + repo.error().payload_text()));
    const auto upstream = upstream_context(repo->get(), cache);
    const auto canonical_root = resolved_path(root);

    std::vector<std::filesystem::path> followed;
    for (auto& folder : linked_worktree_paths(repo->get())) {
        // A worktree entry that is the project root itself is the main work tree's business.
        if (resolved_path(folder) == canonical_root) continue;
        followed.push_back(std::move(folder));
    }
    // Runs before the visits, so a worktree that left the list and later comes back counts as a
    // first sighting and is not compared with a stale HEAD.
    std::erase_if(heads, [&](const auto& entry) {
        return std::find(followed.begin(), followed.end(), entry.first) == followed.end();
    });

    std::vector<WatchedChange> out;
    for (const auto& folder : followed) poll_worktree(folder, project_id, heads, recorded, upstream, out);
    return out;
}

}  // namespace kestrune::services::vcs
