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
    auto statement = connection.prepare(kDecisionsOfProject);
    if (!statement) return fail(statement.error());
    statement->bind_all(project_id);
    return rows::collect_rows(*statement, next_decision_row);
}

Result<Decision> get_decision_row(Connection& connection, const std::string& decision_id) {
    auto statement = connection.prepare(kDecisionRow);
    if (!statement) return fail(statement.error());
    statement->bind_all(decision_id);
    auto row = next_decision_row(*statement);
    if (!row) return fail(std::move(row.error()));
    if (!*row) return fail(AppError::not_found(fmt::format("decision not found: {}", decision_id)));
    return std::move(**row);
}

Result<std::int64_t> set_decision_forbids(Connection& connection, const std::string& decision_id,
                                          const std::string& forbids) {
    return connection.execute(kSetForbids, forbids, decision_id);
}

}  // namespace kestrune::db::queries
