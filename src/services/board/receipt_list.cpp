#include "services/board/receipt_list.hpp"

#include <algorithm>

#include "db/lock_guard.hpp"
#include "db/queries/projects.hpp"
#include "db/queries/receipt_verdicts.hpp"
#include "db/queries/receipt_view_reads.hpp"
#include "db/queries/receipts.hpp"
#include "db/savepoint.hpp"
#include "services/receipt/empty_unattributed.hpp"
#include "services/receipt/view_load.hpp"

namespace kestrune::services::board {

namespace {

using db::queries::TicketReceipt;

constexpr const char* kHolder = "receipt::list_receipts";

// Empty, unattributed, and neither judged nor set aside by the developer. The pure test runs
// first so most receipts cost no read.
Result<bool> lacks_evidence(db::Connection& connection, const TicketReceipt& receipt) {
    if (!receipt::is_empty_unattributed(receipt)) return false;
    auto verdict = db::queries::latest_verdict_for_receipt(connection, receipt.id);
    if (!verdict) return fail(verdict.error());
    if (*verdict) return false;
    auto dismissed = db::queries::receipt_dismissed_at(connection, receipt.id);
    if (!dismissed) return fail(dismissed.error());
    return !dismissed->has_value();
}

Result<std::vector<TicketReceipt>> without_evidence(db::Connection& connection, std::vector<TicketReceipt> receipts) {
    std::vector<TicketReceipt> kept;
    for (auto& candidate : receipts) {
        auto empty = lacks_evidence(connection, candidate);
        if (!empty) return fail(empty.error());
        if (*empty) kept.push_back(std::move(candidate));
    }
    return kept;
}

Result<std::vector<receipt::ReceiptView>> select_views(db::Connection& connection, const std::string& project_id,
                                                       ReceiptSelection selection) {
    if (auto project = db::queries::get_project_row(connection, project_id); !project) return fail(project.error());
    auto latest = db::queries::query_receipts(connection, db::queries::ReceiptOrder::ProjectLatestPerTask, project_id);
    if (!latest) return fail(latest.error());
    if (selection == ReceiptSelection::NoEvidence) {
        auto empty = without_evidence(connection, std::move(*latest));
        if (!empty) return fail(empty.error());
        return receipt::load_receipt_views(connection, std::move(*empty));
    }
    // Awaiting and quiet both follow from the view's own derivation, so each receipt is derived once.
    auto views = receipt::load_receipt_views(connection, std::move(*latest));
    if (!views) return fail(views.error());
    std::erase_if(*views, [selection](const receipt::ReceiptView& view) {
        return selection == ReceiptSelection::Quiet ? view.alert_state != "quiet" : !view.awaiting;
    });
    return views;
}

}  // namespace

Result<ReceiptSelection> choose_receipt_selection(const ReceiptListFlags& flags) {
    const auto is_false = [](const std::optional<bool>& flag) { return flag.has_value() && !*flag; };
    if (is_false(flags.awaiting) || is_false(flags.no_evidence) || is_false(flags.quiet)) {
        return fail(AppError::invalid("only awaiting=true, no_evidence=true or quiet=true is supported"));
    }
    if (flags.quiet) {
        if (flags.awaiting || flags.no_evidence) {
            return fail(AppError::invalid("quiet=true cannot be combined with awaiting or no_evidence"));
        }
        return ReceiptSelection::Quiet;
    }
    if (flags.no_evidence) return ReceiptSelection::NoEvidence;
    return ReceiptSelection::Awaiting;
}

Result<std::vector<receipt::ReceiptView>> list_receipts(const std::shared_ptr<db::DbMutex>& db,
                                                        const std::string& project_id, ReceiptSelection selection) {
    auto locked = db::lock_db(db, kHolder);
    if (!locked) return fail(locked.error());
    db::Connection& connection = **locked;
    // One read transaction for the whole list: SQLite then takes its file locks once instead of
    // per statement, which is most of the cost of a thousand views. Reads only, so it is kept
    // (released) whatever the outcome.
    auto snapshot = db::Savepoint::begin(connection, "receipt_list");
    if (!snapshot) return fail(snapshot.error());
    auto views = select_views(connection, project_id, selection);
    if (auto released = snapshot->release(); !released && views) return fail(released.error());
    return views;
}

}  // namespace kestrune::services::board
