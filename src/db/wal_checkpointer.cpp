#include "db/wal_checkpointer.hpp"

#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>
#include <utility>

#include <sqlite3.h>

#include "core/worker.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/open.hpp"
#include "logging/log.hpp"

namespace kestrune::db {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::db::wal_checkpointer";
constexpr const char* kWorkerName = "kestrune-wal-checkpoints";

// Shared by the commit hook (on whichever thread commits, under the main lock) and the worker.
struct CheckpointDue {
    explicit CheckpointDue(int threshold) : pages(threshold) {}

    const int pages;
    std::mutex mutex;
    std::condition_variable_any due;
    bool owed = false;

    // Called after every commit with the WAL's size in pages: a flag and a wake, nothing more.
    static int on_commit(void* self, sqlite3*, const char*, int wal_pages) {
        auto& state = *static_cast<CheckpointDue*>(self);
        if (wal_pages < state.pages) return SQLITE_OK;
        {
            std::lock_guard lock(state.mutex);
            if (state.owed) return SQLITE_OK;
            state.owed = true;
        }
        state.due.notify_one();
        return SQLITE_OK;
    }

    // Waits until a checkpoint is owed or `stop` is requested; true when one is owed.
    bool wait(std::stop_token stop) {
        std::unique_lock lock(mutex);
        if (!due.wait(lock, stop, [this] { return owed; })) return false;
        owed = false;
        return true;
    }
};

void checkpoint(Connection& checkpointer) {
    // Another checkpoint running (a topology pass's own) is no error: it answers busy in its row.
    auto done = checkpointer.execute_batch("PRAGMA wal_checkpoint(PASSIVE)");
    if (!done) {
        logging::warn(kTarget, "WAL checkpoint failed", {{"error", done.error().to_string()}});
    }
}

// Puts SQLite's own automatic checkpoint back, which also removes the commit hook.
void give_back_automatic_checkpoints(DbMutex& db) {
    auto held = db_lock_guard(db, "wal_checkpointer::stop");
    sqlite3_wal_autocheckpoint(held.guard->raw(), kWalCheckpointPages);
}

}  // namespace

Result<void> start_wal_checkpointer(core::WorkerSet& workers, std::shared_ptr<DbMutex> db, int pages) {
    std::string file;
    {
        auto held = db_lock_guard(*db, "wal_checkpointer::start");
        if (held.poisoned) return fail(AppError::unavailable("the main database lock is poisoned"));
        file = held.guard->main_file_name();
    }
    if (file.empty()) return {};
    auto opened = open_checkpointer(file);
    if (!opened) return fail(std::move(opened.error()));
    auto checkpointer = std::make_shared<Connection>(std::move(*opened));
    auto due = std::make_shared<CheckpointDue>(pages);
    {
        // Replaces the automatic checkpoint: SQLite keeps one commit hook per connection.
        auto held = db_lock_guard(*db, "wal_checkpointer::start");
        sqlite3_wal_hook(held.guard->raw(), &CheckpointDue::on_commit, due.get());
    }
    auto started = core::Worker::start(workers, kWorkerName, [db, due, checkpointer](std::stop_token stop) {
        while (due->wait(stop)) checkpoint(*checkpointer);
        // The hook points at `due`: it is removed before `due` can go.
        give_back_automatic_checkpoints(*db);
    });
    if (!started) {
        give_back_automatic_checkpoints(*db);
        return fail(std::move(started.error()));
    }
    return {};
}

}  // namespace kestrune::db
