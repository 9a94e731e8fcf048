// Where a policy decision meets the ledger: storing a receipt's decision in one savepoint, the rung
// a receipt shows now (a standing bypass, the stored decision, or a fresh one that the judgement
// worker is asked to store), whether a receipt's risk actions were all sanctioned by prompts, and
// the bypass record of a ticket.
//
// Every operation runs on the main connection the caller holds under the labelled lock and takes
// no lock of its own. Optional records are passed as pointers (null: none).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "services/policy/rung.hpp"

namespace kestrune::db {
class Connection;
}
namespace kestrune::db::queries {
struct TicketReceipt;
struct ReceiptVerdict;
struct ZerkCheck;
}  // namespace kestrune::db::queries

namespace kestrune::services::policy {

using db::queries::LedgerEntry;
using db::queries::ReceiptVerdict;
using db::queries::TicketReceipt;
using db::queries::ZerkCheck;

// Decides the receipt and writes its ledger entry inside the savepoint "policy_decide" (spent 0,
// the week of an entry it replaces kept). The judgement worker passes reader false right after it
// stored a check; the undecided drain passes true.
Result<Rung> persist_decision(db::Connection& connection, const TicketReceipt& receipt, const ZerkCheck* check,
                              double cost_ratio, bool reader);

// The rung the receipt shows now: bypass_alert while a risk stands after the verdict, else the
// stored decision (unless it is a bypass or over budget), else for an answered check a fresh
// decision (the latest receipt without a verdict; marked undecided when `mark_undecided`) or a
// provisional rung. Writes nothing.
Result<ShownRung> policy_decision(db::Connection& connection, const TicketReceipt& receipt, const ZerkCheck* check,
                                  const ReceiptVerdict* verdict, const PolicyParams& params, bool mark_undecided);

// True when the receipt's risk actions stand without prompts but are all sanctioned with them, and
// a fresh decision digests the receipt for that reason.
Result<bool> evaluate_policy(db::Connection& connection, const TicketReceipt& receipt, const ZerkCheck* check,
                             const ReceiptVerdict* verdict, const PolicyParams& params);

// The stored entry's rung and reason; none without an entry, for a bypass or an over-budget entry.
Result<ShownRung> stored_rung(db::Connection& connection, std::string_view receipt_id);

// An answered check, no verdict, and the receipt is its ticket's latest (read last).
Result<bool> sanction_check_applies(db::Connection& connection, const TicketReceipt& receipt, const ZerkCheck* check,
                                    bool has_verdict);

Result<bool> is_latest_receipt(db::Connection& connection, const TicketReceipt& receipt);

// A check counts as answered when checked, without error and with a verdict.
bool is_answered_check(const ZerkCheck* check);

// Whether a bypass notice is due for the receipt; records the bypass in the receipt's entry
// whenever a risk time newer than the ticket's last bypass stands.
Result<bool> bypass_alert_due(db::Connection& connection, const TicketReceipt& receipt, const PolicyParams& params);

// Rewrites the receipt's entry as bypass_alert at `bypass_at`, keeping the earlier record's members.
Result<void> record_bypass_alert(db::Connection& connection, const TicketReceipt& receipt, const LedgerEntry* entry,
                                 std::string_view bypass_at);

// The newest `bypass_at` over the ledger entries of the ticket's receipts.
Result<std::optional<std::string>> latest_bypass_at(db::Connection& connection, std::string_view task_id);

}  // namespace kestrune::services::policy
