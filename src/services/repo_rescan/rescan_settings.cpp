/*
 * Reads and changes one project's cadence and answers with its last and next scan times. Both
 * entry points take the database lock through the same helper, keep the guard until they return
 * and build their answer with rescan_settings_view. Errors from the lock, the queries and the
 * parsing are passed up unchanged.
 */
#include "services/repo_rescan/rescan_settings.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/poison_mutex.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/rescan_cadence.hpp"
#include "services/repo_rescan/candidates.hpp"

namespace kestrune::services::repo_rescan {

namespace {

constexpr std::string_view kCadenceRefusal = "cadence must be one of manual, daily, weekly, monthly";

AppError project_not_found(const std::string& project_id) {
    return AppError::not_found(fmt::format("project {} not found", project_id));
}

// The lock for a settings route: a poisoned one is released at once and answers 500.
Result<db::DbLockGuard> lock_for_rescan_settings(const std::shared_ptr<db::DbMutex>& db, const char* label) {
    if (!db) return fail(AppError::unavailable("the main database is not open"));
    auto taken = db::db_lock_guard(*db, label);
    if (taken.poisoned) {
        return fail(AppError::internal(fmt::format("db lock poisoned: {}", core::kPoisonedLockText)));
    }
    return std::move(taken.guard);
}

}  // namespace

Result<RescanCadence> cadence_from_body(const nlohmann::json& body) {
    if (body.is_object()) {
        const auto cadence = body.find("cadence");
        if (cadence != body.end() && cadence->is_string()) {
            // The parser's own error is dropped here, so a missing member, a non-string value and
            // an unknown text all get the one refusal below.
            if (auto parsed = parse_rescan_cadence(cadence->get_ref<const std::string&>())) return *parsed;
        }
    }
    return fail(AppError::invalid(std::string(kCadenceRefusal)));
}

Result<RescanSettingsView> rescan_settings_view(db::Connection& main_db, const std::string& project_id,
                                                Clock::time_point now) {
    auto text = db::queries::read_repo_rescan_cadence(main_db, project_id);
    if (!text) return fail(std::move(text.error()));
    // Two levels of failure: the outer result is a failed query, the empty inner value a project
    // that does not exist.
    if (!*text) return fail(project_not_found(project_id));
    auto cadence = parse_rescan_cadence(**text);
    if (!cadence) return fail(std::move(cadence.error()));
    auto last = latest_full_scan_at(main_db, project_id);
    if (!last) return fail(std::move(last.error()));
    // A weekly project scanned 3 days ago shows a time 4 days ahead; one scanned 10 days ago is
    // overdue and shows `now`.
    return RescanSettingsView{*cadence, *last, next_rescan_due(*cadence, *last, now)};
}

Result<RescanSettingsView> get_rescan_settings(const std::shared_ptr<db::DbMutex>& db, const std::string& project_id) {
    auto held = lock_for_rescan_settings(db, kGetSettingsLabel);
    if (!held) return fail(std::move(held.error()));
    // The clock is read once the lock is held, so time spent waiting for it does not make `now`
    // stale.
    return rescan_settings_view(**held, project_id, Clock::now());
}

Result<RescanSettingsView> put_rescan_settings(const std::shared_ptr<db::DbMutex>& db, const std::string& project_id,
                                               RescanCadence cadence) {
    auto held = lock_for_rescan_settings(db, kPutSettingsLabel);
    if (!held) return fail(std::move(held.error()));
    auto changed = db::queries::set_repo_rescan_cadence(**held, project_id, std::string(rescan_cadence_text(cadence)));
    if (!changed) return fail(std::move(changed.error()));
    if (*changed == 0) return fail(project_not_found(project_id));
    // Reads the stored row back under the same guard, so no other holder of this lock can change
    // it between the write and the answer.
    return rescan_settings_view(**held, project_id, Clock::now());
}

}  // namespace kestrune::services::repo_rescan
