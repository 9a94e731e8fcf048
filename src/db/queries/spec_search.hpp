// The full-text index over a project's written plan: one entry (`specs_entry`) per project, phase,
// task and context node, holding the record's name and its descriptive text, and the index of
// their tokens (`specs_fts`), which the entry table's triggers keep in step.
//
// Row deletions clear entries through the schema's triggers; committed writes replace one entry
// (`reindex_search_entry`) or drop it (`remove_index`); whole projects are rebuilt with
// `db::schema::reindex_project_search`. The caller holds the database lock; nothing here opens a
// transaction.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

inline constexpr std::size_t kSearchHitLimit = 20;

// One result: `content` holds the snippet (at most 64 tokens, "…" where cut), not the whole text.
struct SearchHit {
    std::string entity_type;
    std::string entity_id;
    std::string name;
    std::string content;
};

// A context node's id and its relevance (the negated bm25: larger is better, never negative).
using ContextNodeScore = std::pair<std::string, double>;

// Deletes the entry of (type, id), then inserts the new one.
Result<void> upsert_search_entry(Connection& connection, std::string_view entity_type, std::string_view entity_id,
                                 std::string_view name, std::string_view content);

// Reads the row of a project, phase, task or context node again and replaces its entry; a row that
// is gone leaves no entry. Other types are an error.
Result<void> reindex_search_entry(Connection& connection, std::string_view entity_type, std::string_view entity_id);

// One step of merging the index's segments: at most about `pages` pages written, and only where a
// level holds several segments or a merge is under way. False when there was nothing to merge.
Result<bool> merge_search_index_step(Connection& connection, int pages);

// One step of folding every segment of the index into one: the first step sets all of them on a
// level above the others as the input of one merge, and each step merges about `pages` pages of
// it, so a fold is taken up again where the last step left it (by either kind of step). False
// when there was nothing to fold (one segment, or none).
Result<bool> fold_search_index_step(Connection& connection, int pages);

// The index's structure record (row 10 of `specs_fts_data`, where FTS5 keeps which segments each
// level holds and how far a merge has come); empty while the index has none. Every segment written
// or merged rewrites it, and a merge step that finds nothing to do leaves it as it was.
Result<std::vector<std::uint8_t>> search_index_layout(Connection& connection);

// NotFound "index entry not found: {type}/{id}" when nothing was deleted (as after the row's own
// delete trigger already removed it).
Result<void> remove_index(Connection& connection, std::string_view entity_type, std::string_view entity_id);

// Each white-space-separated term (Unicode White_Space) becomes one quoted phrase with its quotes
// doubled, joined by " OR ": no user text reaches FTS5 as query syntax. No terms give "".
std::string build_fts_query(std::string_view text);

// At most 20 hits of one project, best first; `active_only` hides inactive context nodes.
Result<std::vector<SearchHit>> search_project_specs(Connection& connection, std::string_view project_id,
                                                    std::string_view text, bool active_only);
// At most 20 hits of the listed projects, best first, inactive context nodes included: the
// search over every project a reader may see. No projects give no hits.
Result<std::vector<SearchHit>> search_open_projects_specs(Connection& connection, std::string_view text,
                                                          const std::vector<std::string>& open_project_ids);
// Scores of the project's active context nodes for a match expression built by `build_fts_query`,
// best first, no limit.
Result<std::vector<ContextNodeScore>> search_context_nodes_fts(Connection& connection, std::string_view project_id,
                                                               std::string_view match_expression);

}  // namespace kestrune::db::queries
