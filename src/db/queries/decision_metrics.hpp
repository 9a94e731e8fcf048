// The aggregate reads behind the weekly decision metrics of a project: commit change events per
// provenance class, the write ledger's unbound rows, claim labels per source and the labels that
// judged an interrupting receipt.
//
// Constant SQL with bound values only; the caller holds the main database lock. Database failures
// are AppError Database.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

// (provenance class, count) of the project's commit change events, one pair per class present.
Result<std::vector<std::pair<std::string, std::int64_t>>> commit_events_by_class(Connection& connection,
                                                                                  std::string_view project_id);

// Write-ledger rows; "unbound" are those written with no ticket bound or bound only by a later
// confirmation.
struct UnboundLedgerTotals {
    std::int64_t rows = 0;
    std::int64_t unbound = 0;
    std::int64_t confirmed_rows = 0;
};
Result<UnboundLedgerTotals> unbound_ledger_totals(Connection& connection, std::string_view project_id);

struct WorktreeLedgerRow {
    std::string worktree_root;  // empty for rows without one
    std::int64_t rows = 0;
    std::int64_t unbound = 0;
    bool operator==(const WorktreeLedgerRow&) const = default;
};
// The `limit` worktree roots with the most rows; equal counts by root text ascending.
Result<std::vector<WorktreeLedgerRow>> unbound_ledger_by_worktree(Connection& connection, std::string_view project_id,
                                                                  std::int64_t limit);

// One row per label source ("unknown" for labels stored without one).
struct LabelSourceCount {
    std::string source;
    std::int64_t count = 0;
    std::int64_t with_ms_to_tap = 0;
};
Result<std::vector<LabelSourceCount>> claim_labels_by_source(Connection& connection, std::string_view project_id);

// The label texts of the newest `limit` labels tied to an interrupting receipt and not given
// through the attention list (labels without a source included), newest first; with a rung, only
// labels whose interrupting receipt has a ledger entry of that rung.
Result<std::vector<std::string>> interrupt_label_window(Connection& connection, std::string_view project_id,
                                                        const std::optional<std::string>& rung, std::int64_t limit);

}  // namespace kestrune::db::queries
