// Canary recall over the canary window: when the outside judge misses too many positive canaries
// at the project's decision threshold, the project's calibration is frozen (reason `recall`) so
// that no more answers move the prior until the developer resets it.
//
// The window is the project's judged canaries created strictly after the calibration's last reset,
// newest first, at most 20; positive `same_dir` canaries join it only once at least 10 of them
// were judged since the reset. Nothing is decided on fewer than 20 rows or fewer than 10
// positives; a recall of exactly one half does not freeze.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::policy {

inline constexpr std::size_t kRecallWindow = 20;
inline constexpr std::size_t kRecallMinPositives = 10;
inline constexpr std::int64_t kSameDirEntryCount = 10;
inline constexpr double kRecallFreezeBelow = 0.5;

// Runs after every stored canary answer, on the caller's connection under the main lock. True when
// this call froze the calibration; a calibration already frozen keeps its first reason and time.
// An unreadable reset time fails with "after is not an RFC 3339 timestamp (…): …".
Result<bool> update_canary_recall(db::Connection& connection, std::string_view project_id);

}  // namespace kestrune::services::policy
