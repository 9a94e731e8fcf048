// A project's rescan settings: its cadence with the time of the last full scan and the time the
// next one falls due, read and changed under one hold of the main database lock each.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/app_error.hpp"
#include "services/repo_rescan/due.hpp"

namespace kestrune::db {
class Connection;
class DbMutex;
}  // namespace kestrune::db

namespace kestrune::services::repo_rescan {

inline constexpr char kGetSettingsLabel[] = "rescan_settings::get";
inline constexpr char kPutSettingsLabel[] = "rescan_settings::put";

struct RescanSettingsView {
    RescanCadence cadence = RescanCadence::Weekly;
    std::optional<Clock::time_point> last_scan_at;
    std::optional<Clock::time_point> next_scan_at;  // none for manual
};

// The cadence a PUT body asks for: an object whose `cadence` is one of the four texts exactly;
// anything else is AppError Invalid "cadence must be one of manual, daily, weekly, monthly".
// Other members are ignored.
Result<RescanCadence> cadence_from_body(const nlohmann::json& body);

// NotFound "project {id} not found" when the project does not exist.
Result<RescanSettingsView> rescan_settings_view(db::Connection& main_db, const std::string& project_id,
                                                Clock::time_point now);

// The view under the lock labelled "rescan_settings::get". A poisoned lock is AppError Internal
// "db lock poisoned: poisoned lock: another task failed inside".
Result<RescanSettingsView> get_rescan_settings(const std::shared_ptr<db::DbMutex>& db, const std::string& project_id);
// Stores the cadence and answers the view, both under one hold labelled "rescan_settings::put";
// NotFound "project {id} not found" when no row changed.
Result<RescanSettingsView> put_rescan_settings(const std::shared_ptr<db::DbMutex>& db, const std::string& project_id,
                                               RescanCadence cadence);

}  // namespace kestrune::services::repo_rescan
