#include "db/rollback/restore_search.hpp"

#include <nlohmann/json.hpp>

#include "db/connection.hpp"

namespace kestrune::db::rollback {

namespace {

// One pass over the entries finds every one to replace; ?1 and ?2 are JSON arrays of ids.
constexpr std::string_view kDeleteEntries = R"sql(
DELETE FROM specs_entry WHERE entity_type IN ('project', 'phase')
    OR (entity_type = 'task' AND entity_id IN (SELECT value FROM json_each(?1)))
    OR (entity_type = 'context_node' AND entity_id IN (SELECT value FROM json_each(?2)))
)sql";
// The texts as the index's other writers build them.
constexpr std::string_view kInsertProjects = R"sql(
INSERT INTO specs_entry(entity_type, entity_id, name, content)
SELECT 'project', id, name, description || ' ' || goal_statement || ' ' || tech_stack || ' ' || constraints || ' ' || non_goals
FROM project ORDER BY created_at, id
)sql";
constexpr std::string_view kInsertPhases = R"sql(
INSERT INTO specs_entry(entity_type, entity_id, name, content)
SELECT 'phase', id, name, description || ' ' || acceptance_criteria || ' ' || boundary || ' ' || deliverables || ' ' || dependencies
FROM phase ORDER BY project_id, phase_order
)sql";
constexpr std::string_view kInsertTasks = R"sql(
INSERT INTO specs_entry(entity_type, entity_id, name, content)
SELECT 'task', id, name, spec || ' ' || constraints || ' ' || acceptance_criteria || ' ' || context_dependencies
FROM task WHERE id IN (SELECT value FROM json_each(?1)) ORDER BY phase_id, task_order, created_at
)sql";
constexpr std::string_view kInsertNodes = R"sql(
INSERT INTO specs_entry(entity_type, entity_id, name, content)
SELECT 'context_node', id, name, content
FROM context_node WHERE id IN (SELECT value FROM json_each(?1)) ORDER BY created_at
)sql";

// Ids bound as one JSON array: the statement stays constant whatever their number.
std::string id_list(const std::vector<std::string>& ids) { return nlohmann::json(ids).dump(); }

}  // namespace

Result<void> reindex_restored_rows(Connection& main, const std::vector<std::string>& written_tasks,
                                   const std::vector<std::string>& written_nodes) {
    const std::string tasks = id_list(written_tasks);
    const std::string nodes = id_list(written_nodes);
    if (auto r = main.execute(kDeleteEntries, tasks, nodes); !r) return fail(std::move(r.error()));
    if (auto r = main.execute(kInsertProjects); !r) return fail(std::move(r.error()));
    if (auto r = main.execute(kInsertPhases); !r) return fail(std::move(r.error()));
    if (auto r = main.execute(kInsertTasks, tasks); !r) return fail(std::move(r.error()));
    if (auto r = main.execute(kInsertNodes, nodes); !r) return fail(std::move(r.error()));
    return {};
}

}  // namespace kestrune::db::rollback
