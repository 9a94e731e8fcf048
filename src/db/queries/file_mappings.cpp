/*
 * Maps glob patterns to context nodes within a project. Patterns are stored as the caller spelled
 * them and normalised only inside SQL when compared, so lookups ignore case, slash direction and
 * outer spaces while results show the stored spelling. Inserts return the row by loading it again,
 * which brings in created_at. The remaining functions are single reads that answer which globs,
 * nodes or projects belong together.
 */
#include "db/queries/file_mappings.hpp"

#include "db/connection.hpp"
#include "db/row_id.hpp"
#include "db/rows/collect.hpp"
#include "db/rows/row_steps.hpp"

namespace kestrune::db::queries {

namespace {

// The identity expression: the same nesting and literals as idx_file_mapping_normalized, or
// SQLite falls back to scanning the project's rows.
#define KESTRUNE_MAPPING_IDENTITY "LOWER(TRIM(REPLACE(glob_pattern, '\\', '/')))"
#define KESTRUNE_ARGUMENT_IDENTITY "LOWER(TRIM(REPLACE(?2, '\\', '/')))"
// The trailing space matters: the WHERE literal is joined directly after it.
#define KESTRUNE_MAPPING_COLUMNS "SELECT id, project_id, glob_pattern, context_node_id, created_at FROM file_mapping "

constexpr std::string_view kMappingSqlLoad = KESTRUNE_MAPPING_COLUMNS "WHERE id = ?1";
constexpr std::string_view kMappingSqlInsert =
    "INSERT INTO file_mapping (id, project_id, glob_pattern, context_node_id) VALUES (?1, ?2, ?3, ?4)";
constexpr std::string_view kMappingSqlListProject = KESTRUNE_MAPPING_COLUMNS "WHERE project_id = ?1 ORDER BY created_at";
constexpr std::string_view kMappingSqlPageFirst =
    KESTRUNE_MAPPING_COLUMNS "WHERE project_id = ?1 ORDER BY created_at DESC LIMIT ?2";
// The cursor is a created_at value, and the page holds only rows strictly older than it. It is
// numbered ?3 so that the project and the limit keep the same places as on the first page.
constexpr std::string_view kMappingSqlPageAfter =
    KESTRUNE_MAPPING_COLUMNS "WHERE project_id = ?1 AND created_at < ?3 ORDER BY created_at DESC LIMIT ?2";
constexpr std::string_view kMappingSqlNodeGlobs =
    "SELECT glob_pattern FROM file_mapping WHERE project_id = ?1 AND context_node_id = ?2";
constexpr std::string_view kMappingSqlNodeHasMapping =
    "SELECT 1 FROM file_mapping WHERE project_id = ?1 AND context_node_id = ?2 LIMIT 1";
constexpr std::string_view kMappingSqlNodeProject = "SELECT project_id FROM context_node WHERE id = ?1";
constexpr std::string_view kMappingSqlMappedNodes = "SELECT context_node_id FROM file_mapping WHERE project_id = ?1";
constexpr std::string_view kMappingSqlNodeByIdentity =
    "SELECT context_node_id FROM file_mapping WHERE project_id = ?1 AND " KESTRUNE_MAPPING_IDENTITY
    " = " KESTRUNE_ARGUMENT_IDENTITY " ORDER BY created_at, id LIMIT 1";
constexpr std::string_view kMappingSqlMappingByIdentity =
    "SELECT context_node_id, glob_pattern FROM file_mapping WHERE project_id = ?1 AND " KESTRUNE_MAPPING_IDENTITY
    " = " KESTRUNE_ARGUMENT_IDENTITY " ORDER BY created_at, id LIMIT 1";
constexpr std::string_view kMappingSqlRefreshCasing =
    "UPDATE file_mapping SET glob_pattern = ?2 WHERE project_id = ?1 AND " KESTRUNE_MAPPING_IDENTITY
    " = " KESTRUNE_ARGUMENT_IDENTITY " AND glob_pattern <> ?2";
constexpr std::string_view kMappingSqlDeleteByIdentity =
    "DELETE FROM file_mapping WHERE project_id = ?1 AND " KESTRUNE_MAPPING_IDENTITY " = " KESTRUNE_ARGUMENT_IDENTITY;

#undef KESTRUNE_MAPPING_COLUMNS
#undef KESTRUNE_ARGUMENT_IDENTITY
#undef KESTRUNE_MAPPING_IDENTITY

// The braces fill FileMapping in declaration order, so the struct's fields, these positions and
// the SELECT list must all agree. All five reads are text, so a swapped pair would go unnoticed by
// the compiler.
rows::StepOutcome<FileMapping, AppError> next_file_mapping_row(Statement& statement) {
    return rows::step_wrapped<FileMapping>(statement, [](const Statement& row) {
        rows::RowReader read(row);
        FileMapping mapping{read.text(0), read.text(1), read.text(2), read.text(3), read.text(4)};
        return read.finish(std::move(mapping));
    });
}

// The node id comes first and the glob second, as kMappingSqlMappingByIdentity selects them.
rows::StepOutcome<MappingOfGlob, AppError> next_mapping_of_glob_row(Statement& statement) {
    return rows::step_wrapped<MappingOfGlob>(statement, [](const Statement& row) {
        rows::RowReader read(row);
        MappingOfGlob mapping{read.text(0), read.text(1)};
        return read.finish(std::move(mapping));
    });
}

}  // namespace

Result<FileMapping> load_file_mapping(Connection& connection, const std::string& id) {
    return rows::row_or(rows::select_first_row(connection, kMappingSqlLoad, next_file_mapping_row, id),
                        AppError::not_found("file_mapping not found: " + id));
}

Result<FileMapping> insert_file_mapping(Connection& connection, const std::string& project_id,
                                        const std::string& glob_pattern, const std::string& node_id) {
    auto id = new_row_id(connection);
    if (!id) return fail(id.error());
    // The pattern is written without trimming or case folding; rewriting it here would lose the
    // spelling that the reads return.
    if (auto inserted = connection.execute(kMappingSqlInsert, *id, project_id, glob_pattern, node_id); !inserted) {
        return fail(inserted.error());
    }
    return load_file_mapping(connection, *id);
}

Result<std::vector<FileMapping>> list_project_file_mappings(Connection& connection, const std::string& project_id) {
    return rows::select_rows(connection, kMappingSqlListProject, next_file_mapping_row, project_id);
}

Result<std::vector<FileMapping>> list_file_mappings_page(Connection& connection, const std::string& project_id,
                                                         std::int32_t limit, const std::optional<std::string>& cursor) {
    // One row beyond the limit is fetched and also returned, so a caller can tell that more
    // follow: a limit of 50 gives up to 51 rows, and the last is not part of the page. Widening
    // before adding keeps 2147483647 + 1 from overflowing. The limit should not be negative: -2
    // would become -1, which SQLite takes as no limit.
    const std::int64_t rows_wanted = static_cast<std::int64_t>(limit) + 1;
    if (cursor) return rows::select_rows(connection, kMappingSqlPageAfter, next_file_mapping_row, project_id, rows_wanted, *cursor);
    return rows::select_rows(connection, kMappingSqlPageFirst, next_file_mapping_row, project_id, rows_wanted);
}

Result<std::vector<std::string>> list_node_mapping_globs(Connection& connection, const std::string& project_id,
                                                         const std::string& node_id) {
    // The statement has no ORDER BY, so callers must not rely on the order of the globs.
    return rows::select_rows(connection, kMappingSqlNodeGlobs, rows::next_text_row_wrapped, project_id, node_id);
}

Result<bool> node_has_file_mapping(Connection& connection, const std::string& project_id, const std::string& node_id) {
    auto found = connection.query_value(kMappingSqlNodeHasMapping, project_id, node_id);
    if (!found) return fail(found.error());
    // Only the presence of a row counts; the selected 1 is never looked at.
    return found->has_value();
}

Result<std::vector<std::string>> mapped_context_node_ids(Connection& connection, const std::string& project_id) {
    // A node is listed once per mapping, so one with three globs appears three times; a caller
    // needing distinct nodes has to reduce the list.
    return rows::select_rows(connection, kMappingSqlMappedNodes, rows::next_text_row_wrapped, project_id);
}

Result<std::optional<MappingOfGlob>> find_mapping_by_glob(Connection& connection, const std::string& project_id,
                                                          const std::string& glob) {
    // The returned glob may differ from the argument: asking for "src\app" can find a row stored
    // as "Src/App". An empty result means that no pattern with this identity exists in the
    // project, and is not an error.
    return rows::select_first_row(connection, kMappingSqlMappingByIdentity, next_mapping_of_glob_row, project_id, glob);
}

Result<std::optional<std::string>> mapped_node_project(Connection& connection, const std::string& node_id) {
    // This reads context_node, not file_mapping, so a node without any mapping still gives its
    // project; an unknown node gives none.
    return rows::select_first_row(connection, kMappingSqlNodeProject, rows::next_text_row_wrapped, node_id);
}

}  // namespace kestrune::db::queries
