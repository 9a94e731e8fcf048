#include "db/queries/decisions.hpp"

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/rows/collect.hpp"

namespace kestrune::db::queries {

namespace {
constexpr std::string_view kDecisionsOfProject =
    "SELECT id, project_id, decision, forbids FROM decision_log WHERE project_id = ?1 ORDER BY created_at";
constexpr std::string_view kDecisionRow = "SELECT id, project_id, decision, forbids FROM decision_log WHERE id = ?1";
constexpr std::string_view kSetForbids = "UPDATE decision_log SET forbids = ?1 WHERE id = ?2";

rows::StepOutcome<Decision, AppError> next_decision_row(Statement& statement) {
    return rows::step_wrapped<Decision>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        Decision item{r.text(0), r.text(1), r.text(2), r.text(3)};
        return r.finish(std::move(item));
    });
}
}  // namespace

Result<std::vector<Decision>> list_decisions_for_project(Connection& connection, const std::string& project_id) {
    return rows::select_rows(connection, kDecisionsOfProject, next_decision_row, project_id);
}

Result<Decision> get_decision_row(Connection& connection, const std::string& decision_id) {
    return rows::row_or(rows::select_first_row(connection, kDecisionRow, next_decision_row, decision_id),
                        AppError::not_found(fmt::format("decision not found: {}", decision_id)));
}

Result<std::int64_t> set_decision_forbids(Connection& connection, const std::string& decision_id,
                                          const std::string& forbids) {
    return connection.execute(kSetForbids, forbids, decision_id);
}

}  // namespace kestrune::db::queries
