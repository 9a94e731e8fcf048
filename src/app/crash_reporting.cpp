#include "app/crash_reporting.hpp"

#include "app/preferences.hpp"
#include "logging/log.hpp"
#include "services/crash_report/install_id.hpp"

namespace kestrune::app {

namespace {

namespace crash = services::crash_report;

constexpr std::string_view kNoAppDataText = "app data directory unavailable";

bool holds_valid_id(const std::optional<std::string>& id) { return id && crash::is_valid_install_id(*id); }

}  // namespace

bool crash_reporting_enabled() {
    auto folder = prefs_folder();
    if (!folder) return true;
    auto prefs = read_app_prefs(*folder);
    return prefs && prefs->crash_reporting_enabled;
}

std::optional<std::string> load_or_create_install_id(const std::filesystem::path& folder) {
    auto held = PREFS_LOCK.lock_ignoring_poison();
    auto read = read_app_prefs(folder);
    if (!read) return std::nullopt;
    std::optional<std::string> id;
    if (read->crash_reporting_enabled) {
        id = holds_valid_id(read->install_id) ? read->install_id : crash::new_install_id();
        // No randomness, no id: an empty slot is better than a guessable one.
        if (!id) return std::nullopt;
    }
    if (id == read->install_id) return id;
    AppPrefs prefs = *read;
    prefs.install_id = id;
    if (auto written = write_app_prefs(folder, prefs); !written) {
        logging::warn(kInstallIdTarget, "install id not saved; crash reports carry no install id",
                      {{"error", written.error().to_string()}});
        return std::nullopt;
    }
    return id;
}

std::optional<std::string> install_id_at_start() {
    auto folder = prefs_folder();
    if (!folder) return std::nullopt;
    return load_or_create_install_id(*folder);
}

Result<bool> apply_crash_reporting_pref(const std::filesystem::path& folder, bool enabled) {
    // Off takes effect before anything can fail, so no report leaves even if the file stays as it was.
    if (!enabled) crash::switch_crash_reporting_off();
    auto held = PREFS_LOCK.lock_ignoring_poison();
    auto read = read_app_prefs(folder);
    AppPrefs prefs;
    if (read) {
        prefs = std::move(*read);
    } else if (read.error().kind == PrefsReadFailure::Kind::Unreadable) {
        return fail(AppError::internal(read.error().text));
    }
    // A corrupt file is replaced, starting from the defaults (reporting on, no id).
    std::optional<std::string> id;
    if (enabled) id = prefs.crash_reporting_enabled && holds_valid_id(prefs.install_id) ? prefs.install_id : crash::new_install_id();
    prefs.install_id = std::move(id);
    prefs.crash_reporting_enabled = enabled;
    if (auto written = write_app_prefs(folder, prefs); !written) return fail(std::move(written.error()));

    // What counts is what the file now says, not what was asked for.
    auto stored = read_app_prefs(folder);
    if (stored && stored->crash_reporting_enabled) {
        crash::set_install_id(holds_valid_id(stored->install_id) ? stored->install_id : std::nullopt);
        crash::CRASH_REPORTING_ACTIVE.store(true);
        return true;
    }
    crash::switch_crash_reporting_off();
    return false;
}

Result<bool> set_crash_reporting_pref(bool enabled) {
    auto folder = prefs_folder();
    if (!folder) {
        if (!enabled) crash::switch_crash_reporting_off();
        return fail(AppError::unavailable(std::string(kNoAppDataText)));
    }
    auto effective = apply_crash_reporting_pref(*folder, enabled);
    if (effective) logging::info(kCrashPrefTarget, "crash reporting preference changed", {{"enabled", *effective}});
    return effective;
}

}  // namespace kestrune::app
