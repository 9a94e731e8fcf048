#include "db/queries/phases.hpp"

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/rows/collect.hpp"

namespace kestrune::db::queries {

namespace {
constexpr std::string_view kPhasesOfProject =
    "SELECT id, project_id, name, path_globs FROM phase WHERE project_id = ?1 ORDER BY phase_order";
constexpr std::string_view kPhaseRow = "SELECT id, project_id, name, path_globs FROM phase WHERE id = ?1";
constexpr std::string_view kUpdatePhaseRow =
    "UPDATE phase SET path_globs = coalesce(?2, path_globs), updated_at = strftime('%Y-%m-%dT%H:%M:%fZ','now') "
    "WHERE id = ?1";

rows::StepOutcome<Phase, AppError> next_phase_row(Statement& statement) {
    return rows::step_wrapped<Phase>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        Phase item{r.text(0), r.text(1), r.text(2), r.text(3)};
        return r.finish(std::move(item));
    });
}

AppError phase_not_found(const std::string& phase_id) {
    return AppError::not_found(fmt::format("phase not found: {}", phase_id));
}
}  // namespace

Result<std::vector<Phase>> list_phases_for_project(Connection& connection, const std::string& project_id) {
    return rows::select_rows(connection, kPhasesOfProject, next_phase_row, project_id);
}

Result<Phase> get_phase_row(Connection& connection, const std::string& phase_id) {
    return rows::row_or(rows::select_first_row(connection, kPhaseRow, next_phase_row, phase_id), phase_not_found(phase_id));
}

Result<Phase> update_phase_row(Connection& connection, const std::string& phase_id, const PhaseUpdate& update) {
    auto changed = connection.execute(kUpdatePhaseRow, phase_id, update.path_globs);
    if (!changed) return fail(changed.error());
    if (*changed == 0) return fail(phase_not_found(phase_id));
    return get_phase_row(connection, phase_id);
}

}  // namespace kestrune::db::queries
