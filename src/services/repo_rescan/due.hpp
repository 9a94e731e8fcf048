// When a project's repository is due for a scheduled rescan: the cadences and their intervals,
// the due rule, the order in which a pass takes the due projects, and the next due time the
// settings show. Pure functions of their arguments; any thread.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::services::repo_rescan {

using Clock = std::chrono::system_clock;

enum class RescanCadence { Manual, Daily, Weekly, Monthly };

// "manual", "daily", "weekly" or "monthly".
std::string_view rescan_cadence_text(RescanCadence cadence);
// Exact, case-sensitive; any other text is AppError Other "unknown repo_rescan_cadence {text}".
Result<RescanCadence> parse_rescan_cadence(std::string_view text);
// None for manual; a month is 30 days, not a calendar month.
std::optional<std::chrono::seconds> rescan_interval(RescanCadence cadence);

struct RescanCandidate {
    std::string project_id;
    std::optional<Clock::time_point> last_full_scan;  // none: never scanned
    RescanCadence cadence = RescanCadence::Weekly;
};

// Manual: never. Never scanned: due. Otherwise due when the whole seconds from the last scan to
// `now` reach the interval; a last scan after `now` (clock set back) is not due.
bool is_rescan_due(const RescanCandidate& candidate, Clock::time_point now);

// The due candidates in the order a pass takes them: never scanned first, then the oldest scan
// first; equal ones by project id, byte by byte.
std::vector<RescanCandidate> due_in_rescan_order(std::vector<RescanCandidate> candidates, Clock::time_point now);

// None for manual; `now` without a last scan; else the last scan plus the interval, never before
// `now`.
std::optional<Clock::time_point> next_rescan_due(RescanCadence cadence, std::optional<Clock::time_point> last,
                                                 Clock::time_point now);

// The latest instant among RFC 3339 texts (any offset, compared as instants); texts that do not
// read are skipped; none when none reads.
std::optional<Clock::time_point> latest_scan_time(const std::vector<std::string>& generated_at);

}  // namespace kestrune::services::repo_rescan
