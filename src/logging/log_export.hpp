// The diagnostic-log archive: every daily log file of the log folder and "system_info.json" in one
// ZIP, for the user to hand to support.
//
// `build_diagnostic_archive` reads the files and compresses them before anything is shown or
// written; the archive is held in memory compressed, while each log file is streamed through the
// compressor rather than read whole, so thirty full daily files never sit in memory at once. A file
// the log writer is still appending to is packed with the length it had when it was listed.
// `save_diagnostic_archive` replaces the chosen file atomically: a failed write leaves no partial
// archive and an existing file as it was. Error texts name the step and the file.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::logging {

inline constexpr std::string_view kExportTarget = "kestrune_lib::logging::export";
inline constexpr std::string_view kSystemInfoEntry = "system_info.json";

// The ZIP bytes for the log folder (resolved and created like the logging set-up's);
// "could not resolve log directory" without one.
Result<std::string> build_diagnostic_archive();
// The ZIP bytes for `log_dir`: its regular files named "kestrune.log…" in listing order, then
// "system_info.json"; deflated, every entry dated `now` (its UTC clock time).
Result<std::string> build_diagnostic_archive(const std::filesystem::path& log_dir,
                                             std::chrono::system_clock::time_point now);

// "kestrune-logs-<seconds since 1970>.zip".
std::string suggested_archive_name(std::chrono::system_clock::time_point now);

// Writes the archive to `target` (0600, replacing a file there) and logs "diagnostic logs exported".
Result<void> save_diagnostic_archive(const std::filesystem::path& target, std::string_view archive);

}  // namespace kestrune::logging
