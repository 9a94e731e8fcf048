/*
 * Counts a project's commit events, write-ledger rows and claim labels, and fetches recent
 * interrupt labels. The grouping, ordering and limits happen in SQL; the C++ side maps result
 * columns by position, so a SELECT list and the lambda reading it have to change together. Each
 * reader passes one constant query and a step built by `step_with` to a `rows` helper, with the
 * project id as ?1. The readers share no state and need no call order.
 */
#include "db/queries/decision_metrics.hpp"

#include "db/connection.hpp"
#include "db/rows/collect.hpp"

namespace kestrune::db::queries {

namespace {

constexpr std::string_view kCommitsByClass =
    "SELECT provenance_class, COUNT(*) FROM change_event "
    "WHERE project_id = ?1 AND source = 'git_commit' GROUP BY provenance_class";

// Three rows, one with a task and a NULL flag, one with neither, one confirmed later, give 3, 2,
// 1: the first row's condition is NULL and SUM skips it, while the confirmed row counts in both
// sums. COALESCE also covers a project without rows, where SUM is NULL.
constexpr std::string_view kUnboundTotals =
    "SELECT COUNT(*), COALESCE(SUM(task_id_at_call IS NULL OR bound_by_confirmation = 1), 0), "
    "COALESCE(SUM(bound_by_confirmation = 1), 0) FROM write_ledger WHERE project_id = ?1";

// `bound_by_confirmation` is NULL on rows bound at the call, so the condition is NULL rather than
// false there and a root whose rows are all bound that way sums to NULL: read as 0.
constexpr std::string_view kUnboundByWorktree =
    "SELECT COALESCE(worktree_root, ''), COUNT(*), "
    "COALESCE(SUM(task_id_at_call IS NULL OR bound_by_confirmation = 1), 0) "
    "FROM write_ledger WHERE project_id = ?1 GROUP BY COALESCE(worktree_root, '') "
    "ORDER BY COUNT(*) DESC, COALESCE(worktree_root, '') LIMIT ?2";

// Labels with a NULL source and those stored as 'unknown' fall into one group. The SUM needs no
// COALESCE: IS NOT NULL yields 0 or 1, and a group has at least one row.
constexpr std::string_view kLabelsBySource =
    "SELECT COALESCE(source, 'unknown'), COUNT(*), SUM(ms_to_tap IS NOT NULL) FROM claim_labels "
    "WHERE project_id = ?1 GROUP BY COALESCE(source, 'unknown')";

// The LEFT JOIN keeps labels whose receipt has no ledger entry while ?2 is NULL; with a rung
// given, their `p.rung` is NULL, the comparison is not true and they drop out. `rowid` settles
// equal creation times.
constexpr std::string_view kInterruptLabels =
    "SELECT l.label FROM claim_labels l "
    "LEFT JOIN policy_ledger p ON p.receipt_id = l.interrupt_receipt_id "
    "WHERE l.project_id = ?1 AND l.interrupt_receipt_id IS NOT NULL AND COALESCE(l.source, '') <> 'attention' "
    "AND (?2 IS NULL OR p.rung = ?2) "
    "ORDER BY l.created_at DESC, l.rowid DESC LIMIT ?3";

// `Item` is named by the caller and `Read` deduced. The lambda captures `read` by value, so the
// returned step stays valid after this call ends.
template <typename Item, typename Read>
auto step_with(Read read) {
    return [read](Statement& statement) { return rows::step_wrapped<Item>(statement, read); };
}

}  // namespace

Result<std::vector<std::pair<std::string, std::int64_t>>> commit_events_by_class(Connection& connection,
                                                                                  std::string_view project_id) {
    using Pair = std::pair<std::string, std::int64_t>;
    return rows::select_rows(connection, kCommitsByClass, step_with<Pair>([](const Statement& row) {
        rows::RowReader read(row);
        Pair pair{read.text(0), read.integer(1)};
        return read.finish(std::move(pair));
    }), project_id);
}

Result<UnboundLedgerTotals> unbound_ledger_totals(Connection& connection, std::string_view project_id) {
    auto row = rows::select_first_row(connection, kUnboundTotals, step_with<UnboundLedgerTotals>([](const Statement& r) {
        rows::RowReader read(r);
        UnboundLedgerTotals totals{read.integer(0), read.integer(1), read.integer(2)};
        return read.finish(totals);
    }), project_id);
    if (!row) return fail(row.error());
    // An aggregate without GROUP BY yields one row even when nothing matches, so the zeroed totals
    // are only a fallback for an empty optional.
    return row->value_or(UnboundLedgerTotals{});
}

Result<std::vector<WorktreeLedgerRow>> unbound_ledger_by_worktree(Connection& connection, std::string_view project_id,
                                                                  std::int64_t limit) {
    return rows::select_rows(connection, kUnboundByWorktree, step_with<WorktreeLedgerRow>([](const Statement& row) {
        rows::RowReader read(row);
        WorktreeLedgerRow out{read.text(0), read.integer(1), read.integer(2)};
        return read.finish(std::move(out));
    }), project_id, limit);
}

Result<std::vector<LabelSourceCount>> claim_labels_by_source(Connection& connection, std::string_view project_id) {
    return rows::select_rows(connection, kLabelsBySource, step_with<LabelSourceCount>([](const Statement& row) {
        rows::RowReader read(row);
        LabelSourceCount out{read.text(0), read.integer(1), read.integer(2)};
        return read.finish(std::move(out));
    }), project_id);
}

Result<std::vector<std::string>> interrupt_label_window(Connection& connection, std::string_view project_id,
                                                        const std::optional<std::string>& rung, std::int64_t limit) {
    return rows::select_rows(connection, kInterruptLabels, step_with<std::string>([](const Statement& row) {
        return rows::read_text(row, 0);
    }), project_id, rung, limit);
}

}  // namespace kestrune::db::queries
