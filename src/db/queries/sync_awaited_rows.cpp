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

// The third element of a listed row its laid copy waits on the log's vouching for.
constexpr std::string_view kUnvouched = "unvouched";
constexpr std::string_view kCreateTaken =
    "SELECT 1 FROM sync_op WHERE project_id IN (?1, (SELECT cloud_project_id FROM sync_state WHERE project_id = ?1)) "
    "AND entity = ?2 AND entity_id = ?3 AND kind = 'create' AND seq > 0 LIMIT 1";

// The laid row's entry in a pending record, under the engine's id or the room's, with no create
// of it taken from the room's log.
#define KESTRUNE_EITHER_PROJECT_ID                                                                       \
    "(?1, (SELECT cloud_project_id FROM sync_state WHERE project_id = ?1), (SELECT project_id FROM sync_state " \
    "WHERE cloud_project_id = ?1))"
constexpr std::string_view kLaidUnvouched =
    "SELECT 1 FROM sync_conflict c, json_each(c.losing_value) e WHERE c.project_id IN " KESTRUNE_EITHER_PROJECT_ID
    " AND c.kind = 'integrity' AND c.entity = 'snapshot' AND c.status = 'pending' AND c.field = ?2 "
    "AND json_extract(e.value, '$[0]') = ?3 AND json_extract(e.value, '$[1]') = ?4 AND json_extract(e.value, '$[2]') = ?5 "
    "AND NOT EXISTS (SELECT 1 FROM sync_op WHERE project_id IN " KESTRUNE_EITHER_PROJECT_ID
    " AND entity = ?3 AND entity_id = ?4 AND kind = 'create' AND seq > 0) LIMIT 1";
#undef KESTRUNE_EITHER_PROJECT_ID

bool listed_row(const nlohmann::json& entry) {
    return entry.is_array() && (entry.size() == 2 || entry.size() == 3) && entry[0].is_string() && entry[1].is_string();
}

// Whether the row is here; a kind that is not a synced table counts as here (nothing can bring it).
Result<bool> row_here(Connection& connection, const nlohmann::json& entry) {
    const RowSpec* spec = row_spec_for(entry[0].get<std::string>());
    if (!spec) return true;
    return row_exists(connection, fmt::format("SELECT 1 FROM {} WHERE id = ?1", spec->table), entry[1].get<std::string>());
}

// Whether the listed row still waits: one left out while it is not here; one laid from an editor's
// part while it is here with no create of it taken from the room's log.
Result<bool> row_awaited(Connection& connection, std::string_view project_id, const nlohmann::json& entry) {
    if (!listed_row(entry)) return false;
    auto here = row_here(connection, entry);
    if (!here) return fail(here.error());
    if (entry.size() == 2) return !*here;
    if (!*here) return false;
    auto taken = connection.query_value(kCreateTaken, project_id, entry[0].get<std::string>(), entry[1].get<std::string>());
    if (!taken) return fail(taken.error());
    return !taken->has_value();
}

}  // namespace

Result<bool> laid_unvouched(Connection& connection, std::string_view project_id, std::string_view entity,
                            std::string_view id) {
    auto found = connection.query_value(kLaidUnvouched, project_id, kAwaitedRowsField, entity, id, kUnvouched);
    if (!found) return fail(found.error());
    return found->has_value();
}

Result<std::int64_t> count_missing_awaited_rows(Connection& connection, std::string_view project_id) {
    auto lists = rows::select_rows(connection, kPendingAwaited, rows::next_text_row_wrapped, project_id, kAwaitedRowsField);
    if (!lists) return fail(lists.error());
    std::int64_t missing = 0;
    for (const auto& text : *lists) {
        const auto listed = nlohmann::json::parse(text, nullptr, false);
        if (!listed.is_array()) continue;
        for (const auto& entry : listed) {
            auto awaited = row_awaited(connection, project_id, entry);
            if (!awaited) return fail(awaited.error());
            missing += *awaited ? 1 : 0;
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
