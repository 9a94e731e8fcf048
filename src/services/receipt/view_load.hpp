// The receipt routes' service side: building a ticket's receipt on request and the views of stored
// versions as the routes answer them.
//
// A view is the stored version (columns parsed), its newest verdict, its dismissal, its attested
// paths and its alert state. No judgement runs in this build, so every version is "not_checked"
// with the reason "no_check"; the newest version waits for the developer when it has no verdict,
// does not propose clean and is not an empty unattributed receipt.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "services/receipt/receipt_view.hpp"

namespace kestrune::db {
class Connection;
class DbMutex;
}  // namespace kestrune::db

namespace kestrune::services::receipt {

struct ReceiptBuildContext;

// The caller holds the main lock on `connection`.
Result<ReceiptView> load_receipt_view(db::Connection& connection, TicketReceipt receipt);
Result<std::vector<ReceiptView>> load_receipt_views(db::Connection& connection, std::vector<TicketReceipt> receipts);

// Every version of the task, newest first ("task not found: {}" for an unknown task). Takes the
// main lock ("receipt::list_task_receipts").
Result<std::vector<ReceiptView>> list_task_receipt_views(db::DbMutex& db, const std::string& task_id);

struct BuiltReceiptView {
    ReceiptView receipt;
    bool filed = false;
};

// Builds and stores the task's receipt now (trigger manual), then views what was stored. Blocks:
// call it from the blocking pool, never with the main lock held.
Result<BuiltReceiptView> build_receipt_view(const ReceiptBuildContext& context, const std::string& task_id);

}  // namespace kestrune::services::receipt
