/*
 * Replaces the search entries of a batch of rows of one type with a delete followed by an insert
 * that reads the source rows afresh. Both statements receive the ids as one JSON array, so their
 * text is the same for one id or a thousand. If the insert fails, the delete has already run, and
 * undoing it is left to the caller's transaction.
 */
#include "db/queries/search_entry_batches.hpp"

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/search_entry_text.hpp"
#include "util/json/writer.hpp"

namespace kestrune::db::queries {

namespace {

// The listed ids arrive as one bound JSON array (?2).
constexpr std::string_view kDeleteEntries =
    "DELETE FROM specs_entry WHERE entity_type = ?1 AND entity_id IN (SELECT value FROM json_each(?2))";

// The ids are ?1 here but ?2 in the delete, because the insert text is already specific to a type
// and binds nothing else.
constexpr std::string_view kListedRows = "WHERE id IN (SELECT value FROM json_each(?1))";

// The texts are built once, on the first call, and live as long as the program, so the returned
// views stay valid. An unknown type gives an empty view.
std::string_view insert_sql(std::string_view entity_type) {
    static const std::string projects = insert_search_entries_sql("project", kProjectEntryContent, kListedRows);
    static const std::string phases = insert_search_entries_sql("phase", kPhaseEntryContent, kListedRows);
    static const std::string tasks = insert_search_entries_sql("task", kTaskEntryContent, kListedRows);
    static const std::string nodes = insert_search_entries_sql("context_node", kNodeEntryContent, kListedRows);
    if (entity_type == "project") return projects;
    if (entity_type == "phase") return phases;
    if (entity_type == "task") return tasks;
    if (entity_type == "context_node") return nodes;
    return {};
}

}  // namespace

Result<void> reindex_search_entries(Connection& connection, std::string_view entity_type,
                                    const std::vector<std::string>& entity_ids) {
    const auto insert = insert_sql(entity_type);
    // Tested before the empty list, so an unknown type is an error even with no ids.
    if (insert.empty()) return fail(AppError::other(fmt::format("not a searchable record type: {}", entity_type)));
    if (entity_ids.empty()) return {};
    util::json::Writer ids;
    ids.begin_array();
    for (const auto& id : entity_ids) ids.value(id);
    ids.end_array();
    // The delete must come first; after the insert it would remove the new entries as well.
    if (auto removed = connection.execute(kDeleteEntries, entity_type, ids.str()); !removed) {
        return fail(removed.error());
    }
    if (auto added = connection.execute(insert, ids.str()); !added) return fail(added.error());
    return {};
}

}  // namespace kestrune::db::queries
