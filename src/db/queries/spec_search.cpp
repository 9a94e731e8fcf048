/*
 * Keeps the full-text index of projects, phases, tasks and context nodes, and searches it. Entries
 * are written through specs_entry as a delete followed by an insert, while searches read the FTS5
 * table specs_fts and check hits against the record tables. The two hit searches turn free text
 * into a quoted query with build_fts_query first; the node score search takes a finished match
 * expression instead. Index upkeep sends FTS5's merge command to specs_fts, one page budget per
 * call.
 */
#include "db/queries/spec_search.hpp"

#include <fmt/format.h>
#include <sqlite3.h>

#include "db/connection.hpp"
#include "db/search_entry_text.hpp"
#include "util/json/writer.hpp"
#include "util/text.hpp"

namespace kestrune::db::queries {

namespace {

constexpr std::string_view kDeleteEntry = "DELETE FROM specs_entry WHERE entity_type = ?1 AND entity_id = ?2";
constexpr std::string_view kInsertEntry =
    "INSERT INTO specs_entry(entity_type, entity_id, name, content) VALUES (?1, ?2, ?3, ?4)";


// `rank` is bm25 with equal column weights; ordering by it lets FTS5 sort the matches itself,
// about twice as fast as ordering by the bm25() call over a project's many matches.
// An entry of a phase, task or node whose row is gone never appears.
constexpr std::string_view kSearchProject = R"sql(
SELECT entity_type, entity_id, name, snippet(specs_fts, 3, '', '', '…', 64)
FROM specs_fts
WHERE specs_fts MATCH ?1 AND (
       (entity_type = 'project' AND entity_id = ?2)
    OR (entity_type = 'phase' AND EXISTS (SELECT 1 FROM phase p WHERE p.id = specs_fts.entity_id AND p.project_id = ?2))
    OR (entity_type = 'task' AND EXISTS (SELECT 1 FROM task t JOIN phase p ON p.id = t.phase_id
                                         WHERE t.id = specs_fts.entity_id AND p.project_id = ?2))
    OR (entity_type = 'context_node' AND EXISTS (SELECT 1 FROM context_node n WHERE n.id = specs_fts.entity_id
                                                 AND n.project_id = ?2 AND (?4 = 0 OR n.active = 1))))
ORDER BY rank
LIMIT ?3
)sql";

// The projects open to the reader arrive as one bound JSON array (?3); the filter runs before the
// LIMIT, so a reader with many foreign hits still gets up to the limit of its own. As in the
// project search, an entry whose row is gone never appears.
constexpr std::string_view kSearchOpenProjects = R"sql(
WITH open_project(id) AS (SELECT value FROM json_each(?3))
SELECT entity_type, entity_id, name, snippet(specs_fts, 3, '', '', '…', 64)
FROM specs_fts
WHERE specs_fts MATCH ?1 AND (
       (entity_type = 'project' AND entity_id IN open_project)
    OR (entity_type = 'phase' AND EXISTS (SELECT 1 FROM phase p WHERE p.id = specs_fts.entity_id
                                          AND p.project_id IN open_project))
    OR (entity_type = 'task' AND EXISTS (SELECT 1 FROM task t JOIN phase p ON p.id = t.phase_id
                                         WHERE t.id = specs_fts.entity_id AND p.project_id IN open_project))
    OR (entity_type = 'context_node' AND EXISTS (SELECT 1 FROM context_node n WHERE n.id = specs_fts.entity_id
                                                 AND n.project_id IN open_project)))
ORDER BY rank
LIMIT ?2
)sql";

// FTS5's bm25 is lower for a better match, so the sign is flipped for the reader: -3.2 becomes a
// score of 3.2. Ordering by the unflipped rank still puts the best node first. There is no LIMIT,
// so every active matching node of the project comes back.
constexpr std::string_view kNodeScores = R"sql(
SELECT entity_id, -bm25(specs_fts)
FROM specs_fts
WHERE specs_fts MATCH ?1 AND entity_type = 'context_node'
  AND EXISTS (SELECT 1 FROM context_node n WHERE n.id = specs_fts.entity_id AND n.project_id = ?2 AND n.active = 1)
ORDER BY rank
)sql";

// A table name and a column expression cannot be bound as parameters, so both become part of the
// SQL text; the calls below pass fixed ones. Only the record's id is left to bind, as ?1.
std::string entry_of_row_sql(std::string_view table, std::string_view content) {
    std::string sql = "SELECT name, ";
    sql.append(content).append(" FROM ").append(table).append(" WHERE id = ?1");
    return sql;
}

// One row's entry, as the index's writers read it.
std::string_view entry_sql(std::string_view entity_type) {
    // The strings are static because the function returns views into them; a local string would
    // leave the caller with a dangling view. An unknown type falls through to an empty view, which
    // reindex_search_entry turns into an error.
    static const std::string project = entry_of_row_sql("project", kProjectEntryContent);
    static const std::string phase = entry_of_row_sql("phase", kPhaseEntryContent);
    static const std::string task = entry_of_row_sql("task", kTaskEntryContent);
    static const std::string node = entry_of_row_sql("context_node", kNodeEntryContent);
    if (entity_type == "project") return project;
    if (entity_type == "phase") return phase;
    if (entity_type == "task") return task;
    if (entity_type == "context_node") return node;
    return {};
}

// Both hit searches end here. Their statements must select type, id, name and snippet in that
// order, and the arguments bind to ?1 onwards in the order given. A step that fails part way drops
// the hits read so far and returns the error.
template <typename... Args>
Result<std::vector<SearchHit>> read_hits(Connection& connection, std::string_view sql, Args&&... args) {
    auto statement = connection.prepare(sql);
    if (!statement) return fail(statement.error());
    statement->bind_all(std::forward<Args>(args)...);
    std::vector<SearchHit> hits;
    for (;;) {
        auto row = statement->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        hits.push_back({statement->column_text(0), statement->column_text(1), statement->column_text(2),
                        statement->column_text(3)});
    }
    return hits;
}

// The number of entries of (type, id) deleted.
Result<std::int64_t> delete_entry(Connection& connection, std::string_view entity_type, std::string_view entity_id) {
    return connection.execute(kDeleteEntry, entity_type, entity_id);
}

}  // namespace

Result<void> upsert_search_entry(Connection& connection, std::string_view entity_type, std::string_view entity_id,
                                 std::string_view name, std::string_view content) {
    // Clearing the old entry first keeps one entry per record; inserting alone would make a
    // changed record show up twice. For a new record the delete matches nothing, which is no
    // failure.
    if (auto r = delete_entry(connection, entity_type, entity_id); !r) return fail(r.error());
    if (auto r = connection.execute(kInsertEntry, entity_type, entity_id, name, content); !r) return fail(r.error());
    return {};
}

// Rebuilds the entry from the record as it is stored now, so the caller passes no text and can use
// the same call after a create, a change or a delete.
Result<void> reindex_search_entry(Connection& connection, std::string_view entity_type, std::string_view entity_id) {
    const auto sql = entry_sql(entity_type);
    if (sql.empty()) return fail(AppError::other(fmt::format("not a searchable record type: {}", entity_type)));
    auto statement = connection.prepare(sql);
    if (!statement) return fail(statement.error());
    statement->bind_all(entity_id);
    auto row = statement->step();
    if (!row) return fail(row.error());
    // The record is gone, so its entry goes too. The deleted count is ignored: a record that never
    // had an entry still succeeds here, whereas remove_index reports that case as not found.
    if (!*row) {
        if (auto r = delete_entry(connection, entity_type, entity_id); !r) return fail(r.error());
        return {};
    }
    const std::string name = statement->column_text(0);
    const std::string content = statement->column_text(1);
    return upsert_search_entry(connection, entity_type, entity_id, name, content);
}

namespace {

// FTS5's 'merge' command: a positive budget merges where a level holds enough segments (or a merge
// is under way), a negative one folds every segment into one first.
Result<bool> run_merge_command(Connection& connection, int budget) {
    constexpr std::string_view kMergeStep = "INSERT INTO specs_fts(specs_fts, rank) VALUES ('merge', ?1)";
    // The command reports no count of its own: a step that wrote anything changed two rows or more.
    constexpr sqlite3_int64 kChangesOfAStep = 2;
    // The connection's running total is compared because the insert itself already counts as one
    // change. A total going from 500 to 501 means nothing was merged (false); 502 or more means
    // the step did work (true).
    const sqlite3_int64 before = sqlite3_total_changes64(connection.raw());
    if (auto merged = connection.execute(kMergeStep, budget); !merged) return fail(merged.error());
    return sqlite3_total_changes64(connection.raw()) - before >= kChangesOfAStep;
}

}  // namespace

// `pages` has to be positive here and in the fold below, as the sign alone selects the mode: 16 is
// sent as 16 by this function and as -16 by the other. True means the step wrote something, so
// another may find more to do.
Result<bool> merge_search_index_step(Connection& connection, int pages) { return run_merge_command(connection, pages); }

Result<bool> fold_search_index_step(Connection& connection, int pages) { return run_merge_command(connection, -pages); }

// Returns the raw bytes of FTS5's structure record, undecoded. A missing record gives an empty
// vector, not an error.
Result<std::vector<std::uint8_t>> search_index_layout(Connection& connection) {
    constexpr std::string_view kStructureRecord = "SELECT block FROM specs_fts_data WHERE id = 10";
    auto statement = connection.prepare(kStructureRecord);
    if (!statement) return fail(statement.error());
    auto row = statement->step();
    if (!row) return fail(row.error());
    if (!*row) return std::vector<std::uint8_t>{};
    return statement->column_blob(0);
}

Result<void> remove_index(Connection& connection, std::string_view entity_type, std::string_view entity_id) {
    auto removed = delete_entry(connection, entity_type, entity_id);
    if (!removed) return fail(removed.error());
    // Deleting nothing is an error here because the caller named a particular entry.
    if (*removed == 0) {
        return fail(AppError::not_found(fmt::format("index entry not found: {}/{}", entity_type, entity_id)));
    }
    return {};
}

// Makes each whitespace-separated word a quoted FTS5 string and joins them with OR, so one
// matching word is enough and operators such as AND, * or - in the text lose their meaning. The
// text fix "a-b" becomes "fix" OR """a-b""". Text with nothing but spaces gives an empty string,
// which the searches check for before they run a query.
std::string build_fts_query(std::string_view text) {
    std::string out;
    std::size_t pos = 0;
    // Reports whether a space starts at `at` and how many bytes to advance. Bytes that do not
    // decode count as part of a word, and a length of 0 is raised to 1, since otherwise the loops
    // would never move on.
    auto space_at = [&](std::size_t at, std::size_t* length) {
        const auto decoded = util::text::decode_at(text, at);
        *length = decoded.length == 0 ? 1 : decoded.length;
        return decoded.valid && util::text::is_unicode_space(decoded.value);
    };
    while (pos < text.size()) {
        std::size_t length = 0;
        if (space_at(pos, &length)) {
            pos += length;
            continue;
        }
        const std::size_t start = pos;
        while (pos < text.size() && !space_at(pos, &length)) pos += length;
        if (!out.empty()) out += " OR ";
        out += '"';
        // Going byte by byte is enough, as the quote is ASCII and cannot occur inside a longer
        // UTF-8 sequence. Doubling it keeps it from ending the string early.
        for (const char c : text.substr(start, pos - start)) {
            if (c == '"') out += '"';
            out += c;
        }
        out += '"';
    }
    return out;
}

Result<std::vector<SearchHit>> search_project_specs(Connection& connection, std::string_view project_id,
                                                    std::string_view text, bool active_only) {
    const std::string match = build_fts_query(text);
    if (match.empty()) return std::vector<SearchHit>{};
    // The flag binds as ?4, where false lets inactive nodes through as well.
    return read_hits(connection, kSearchProject, match, project_id, static_cast<std::int64_t>(kSearchHitLimit),
                     active_only);
}

Result<std::vector<SearchHit>> search_open_projects_specs(Connection& connection, std::string_view text,
                                                          const std::vector<std::string>& open_project_ids) {
    const std::string match = build_fts_query(text);
    // A reader without open projects gets no hits, and no query is run.
    if (match.empty() || open_project_ids.empty()) return std::vector<SearchHit>{};
    // One JSON array keeps the statement the same for any number of projects; json_each turns
    // ["p1","p2"] back into two rows.
    util::json::Writer ids;
    ids.begin_array();
    for (const auto& id : open_project_ids) ids.value(id);
    ids.end_array();
    // Here the limit is ?2 and the project list ?3, while the project search has the project as ?2
    // and the limit as ?3. This statement has no test on `active`, so inactive nodes can appear.
    return read_hits(connection, kSearchOpenProjects, match, static_cast<std::int64_t>(kSearchHitLimit), ids.str());
}

Result<std::vector<ContextNodeScore>> search_context_nodes_fts(Connection& connection, std::string_view project_id,
                                                               std::string_view match_expression) {
    std::vector<ContextNodeScore> scores;
    // The expression goes to MATCH unchanged, so it must already be in FTS5 syntax; one that FTS5
    // cannot parse comes back as an error.
    if (match_expression.empty()) return scores;
    auto statement = connection.prepare(kNodeScores);
    if (!statement) return fail(statement.error());
    statement->bind_all(match_expression, project_id);
    for (;;) {
        auto row = statement->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        scores.emplace_back(statement->column_text(0), statement->column_double(1));
    }
    return scores;
}

}  // namespace kestrune::db::queries
