// Storing a computed receipt as a version of its ticket's receipt history.
//
// A new row is added only when the content hash differs from the ticket's newest version; then the
// insert, the filing of its task report with the link to it, and the read-back run in one
// savepoint, so a version is never stored without its follow-up (the judgement of a new version)
// running once: a failure of any of them leaves no row. An unchanged hash refreshes the newest
// row's facts and sections in place and files its task report if it has none.
//
// Called only by the build run, which holds the main database lock and then the version database's
// lock for the whole call (lock order main, then version); nothing here locks.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "services/receipt/receipt_types.hpp"

namespace kestrune::db {
class Connection;
}
namespace kestrune::sync {
class EntityEvents;
}

namespace kestrune::services::receipt {

// What a local write needs beside the main connection: the version-history connection (held by
// the caller, or null for none), the data folder of the post-commit effects and the page's events.
struct ReceiptWriteContext {
    db::Connection& main;
    db::Connection* version_db = nullptr;
    std::filesystem::path data_dir;
    sync::EntityEvents* events = nullptr;
};

struct PersistOutcome {
    TicketReceipt receipt;     // as read back from the table
    bool filed = false;        // a task report was filed and linked during this call
    bool new_version = false;  // a row was added
};

// Stores `computed` for the inputs' ticket. Errors: Other "task {} does not belong to project {}"
// when the ticket's phase is in another project; the writers', the rule scan's and the database's.
// A late rebuild's version keeps `late_evidence`.
Result<PersistOutcome> persist_receipt(const ReceiptWriteContext& context, const ReceiptInputs& inputs,
                                       const ComputedReceipt& computed, ReceiptTrigger trigger,
                                       const std::optional<std::string>& late_evidence = std::nullopt);

// The refresh of an unchanged version: new facts and, when labels or grades changed, new sections
// written in place; `previous` back with the texts that are now stored.
Result<TicketReceipt> refresh_receipt_facts(db::Connection& connection, const ReceiptInputs& inputs,
                                            const ComputedReceipt& computed, const TicketReceipt& previous);

// Renders the receipt's text, files it as a task report and links it to the row. A failed filing
// is logged ("receipt task_report not filed") and answers false; a failed link is an error.
Result<bool> link_task_report(const ReceiptWriteContext& context, const ReceiptInputs& inputs,
                              const ComputedReceipt& computed, std::string_view receipt_id,
                              std::string_view built_at, bool late);

// Other "ticket receipt {} vanished after write" when the id is not among the task's receipts.
Result<TicketReceipt> reload_stored_receipt(db::Connection& connection, std::string_view task_id,
                                            std::string_view receipt_id);

}  // namespace kestrune::services::receipt
