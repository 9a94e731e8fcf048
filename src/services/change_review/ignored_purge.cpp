/*
 * Counting and purging walk the same road: run gathers the project's artefact paths, builds a
 * matcher from them, collects the rowids of pending changes it matches, and then either answers
 * their number or deletes them in chunks. Every database step takes the main lock afresh and drops
 * it at the end of its scope, so what one step read may have changed by the next. The first
 * failing step ends the work with its error.
 */
#include "services/change_review/ignored_purge.hpp"

#include <algorithm>
#include <unordered_map>
#include <span>

#include "db/lock_guard.hpp"
#include "db/queries/change_review.hpp"
#include "db/queries/projects.hpp"
#include "services/change_review/nested_worktrees.hpp"

namespace kestrune::services::change_review {

namespace {
enum class Purge { Count, Delete };

// Pending rows read per hold of the lock while their paths are collected.
constexpr std::int64_t kPathPage = 50'000;
// Rows deleted per statement and hold (every deleted row updates each of the table's indexes).
constexpr std::size_t kRowChunk = 500;

// The returned guard keeps the lock until it leaves scope, so the braces and loop bodies of the
// callers decide how long each hold lasts. A null database becomes an Unavailable error here,
// which is why later code may dereference the pointer.
Result<db::DbLockGuard> hold(const std::shared_ptr<db::DbMutex>& db, const char* holder) {
    if (!db) return fail(AppError::unavailable("the main database is not open"));
    return db::lock_db(*db, holder);
}

// The project's artefact paths; NotFound for an unknown project.
Result<std::vector<std::string>> artifact_paths(const std::shared_ptr<db::DbMutex>& db,
                                                const monitor::RegistryHandle& registry, const char* holder,
                                                const std::string& project_id) {
    {
        // An unknown project is refused before its folder is looked up. The inner scope ends the
        // hold, so the lock is free while the root is resolved and git lists the worktrees.
        auto locked = hold(db, holder);
        if (!locked) return fail(std::move(locked.error()));
        if (auto project = db::queries::get_project_row(**locked, project_id); !project) {
            return fail(std::move(project.error()));
        }
    }
    auto root = monitor::resolve_project_root(*db, registry, project_id);
    if (!root) return fail(std::move(root.error()));
    // A project without a folder has no nested worktrees, yet its built-in and extra paths still
    // apply.
    std::vector<std::string> worktrees = *root ? nested_worktree_paths(**root) : std::vector<std::string>{};
    auto locked = hold(db, holder);
    if (!locked) return fail(std::move(locked.error()));
    auto effective = monitor::effective_agent_artifact_paths(**locked, project_id, std::move(worktrees));
    if (!effective) return fail(std::move(effective.error()));
    return merged_artifact_paths(*effective);
}

// The rowids of the project's pending changes under artefact paths. Read a page per hold and
// matched without the lock: a history of a million rows never holds it for long.
Result<std::vector<std::int64_t>> pending_artifact_rows(const std::shared_ptr<db::DbMutex>& db, const char* holder,
                                                        const std::string& project_id,
                                                        const monitor::AgentArtifactMatcher& matcher) {
    // Kept across pages, so a path is matched once however many pending rows name it.
    std::unordered_map<std::string, bool> verdicts;
    std::vector<std::int64_t> matched;
    // Paging goes by rowid and not by offset, so rows reviewed or deleted between two holds do not
    // shift the pages still to come. With 120,000 pending rows at most 50,000 are asked for at a
    // time, which takes at least three holds.
    std::int64_t after = 0;
    for (bool more = true; more;) {
        db::queries::PendingChangePage page;
        {
            auto locked = hold(db, holder);
            if (!locked) return fail(std::move(locked.error()));
            auto read = db::queries::pending_change_paths(**locked, project_id, after, kPathPage);
            if (!read) return fail(std::move(read.error()));
            page = std::move(*read);
        }
        for (const auto& [rowid, path] : page.rows) {
            // The false is only a filler for a new path and is overwritten by the next line; for a
            // known path try_emplace changes nothing and hands back the earlier verdict.
            auto [verdict, fresh] = verdicts.try_emplace(path, false);
            if (fresh) verdict->second = monitor::is_agent_artifact(matcher, path);
            if (verdict->second) matched.push_back(rowid);
            // Moves on for unmatched rows too; otherwise a page whose tail has no match would be
            // partly read again, and one with no match at all would repeat.
            after = rowid;
        }
        more = page.more;
    }
    return matched;
}

Result<std::int64_t> run(const std::shared_ptr<db::DbMutex>& db, const monitor::RegistryHandle& registry,
                         const char* holder, const std::string& project_id, Purge purge) {
    auto paths = artifact_paths(db, registry, holder, project_id);
    if (!paths) return fail(std::move(paths.error()));
    const auto matcher = monitor::build_agent_artifact_matcher(*paths);
    auto matched = pending_artifact_rows(db, holder, project_id, matcher);
    if (!matched) return fail(std::move(matched.error()));
    // Counts rows, not distinct paths: three pending changes of one artefact file give 3.
    if (purge == Purge::Count) return static_cast<std::int64_t>(matched->size());
    // Each chunk is its own statement and hold, a bounded number of rows each.
    std::int64_t total = 0;
    const std::span<const std::int64_t> all(*matched);
    // For 1,200 matched rows the chunks start at 0, 500 and 1,000, and the last one is cut to 200
    // by the min. With nothing matched the loop is skipped and the answer is 0.
    for (std::size_t at = 0; at < all.size(); at += kRowChunk) {
        auto locked = hold(db, holder);
        if (!locked) return fail(std::move(locked.error()));
        auto done = db::queries::delete_pending_rows(**locked, project_id, all.subspan(at, std::min(kRowChunk, all.size() - at)));
        if (!done) return fail(std::move(done.error()));
        // Adds what the statement reports and not the chunk's size, since rows reviewed after the
        // scan are left alone.
        total += *done;
    }
    return total;
}
}  // namespace

// Paths are compared as exact text. Built-in [a/], worktrees [b/, a/] and extra [b/, c/] give a/,
// b/, c/.
std::vector<std::string> merged_artifact_paths(const monitor::EffectiveAgentArtifactPaths& effective) {
    std::vector<std::string> paths;
    for (const auto* list : {&effective.builtin, &effective.worktrees, &effective.extra}) {
        for (const auto& path : *list) {
            if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
        }
    }
    return paths;
}

// The number holds for the moment of the scan; a later purge collects its rows anew and may delete
// more or fewer.
Result<std::int64_t> count_ignored_pending(const std::shared_ptr<db::DbMutex>& db,
                                           const monitor::RegistryHandle& registry, const char* holder,
                                           const std::string& project_id) {
    return run(db, registry, holder, project_id, Purge::Count);
}

// Answers the number of rows deleted. On an error the caller gets the error alone, without the
// number already deleted.
Result<std::int64_t> purge_ignored_pending(const std::shared_ptr<db::DbMutex>& db,
                                           const monitor::RegistryHandle& registry, const char* holder,
                                           const std::string& project_id) {
    return run(db, registry, holder, project_id, Purge::Delete);
}

}  // namespace kestrune::services::change_review
