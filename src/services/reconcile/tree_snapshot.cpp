/*
 * Turns folder names into a normalised part of the tree, compares the files on disk below it with
 * the stored rows, and writes the differences back. Control runs one way: tree_part_of picks the
 * part, diff_tree_part walks it and then reads its rows, and write_snapshot_differences hands the
 * result to run_in_chunks; refresh_snapshot joins these steps for the whole tree. No state is kept
 * between calls. The main lock is taken in two loops, in read_range and run_in_chunks, and given
 * up between their rounds, so a caller must not hold that plain mutex already.
 */
#include "services/reconcile/tree_snapshot.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <thread>

#include <fmt/format.h>

#include "db/lock_guard.hpp"
#include "db/savepoint.hpp"
#include "logging/log.hpp"
#include "services/monitor/fs_walk.hpp"

namespace kestrune::services::reconcile {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::tree_snapshot";
constexpr std::string_view kChunkSavepoint = "tree_chunk";

using Clock = std::chrono::steady_clock;

// The main lock is a plain mutex: a thread that releases it and asks again at once gets it back
// before a waiter wakes. A short pause between two holds lets a waiting hook call in.
constexpr std::chrono::milliseconds kPauseBetweenHolds{5};

// None for a folder that could name a place outside the root.
std::optional<std::string> clean_folder(std::string_view folder) {
    while (folder.starts_with("./")) folder.remove_prefix(2);
    while (folder.ends_with('/')) folder.remove_suffix(1);
    if (folder.empty() || folder == ".") return std::string();
    if (folder.starts_with('/')) return std::nullopt;
    // Checks one component per round: "src/../x" gives "src", then "..", and is refused. "a//b" is
    // refused too, since its second component is empty.
    for (std::size_t at = 0; at <= folder.size();) {
        const auto end = std::min(folder.find('/', at), folder.size());
        const auto part = folder.substr(at, end - at);
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        at = end + 1;
    }
    return std::string(folder);
}

// The byte after the prefix must be "/": "src/app" is inside "src", while "src2" is not. A folder
// is not inside itself.
bool is_inside(const std::string& folder, const std::string& outer) {
    return folder.size() > outer.size() && folder.starts_with(outer) && folder[outer.size()] == '/';
}

// Every component of `folder` (below the root) is a folder, not a link: the walk never follows a
// link, so nothing below one belongs to the tree.
bool is_real_folder(const std::filesystem::path& root, const std::string& folder) {
    // The root itself is not tested, so it may be a link. For "a/b" the checks are root/a, then
    // root/a/b; lstat describes a link itself rather than its target, so a link at either level
    // fails S_ISDIR.
    std::filesystem::path at = root;
    std::size_t begin = 0;
    while (begin <= folder.size()) {
        const auto end = std::min(folder.find('/', begin), folder.size());
        at /= folder.substr(begin, end - begin);
        struct stat st {};
        if (::lstat(at.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        begin = end + 1;
    }
    return true;
}

// A live change of a link leaves a snapshot row for it, while the walk never lists links: such a
// row is no sign that the link went away.
bool is_link(const std::filesystem::path& path) {
    // A path that no longer exists gives false, so its row still counts as deleted.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

void add_walked(const monitor::FsSnapshot& walked, db::queries::FsSnapshot& out) {
    for (const auto& [path, entry] : walked) {
        out.insert_or_assign(path, db::queries::FsSnapshotEntry{path, static_cast<std::int64_t>(entry.size),
                                                                entry.mtime_ms, entry.content_hash});
    }
}

// The hold lasts until the step's result is built and ends on return. T cannot be deduced from a
// lambda, so callers name it.
template <typename T>
Result<T> under_lock(db::DbMutex& db, const char* holder, const std::function<Result<T>(db::Connection&)>& step) {
    auto held = db::lock_db(db, holder);
    if (!held) return fail(std::move(held.error()));
    return step(**held);
}

// The stored rows of one range (a folder's, or all), page by page, each page its own hold.
Result<void> read_range(db::DbMutex& db, const char* holder, const std::string& project_id, std::string after,
                        const std::optional<std::string>& before, const monitor::IgnoreSet& ignore,
                        std::size_t page_size, db::queries::FsSnapshot& out) {
    // With a page size of 0 no page would ever count as short, and the loop would have no end.
    page_size = std::max<std::size_t>(page_size, 1);
    for (bool first = true;; first = false) {
        if (!first) std::this_thread::sleep_for(kPauseBetweenHolds);
        auto page = under_lock<std::vector<db::queries::FsSnapshotEntry>>(db, holder, [&](db::Connection& c) {
            return db::queries::fs_snapshot_page(c, project_id, after, before, page_size);
        });
        if (!page) return fail(std::move(page.error()));
        // Judged by the rows fetched, before ignored ones are left out; otherwise a full page with
        // one ignored row would end the read early. When the rows fill their pages exactly, one
        // more, empty page ends the loop: 40,000 rows at 20,000 a page take three holds.
        const bool last = page->size() < page_size;
        // Has to come before the loop below, which moves the entries, and with them their paths,
        // out of the page.
        if (!last) after = page->back().relative_path;
        for (auto& entry : *page) {
            if (monitor::is_ignored(ignore, entry.relative_path, false)) continue;
            auto key = entry.relative_path;
            out.insert_or_assign(std::move(key), std::move(entry));
        }
        if (last) return {};
    }
}

Result<db::queries::FsSnapshot> read_stored_part(db::DbMutex& db, const char* holder, const std::string& project_id,
                                                 const TreePart& part, const monitor::IgnoreSet& ignore,
                                                 std::size_t page_size) {
    db::queries::FsSnapshot stored;
    if (part.whole_tree()) {
        if (auto read = read_range(db, holder, project_id, "", std::nullopt, ignore, page_size, stored); !read) {
            return fail(std::move(read.error()));
        }
        return stored;
    }
    // No folder lies inside another, so the ranges do not overlap and no row is read twice.
    for (const auto& folder : part.folders) {
        // '0' is the byte after '/': the range holds exactly the paths that begin with "folder/".
        if (auto read = read_range(db, holder, project_id, folder + "/", folder + "0", ignore, page_size, stored);
            !read) {
            return fail(std::move(read.error()));
        }
    }
    return stored;
}

}  // namespace

NamedPart tree_part_of(const std::vector<std::string>& folders) {
    // No names at all asks for the whole tree, unlike names that were all refused, which end in
    // `nothing` below.
    if (folders.empty()) return {};
    std::vector<std::string> kept;
    for (const auto& folder : folders) {
        auto clean = clean_folder(folder);
        if (!clean) {
            logging::warn(kTarget, "rescan folder outside the project tree ignored", {{"folder", folder}});
            continue;
        }
        // The root covers every other folder, so the remaining names need no look.
        if (clean->empty()) return {};
        kept.push_back(std::move(*clean));
    }
    // An empty folder list reads as the whole tree, so only the flag keeps a refused request from
    // becoming a full rescan. Callers must test `nothing` before using the part.
    if (kept.empty()) return NamedPart{{}, true};
    std::sort(kept.begin(), kept.end());
    // Duplicates have to go here: is_inside wants a strictly longer path and would keep both
    // copies.
    kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    std::vector<std::string> outermost;
    for (auto& folder : kept) {
        // Sorting puts an outer folder before those inside it, but not right before: "src",
        // "src-old", "src/app" is the sorted order, as "-" comes before "/". So each folder is
        // compared with all those kept, not just the last one.
        const bool inside = std::any_of(outermost.begin(), outermost.end(),
                                        [&](const std::string& outer) { return is_inside(folder, outer); });
        if (!inside) outermost.push_back(std::move(folder));
    }
    return NamedPart{TreePart{std::move(outermost)}, false};
}

Result<void> check_root_listable(const std::filesystem::path& root) {
    DIR* dir = ::opendir(root.c_str());
    if (dir == nullptr) {
        // Saved at once, since building the message may change errno.
        const int err = errno;
        return fail(core::IoError::from_errno(err, fmt::format("project folder cannot be listed: {}", root.string())));
    }
    ::closedir(dir);
    return {};
}

db::queries::FsSnapshot walk_tree_part(const std::filesystem::path& root, const TreePart& part,
                                       const monitor::IgnoreSet& ignore) {
    monitor::FsSnapshot walked;
    if (part.whole_tree()) {
        monitor::walk_tree(root, root, ignore, walked);
    } else {
        for (const auto& folder : part.folders) {
            // The root is passed along with the folder, so that paths stay relative to the root,
            // as the stored rows have them.
            if (is_real_folder(root, folder)) monitor::walk_tree(root, root / folder, ignore, walked);
        }
    }
    db::queries::FsSnapshot out;
    add_walked(walked, out);
    return out;
}

Result<TreeDiff> diff_tree_part(db::DbMutex& db, const char* holder, const std::string& project_id,
                                const std::filesystem::path& root, const TreePart& part,
                                const monitor::IgnoreSet& ignore, const TreeChunkLimits& limits,
                                const std::function<void()>& walk_starting) {
    if (auto listable = check_root_listable(root); !listable) return fail(std::move(listable.error()));
    // Called only once the root has proved listable, so a failed check never announces a walk.
    if (walk_starting) walk_starting();
    const auto walked = walk_tree_part(root, part, ignore);
    auto stored = read_stored_part(db, holder, project_id, part, ignore, limits.read_page);
    if (!stored) return fail(std::move(stored.error()));
    auto diffs = changes::diff_fs_snapshot(*stored, walked);
    // Costs one lstat for each row reported deleted; other differences are not looked up on disk.
    std::erase_if(diffs, [&](const changes::SnapshotDiff& diff) {
        return diff.kind == changes::SnapshotDiffKind::Deleted && is_link(root / diff.relative_path);
    });
    return TreeDiff{std::move(diffs), walked.size(), stored->size()};
}

Result<ChunkStats> run_in_chunks(db::DbMutex& db, const char* holder, std::size_t count, std::size_t chunk,
                                 const ChunkStep& step, std::stop_token stop) {
    // A chunk of 0 would never move `begin` forward.
    chunk = std::max<std::size_t>(chunk, 1);
    ChunkStats stats;
    // With 25 items and chunks of 10 the ranges are [0, 10), [10, 20) and [20, 25): three chunks,
    // the largest 10, 25 done.
    for (std::size_t begin = 0; begin < count;) {
        // Tested before the lock is asked for, and before the first chunk too, so a run can stop
        // with nothing done. A stop that comes during the last chunk is not reported, as all items
        // are handled by then.
        if (stop.stop_requested()) {
            stats.stopped = true;
            return stats;
        }
        if (begin > 0) std::this_thread::sleep_for(kPauseBetweenHolds);
        const std::size_t end = std::min(count, begin + chunk);
        // Declared before the savepoint, so it is destroyed after it: the savepoint ends while the
        // lock is still held. Both end with the round, which leaves the pause above outside any
        // hold.
        auto held = db::lock_db(db, holder);
        if (!held) return fail(std::move(held.error()));
        // Taken after the lock is won, so `longest_hold` leaves out the time spent waiting for it.
        const auto taken = Clock::now();
        auto savepoint = db::Savepoint::begin(**held, kChunkSavepoint);
        if (!savepoint) return fail(std::move(savepoint.error()));
        if (auto done = step(**held, begin, end); !done) {
            (void)savepoint->rollback();
            return fail(std::move(done.error()));
        }
        if (auto kept = savepoint->release(); !kept) return fail(std::move(kept.error()));
        const auto hold = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - taken);
        stats.longest_hold = std::max(stats.longest_hold, hold);
        stats.largest_chunk = std::max(stats.largest_chunk, end - begin);
        // Counted only after the release, so a chunk that failed never adds to the numbers.
        stats.done += end - begin;
        ++stats.chunks;
        begin = end;
    }
    return stats;
}

Result<ChunkStats> write_snapshot_differences(db::DbMutex& db, const char* holder, const std::string& project_id,
                                              const std::vector<changes::SnapshotDiff>& diffs, std::size_t chunk) {
    // Capturing by reference is fine, as the step runs only before run_in_chunks returns. No stop
    // token is passed, so `stopped` stays false here.
    return run_in_chunks(db, holder, diffs.size(), chunk, [&](db::Connection& c, std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            const auto& diff = diffs[i];
            // A rename touches two rows, the old path's and the new one's. Both changes fall in
            // the same savepoint, so a failure undoes them together.
            if (diff.renamed_from) {
                auto left = db::queries::delete_fs_snapshot_row(c, project_id, *diff.renamed_from);
                if (!left) return left;
            }
            auto written = diff.kind == changes::SnapshotDiffKind::Deleted
                               ? db::queries::delete_fs_snapshot_row(c, project_id, diff.relative_path)
                               : db::queries::upsert_fs_snapshot_row(
                                     c, project_id, {diff.relative_path, diff.size, diff.mtime_ms, diff.content_hash});
            if (!written) return written;
        }
        return Result<void>{};
    });
}

Result<SnapshotRefresh> refresh_snapshot(db::DbMutex& db, const char* holder, const std::string& project_id,
                                         const std::filesystem::path& root, const monitor::IgnoreSet& ignore,
                                         const TreeChunkLimits& limits) {
    auto diff = diff_tree_part(db, holder, project_id, root, TreePart{}, ignore, limits);
    if (!diff) return fail(std::move(diff.error()));
    // The differences are counted before writing; after a full run `chunks.done` equals this
    // number.
    SnapshotRefresh refresh{diff->walked, diff->diffs.size(), {}};
    auto written = write_snapshot_differences(db, holder, project_id, diff->diffs, limits.write_chunk);
    if (!written) return fail(std::move(written.error()));
    refresh.chunks = *written;
    return refresh;
}

}  // namespace kestrune::services::reconcile
