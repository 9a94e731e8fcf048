// Native crashes: a fault the process cannot survive (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT).
//
// Nothing can be sent from a dying process, so the handler only writes down what happened: the
// signal, the thread's name, the time, the release and the stack as module file names and offsets
// (no folder, no absolute address), into "native-crash-<pid>" (0600) in the crash folder. It is
// async-signal-safe: the module map and the file's name are prepared at installation, and it calls
// nothing but system calls and `backtrace` (made ready by a first call at installation). It writes
// only while crash reporting is on and a report could be sent, then hands the signal on to its
// default action, so the process ends as it would have. The next start turns each record into a
// report (`take_native_crash_reports`) and removes the file.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kestrune::services::crash_report {

inline constexpr std::string_view kNativeCrashFilePrefix = "native-crash-";

// "<state folder>/kestrune/crashes" ($XDG_STATE_HOME, default ~/.local/state); none without a home.
std::optional<std::filesystem::path> native_crash_folder();

// Creates `folder` (0700) and installs the handler for the five signals. Call once, early, from
// the main thread, before other threads exist. `records_wanted` is false when no report could ever
// be sent (no service address): the handler then writes nothing.
void install_native_crash_handler(const std::filesystem::path& folder, bool records_wanted);

// Tells the handler that the process's end was reported already (`std::terminate` sent its own
// report), so the abort that follows writes no second record.
void native_crash_already_reported();

// The records left in `folder` by earlier runs, as report events (level "fatal", the signal as the
// exception, its stack, the crashed run's release and time), oldest first. Every record file is
// removed once read, a damaged one too: it could never become a report.
std::vector<nlohmann::json> take_native_crash_reports(const std::filesystem::path& folder);

}  // namespace kestrune::services::crash_report
