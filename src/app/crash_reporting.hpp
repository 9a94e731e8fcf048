// The crash-reporting preference and the install id as "app-prefs.json" keeps them, and the
// switch the page turns.
//
// Reporting is on unless the file says off, or the file exists but cannot be read or parsed.
// The install id is stored only while reporting is on; turning reporting off forgets it in memory
// at once (before the file is touched) and removes it from the file; turning it on keeps a valid
// stored id only when the file already said on, so off-then-on reports under a new id. Every
// read-modify-write holds `PREFS_LOCK`; `INSTALL_ID` is written only inside it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::app {

inline constexpr std::string_view kInstallIdTarget = "kestrune_lib::logging::install_id";
inline constexpr std::string_view kCrashPrefTarget = "kestrune_lib::logging::sentry_client";

// The stored preference, read without the lock: true without a folder or a file, false for an
// unreadable or corrupt file (nothing is logged).
bool crash_reporting_enabled();

// At start: the stored id when reporting is on and the id is valid, a new one (written to the
// file) when reporting is on without a valid id, none when reporting is off (a stored id is then
// removed from the file). An unreadable or corrupt file gives none and is left alone; a failed
// write gives none with the warning "install id not saved; crash reports carry no install id".
std::optional<std::string> load_or_create_install_id(const std::filesystem::path& folder);
// `load_or_create_install_id` in the profile's folder; none without one.
std::optional<std::string> install_id_at_start();

// Body of `set_crash_reporting`: the setting as read back from the file after writing it, or
// the error ("app data directory unavailable", unavailable; the read or write failure). Logs
// "crash reporting preference changed" with the effective setting.
Result<bool> set_crash_reporting_pref(bool enabled);
// The same in `folder`, without the log record.
Result<bool> apply_crash_reporting_pref(const std::filesystem::path& folder, bool enabled);

}  // namespace kestrune::app
