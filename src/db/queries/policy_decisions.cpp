/*
 * Answers three read-only questions about one ticket for the policy. Two of them reach ledger
 * entries by joining through the ticket's receipts, and the third reads the project's change
 * events directly. Database errors are returned to the caller, while an absent bypass time is an
 * empty optional.
 */
#include "db/queries/policy_decisions.hpp"

#include "db/connection.hpp"
#include "db/rows/collect.hpp"
#include "db/rows/row_steps.hpp"

namespace kestrune::db::queries {

namespace {

constexpr std::string_view kTicketJustifications =
    "SELECT p.justification_json FROM policy_ledger p JOIN ticket_receipt r ON r.id = p.receipt_id WHERE r.task_id = ?1";

// `json_extract` raises an error on malformed JSON, so the `json_valid` filter keeps one bad
// record from failing the query. SQLite sorts text above numbers, so MAX gives a number only when
// no entry holds a text.
constexpr std::string_view kLatestBypassAt =
    "SELECT MAX(json_extract(p.justification_json, '$.bypass_at')) FROM policy_ledger p\n"
    "           JOIN ticket_receipt r ON r.id = p.receipt_id\n"
    "          WHERE r.task_id = ?1 AND json_valid(p.justification_json)";

// A NULL ?5 switches the time limit off. `julianday` compares instants rather than spelling, so
// differing offsets still order correctly, and an event exactly at `since` is left out.
constexpr std::string_view kAgentRemovals =
    "SELECT CASE WHEN change_type = 'file_rename' THEN old_file_path ELSE file_path END, timestamp FROM change_event\n"
    "          WHERE project_id = ?1 AND matched_task_id = ?2 AND provenance_class IN (?3, ?4)\n"
    "            AND change_type IN ('file_delete', 'file_rename')\n"
    "            AND (?5 IS NULL OR julianday(timestamp) > julianday(?5))";

rows::StepOutcome<AgentRemovalRow, AppError> next_removal(Statement& stmt) {
    return rows::step_wrapped<AgentRemovalRow>(stmt, [](const Statement& row) -> rows::ReadResult<AgentRemovalRow> {
        rows::RowReader read(row);
        AgentRemovalRow item{read.optional_text(0), read.text(1)};
        return read.finish(std::move(item));
    });
}

}  // namespace

Result<std::vector<std::string>> ticket_justification_texts(Connection& connection, std::string_view task_id) {
    return rows::select_rows(connection, kTicketJustifications, rows::next_text_row_wrapped, task_id);
}

Result<std::optional<std::string>> ticket_latest_bypass_at(Connection& connection, std::string_view task_id) {
    auto value = connection.query_value(kLatestBypassAt, task_id);
    if (!value) return fail(value.error());
    // MAX over no rows, or over NULLs alone, is NULL and ends here as none.
    if (!*value) return std::optional<std::string>{};
    // json_extract gives a number or a boolean for a `bypass_at` of another type; only a text is a time.
    const auto* text = std::get_if<std::string>(&**value);
    if (text == nullptr) return std::optional<std::string>{};
    return std::optional<std::string>{*text};
}

Result<std::vector<AgentRemovalRow>> agent_removal_rows(Connection& connection, std::string_view project_id,
                                                        std::string_view task_id,
                                                        const std::optional<std::string>& since) {
    // The two provenance classes bind to ?3 and ?4, so `since` must stay last as ?5.
    return rows::select_rows(connection, kAgentRemovals, next_removal, project_id, task_id, "agent", "agent_shell",
                             since);
}

}  // namespace kestrune::db::queries
