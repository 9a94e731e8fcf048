/*
 * Gathers what belongs to a stored receipt from several tables and merges it into one view.
 * load_receipt_view does the reads on a connection whose lock is already held; listing a task's
 * versions and building a new one take the lock themselves and then go through it. A read that
 * fails ends the call with its error, so a failure is not mistaken for a missing verdict, check or
 * dismissal.
 */
#include "services/receipt/view_load.hpp"

#include "db/lock_guard.hpp"
#include "db/queries/receipt_verdicts.hpp"
#include "db/queries/receipt_view_reads.hpp"
#include "db/queries/receipts.hpp"
#include "db/queries/tasks.hpp"
#include "db/queries/zerk_checks.hpp"
#include "services/judgement/alert_state.hpp"
#include "services/receipt/run.hpp"

namespace kestrune::services::receipt {

Result<ReceiptView> load_receipt_view(db::Connection& connection, TicketReceipt receipt) {
    auto verdict = db::queries::latest_verdict_for_receipt(connection, receipt.id);
    if (!verdict) return fail(verdict.error());
    auto extras = db::queries::receipt_view_extras(connection, receipt.id);
    if (!extras) return fail(extras.error());
    auto newest = db::queries::latest_receipt_for_task(connection, receipt.task_id);
    if (!newest) return fail(newest.error());
    // Compared by id, so of several versions of a task only the latest can be awaiting; the older
    // ones get false whatever their alert state.
    const bool is_newest = *newest && (*newest)->id == receipt.id;
    auto check = db::queries::get_zerk_check(connection, receipt.id);
    if (!check) return fail(check.error());
    // The alert state depends on the verdict, so the verdict is read first.
    auto state = judgement::receipt_alert_state(connection, receipt, *verdict);
    if (!state) return fail(state.error());
    const bool awaiting = is_newest && judgement::awaits_user(receipt, verdict->has_value(), *state);
    std::optional<std::string> attested;
    if (*extras) attested = (*extras)->agent_attested_json;
    // The receipt is moved into the view here. Everything that reads it, such as the newest test,
    // the alert state and awaiting, has to be worked out before this line.
    ReceiptView view = receipt_view(std::move(receipt), attested);
    if (*verdict) {
        view.verdict = ReceiptVerdictView{(*verdict)->verdict, (*verdict)->note, (*verdict)->created_at,
                                          (*verdict)->carried_from};
    }
    if (*extras) view.dismissed_at = (*extras)->dismissed_at;
    // A receipt without a check leaves zerk as receipt_view set it.
    if (*check) view.zerk = serialize_zerk_check_view(criteria_assessments(std::move(**check)));
    auto fields = judgement::alert_state_fields(*state);
    view.alert_state = std::move(fields.alert_state);
    view.not_checked_reason = std::move(fields.not_checked_reason);
    view.quiet_reason = std::move(fields.quiet_reason);
    view.awaiting = awaiting;
    return view;
}

Result<std::vector<ReceiptView>> load_receipt_views(db::Connection& connection, std::vector<TicketReceipt> receipts) {
    std::vector<ReceiptView> views;
    views.reserve(receipts.size());
    // Views keep the order of the receipts. The first one that fails discards those already made
    // and fails the whole list.
    for (auto& receipt : receipts) {
        auto view = load_receipt_view(connection, std::move(receipt));
        if (!view) return fail(view.error());
        views.push_back(std::move(*view));
    }
    return views;
}

Result<std::vector<ReceiptView>> list_task_receipt_views(db::DbMutex& db, const std::string& task_id) {
    auto locked = db::lock_db(db, "receipt::list_task_receipts");
    if (!locked) return fail(locked.error());
    // Looked up only for its error: an unknown task is reported as such instead of answering with
    // an empty list.
    if (auto task = db::queries::get_task_row(**locked, task_id); !task) return fail(task.error());
    auto receipts = db::queries::query_receipts(**locked, db::queries::ReceiptOrder::TaskNewestFirst, task_id);
    if (!receipts) return fail(receipts.error());
    // The lock taken above is held until the last view is loaded, so the list and the details of
    // its versions are read under one lock.
    return load_receipt_views(**locked, std::move(*receipts));
}

// The build runs before this function takes the lock, which then covers only the reading of the
// view. Between the two, other work may change the tables.
Result<BuiltReceiptView> build_receipt_view(const ReceiptBuildContext& context, const std::string& task_id) {
    auto built = build_with_claims(context, std::nullopt, task_id, ReceiptTrigger::Manual, std::nullopt);
    if (!built) return fail(built.error());
    // The view shows the tables as they are now; the stored version stays when viewing fails.
    auto locked = db::lock_db(*context.db, "receipt::build_receipt");
    if (!locked) return fail(locked.error());
    auto view = load_receipt_view(**locked, std::move(built->receipt));
    if (!view) return fail(view.error());
    return BuiltReceiptView{std::move(*view), built->filed};
}

}  // namespace kestrune::services::receipt
