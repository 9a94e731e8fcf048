/*
 * Writes change_event rows and answers questions about them. A row is inserted with its mapping
 * already matched, write_change_stamp may later replace its session, ticket, class and reference,
 * and read_change_stamp returns what it holds at that moment. The remaining functions are yes/no
 * tests that run a SELECT 1 through any_row. Database errors are passed up to the caller, never
 * turned into "no".
 */
#include "db/queries/change_events.hpp"

#include "db/connection.hpp"
#include "db/queries/file_mappings.hpp"
#include "db/row_id.hpp"
#include "db/rows/collect.hpp"
#include "util/glob/segment_glob.hpp"

namespace kestrune::db::queries {

namespace {

// There are 25 columns but 22 parameters, since the three classification values are literals. From
// matched_node_id on, the column's place and its number differ: it is the 15th column but ?12.
constexpr std::string_view kInsert =
    "INSERT INTO change_event (id, project_id, session_id, source, git_commit_hash, git_author, change_type, "
    "file_path, old_file_path, diff_summary, diff_stat, classification, classification_confidence, "
    "classification_reasons, matched_node_id, matched_file_mapping_id, sync_batch_id, commit_message, "
    "diff_insertions, diff_deletions, provenance_class, provenance_ref, blob_oid, file_path_raw, heard_at) VALUES (?1, "
    "?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, 'pending', 0.0, '[]', ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, "
    "?22)";

// Only the session survives an empty value: stamping a row that holds session S and ticket T with
// neither leaves S and clears T, and an empty reference clears that column too. The project must
// match as well as the id.
constexpr std::string_view kStamp =
    "UPDATE change_event SET session_id = COALESCE(?1, session_id), matched_task_id = ?2, provenance_class = ?3, "
    "provenance_ref = ?4 WHERE id = ?5 AND project_id = ?6";

constexpr std::string_view kReadStamp =
    "SELECT session_id, matched_task_id, provenance_class, provenance_ref FROM change_event WHERE id = ?1";

// A row is stored after it was heard: the storing time bounds the read, the hearing time decides.
// Rows stored before the hearing time was kept stand on the storing time.
constexpr std::string_view kLeftContentAfterWrite =
    "SELECT 1 FROM change_event, (SELECT ts FROM write_ledger WHERE id = ?4) AS w WHERE project_id = ?1 "
    "AND file_path = ?2 AND timestamp > w.ts AND COALESCE(heard_at, timestamp) > w.ts AND git_commit_hash IS NULL "
    "AND (change_type = 'file_delete' OR (blob_oid IS NOT NULL AND blob_oid <> ?3)) LIMIT 1";

// The outer Result tells a failed query, the inner optional whether a row came back. The selected
// value itself is not looked at.
Result<bool> any_row(Connection& connection, std::string_view sql, auto&&... args) {
    auto found = connection.query_value(sql, args...);
    if (!found) return fail(found.error());
    return found->has_value();
}

}  // namespace

Result<std::string> insert_change_event(Connection& connection, const NewChangeEvent& change) {
    auto id = new_row_id(connection);
    if (!id) return fail(id.error());
    // The oldest mapping whose glob matches the path governs the change.
    auto mappings = list_project_file_mappings(connection, change.project_id);
    if (!mappings) return fail(mappings.error());
    std::optional<std::string> node_id, mapping_id;
    // Relies on the list arriving oldest first. The break keeps a later match from replacing the
    // first, so an older broad glob wins over a newer narrow one. With no match both ids stay
    // empty and the row is still stored.
    for (const auto& mapping : *mappings) {
        if (util::glob::glob_matches_path(mapping.glob_pattern, change.file_path)) {
            node_id = mapping.context_node_id;
            mapping_id = mapping.id;
            break;
        }
    }
    std::optional<Blob> raw;
    // Wrapped as a Blob so that bytes that are not valid UTF-8 are not bound as text.
    if (change.file_path_raw) raw = Blob{{change.file_path_raw->begin(), change.file_path_raw->end()}};
    // The arguments follow ?1 to ?22 in order; one added in the middle shifts all the numbers
    // after it in kInsert.
    auto inserted = connection.execute(kInsert, *id, change.project_id, change.session_id, change.source,
                                       change.git_commit_hash, change.git_author, change.change_type, change.file_path,
                                       change.old_file_path, change.diff_summary, change.diff_stat, node_id, mapping_id,
                                       change.sync_batch_id, change.commit_message, change.diff_insertions,
                                       change.diff_deletions, change.provenance_class, change.provenance_ref,
                                       change.blob_oid, raw, change.heard_at);
    if (!inserted) return fail(inserted.error());
    return std::move(*id);
}

// An UPDATE that matches no row is not an error in SQLite, so success does not prove that the row
// exists in this project.
Result<void> write_change_stamp(Connection& connection, const std::string& change_event_id,
                                const std::string& project_id, const ChangeStamp& stamp) {
    auto written = connection.execute(kStamp, stamp.session_id, stamp.matched_task_id, stamp.provenance_class,
                                      stamp.provenance_ref, change_event_id, project_id);
    if (!written) return fail(written.error());
    return {};
}

Result<std::optional<ChangeStamp>> read_change_stamp(Connection& connection, const std::string& change_event_id) {
    return rows::select_first_row(
        connection, kReadStamp,
        [](Statement& statement) {
            return rows::step_wrapped<ChangeStamp>(statement, [](const Statement& row) {
                rows::RowReader r(row);
                ChangeStamp stamp{r.optional_text(0), r.optional_text(1), r.text(2), r.optional_text(3)};
                return r.finish(std::move(stamp));
            });
        },
        change_event_id);
}

// True once any one file of the commit is stored, so it does not show that the whole commit is;
// commit_file_recorded answers for a single file.
Result<bool> commit_recorded(Connection& connection, const std::string& project_id, const std::string& commit_hash) {
    return any_row(connection, kCommitRecordedSql, project_id, commit_hash);
}

Result<bool> commit_file_recorded(Connection& connection, const std::string& project_id, const std::string& commit_hash,
                                  const std::string& file_path) {
    return any_row(connection, kCommitFileRecordedSql, project_id, commit_hash, file_path);
}

// julianday compares instants and not spellings: 10:00:00+02:00 and 08:00:00Z are equal. A `since`
// that SQLite cannot parse becomes NULL and gives false.
Result<bool> commit_recorded_since(Connection& connection, const std::string& project_id, const std::string& commit_hash,
                                   const std::string& since) {
    return any_row(connection, kCommitRecordedSinceSql, project_id, commit_hash, since);
}

// For a write at 10:05, a change heard at 10:04 and stored at 10:06 does not count, while one
// heard at 10:06 does; a time equal to the write's does not. A deletion counts whatever its blob
// id. The ledger row is joined as a table, so an unknown id leaves nothing to select.
Result<bool> path_left_content_after_write(Connection& connection, std::string_view project_id,
                                           std::string_view file_path, std::string_view content,
                                           std::string_view ledger_row_id) {
    return any_row(connection, kLeftContentAfterWrite, project_id, file_path, content, ledger_row_id);
}

}  // namespace kestrune::db::queries
