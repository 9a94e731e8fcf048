#include "db/wal_checkpointer.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <mutex>
#include <stop_token>
#include <string>
#include <utility>

#include <sqlite3.h>

#include <fmt/format.h>

#include "core/worker.hpp"
#include "db/connection.hpp"
#include "db/disk_full.hpp"
#include "db/lock_guard.hpp"
#include "db/log_sync.hpp"
#include "db/open.hpp"
#include "logging/log.hpp"

namespace kestrune::db {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::db::wal_checkpointer";
constexpr const char* kWorkerName = "kestrune-wal-checkpoints";
constexpr const char* kHistoryWorkerName = "kestrune-history-checkpoints";
constexpr const char* kStartHolder = "wal_checkpointer::start";
constexpr const char* kTruncateHolder = "wal_checkpointer::truncate";
constexpr const char* kCatchUpHolder = "wal_checkpointer::catch_up";
constexpr const char* kStopHolder = "wal_checkpointer::stop";
// A log left unchanged this long is emptied: the load that wrote it has stopped.
constexpr std::chrono::seconds kQuietPeriod{1};
constexpr std::int64_t kAssumedPageBytes = 4096;
// The share of the threshold that an emptying checkpoint may still copy while it holds the lock.
constexpr int kWalTailFraction = 8;
// The share of the threshold written during a pass before a catch-up that the catch-up may copy
// and sync itself while it holds the lock; more is copied and synced by a second pass off it.
constexpr int kWalNarrowFraction = 16;
// How many times a catch-up that found more written than the tail since its pass passes off the
// lock again before it leaves the log to the next threshold.
constexpr int kCatchUpAttempts = 4;
// The log's size, in thresholds, that a restart cuts the file back to. Above the restart size: a
// log that started over at about that size keeps its file, since cutting it would be one more
// file system call under the lock at every restart; only a log that outgrew it is cut.
constexpr int kWalKeptFactor = kWalRestartFactor + kWalRestartFactor / 2;

// The checkpointed connection, reached the way its writers reach it: `hold(holder, run)` runs `run`
// with the connection while none of its writes runs, and is false (nothing run) when the lock
// guarding it is poisoned.
struct WalOwner {
    std::function<bool(const char* holder, const std::function<void(Connection&)>& run)> hold;
    // Run after each checkpoint the worker took, holding no lock; may be empty.
    std::function<void()> after_checkpoint;
    // Where the owner's bulk writers wait while the worker catches up with them; may be null.
    BulkWriteGate* bulk_writers = nullptr;
};

// Shared by the commit hook (on whichever thread commits, under the main lock) and the worker.
struct CheckpointDue {
    explicit CheckpointDue(int threshold) : pages(threshold) {}

    const int pages;
    std::mutex mutex;
    std::condition_variable_any due;
    bool owed = false;
    // The WAL's size in pages after the latest commit, and how many commits there were.
    std::atomic<int> wal_pages{0};
    std::atomic<std::uint64_t> commits{0};
    // The WAL's size when the latest checkpoint was owed; 0 once the log started over. Only the
    // commit hook touches it, and commits of the main connection run one at a time.
    int owed_at = 0;
    // The worker's checkpoints the full disk refused since one was last taken.
    RefusalStretch full_disk;

    // Called after every commit with the WAL's size in pages: a note, a flag and a wake, nothing more.
    // Under load the log seldom starts over, so it stays past the threshold: a checkpoint is owed
    // again only once the log grew by another threshold since the last one was owed. A checkpoint
    // after every commit would copy the same hot pages into the file (and sync it) again and again.
    static int on_commit(void* self, sqlite3*, const char*, int wal_pages) {
        auto& state = *static_cast<CheckpointDue*>(self);
        state.wal_pages.store(wal_pages, std::memory_order_relaxed);
        state.commits.fetch_add(1, std::memory_order_relaxed);
        if (wal_pages < state.owed_at) state.owed_at = 0;
        if (wal_pages < state.pages || (state.owed_at != 0 && wal_pages < state.owed_at + state.pages)) {
            return SQLITE_OK;
        }
        state.owed_at = wal_pages;
        {
            std::lock_guard lock(state.mutex);
            if (state.owed) return SQLITE_OK;
            state.owed = true;
        }
        state.due.notify_one();
        return SQLITE_OK;
    }

    // A checkpoint owed by commits made before a catch-up is paid by it: the log it leaves is all
    // copied, and the next write starts it over.
    void paid() {
        std::lock_guard lock(mutex);
        owed = false;
    }

    enum class Wake { Owed, Quiet, Stop };

    // Waits until a checkpoint is owed, `kQuietPeriod` passes, or `stop` is requested.
    Wake wait(std::stop_token stop) {
        std::unique_lock lock(mutex);
        const bool woke = due.wait_for(lock, stop, kQuietPeriod, [this] { return owed; });
        if (stop.stop_requested()) return Wake::Stop;
        if (!woke) return Wake::Quiet;
        owed = false;
        return Wake::Owed;
    }
};

// What a checkpoint left: the log's frames, and whether it could not finish (busy).
struct CheckpointOutcome {
    bool busy = false;
    std::int64_t log_frames = 0;
    std::int64_t copied_frames = 0;
};

// The worker tries again every quiet second while the disk stays full: that is said once.
void say_failed(CheckpointDue& due, Connection& checkpointer, const AppError& error) {
    if (!is_disk_full_error(error)) {
        logging::warn(kTarget, "WAL checkpoint failed", {{"error", error.to_string()}});
        return;
    }
    if (!due.full_disk.refused()) return;
    const auto room = disk_room_of(checkpointer.main_file_name());
    logging::warn(kTarget, "WAL checkpoints not taken: the disk is full; the log keeps its pages until room is freed there",
                  {{"folder", room.folder}, {"free_bytes", room.free_bytes}, {"error", error.to_string()}});
}

std::optional<CheckpointOutcome> run_checkpoint(CheckpointDue& due, Connection& checkpointer, std::string_view pragma) {
    auto statement = checkpointer.prepare(pragma);
    if (!statement) {
        say_failed(due, checkpointer, statement.error());
        return std::nullopt;
    }
    auto row = statement->step();
    if (!row) {
        say_failed(due, checkpointer, row.error());
        return std::nullopt;
    }
    if (const auto refused = due.full_disk.passed(); refused > 0) {
        logging::info(kTarget, "WAL checkpoints taken again", {{"not_taken", refused}});
    }
    if (!*row) return CheckpointOutcome{};
    return CheckpointOutcome{statement->column_int64(0) != 0, statement->column_int64(1), statement->column_int64(2)};
}

// Frames the owner's connection wrote after the checkpoint that left `outcome` took its view of the log.
std::int64_t written_since(const CheckpointDue& due, const CheckpointOutcome& outcome) {
    return std::max<std::int64_t>(0, due.wal_pages.load(std::memory_order_relaxed) - outcome.log_frames);
}

// Frames a checkpoint under the lock would copy now: those the pass that left `outcome` did not,
// and those the owner's connection wrote after it. Exact while the owner's lock is held.
std::int64_t uncopied_now(const CheckpointDue& due, const CheckpointOutcome& outcome) {
    return outcome.log_frames - outcome.copied_frames + written_since(due, outcome);
}

// A passive checkpoint, then the database file synced, both off the lock. SQLite syncs the file
// only after a checkpoint that copied the whole log, which under load only the catch-up under
// the lock does: that sync would then write back every page copied since the log last started
// over (15-20 ms while every hook call waits). Synced here, the catch-up's sync has only its own
// few pages to write. The sync writes the copy back in steps, except while a bulk writer is at
// work: its batches would then wait for the slower write-back at the gate.
std::optional<CheckpointOutcome> copy_and_sync(const WalOwner& owner, CheckpointDue& due, Connection& checkpointer) {
    auto outcome = run_checkpoint(due, checkpointer, "PRAGMA wal_checkpoint(PASSIVE)");
    if (outcome && outcome->copied_frames > 0) {
        const auto hurry = [&owner] { return owner.bulk_writers != nullptr && owner.bulk_writers->writing(); };
        if (auto synced = sync_database_file(checkpointer, hurry); !synced) {
            logging::warn(kTarget, "the database file could not be synced after a checkpoint",
                          {{"error", synced.error().to_string()}});
        }
    }
    return outcome;
}

// Empties the log while no write of the owner's connection runs; false when another connection's
// reader or writer kept it (tried again later). What the log holds is copied and synced off the
// lock first, so the emptying copies nothing under it; a log a reader still keeps from being
// copied is not waited for there (the truncate would wait out its busy timeout holding the lock).
bool truncate_log(const WalOwner& owner, CheckpointDue& due, Connection& checkpointer, std::int64_t tail_frames) {
    auto copied = copy_and_sync(owner, due, checkpointer);
    if (!copied || copied->busy || uncopied_now(due, *copied) > tail_frames) return false;
    bool emptied = false;
    owner.hold(kTruncateHolder, [&](Connection&) {
        if (uncopied_now(due, *copied) > tail_frames) return;
        auto outcome = run_checkpoint(due, checkpointer, "PRAGMA wal_checkpoint(TRUNCATE)");
        emptied = outcome && !outcome->busy;
    });
    return emptied;
}

// Copies what the log holds beyond the database file while no write of the owner's connection
// runs, so that its next write starts the log over (SQLite does so at a write that finds the whole
// log copied and no reader still reading from it). Unlike a TRUNCATE here it waits for no reader
// and leaves the log file's size to the journal size limit. Under the lock it copies only when
// what is left since `copied`'s pass (and unsynced, as a pass's batches leave their commits) fits
// `bound_frames`; false when more was written meanwhile, to be copied off the lock first.
bool catch_up(const WalOwner& owner, CheckpointDue& due, Connection& checkpointer, const CheckpointOutcome& copied,
              std::int64_t bound_frames) {
    bool ran = false;
    owner.hold(kCatchUpHolder, [&](Connection&) {
        if (uncopied_now(due, copied) > bound_frames) return;
        run_checkpoint(due, checkpointer, "PRAGMA wal_checkpoint(PASSIVE)");
        ran = true;
    });
    return ran;
}

// Puts SQLite's own automatic checkpoint back, which also removes the commit hook.
void give_back_automatic_checkpoints(const WalOwner& owner) {
    owner.hold(kStopHolder, [](Connection& connection) { sqlite3_wal_autocheckpoint(connection.raw(), kWalCheckpointPages); });
}

std::int64_t page_bytes(Connection& main) {
    const auto bytes = main.page_size();
    return bytes && *bytes > 0 ? *bytes : kAssumedPageBytes;
}

// The owner's journal size limit: a log the writers start over themselves is cut back to the size
// at which the worker would empty it.
void limit_journal_size(Connection& main, int pages) {
    const std::int64_t limit = page_bytes(main) * pages * kWalKeptFactor;
    if (auto set = main.execute_batch(fmt::format("PRAGMA journal_size_limit = {}", limit)); !set) {
        logging::warn(kTarget, "could not limit the WAL's size", {{"error", set.error().to_string()}});
    }
}

void run_worker(std::stop_token stop, const WalOwner& owner, CheckpointDue& due, Connection& checkpointer) {
    const std::int64_t restart_frames = static_cast<std::int64_t>(due.pages) * kWalRestartFactor;
    const std::int64_t tail_frames = std::max<std::int64_t>(1, due.pages / kWalTailFraction);
    const std::int64_t narrow_frames = std::max<std::int64_t>(1, due.pages / kWalNarrowFraction);
    std::uint64_t commits_seen = 0;
    bool emptied = true;  // nothing written since the log was last emptied
    for (;;) {
        const auto wake = due.wait(stop);
        if (wake == CheckpointDue::Wake::Stop) return;
        const std::uint64_t commits = due.commits.load(std::memory_order_relaxed);
        if (commits != commits_seen) emptied = false;
        if (wake == CheckpointDue::Wake::Owed) {
            commits_seen = commits;
            // Another checkpoint running (a topology pass's own) is no error: it answers busy.
            auto outcome = copy_and_sync(owner, due, checkpointer);
            if (owner.after_checkpoint) owner.after_checkpoint();
            if (!outcome || outcome->log_frames < restart_frames) continue;
            // A bulk writer's next batch waits until the log is caught up with, so that the passes
            // below catch up off the lock rather than leave its batches to the copy under it.
            std::optional<ClosedBulkWriteGate> bulk_held;
            if (owner.bulk_writers) bulk_held.emplace(*owner.bulk_writers);
            // The frames written while that pass ran are copied and synced off the lock by a second,
            // shorter one, so the catch-up holds the lock only for the few written during it: the
            // catch-up's sync costs about as much as the pages it has to write.
            if (written_since(due, *outcome) > narrow_frames) outcome = copy_and_sync(owner, due, checkpointer);
            // Emptied under the lock only when the passive checkpoint left little to copy there: a
            // log a long reader kept from being copied waits for the next threshold instead. A
            // writer that outpaced the passes (a topology pass's batches, 1,200 pages each) is
            // caught up with by another pass off the lock, a few times, rather than under it; the
            // last time the catch-up copies what is left under the lock whatever its size (about
            // one such batch, synced and copied up to it off the lock), since a writer that never
            // leaves room would otherwise keep the log from starting over (it grew to ~1 GB in a
            // first pass of 100,000 files) and the restart's cut of the file would hold the lock.
            for (int attempt = 0; attempt < kCatchUpAttempts && outcome && !outcome->busy; ++attempt) {
                if (outcome->log_frames - outcome->copied_frames > tail_frames) break;
                const bool last = attempt + 1 == kCatchUpAttempts;
                const std::int64_t bound = last ? std::numeric_limits<std::int64_t>::max() : tail_frames;
                if (catch_up(owner, due, checkpointer, *outcome, bound)) {
                    // Commits made while the passes ran may have owed another checkpoint: without
                    // this the worker caught up a second time, under the lock, before the log
                    // started over.
                    due.paid();
                    break;
                }
                outcome = copy_and_sync(owner, due, checkpointer);
            }
            continue;
        }
        // A quiet period: the log is emptied once the commits have stopped.
        const bool quiet = commits == commits_seen;
        commits_seen = commits;
        if (quiet && !emptied) {
            emptied = truncate_log(owner, due, checkpointer, tail_frames);
            if (owner.after_checkpoint) owner.after_checkpoint();
        }
    }
}

Result<void> start_checkpointer(core::WorkerSet& workers, const char* name, const WalOwner& owner, int pages) {
    std::string file;
    if (!owner.hold(kStartHolder, [&](Connection& connection) { file = connection.main_file_name(); })) {
        return fail(AppError::unavailable("the database lock is poisoned"));
    }
    if (file.empty()) return {};
    auto opened = open_checkpointer(file);
    if (!opened) return fail(std::move(opened.error()));
    auto checkpointer = std::make_shared<Connection>(std::move(*opened));
    // An emptying checkpoint holds the owner's lock while it waits for others: briefly, or not now.
    sqlite3_busy_timeout(checkpointer->raw(), kWalRestartWaitMs);
    // Replaces the automatic checkpoint: SQLite keeps one commit hook per connection.
    owner.hold(kStartHolder, [&](Connection& connection) {
        if (pages <= 0) pages = static_cast<int>(kWalCheckpointPages * kAssumedPageBytes / page_bytes(connection));
    });
    if (pages <= 0) pages = kWalCheckpointPages;
    auto due = std::make_shared<CheckpointDue>(pages);
    owner.hold(kStartHolder, [&](Connection& connection) {
        limit_journal_size(connection, pages);
        sqlite3_wal_hook(connection.raw(), &CheckpointDue::on_commit, due.get());
    });
    auto started = core::Worker::start(workers, name, [owner, due, checkpointer](std::stop_token stop) {
        run_worker(stop, owner, *due, *checkpointer);
        // The hook points at `due`: it is removed before `due` can go.
        give_back_automatic_checkpoints(owner);
    });
    if (!started) {
        give_back_automatic_checkpoints(owner);
        return fail(std::move(started.error()));
    }
    return {};
}

}  // namespace

Result<void> start_wal_checkpointer(core::WorkerSet& workers, std::shared_ptr<DbMutex> db, int pages) {
    BulkWriteGate* bulk_writers = &db->bulk_writers();
    WalOwner owner{[db = std::move(db)](const char* holder, const std::function<void(Connection&)>& run) {
        auto held = db_lock_guard(*db, holder);
        if (held.poisoned) return false;
        run(*held.guard);
        return true;
    }, {}, bulk_writers};
    return start_checkpointer(workers, kWorkerName, owner, pages);
}

Result<void> start_history_checkpointer(core::WorkerSet& workers, std::shared_ptr<GuardedConnection> version_db,
                                        std::function<void()> after_checkpoint, int pages) {
    WalOwner owner{[version_db = std::move(version_db)](const char*, const std::function<void(Connection&)>& run) {
                       auto held = version_db->lock();
                       if (!held || !**held) return false;
                       run(***held);
                       return true;
                   },
                   std::move(after_checkpoint)};
    return start_checkpointer(workers, kHistoryWorkerName, owner, pages);
}

}  // namespace kestrune::db
