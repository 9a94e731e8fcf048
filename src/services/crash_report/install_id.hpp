// The two process-wide values that decide what a crash report may carry: the on/off switch
// `CRASH_REPORTING_ACTIVE` and the anonymous install id `INSTALL_ID` that reports carry as
// their only user member.
//
// An install id is 32 lower-case hexadecimal digits: 128 random bits from the operating system's
// generator, nothing about the user or the machine. The stored copy lives in "app-prefs.json"
// (see app/crash_reporting.hpp for the file's side). Every member is safe from any thread;
// `INSTALL_ID`'s lock is taken inside `PREFS_LOCK` when both are held, never the other way round.
#pragma once

#include <atomic>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

namespace kestrune::services::crash_report {

inline constexpr std::size_t kInstallIdLength = 32;

// Reports and breadcrumbs leave the process only while this is true.
extern std::atomic<bool> CRASH_REPORTING_ACTIVE;

struct InstallIdSlot {
    mutable std::shared_mutex mutex;
    std::optional<std::string> id;
};
// Empty while reporting is off or no id could be stored.
extern InstallIdSlot INSTALL_ID;

// The report's user: only the install id, never a name, address or e-mail.
struct CrashReportUser {
    std::string id;
};

// A fresh random id; none only when the system's generator fails.
std::optional<std::string> new_install_id();
// Exactly 32 bytes, each "0"-"9" or "a"-"f".
bool is_valid_install_id(std::string_view text);

// Replaces `INSTALL_ID` under its write lock.
void set_install_id(std::optional<std::string> id);
// A copy taken under the read lock.
std::optional<std::string> current_install_id();
// The user record of `INSTALL_ID`, or none.
std::optional<CrashReportUser> install_id_user();

// Nothing more leaves the process from now on: the switch goes off, then the id is forgotten.
void switch_crash_reporting_off();

}  // namespace kestrune::services::crash_report
