/*
 * Reads enforcement proposals, singly or per project, and overwrites their status. The reads
 * differ only in their WHERE and ORDER BY clauses and feed the same positional row reader. The
 * status write is independent of them: it returns a row count, and a caller wanting the updated
 * proposal has to select it again.
 */
#include "db/queries/enforcement.hpp"

#include "db/connection.hpp"
#include "db/rows/collect.hpp"

namespace kestrune::db::queries {

namespace {
// This column list is repeated in the two project statements below. next_proposal_row reads all
// three by position, so a column change has to be made in each of them and in the reader.
constexpr std::string_view kSelectProposal =
    "SELECT id, project_id, target_kind, target_ref, payload, enforceable, reason, status, source, created_at, "
    "item_text FROM enforcement_proposal WHERE id = ?1";
// Newest first, as the (project_id, status, created_at DESC) index reads them.
constexpr std::string_view kSelectProjectProposals =
    "SELECT id, project_id, target_kind, target_ref, payload, enforceable, reason, status, source, created_at, "
    "item_text FROM enforcement_proposal WHERE project_id = ?1 ORDER BY created_at DESC, id";
constexpr std::string_view kSelectProjectProposalsWithStatus =
    "SELECT id, project_id, target_kind, target_ref, payload, enforceable, reason, status, source, created_at, "
    "item_text FROM enforcement_proposal WHERE project_id = ?1 AND status = ?2 ORDER BY created_at DESC, id";
// The current status is not part of the condition, so a proposal already accepted or rejected can
// be set again. Any rule about allowed transitions is the caller's to apply.
constexpr std::string_view kUpdateStatus = "UPDATE enforcement_proposal SET status = ?1 WHERE id = ?2";

rows::StepOutcome<EnforcementProposal, AppError> next_proposal_row(Statement& statement) {
    return rows::step_wrapped<EnforcementProposal>(statement, [](const Statement& row) {
        rows::RowReader r(row);
        EnforcementProposal proposal;
        proposal.id = r.text(0);
        proposal.project_id = r.text(1);
        proposal.target_kind = r.text(2);
        proposal.target_ref = r.text(3);
        proposal.payload = r.text(4);
        // SQLite has no boolean type; the flag is stored as an integer, where 0 reads as false and
        // any other number as true.
        proposal.enforceable = r.integer(5) != 0;
        proposal.reason = r.text(6);
        proposal.status = r.text(7);
        proposal.source = r.text(8);
        proposal.created_at = r.text(9);
        proposal.item_text = r.text(10);
        return r.finish(std::move(proposal));
    });
}
}  // namespace

Result<std::optional<EnforcementProposal>> select_enforcement_proposal(Connection& connection, const std::string& id) {
    return rows::select_first_row(connection, kSelectProposal, next_proposal_row, id);
}

Result<std::vector<EnforcementProposal>> select_project_proposals(Connection& connection, const std::string& project_id,
                                                                  const std::optional<std::string>& status) {
    // The filter applies whenever the optional holds a value, and the text is compared exactly. A
    // status that no row carries gives an empty list, not an error.
    if (status) return rows::select_rows(connection, kSelectProjectProposalsWithStatus, next_proposal_row, project_id, *status);
    return rows::select_rows(connection, kSelectProjectProposals, next_proposal_row, project_id);
}

Result<std::int64_t> update_enforcement_proposal_status(Connection& connection, const std::string& id,
                                                        const std::string& status) {
    // The count is of matched rows: writing the status a proposal already has still returns 1, so
    // 0 means only that the id is unknown.
    return connection.execute(kUpdateStatus, status, id);
}

}  // namespace kestrune::db::queries
