/*
 * Replaces search entries in two steps: a single DELETE removes those to be rebuilt, then four
 * inserts, one per entity type, write them again. Project and phase entries are replaced on each
 * call, task and context node entries only for the ids passed in. An error returns at once with
 * the index half replaced, so the surrounding transaction must be rolled back.
 */
#include "db/rollback/restore_search.hpp"

#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/search_entry_text.hpp"

namespace kestrune::db::rollback {

namespace {

// One pass over the entries finds every one to replace; ?1 and ?2 are JSON arrays of ids.
constexpr std::string_view kDeleteEntries = R"sql(
DELETE FROM specs_entry WHERE entity_type IN ('project', 'phase')
    OR (entity_type = 'task' AND entity_id IN (SELECT value FROM json_each(?1)))
    OR (entity_type = 'context_node' AND entity_id IN (SELECT value FROM json_each(?2)))
)sql";
// Ids bound as one JSON array: the statement stays constant whatever their number.
std::string id_list(const std::vector<std::string>& ids) { return nlohmann::json(ids).dump(); }

}  // namespace

Result<void> reindex_restored_rows(Connection& main, const std::vector<std::string>& written_tasks,
                                   const std::vector<std::string>& written_nodes) {
    // Two ids become ["t1","t2"]; an empty list becomes [], for which json_each gives no rows, so
    // nothing of that type is deleted or inserted.
    const std::string tasks = id_list(written_tasks);
    const std::string nodes = id_list(written_nodes);
    // Must run before the inserts, since it would otherwise remove the entries they had just
    // added.
    if (auto r = main.execute(kDeleteEntries, tasks, nodes); !r) return fail(std::move(r.error()));
    // These texts do not depend on the arguments, so each is built once, on the first call that
    // gets here.
    static const std::string insert_projects =
        insert_search_entries_sql("project", kProjectEntryContent, "ORDER BY created_at, id");
    static const std::string insert_phases =
        insert_search_entries_sql("phase", kPhaseEntryContent, "ORDER BY project_id, phase_order");
    static const std::string insert_tasks = insert_search_entries_sql(
        "task", kTaskEntryContent, "WHERE id IN (SELECT value FROM json_each(?1)) ORDER BY phase_id, task_order, created_at");
    static const std::string insert_nodes = insert_search_entries_sql(
        "context_node", kNodeEntryContent, "WHERE id IN (SELECT value FROM json_each(?1)) ORDER BY created_at");
    if (auto r = main.execute(insert_projects); !r) return fail(std::move(r.error()));
    if (auto r = main.execute(insert_phases); !r) return fail(std::move(r.error()));
    if (auto r = main.execute(insert_tasks, tasks); !r) return fail(std::move(r.error()));
    // The node ids are ?1 here but ?2 in the DELETE, as each insert takes a single list.
    if (auto r = main.execute(insert_nodes, nodes); !r) return fail(std::move(r.error()));
    return {};
}

}  // namespace kestrune::db::rollback
