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

struct InflightTable {
    std::mutex mutex;
    // One variable for all keys: a release wakes every waiter, and each re-checks its own key.
    std::condition_variable_any released;
    std::map<Key, std::thread::id> entries;
};

InflightTable& table() {
    static InflightTable instance;
    return instance;
}

}  // namespace

InflightReconcile::~InflightReconcile() {
    if (database_ != nullptr) finish_inflight_reconcile(database_, project_id_);
}

InflightAcquire begin_inflight_reconcile(const void* database, const std::string& project_id,
                                         std::chrono::milliseconds wait, std::stop_token stop) {
    auto& inflight = table();
    const Key key{database, project_id};
    const auto started = std::chrono::steady_clock::now();
    std::unique_lock lock(inflight.mutex);
    auto found = inflight.entries.find(key);
    if (found == inflight.entries.end()) {
        inflight.entries.emplace(key, std::this_thread::get_id());
        return InflightAcquire{InflightReconcile(database, project_id), std::nullopt};
    }
    if (found->second == std::this_thread::get_id()) {
        logging::info(kLogTarget, "reconcile already in flight on this thread; skipped", {{"project_id", project_id}});
        return InflightAcquire{std::nullopt, InflightSkip::SameThread};
    }
    const bool gone = inflight.released.wait_until(lock, stop, started + wait,
                                                   [&] { return !inflight.entries.contains(key); });
    if (gone) {
        logging::info(kLogTarget, "waited for the in-flight reconcile; nothing left to do", {{"project_id", project_id}});
        return InflightAcquire{std::nullopt, InflightSkip::Finished};
    }
    if (stop.stop_requested()) return InflightAcquire{std::nullopt, InflightSkip::Cancelled};
    const auto waited = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started);
    logging::warn(kLogTarget, "in-flight reconcile did not finish in time; skipped until the next activation",
                  {{"project_id", project_id}, {"waited_secs", waited.count()}});
    return InflightAcquire{std::nullopt, InflightSkip::TimedOut};
}

void finish_inflight_reconcile(const void* database, const std::string& project_id) {
    auto& inflight = table();
    {
        std::lock_guard lock(inflight.mutex);
        inflight.entries.erase(Key{database, project_id});
    }
    inflight.released.notify_all();
}

}  // namespace kestrune::services::vcs
