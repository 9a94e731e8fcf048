// What the plan's search index holds for a row of each kind: its name, and its descriptive fields
// joined by one blank each, empty fields included. Every writer of the index and the reader of a
// single row's entry build their statements from these, so that an entry is the same whichever of
// them wrote it.
#pragma once

#include <string>
#include <string_view>

namespace kestrune::db {

inline constexpr std::string_view kProjectEntryContent =
    "description || ' ' || goal_statement || ' ' || tech_stack || ' ' || constraints || ' ' || non_goals";
inline constexpr std::string_view kPhaseEntryContent =
    "description || ' ' || acceptance_criteria || ' ' || boundary || ' ' || deliverables || ' ' || dependencies";
inline constexpr std::string_view kTaskEntryContent =
    "spec || ' ' || constraints || ' ' || acceptance_criteria || ' ' || context_dependencies";
inline constexpr std::string_view kNodeEntryContent = "content";

// "INSERT INTO specs_entry … SELECT" of the entries of the rows of `table` that `tail` (its WHERE
// and ORDER BY) picks; `kind` is the entity type the entries carry, the same as the table's name.
inline std::string insert_search_entries_sql(std::string_view kind, std::string_view content,
                                             std::string_view tail) {
    std::string sql = "INSERT INTO specs_entry(entity_type, entity_id, name, content) SELECT '";
    sql.append(kind).append("', id, name, ").append(content).append(" FROM ").append(kind).append(" ").append(tail);
    return sql;
}

}  // namespace kestrune::db
