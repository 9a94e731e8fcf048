#include "services/hooks/hook_drop_report.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>

#include "core/worker.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/hook_call_drops.hpp"
#include "db/savepoint.hpp"
#include "logging/log.hpp"
#include "services/hooks/hook_admission.hpp"
#include "util/time.hpp"

namespace kestrune::services::hooks {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::hooks::hook_drops";
constexpr char kWorkerName[] = "kestrune-hook-drops";
constexpr const char* kHolder = "hook_drops::store";

Result<void> store_refusals(db::DbMutex& db, const std::vector<HookRefusals>& refusals, const std::string& at) {
    auto held = db::lock_db(db, kHolder);
    if (!held) return fail(held.error());
    db::Connection& connection = **held;
    return db::in_savepoint(connection, "hook_drops", {kTarget, "hook drops: rollback failed"}, [&]() -> Result<void> {
        for (const auto& refused : refusals) {
            const db::queries::HookCallDrops drops{refused.project_id, refused.session_id,
                                                  static_cast<std::int64_t>(refused.count)};
            // A project deleted since the refusal has no record left to hold a hole.
            if (auto added = db::queries::add_hook_call_drops(connection, drops, at); !added) {
                logging::debug(kTarget, "hook drops: count not stored",
                               {{"project_id", refused.project_id}, {"error", added.error().to_string()}});
            }
        }
        return {};
    });
}

}  // namespace

Result<void> report_hook_refusals(db::DbMutex& db, HookAdmission& admission) {
    const std::vector<HookRefusals> refusals = admission.take_refusals();
    std::vector<HookRefusals> counts = admission.take_lost();
    if (refusals.empty() && counts.empty()) return {};
    if (!refusals.empty()) {
        std::uint64_t total = 0;
        for (const auto& refused : refusals) total += refused.count;
        const HookRefusals& most = *std::max_element(refusals.begin(), refusals.end(),
                                                     [](const auto& a, const auto& b) { return a.count < b.count; });
        logging::warn(kTarget, "hook calls not recorded: over the intake limit",
                      {{"dropped", total},
                       {"sessions", refusals.size()},
                       {"project_id", most.project_id},
                       {"session_id", most.session_id},
                       {"session_dropped", most.count}});
    }
    counts.insert(counts.end(), refusals.begin(), refusals.end());
    auto stored = store_refusals(db, counts, util::time::now_rfc3339_millis());
    // Said already: kept for the next report, which stores them once the database takes rows again.
    if (!stored) admission.count_lost(counts);
    return stored;
}

Result<void> start_hook_drop_reporter(core::WorkerSet& workers, std::shared_ptr<db::DbMutex> db,
                                      std::shared_ptr<HookAdmission> admission) {
    auto started = core::Worker::start(workers, kWorkerName, [db, admission](std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any wake;
        bool failing = false;
        while (!stop.stop_requested()) {
            {
                std::unique_lock lock(mutex);
                wake.wait_for(lock, stop, kHookDropReportPeriod, [] { return false; });
            }
            auto reported = report_hook_refusals(*db, *admission);
            if (!reported && !failing) {
                logging::error(kTarget, "hook drops: counts not stored; they are kept and stored once the database takes rows again",
                               {{"error", reported.error().to_string()}});
            }
            failing = !reported;
        }
    });
    if (!started) return fail(std::move(started.error()));
    return {};
}

}  // namespace kestrune::services::hooks
