/*
 * Keeps one entry per project in a single map: `record` merges a report into it and `entry` copies
 * it out, both under the same lock.
 */
#include "services/mcp/mcp_activity.hpp"

#include <algorithm>

namespace kestrune::services::mcp {

void McpActivityService::record(const std::string& project_id, std::chrono::system_clock::time_point now,
                                ActivityReport report) {
    auto entries = entries_.lock_ignoring_poison();
    auto [it, inserted] = entries->try_emplace(project_id, McpClientActivity{std::nullopt, std::nullopt, now});
    auto& entry = it->second;
    // `now` is taken by the caller before the lock is waited for, so an older time can arrive
    // after a newer one; the larger stays.
    entry.last_seen = std::max(entry.last_seen, now);
    if (report.initialize) {
        entry.client_name = std::move(report.client_name);
        entry.client_version = std::move(report.client_version);
        return;
    }
    if (report.client_name) entry.client_name = std::move(report.client_name);
    if (report.client_version) entry.client_version = std::move(report.client_version);
}

std::optional<McpClientActivity> McpActivityService::entry(const std::string& project_id) const {
    auto entries = entries_.lock_ignoring_poison();
    auto it = entries->find(project_id);
    if (it == entries->end()) return std::nullopt;
    return it->second;
}

}  // namespace kestrune::services::mcp
