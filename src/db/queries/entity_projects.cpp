/*
 * Finds the owning project of a row through a table that pairs each entity kind with a one-value
 * query. project_id_of_entity picks the query by kind; projects_of_any_row has no kind to go by,
 * so it tries them all through that same function. A kind added to the table is therefore served
 * by both.
 */
#include "db/queries/entity_projects.hpp"

#include <array>
#include <string_view>

#include "db/connection.hpp"

namespace kestrune::db::queries {

namespace {

struct KindQuery {
    std::string_view entity_type;
    std::string_view sql;
};

// Each statement takes the entity id as ?1 and selects just the project id. Table order decides
// the order of results in projects_of_any_row. For ingestion_scan, ?1 is used twice but bound
// once, and LIMIT 1 covers the whole UNION, so a scan with five items and two gaps still gives one
// value.
constexpr std::array kKindQueries{
    KindQuery{"task", "SELECT p.project_id FROM task t JOIN phase p ON p.id = t.phase_id WHERE t.id = ?1"},
    KindQuery{"hook", "SELECT project_id FROM hook WHERE id = ?1"},
    KindQuery{"phase", "SELECT project_id FROM phase WHERE id = ?1"},
    KindQuery{"decision", "SELECT project_id FROM decision_log WHERE id = ?1"},
    KindQuery{"task_report",
              "SELECT p.project_id FROM task_report r JOIN task t ON t.id = r.task_id "
              "JOIN phase p ON p.id = t.phase_id WHERE r.id = ?1"},
    KindQuery{"context_node", "SELECT project_id FROM context_node WHERE id = ?1"},
    KindQuery{"context_edge",
              "SELECT n.project_id FROM context_edge e JOIN context_node n ON n.id = e.source_node_id WHERE e.id = ?1"},
    KindQuery{"file_mapping", "SELECT project_id FROM file_mapping WHERE id = ?1"},
    KindQuery{"task_comment",
              "SELECT p.project_id FROM task_comment c JOIN task t ON t.id = c.task_id "
              "JOIN phase p ON p.id = t.phase_id WHERE c.id = ?1"},
    KindQuery{"taxonomy_entry", "SELECT project_id FROM taxonomy_entry WHERE id = ?1"},
    KindQuery{"enforcement_proposal", "SELECT project_id FROM enforcement_proposal WHERE id = ?1"},
    KindQuery{"ticket_receipt", "SELECT project_id FROM ticket_receipt WHERE id = ?1"},
    KindQuery{"change_event", "SELECT project_id FROM change_event WHERE id = ?1"},
    KindQuery{"edge_change_event", "SELECT project_id FROM edge_change_event WHERE id = ?1"},
    KindQuery{"pending_move", "SELECT project_id FROM pending_move WHERE id = ?1"},
    KindQuery{"ingestion_item", "SELECT project_id FROM ingestion_item WHERE id = ?1"},
    // A scan has no row of its own: its items and gaps carry it, all of one project.
    KindQuery{"ingestion_scan",
              "SELECT project_id FROM ingestion_item WHERE scan_id = ?1 "
              "UNION ALL SELECT project_id FROM ingestion_gap WHERE scan_id = ?1 LIMIT 1"},
    KindQuery{"agent_session", "SELECT project_id FROM agent_session WHERE id = ?1"},
    KindQuery{"drift_report", "SELECT project_id FROM drift_report WHERE id = ?1"},
};

}  // namespace

Result<std::optional<std::string>> project_id_of_entity(Connection& main_db, const std::string& entity_type,
                                                        const std::string& entity_id) {
    // The id is returned unchecked, even if no such project exists. These two kinds have no entry
    // in the table, so without this line they would end as unknown.
    if (entity_type == "project" || entity_type == "constraint") return std::optional<std::string>(entity_id);
    for (const auto& kind : kKindQueries) {
        if (kind.entity_type != entity_type) continue;
        auto value = main_db.query_value(kind.sql, entity_id);
        if (!value) return fail(value.error());
        if (!*value) return std::optional<std::string>{};
        // A missing row was handled above; a NULL project is a value that is not a string, so it
        // fails this test and falls through to none.
        if (auto* text = std::get_if<std::string>(&**value)) return std::optional<std::string>(std::move(*text));
        return std::optional<std::string>{};
    }
    return std::optional<std::string>{};
}

Result<std::vector<std::string>> projects_of_any_row(Connection& main_db, const std::string& id) {
    std::vector<std::string> projects;
    // The existence check has to be made here, since project_id_of_entity would hand back any id
    // for "project" without looking.
    auto project = main_db.query_value("SELECT id FROM project WHERE id = ?1", id);
    if (!project) return fail(project.error());
    if (*project) projects.push_back(id);
    // There is no early exit: each kind is queried even after a match, and one database error
    // discards what was found so far.
    for (const auto& kind : kKindQueries) {
        auto owner = project_id_of_entity(main_db, std::string(kind.entity_type), id);
        if (!owner) return fail(owner.error());
        // Duplicates are kept. If a hook and a phase shared the id and both belonged to project P,
        // P would appear twice.
        if (*owner) projects.push_back(std::move(**owner));
    }
    return projects;
}

}  // namespace kestrune::db::queries
