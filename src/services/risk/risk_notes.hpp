// Risk-scan notes: one stored row per risk action the scan dismissed, with its reason and the
// shown (already redacted) text, kept for 90 days per project.
//
// Runs on the caller's connection under the caller's database lock. The insert and the pruning it
// triggers share one savepoint: either both happen or neither, so a caller that retries after an
// error never stores a note twice.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "services/risk/dismissal.hpp"
#include "util/time.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::risk {

// Longest span stored, in bytes (a character may take several).
inline constexpr std::size_t kRiskNoteSpanLimit = 200;
// Notes older than this (counted from now, not from the new note) are pruned: 90 days.
inline constexpr std::chrono::seconds kRiskNoteRetention{7'776'000};

struct NewRiskScanNote {
    std::string_view project_id;
    std::string_view session_id;
    std::string_view ts;  // RFC 3339 in any offset; stored in UTC with milliseconds
    std::optional<std::string_view> task_id_at_call;  // stored only while the task exists
};

// The new row's id. Refuses a span over kRiskNoteSpanLimit bytes ("risk scan note span is N
// bytes; the limit is 200") and a ts that is not RFC 3339, writing nothing; database failures,
// an unknown project among them, come back unchanged and leave nothing written.
// `now` sets the pruning cut-off.
Result<std::string> insert_risk_scan_note(db::Connection& connection, const NewRiskScanNote& note, RiskNoteReason reason,
                                          std::string_view span,
                                          util::time::Clock::time_point now = util::time::Clock::now());

}  // namespace kestrune::services::risk
