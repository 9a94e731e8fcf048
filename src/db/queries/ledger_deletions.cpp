/*
 * Records the paths a shell command deletes, one row per path, and lists them for a span of time
 * together with the session and time of their call. Bounds are brought into canonical form before
 * they are compared with the stored stamps.
 */
#include "db/queries/ledger_deletions.hpp"

#include "db/connection.hpp"
#include "db/rows/collect.hpp"
#include "db/stored_values.hpp"

namespace kestrune::db::queries {

namespace {

constexpr std::string_view kInsert =
    "INSERT INTO write_ledger_deletion (ledger_row_id, path) VALUES (?1, ?2) ON CONFLICT DO NOTHING";
rows::StepOutcome<LedgerDeletion, AppError> next_deletion(Statement& statement) {
    return rows::step_wrapped<LedgerDeletion>(statement, [](const Statement& row) {
        rows::RowReader read(row);
        LedgerDeletion deletion{read.text(0), read.text(1), read.text(2), read.text(3)};
        return read.finish(std::move(deletion));
    });
}

}  // namespace

// The shell rows come through the ledger's (project, ts) index; each row's paths through the key.
const std::string_view kLedgerDeletionsBetween =
    "SELECT w.id, w.session_id, w.ts, d.path FROM write_ledger w JOIN write_ledger_deletion d ON d.ledger_row_id = w.id "
    "WHERE w.project_id = ?1 AND w.kind = 'shell' AND w.ts BETWEEN ?2 AND ?3 ORDER BY w.ts, w.rowid, d.path";

// Stops at the first failure, and paths inserted before it stay unless the caller rolls back. An
// empty list does nothing and succeeds.
Result<void> insert_ledger_deletions(Connection& connection, std::string_view ledger_row_id,
                                     const std::vector<std::string>& paths) {
    for (const std::string& path : paths) {
        if (auto inserted = connection.execute(kInsert, ledger_row_id, path); !inserted) return fail(inserted.error());
    }
    return {};
}

Result<std::vector<LedgerDeletion>> ledger_deletions_between(Connection& connection, std::string_view project_id,
                                                             std::string_view from, std::string_view to) {
    // The stamps are compared as text, so a bound in another spelling of the same time could sort
    // wrongly. If `from` lies after `to`, BETWEEN matches nothing and the list is empty.
    auto lower = canonical_timestamp("from", from);
    if (!lower) return fail(lower.error());
    auto upper = canonical_timestamp("to", to);
    if (!upper) return fail(upper.error());
    return rows::select_rows(connection, kLedgerDeletionsBetween, next_deletion, project_id, *lower, *upper);
}

}  // namespace kestrune::db::queries
