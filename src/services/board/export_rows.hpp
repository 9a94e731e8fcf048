// What the receipt export reads of a project, in one lock hold: every receipt version with its
// verdicts, judgement check, justification credits and derived alert state, and (for the export
// with packets) the evidence of its claim labels with the packets they were judged on.
//
// The caller holds the main connection under the lock labelled "receipt_export::export_now".
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/receipt_verdicts.hpp"
#include "db/queries/receipts.hpp"
#include "db/queries/zerk_checks.hpp"
#include "services/board/export_document.hpp"
#include "services/judgement/alert_state.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::board {

struct ExportRow {
    db::queries::TicketReceipt receipt;
    std::vector<db::queries::ReceiptVerdict> verdicts;  // oldest first; the last is the newest
    std::optional<db::queries::ZerkCheck> zerk_check;
    std::optional<double> justify_credits;
    std::optional<judgement::ZerkAlertState> alert_state;
};

// Rows in the store's project order; the first read error ends the load.
Result<std::vector<ExportRow>> load_export_rows(db::Connection& connection, std::string_view project_id);

// Oldest label first; evidence or a packet body that is not JSON becomes null, a missing packet
// too. A database error ends the load (no partial list).
Result<std::vector<LabelEvidenceEntry>> load_label_evidence(db::Connection& connection, std::string_view project_id);

}  // namespace kestrune::services::board
