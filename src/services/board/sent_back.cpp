// Whether a ticket was sent back by a flag answer and where it stands since.
#include "db/queries/flag_actions.hpp"
#include "db/queries/receipts.hpp"
#include "db/queries/tasks.hpp"
#include "services/board/board_state.hpp"
#include "services/board/task_flags.hpp"

namespace kestrune::services::board {

namespace {

using db::queries::FlagActionKind;

// An unanswered item counts as not sent back, and an empty list gives false.
bool some_item_sent_back(const std::vector<FlagItem>& items) {
    return std::any_of(items.begin(), items.end(), [](const FlagItem& item) {
        return item.answer && item.answer->action == FlagActionKind::SendBack;
    });
}

bool some_item_returned(const std::vector<FlagItem>& items) {
    return std::any_of(items.begin(), items.end(), [](const FlagItem& item) { return item.returned; });
}

}  // namespace

Result<SentBackStatus> sent_back_status(db::Connection& connection, std::string_view task_id) {
    // Most tickets were never answered at all: two cheap reads settle them.
    auto labelled = db::queries::task_has_labelled_flag_action(connection, task_id);
    if (!labelled) return fail(labelled.error());
    // A missing labelled action does not settle it: the answer may have been given on the whole
    // ticket, which is looked up with no label. Only when both are missing does the call end here.
    if (!*labelled) {
        auto whole = db::queries::latest_flag_action_for_label(connection, task_id, std::nullopt);
        if (!whole) return fail(whole.error());
        if (!*whole) return SentBackStatus::None;
    }
    auto newest = db::queries::latest_receipt_for_task(connection, task_id);
    if (!newest) return fail(newest.error());
    // Without a receipt there is no id to match an answer against, so even a ticket with stored
    // answers gives None.
    if (!*newest) return SentBackStatus::None;
    auto whole = whole_ticket_answer(connection, task_id, (*newest)->id);
    if (!whole) return fail(whole.error());
    auto items = load_flag_items(connection, task_id);
    if (!items) return fail(items.error());
    auto task = db::queries::get_task_row(connection, std::string(task_id));
    if (!task) return fail(task.error());

    // While work goes on, one send-back is enough, on the whole ticket or on a single claim.
    if (task->status == "backlog" || task->status == "in_progress") {
        const bool sent_back = (whole->answer && whole->answer->action == FlagActionKind::SendBack) ||
                               some_item_sent_back(*items);
        return sent_back ? SentBackStatus::SentBack : SentBackStatus::None;
    }
    if (is_review_or_done(task->status)) {
        // One returned item decides the result, so the query for owed answers is skipped.
        if (some_item_returned(*items)) return SentBackStatus::Returned;
        // `in_review` is passed as true because this branch has just established it.
        auto owes = owes_answers_since_send_back(connection, *whole, true, *items);
        if (!owes) return fail(owes.error());
        return *owes ? SentBackStatus::Returned : SentBackStatus::None;
    }
    // The status is compared exactly, so any other word, or another spelling such as "Review",
    // gives None even after a send-back.
    return SentBackStatus::None;
}

}  // namespace kestrune::services::board
