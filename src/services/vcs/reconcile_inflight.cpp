/*
 * A process-wide table maps a (database, project) key to the thread and kind of run holding it.
 * Both begin functions share one acquire loop, which takes a free key or sleeps until the holder
 * changes, the deadline passes or the token fires. The returned guard's destructor erases the
 * entry and wakes the waiters, so dropping the guard frees the key.
 */
#include "services/vcs/reconcile_inflight.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "logging/log.hpp"

namespace kestrune::services::vcs {

namespace {

constexpr std::string_view kLogTarget = "kestrune_lib::services::startup_reconciler";

using Key = std::pair<const void*, std::string>;

enum class RunKind { Reconcile, Rescan };

struct Holder {
    std::thread::id thread;
    RunKind kind;
};

struct InflightTable {
    std::mutex mutex;
    // One variable for all keys: a release wakes every waiter, and each re-checks its own key.
    std::condition_variable_any released;
    std::map<Key, Holder> entries;
};

InflightTable& table() {
    static InflightTable instance;
    return instance;
}

// Takes the key for `kind` once it is free. A reconciliation that saw another reconciliation hold
// the key at any check does not run when it is free (that run covered it).
InflightAcquire acquire(const void* database, const std::string& project_id, RunKind kind,
                        std::chrono::milliseconds wait, std::stop_token stop) {
    auto& inflight = table();
    const Key key{database, project_id};
    const auto started = std::chrono::steady_clock::now();
    // One deadline covers the whole loop, however many holders come and go meanwhile.
    const auto deadline = started + wait;
    std::unique_lock lock(inflight.mutex);
    bool waited_for_reconcile = false;
    for (;;) {
        auto found = inflight.entries.find(key);
        if (found == inflight.entries.end()) break;
        // Waiting for an entry this thread holds would normally last until the deadline, since the
        // thread cannot release it while it sleeps.
        if (found->second.thread == std::this_thread::get_id()) {
            logging::info(kLogTarget, "reconcile already in flight on this thread; skipped", {{"project_id", project_id}});
            return InflightAcquire{std::nullopt, InflightSkip::SameThread};
        }
        // Kept across rounds: a reconciliation that waited first for another one and then for a
        // rescan still ends as Finished.
        waited_for_reconcile = waited_for_reconcile || found->second.kind == RunKind::Reconcile;
        // Copied because the entry may be erased while the wait has the mutex released.
        const auto holder = found->second;
        const bool changed = inflight.released.wait_until(lock, stop, deadline, [&] {
            auto now = inflight.entries.find(key);
            return now == inflight.entries.end() || now->second.thread != holder.thread || now->second.kind != holder.kind;
        });
        if (changed) continue;
        // Reached only while the key is held, so a token that fired earlier does not keep a caller
        // from taking a free key.
        if (stop.stop_requested()) return InflightAcquire{std::nullopt, InflightSkip::Cancelled};
        const auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
        logging::warn(kLogTarget, "in-flight reconcile did not finish in time; skipped until the next activation",
                      {{"project_id", project_id}, {"waited_secs", waited.count()}});
        return InflightAcquire{std::nullopt, InflightSkip::TimedOut};
    }
    if (kind == RunKind::Reconcile && waited_for_reconcile) {
        logging::info(kLogTarget, "waited for the in-flight reconcile; nothing left to do", {{"project_id", project_id}});
        return InflightAcquire{std::nullopt, InflightSkip::Finished};
    }
    inflight.entries.emplace(key, Holder{std::this_thread::get_id(), kind});
    // Moving the temporary guard into the result nulls its database pointer. Otherwise its
    // destructor would lock the mutex still held here and erase the entry just added.
    return InflightAcquire{InflightReconcile(database, project_id), std::nullopt};
}

}  // namespace

InflightReconcile::~InflightReconcile() {
    // Null marks a moved-from guard, so callers must pass a real database address for the entry to
    // be released.
    if (database_ != nullptr) finish_inflight_reconcile(database_, project_id_);
}

InflightAcquire begin_inflight_reconcile(const void* database, const std::string& project_id,
                                         std::chrono::milliseconds wait, std::stop_token stop) {
    return acquire(database, project_id, RunKind::Reconcile, wait, stop);
}

InflightAcquire begin_inflight_rescan(const void* database, const std::string& project_id,
                                      std::chrono::milliseconds wait, std::stop_token stop) {
    return acquire(database, project_id, RunKind::Rescan, wait, stop);
}

void finish_inflight_reconcile(const void* database, const std::string& project_id) {
    auto& inflight = table();
    {
        std::lock_guard lock(inflight.mutex);
        // Erases by key alone, whoever holds it, so only the holder may call this.
        inflight.entries.erase(Key{database, project_id});
    }
    inflight.released.notify_all();
}

}  // namespace kestrune::services::vcs
