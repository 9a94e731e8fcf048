/*
 * Reads `decision_log` whole, by id or page by page, and overwrites its `forbids` column. The
 * SELECTs share one column list, which lets a single row step serve them all. Paging keeps no
 * state here: the caller passes the position to resume from, and that picks one of three queries.
 */
#include "db/queries/decisions.hpp"

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/rows/collect.hpp"

namespace kestrune::db::queries {

namespace {
// Joined to each WHERE clause by literal concatenation, hence the leading space in those clauses.
// The column order is what `next_decision_row` reads by index.
#define KESTRUNE_DECISION_COLUMNS                                                                           \
    "SELECT id, project_id, task_id, decision, rationale, alternatives_considered, made_by, agent_name, " \
    "created_at, forbids FROM decision_log"

constexpr std::string_view kDecisionsOfProject =
    KESTRUNE_DECISION_COLUMNS " WHERE project_id = ?1 ORDER BY created_at, id";
constexpr std::string_view kDecisionRow = KESTRUNE_DECISION_COLUMNS " WHERE id = ?1";
constexpr std::string_view kFirstPage =
    KESTRUNE_DECISION_COLUMNS " WHERE project_id = ?1 ORDER BY created_at DESC, id DESC LIMIT ?2";
constexpr std::string_view kPageBefore = KESTRUNE_DECISION_COLUMNS
    " WHERE project_id = ?1 AND created_at < ?2 ORDER BY created_at DESC, id DESC LIMIT ?3";
// The row-value comparison follows the same two columns as the ORDER BY. With rows (10:00, c),
// (10:00, b), (09:00, z) and the key (10:00, b), only (09:00, z) follows; comparing the time alone
// would also lose a row (10:00, a).
constexpr std::string_view kPageAfterKey = KESTRUNE_DECISION_COLUMNS
    " WHERE project_id = ?1 AND (created_at, id) < (?2, ?3) ORDER BY created_at DESC, id DESC LIMIT ?4";
#undef KESTRUNE_DECISION_COLUMNS

constexpr std::string_view kSetForbids = "UPDATE decision_log SET forbids = ?1 WHERE id = ?2";

rows::StepOutcome<Decision, AppError> next_decision_row(Statement& statement) {
    return rows::step_wrapped<Decision>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        Decision item{r.text(0), r.text(1),          r.optional_text(2), r.text(3), r.text(4),
                      r.text(5), r.text(6),          r.optional_text(7), r.text(8), r.text(9)};
        return r.finish(std::move(item));
    });
}
}  // namespace

Result<std::vector<Decision>> list_decisions_for_project(Connection& connection, const std::string& project_id) {
    return rows::select_rows(connection, kDecisionsOfProject, next_decision_row, project_id);
}

Result<Decision> get_decision_row(Connection& connection, const std::string& decision_id) {
    // The lookup yields an empty optional for an unknown id, which `row_or` turns into the given
    // error.
    return rows::row_or(rows::select_first_row(connection, kDecisionRow, next_decision_row, decision_id),
                        AppError::not_found(fmt::format("decision not found: {}", decision_id)));
}

Result<std::vector<Decision>> list_decisions_page(Connection& connection, const std::string& project_id,
                                                  std::uint32_t limit, const DecisionPageStart& start) {
    // Widened before adding, since the largest 32-bit limit plus one would wrap to 0. A limit of
    // 20 fetches 21 rows, and the extra one shows that another page exists.
    const auto fetch = static_cast<std::int64_t>(limit) + 1;
    // A full key wins when both starts are set.
    if (start.key) {
        return rows::select_rows(connection, kPageAfterKey, next_decision_row, project_id, start.key->created_at,
                                 start.key->id, fetch);
    }
    if (start.before) return rows::select_rows(connection, kPageBefore, next_decision_row, project_id, *start.before, fetch);
    return rows::select_rows(connection, kFirstPage, next_decision_row, project_id, fetch);
}

Result<std::int64_t> set_decision_forbids(Connection& connection, const std::string& decision_id,
                                          const std::string& forbids) {
    // The text binds to ?1 and the id to ?2, the reverse of the parameter order; both are strings,
    // so the compiler would not catch a swap.
    return connection.execute(kSetForbids, forbids, decision_id);
}

}  // namespace kestrune::db::queries
