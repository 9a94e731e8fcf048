// The receipt routes' service side: building a ticket's receipt on request and the views of stored
// versions as the routes answer them.
//
// A view is the stored version (columns parsed), its newest verdict, its dismissal, its attested
// paths, its judgement check and its alert state; only the newest version can wait for the
// developer (`judgement::awaits_user`). Reading the alert state may ask the judgement worker to
// store a decision it computed afresh.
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
