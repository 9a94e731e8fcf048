/*
 * Forwards both checks to the ticket path queries of the database layer, with one shared way of
 * building the key so that they ask about the same ticket.
 */
#include "services/policy/session_paths.hpp"

#include "db/queries/receipts.hpp"
#include "db/queries/ticket_path_writes.hpp"

namespace kestrune::services::policy {

namespace {

// Only the project and the task come from the receipt, so two receipts of one task give the same
// key.
db::queries::TicketPathKey key_of(const db::queries::TicketReceipt& receipt, std::string_view path) {
    return {receipt.project_id, receipt.task_id, path};
}

}  // namespace

Result<std::int64_t> count_session_rows_of_path(db::Connection& connection, const db::queries::TicketReceipt& receipt,
                                                std::string_view path, std::string_view session_id) {
    return db::queries::count_session_rows_of_path(connection, key_of(receipt, path), session_id);
}

Result<bool> session_touched_path(db::Connection& connection, const db::queries::TicketReceipt& receipt,
                                  std::string_view path, std::string_view session_id) {
    return db::queries::session_touched_path(connection, key_of(receipt, path), session_id);
}

}  // namespace kestrune::services::policy
