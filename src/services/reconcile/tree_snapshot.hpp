// The one road from a project folder to its differences from the stored file-system snapshot,
// shared by the start-up reconciliations and the tree rescan: walk the whole root or some folders
// of it (without the main lock), read the stored rows of the same part, and compare.
//
// The stored rows are read page by page, and the differences written chunk by chunk, each page
// and chunk under its own short hold of the main lock (and each chunk in its own savepoint), so
// that other holders (hook calls) wait for one chunk at most, even on a first seeding of 100,000
// files. Stored rows that the current ignore policy excludes take no part: the walk never sees
// them, so they would read as deleted.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/fs_snapshot.hpp"
#include "services/changes/cursors.hpp"
#include "services/monitor/ignore_set.hpp"

namespace kestrune::db {
class Connection;
class DbMutex;
}  // namespace kestrune::db

namespace kestrune::services::reconcile {

// How much one hold of the main lock does. Measured on 100,000 files (bench/tree_rescan_bench.cpp)
// on a busy 8-core machine: a page read up to 25 ms, a write chunk 70-105 ms, an ingest chunk
// 60-185 ms; every hold stays under 250 ms, with room for a slower disk below 500 ms.
inline constexpr std::size_t kSnapshotReadPage = 20'000;   // rows read
inline constexpr std::size_t kSnapshotWriteChunk = 10'000;  // rows written without recording changes
inline constexpr std::size_t kRescanIngestChunk = 1'000;    // changes stored (row, stamp, snapshot row)

// The chunk sizes a run uses; tests pass small ones to see several chunks.
struct TreeChunkLimits {
    std::size_t read_page = kSnapshotReadPage;
    std::size_t write_chunk = kSnapshotWriteChunk;
    std::size_t ingest_chunk = kRescanIngestChunk;
};

// Which part of the tree: the whole tree (no folders), or the given folders with everything below
// them (relative to the root, "/"-separated, none inside another).
struct TreePart {
    std::vector<std::string> folders;
    bool whole_tree() const { return folders.empty(); }
};

// The part a request names. Leading "./" and trailing "/" are dropped; an empty or "." folder
// means the whole tree; a folder inside another named one is dropped; a folder with an empty,
// "." or ".." component or an absolute one is dropped with a warning (it could name a place
// outside the root). A request whose every folder is dropped names nothing.
struct NamedPart {
    TreePart part;
    bool nothing = false;
};
NamedPart tree_part_of(const std::vector<std::string>& folders);

// Fails (Io) when the root does not exist or cannot be listed: an empty walk would read as every
// stored file deleted.
Result<void> check_root_listable(const std::filesystem::path& root);

// Every regular file of the part that the ignore policy keeps, by path relative to the root. A
// folder of the part that is missing or is no real folder (a link, a file, or below a link)
// contributes nothing.
db::queries::FsSnapshot walk_tree_part(const std::filesystem::path& root, const TreePart& part,
                                       const monitor::IgnoreSet& ignore);

struct TreeDiff {
    std::vector<changes::SnapshotDiff> diffs;  // in byte order of path
    std::size_t walked = 0;                    // files the walk found
    std::size_t stored = 0;                    // snapshot rows compared
};

// Checks the root, calls `walk_starting` (when set), walks the part, reads its stored rows and
// compares them. A stored row of a path that is a link now is not reported deleted (the walk does
// not list links; live changes of links leave rows). `holder` labels the lock holds.
Result<TreeDiff> diff_tree_part(db::DbMutex& db, const char* holder, const std::string& project_id,
                                const std::filesystem::path& root, const TreePart& part,
                                const monitor::IgnoreSet& ignore, const TreeChunkLimits& limits,
                                const std::function<void()>& walk_starting = {});

// What a chunked write did: how many holds, the most items one of them handled, the longest hold.
struct ChunkStats {
    std::size_t chunks = 0;
    std::size_t largest_chunk = 0;
    std::size_t done = 0;  // items handled by the chunks that were kept
    std::chrono::milliseconds longest_hold{0};
    bool stopped = false;  // the stop token fired between two chunks
};

// Runs `step` over the items [0, count) in consecutive ranges of at most `chunk` items, each
// under its own hold of the lock and its own savepoint. A failing step rolls its chunk back and
// ends the run with its error; the chunks before it stay. A stop between chunks ends the run with
// `stopped` set.
using ChunkStep = std::function<Result<void>(db::Connection& connection, std::size_t begin, std::size_t end)>;
Result<ChunkStats> run_in_chunks(db::DbMutex& db, const char* holder, std::size_t count, std::size_t chunk,
                                 const ChunkStep& step, std::stop_token stop = {});

// Brings the stored snapshot to the walked state without recording any change: upserts the rows
// of created and modified files, deletes those of deleted ones, in chunks of `chunk`.
Result<ChunkStats> write_snapshot_differences(db::DbMutex& db, const char* holder, const std::string& project_id,
                                              const std::vector<changes::SnapshotDiff>& diffs, std::size_t chunk);

struct SnapshotRefresh {
    std::size_t walked = 0;
    std::size_t differences = 0;
    ChunkStats chunks;
};

// Brings the whole stored snapshot to the folder as it is now without recording any change (a
// first seeding included), writing only the differences.
Result<SnapshotRefresh> refresh_snapshot(db::DbMutex& db, const char* holder, const std::string& project_id,
                                         const std::filesystem::path& root, const monitor::IgnoreSet& ignore,
                                         const TreeChunkLimits& limits = {});

}  // namespace kestrune::services::reconcile
