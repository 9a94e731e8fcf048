/*
 * Finds a requested status in a fixed table and returns the stored name beside it, or an error
 * listing the accepted names.
 */
#include "services/tasks/task_status.hpp"

#include <array>
#include <utility>

#include <fmt/format.h>

namespace kestrune::services::tasks {

namespace {

// Accepted text left, stored text right. The size must match the rows: a spare one would hold two
// empty texts and accept an empty status.
constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kStatuses{{
    {"backlog", "backlog"},
    {"pending", "pending"},
    {"in_progress", "in_progress"},
    {"review", "review"},
    {"done", "done"},
    {"complete", "done"},
    {"blocked", "pending"},
    {"skipped", "backlog"},
}};

}  // namespace

Result<std::string> normalize_task_status(std::string_view requested) {
    for (const auto& [given, stored] : kStatuses) {
        if (given == requested) return std::string(stored);
    }
    return fail(AppError::invalid(fmt::format(
        "invalid task status '{}': must be backlog, pending, in_progress, review, or done", requested)));
}

}  // namespace kestrune::services::tasks
