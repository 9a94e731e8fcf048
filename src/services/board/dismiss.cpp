/*
 * Records the dismissal of a receipt without evidence and answers with the receipt's view. One
 * hold of the database lock spans the lookup, the checks, the insert and the view load, so no
 * other holder of that lock can add a newer receipt between check and write. Each refusal returns
 * before the insert and stores nothing.
 */
#include "services/board/dismiss.hpp"

#include <fmt/format.h>

#include "db/lock_guard.hpp"
#include "db/queries/receipt_dismissals.hpp"
#include "db/queries/receipts.hpp"
#include "services/receipt/empty_unattributed.hpp"
#include "services/receipt/view_load.hpp"
#include "util/time.hpp"

namespace kestrune::services::board {

namespace {

constexpr const char* kHolder = "receipt_dismiss::dismiss_receipt";

}  // namespace

Result<receipt::ReceiptView> dismiss_receipt(const std::shared_ptr<db::DbMutex>& db, const std::string& receipt_id) {
    auto locked = db::lock_db(db, kHolder);
    if (!locked) return fail(locked.error());
    db::Connection& connection = **locked;

    auto found = db::queries::find_receipt(connection, receipt_id);
    if (!found) return fail(found.error());
    if (!*found) return fail(AppError::not_found(fmt::format("receipt {} not found", receipt_id)));
    auto newest = db::queries::latest_receipt_for_task(connection, (*found)->task_id);
    if (!newest) return fail(newest.error());
    // A task with no newest receipt is answered as a conflict too.
    if (!*newest || (*newest)->id != receipt_id) {
        return fail(AppError::conflict(
            fmt::format("receipt {} is superseded by a newer receipt for this ticket", receipt_id)));
    }
    if (!receipt::is_empty_unattributed(**found)) {
        return fail(AppError::invalid("only a receipt with no evidence can be dismissed; give it a verdict instead"));
    }
    const std::string now = util::time::now_rfc3339_millis();
    if (auto stored = db::queries::insert_receipt_dismissal(connection, receipt_id, now); !stored) {
        return fail(stored.error());
    }
    // Loaded after the insert, so the view is read with the dismissal already stored; `found` is
    // moved from here.
    return receipt::load_receipt_view(connection, std::move(**found));
}

}  // namespace kestrune::services::board
