/*
 * Accumulates refused calls in one counter row per project and session, and reads the counters for
 * one session or for a list. A missing row reads as zero, so callers need not tell the two apart.
 */
#include "db/queries/hook_call_drops.hpp"

#include "db/connection.hpp"

namespace kestrune::db::queries {

namespace {

// On conflict the bare dropped is the stored count and excluded.dropped the new one: 3 stored and
// 2 added give 5.
constexpr std::string_view kAdd =
    "INSERT INTO hook_call_drop (project_id, session_id, dropped, last_dropped_at) VALUES (?1, ?2, ?3, ?4) "
    "ON CONFLICT (project_id, session_id) DO UPDATE SET dropped = dropped + excluded.dropped, "
    "last_dropped_at = excluded.last_dropped_at";
constexpr std::string_view kSessionCount =
    "SELECT dropped FROM hook_call_drop WHERE project_id = ?1 AND session_id = ?2";

}  // namespace

Result<void> add_hook_call_drops(Connection& connection, const HookCallDrops& drops, std::string_view at) {
    // Nothing to add is a success that creates no row and leaves last_dropped_at as it was.
    if (drops.dropped <= 0) return {};
    auto added = connection.execute(kAdd, drops.project_id, drops.session_id, drops.dropped, at);
    if (!added) return fail(added.error());
    return {};
}

Result<std::int64_t> session_hook_call_drops(Connection& connection, std::string_view project_id,
                                             std::string_view session_id) {
    auto value = connection.query_value(kSessionCount, project_id, session_id);
    if (!value) return fail(value.error());
    if (!*value) return std::int64_t{0};
    const auto* count = std::get_if<std::int64_t>(&**value);
    return count ? *count : std::int64_t{0};
}

Result<std::vector<std::pair<std::string, std::int64_t>>> sessions_hook_call_drops(
    Connection& connection, std::string_view project_id, const std::vector<std::string>& session_ids) {
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const auto& session_id : session_ids) {
        auto count = session_hook_call_drops(connection, project_id, session_id);
        if (!count) return fail(count.error());
        // Sessions with a zero count are left out, so the result can be shorter than the input; an
        // id listed twice appears twice.
        if (*count > 0) out.emplace_back(session_id, *count);
    }
    return out;
}

}  // namespace kestrune::db::queries
