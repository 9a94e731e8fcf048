// The stored task statuses and the reading of a requested one.
#pragma once

#include <string>
#include <string_view>

#include "core/app_error.hpp"

namespace kestrune::services::tasks {

inline constexpr std::string_view kBacklog = "backlog";

// The stored status for a requested one: the five statuses as they are, and the older names
// "complete" (done), "blocked" (pending) and "skipped" (backlog). Exact and case-sensitive, no
// trimming; anything else is Invalid "invalid task status '<text>': must be backlog, pending,
// in_progress, review, or done".
Result<std::string> normalize_task_status(std::string_view requested);

}  // namespace kestrune::services::tasks
