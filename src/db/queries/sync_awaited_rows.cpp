#include "db/queries/sync_awaited_rows.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/rows/collect.hpp"
#include "db/rows/row_steps.hpp"
#include "db/queries/sync_conflicts.hpp"
#include "db/queries/sync_rows.hpp"
#include "db/queries/sync_snapshot_rows.hpp"

namespace kestrune::db::queries {

namespace {

constexpr std::string_view kPendingAwaited =
    "SELECT losing_value FROM sync_conflict WHERE project_id IN (?1, (SELECT cloud_project_id FROM sync_state "
    "WHERE project_id = ?1)) AND kind = 'integrity' AND entity = 'snapshot' AND status = 'pending' AND field = ?2";
constexpr std::string_view kSettleAwaited =
    "UPDATE sync_conflict SET status = 'resolved' WHERE project_id IN (?1, (SELECT cloud_project_id FROM sync_state "
    "WHERE project_id = ?1)) AND kind = 'integrity' AND entity = 'snapshot' AND status = 'pending' AND field = ?2";

// Whether the row is here; a kind that is not a synced table counts as here (nothing can bring it).
Result<bool> row_here(Connection& connection, const nlohmann::json& pair) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) return true;
    const RowSpec* spec = row_spec_for(pair[0].get<std::string>());
    if (!spec) return true;
    return row_exists(connection, fmt::format("SELECT 1 FROM {} WHERE id = ?1", spec->table), pair[1].get<std::string>());
}

}  // namespace

Result<void> record_awaited_rows(Connection& connection, std::string_view project_id, std::int64_t floor,
                                 const std::vector<AwaitedRow>& rows) {
    const std::string op_id = fmt::format("snapshot:{}:left-out", floor);
    auto recorded = integrity_conflict_recorded(connection, project_id, op_id);
    if (!recorded) return fail(recorded.error());
    if (*recorded) return {};
    nlohmann::json listed = nlohmann::json::array();
    for (const auto& [entity, id] : rows) listed.push_back({entity, id});
    const std::string seq_text = std::to_string(floor);
    const ConflictRow row{project_id, op_id, "integrity", "snapshot", seq_text, std::string(kAwaitedRowsField),
                          listed.dump(), std::nullopt, "", "remote"};
    return insert_conflict(connection, row);
}

Result<std::int64_t> count_missing_awaited_rows(Connection& connection, std::string_view project_id) {
    auto lists = rows::select_rows(connection, kPendingAwaited, rows::next_text_row_wrapped, project_id, kAwaitedRowsField);
    if (!lists) return fail(lists.error());
    std::int64_t missing = 0;
    for (const auto& text : *lists) {
        const auto listed = nlohmann::json::parse(text, nullptr, false);
        if (!listed.is_array()) continue;
        for (const auto& pair : listed) {
            auto here = row_here(connection, pair);
            if (!here) return fail(here.error());
            missing += *here ? 0 : 1;
        }
    }
    return missing;
}

Result<void> settle_awaited_rows(Connection& connection, std::string_view project_id) {
    auto settled = connection.execute(kSettleAwaited, project_id, kAwaitedRowsField);
    if (!settled) return fail(settled.error());
    return {};
}

}  // namespace kestrune::db::queries
