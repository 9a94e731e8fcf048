// The developer's verdict on a receipt, as one operation under the main lock.
//
// Order matters for what a failure leaves behind: the verdict row is stored first, its claim
// labels next (their own savepoint; a failure there is logged and the verdict stays), and the
// note's comment last, through the local-write road, which runs outside any transaction. So a
// comment never announces a verdict that was not stored. A request that repeats the receipt's
// current direct verdict word for word (a retry after an answer that never arrived) stores
// nothing again and answers the receipt as it stands.
#include <fmt/format.h>

#include "db/lock_guard.hpp"
#include "db/queries/receipt_verdicts.hpp"
#include "db/queries/receipts.hpp"
#include "db/queries/tasks.hpp"
#include "logging/log.hpp"
#include "services/board/verdict.hpp"
#include "services/receipt/view_load.hpp"
#include "services/task_comments/task_comments.hpp"
#include "util/time.hpp"

namespace kestrune::services::board {

namespace {

constexpr const char* kHolder = "receipt_verdict::set_verdict";
constexpr const char* kTarget = "kestrune_lib::api::handlers::receipt_verdict";

Result<void> check_request(const VerdictRequest& request) {
    if (request.actor_kind != "user") return fail(AppError::forbidden("only the user gives a receipt verdict"));
    if (!find_verdict_kind(request.verdict)) {
        return fail(AppError::invalid(fmt::format("verdict must be one of {}", verdict_choices())));
    }
    return {};
}

bool repeats_current(const std::optional<db::queries::ReceiptVerdict>& current, std::string_view verdict,
                     const std::optional<std::string>& note) {
    return current && !current->carried_from && current->verdict == verdict && current->note == note;
}

void label_or_warn(db::Connection& connection, const db::queries::TicketReceipt& judged,
                   std::string_view task_created_at, std::string_view verdict, std::string_view now) {
    auto labelled = label_claims_from_verdict(connection, judged, task_created_at, verdict, now);
    if (!labelled) {
        logging::warn(kTarget, "receipt verdict: claim labels and prior rolled back",
                      {{"error", labelled.error().to_string()}});
    }
}

Result<void> write_note_comment(const task_comments::TaskCommentService& comments, db::Connection& connection,
                                const VerdictRequest& request, const VerdictKind& kind, const std::string& task_id,
                                const std::string& note) {
    const task_comments::NewComment comment{task_id, "human", request.actor_detail,
                                            fmt::format("Receipt verdict: {} \u2014 {}", kind.display, note)};
    auto written = comments.create_held(connection, comment,
                                                    sync::WriteActor{"user", request.actor_detail});
    if (!written) return fail(written.error());
    return {};
}

}  // namespace

Result<receipt::ReceiptView> set_verdict(const std::shared_ptr<db::DbMutex>& db,
                                         const task_comments::TaskCommentService& comments,
                                         const VerdictRequest& request) {
    if (auto checked = check_request(request); !checked) return fail(checked.error());
    const VerdictKind& kind = *find_verdict_kind(request.verdict);
    auto note = check_verdict_note(request.note);
    if (!note) return fail(note.error());

    auto locked = db::lock_db(db, kHolder);
    if (!locked) return fail(locked.error());
    db::Connection& connection = **locked;

    auto found = db::queries::find_receipt(connection, request.receipt_id);
    if (!found) return fail(found.error());
    if (!*found) return fail(AppError::not_found(fmt::format("receipt {} not found", request.receipt_id)));
    const db::queries::TicketReceipt& judged = **found;
    auto task = db::queries::get_task_row(connection, judged.task_id);
    if (!task) return fail(task.error());
    auto newest = db::queries::latest_receipt_for_task(connection, judged.task_id);
    if (!newest) return fail(newest.error());
    if (!*newest || (*newest)->id != judged.id) {
        return fail(AppError::conflict(
            fmt::format("receipt {} is superseded by a newer receipt for this ticket", request.receipt_id)));
    }

    auto current = db::queries::latest_verdict_for_receipt(connection, judged.id);
    if (!current) return fail(current.error());
    if (!repeats_current(*current, kind.verdict, *note)) {
        const std::string now = util::time::now_rfc3339_millis();
        std::optional<std::string_view> stored_note;
        if (*note) stored_note = **note;
        if (auto stored = db::queries::insert_receipt_verdict(connection, judged.id, kind.verdict, stored_note, now);
            !stored) {
            return fail(stored.error());
        }
        label_or_warn(connection, judged, task->created_at, kind.verdict, now);
        if (*note) {
            if (auto commented = write_note_comment(comments, connection, request, kind, judged.task_id, **note);
                !commented) {
                return fail(commented.error());
            }
        }
    }
    return receipt::load_receipt_view(connection, std::move(**found));
}

}  // namespace kestrune::services::board
