#include "db/queries/search_entry_batches.hpp"

#include <fmt/format.h>

#include "db/connection.hpp"
#include "util/json/writer.hpp"

namespace kestrune::db::queries {

namespace {

// The listed ids arrive as one bound JSON array (?2).
constexpr std::string_view kDeleteEntries =
    "DELETE FROM specs_entry WHERE entity_type = ?1 AND entity_id IN (SELECT value FROM json_each(?2))";

// Content fields joined by one blank each, empty fields included, as every entry of the kind is.
constexpr std::string_view kInsertProjectEntries = R"sql(
INSERT INTO specs_entry(entity_type, entity_id, name, content)
SELECT 'project', id, name, description || ' ' || goal_statement || ' ' || tech_stack || ' ' || constraints || ' ' || non_goals
FROM project WHERE id IN (SELECT value FROM json_each(?1))
)sql";
constexpr std::string_view kInsertPhaseEntries = R"sql(
INSERT INTO specs_entry(entity_type, entity_id, name, content)
SELECT 'phase', id, name, description || ' ' || acceptance_criteria || ' ' || boundary || ' ' || deliverables || ' ' || dependencies
FROM phase WHERE id IN (SELECT value FROM json_each(?1))
)sql";
constexpr std::string_view kInsertTaskEntries = R"sql(
INSERT INTO specs_entry(entity_type, entity_id, name, content)
SELECT 'task', id, name, spec || ' ' || constraints || ' ' || acceptance_criteria || ' ' || context_dependencies
FROM task WHERE id IN (SELECT value FROM json_each(?1))
)sql";
constexpr std::string_view kInsertNodeEntries = R"sql(
INSERT INTO specs_entry(entity_type, entity_id, name, content)
SELECT 'context_node', id, name, content
FROM context_node WHERE id IN (SELECT value FROM json_each(?1))
)sql";

std::string_view insert_sql(std::string_view entity_type) {
    if (entity_type == "project") return kInsertProjectEntries;
    if (entity_type == "phase") return kInsertPhaseEntries;
    if (entity_type == "task") return kInsertTaskEntries;
    if (entity_type == "context_node") return kInsertNodeEntries;
    return {};
}

}  // namespace

Result<void> reindex_search_entries(Connection& connection, std::string_view entity_type,
                                    const std::vector<std::string>& entity_ids) {
    const auto insert = insert_sql(entity_type);
    if (insert.empty()) return fail(AppError::other(fmt::format("not a searchable record type: {}", entity_type)));
    if (entity_ids.empty()) return {};
    util::json::Writer ids;
    ids.begin_array();
    for (const auto& id : entity_ids) ids.value(id);
    ids.end_array();
    if (auto removed = connection.execute(kDeleteEntries, entity_type, ids.str()); !removed) {
        return fail(removed.error());
    }
    if (auto added = connection.execute(insert, ids.str()); !added) return fail(added.error());
    return {};
}

}  // namespace kestrune::db::queries
