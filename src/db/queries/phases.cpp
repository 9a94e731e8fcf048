/*
 * Reads `phase` rows singly, by project or page by page, and writes the one column that
 * `PhaseUpdate` carries. The SELECT statements share one column list and one step function, so a
 * row is built the same way whichever query found it. The list and page queries also share one
 * sort order, which is what lets a page resume from the last phase of the one before.
 */
#include "db/queries/phases.hpp"

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/rows/collect.hpp"
#include "util/text.hpp"

namespace kestrune::db::queries {

namespace {
// A macro, because adjacent string literals join at compile time and each query stays one
// constant. The column order must match the positions in `next_phase_row`.
#define KESTRUNE_PHASE_COLUMNS                                                                                   \
    "SELECT id, project_id, name, phase_order, status, description, acceptance_criteria, boundary, deliverables, " \
    "dependencies, created_at, updated_at, path_globs FROM phase"

constexpr std::string_view kPhasesOfProject =
    KESTRUNE_PHASE_COLUMNS " WHERE project_id = ?1 ORDER BY phase_order, created_at, id";
constexpr std::string_view kPhaseRow = KESTRUNE_PHASE_COLUMNS " WHERE id = ?1";
constexpr std::string_view kPhaseInProject = KESTRUNE_PHASE_COLUMNS " WHERE id = ?1 AND project_id = ?2 LIMIT 1";
constexpr std::string_view kFirstPage =
    KESTRUNE_PHASE_COLUMNS " WHERE project_id = ?1 ORDER BY phase_order, created_at, id LIMIT ?2";
constexpr std::string_view kPageAboveOrder = KESTRUNE_PHASE_COLUMNS
    " WHERE project_id = ?1 AND phase_order > ?2 ORDER BY phase_order, created_at, id LIMIT ?3";
// The row values compare left to right: after the key (2, T, "b"), a phase (2, T, "c") follows,
// while one with order 2 and an earlier `created_at` does not.
constexpr std::string_view kPageAfterKey = KESTRUNE_PHASE_COLUMNS
    " WHERE project_id = ?1 AND (phase_order, created_at, id) > (?2, ?3, ?4)"
    " ORDER BY phase_order, created_at, id LIMIT ?5";
#undef KESTRUNE_PHASE_COLUMNS

// An unset field binds NULL and coalesce keeps the stored globs, but `updated_at` moves forward
// even then.
constexpr std::string_view kUpdatePhaseRow =
    "UPDATE phase SET path_globs = coalesce(?2, path_globs), updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') "
    "WHERE id = ?1";

rows::StepOutcome<Phase, AppError> next_phase_row(Statement& statement) {
    return rows::step_wrapped<Phase>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        // Filled by position, so the members of `Phase`, the column list and these indexes must
        // change together.
        Phase item{r.text(0), r.text(1),  r.text(2),  r.integer(3), r.text(4),  r.text(5), r.text(6),
                   r.text(7), r.text(8),  r.text(9),  r.text(10),   r.text(11), r.text(12)};
        return r.finish(std::move(item));
    });
}

AppError phase_not_found(const std::string& phase_id) {
    return AppError::not_found(fmt::format("phase not found: {}", util::text::quoted_value(phase_id)));
}
}  // namespace

Result<std::vector<Phase>> list_phases_for_project(Connection& connection, const std::string& project_id) {
    return rows::select_rows(connection, kPhasesOfProject, next_phase_row, project_id);
}

Result<Phase> get_phase_row(Connection& connection, const std::string& phase_id) {
    return rows::row_or(rows::select_first_row(connection, kPhaseRow, next_phase_row, phase_id), phase_not_found(phase_id));
}

Result<std::optional<Phase>> find_phase_in_project(Connection& connection, const std::string& project_id,
                                                   const std::string& phase_id) {
    return rows::select_first_row(connection, kPhaseInProject, next_phase_row, phase_id, project_id);
}

Result<std::vector<Phase>> list_phases_page(Connection& connection, const std::string& project_id, std::uint32_t limit,
                                            const PhasePageStart& start) {
    // Widened before adding one, since the largest 32-bit limit would otherwise wrap to 0. A limit
    // of 20 fetches 21.
    const auto fetch = static_cast<std::int64_t>(limit) + 1;
    // A full key wins when both starts are set; with neither, the first page is read.
    if (start.key) {
        return rows::select_rows(connection, kPageAfterKey, next_phase_row, project_id, start.key->phase_order,
                                 start.key->created_at, start.key->id, fetch);
    }
    if (start.above_order) {
        return rows::select_rows(connection, kPageAboveOrder, next_phase_row, project_id, *start.above_order, fetch);
    }
    return rows::select_rows(connection, kFirstPage, next_phase_row, project_id, fetch);
}

Result<Phase> update_phase_row(Connection& connection, const std::string& phase_id, const PhaseUpdate& update) {
    auto changed = connection.execute(kUpdatePhaseRow, phase_id, update.path_globs);
    if (!changed) return fail(changed.error());
    // SQLite counts a matched row as changed even if its values stay the same, so zero means that
    // the id does not exist.
    if (*changed == 0) return fail(phase_not_found(phase_id));
    return get_phase_row(connection, phase_id);
}

}  // namespace kestrune::db::queries
