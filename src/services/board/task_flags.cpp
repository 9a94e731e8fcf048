// The flags view of a ticket, read afresh under the caller's lock.
#include <nlohmann/json.hpp>

#include "db/queries/flag_actions.hpp"
#include "db/queries/receipt_verdicts.hpp"
#include "db/queries/tasks.hpp"
#include "db/queries/zerk_checks.hpp"
#include "services/board/board_state.hpp"
#include "services/board/task_flags.hpp"
#include "services/judgement/alert_state.hpp"
#include "services/judgement/zerk_settings.hpp"
#include "services/policy/risk_facts.hpp"

namespace kestrune::services::board {

namespace {

using db::queries::FlagActionKind;

// The list is all or nothing: `["a.cpp", 3]` gives no files rather than just a.cpp. Parsing runs
// with exceptions off, so malformed text becomes a discarded value, which the array test turns
// into an empty list.
std::vector<std::string> unexplained_files(std::string_view unexplained_json) {
    const auto parsed = nlohmann::json::parse(unexplained_json, nullptr, false);
    if (!parsed.is_array()) return {};
    std::vector<std::string> files;
    files.reserve(parsed.size());
    for (const auto& entry : parsed) {
        if (!entry.is_string()) return {};
        files.push_back(entry.get<std::string>());
    }
    return files;
}

// A returned item is open again although it still carries its send-back answer.
bool is_open(const FlagItem& item) { return !item.answer || item.returned; }

// The reason is worked out under the project's own cost ratio and alert setting, so the policy
// input is read before the ticket is classified. On success the optional is always filled.
Result<std::optional<std::string>> whole_ticket_reason(db::Connection& connection, const TicketReceipt& newest) {
    auto input = judgement::project_policy_input(connection, newest.project_id);
    if (!input) return fail(input.error());
    auto ticket = board_ticket_for_receipt(connection, newest, AlertSettings{input->cost_ratio, input->alert_on_deterministic});
    if (!ticket) return fail(ticket.error());
    return std::optional<std::string>{std::string(receipt::board_reason_text(ticket->reason))};
}

}  // namespace

FlagSubjects receipt_flag_subjects(const TicketReceipt& of) {
    FlagSubjects subjects;
    subjects.files = unexplained_files(of.unexplained_json);
    for (auto& fact : policy::parse_risk_facts(of.facts_json)) subjects.risk_actions.push_back(std::move(fact.command));
    return subjects;
}

Result<TaskFlags> load_task_flags(db::Connection& connection, std::string_view task_id) {
    auto newest = db::queries::latest_receipt_for_task(connection, task_id);
    if (!newest) return fail(newest.error());
    // A ticket without a receipt is a success with an empty view, and the reads below all rely on
    // a receipt being there.
    if (!*newest) return TaskFlags{};
    TaskFlags flags;
    // `of` refers into `newest`, so `newest` must stay intact until the last use of `of`; it is
    // moved into the view only at the very end.
    const TicketReceipt& of = **newest;

    auto awaits = judgement::receipt_awaits_user(connection, of);
    if (!awaits) return fail(awaits.error());
    flags.awaits = *awaits;
    auto verdict = db::queries::latest_verdict_for_receipt(connection, of.id);
    if (!verdict) return fail(verdict.error());
    if (*verdict) flags.verdict = (*verdict)->verdict;
    auto items = load_flag_items(connection, task_id);
    if (!items) return fail(items.error());
    auto whole = whole_ticket_answer(connection, task_id, of.id);
    if (!whole) return fail(whole.error());
    auto check = db::queries::get_zerk_check(connection, of.id);
    if (!check) return fail(check.error());
    // Pending means that a check row exists without a `checked_at`; a receipt with no row at all
    // is not pending.
    const bool pending = *check && !(*check)->checked_at;
    const bool open = std::any_of(items->begin(), items->end(), is_open);
    auto task = db::queries::get_task_row(connection, std::string(task_id));
    if (!task) return fail(task.error());
    const bool in_review = is_review_or_done(task->status);
    auto owes = owes_answers_since_send_back(connection, *whole, in_review, *items);
    if (!owes) return fail(owes.error());

    std::vector<std::string> item_keys;
    item_keys.reserve(items->size());
    for (const auto& item : *items) item_keys.push_back(item.claim.label_key);
    auto answers = db::queries::flag_actions_after_last_verdict(connection, task_id, of.id, item_keys);
    if (!answers) return fail(answers.error());

    const FlagSubjects subjects = receipt_flag_subjects(of);
    flags.has_subjects = !subjects.files.empty() || !subjects.risk_actions.empty();
    // An answer settles the whole ticket, except a send-back once the ticket is back: with
    // SendBack stored, "in_progress" gives false here and "review" gives true.
    const bool may_answer_whole =
        !whole->answer || (in_review && whole->answer->action == FlagActionKind::SendBack);
    // Owed answers ask for the whole ticket regardless of the rest. Otherwise the receipt must be
    // waiting, its check finished and no item open, so single claims are answered first: with
    // three items and one unanswered, nothing is asked here until that one is answered.
    flags.asks_whole_ticket = *owes || (may_answer_whole && flags.awaits && !pending && !open);
    // The reason is loaded only when it will be shown, yet a failure to load it still fails the
    // whole view.
    if (flags.asks_whole_ticket) {
        auto reason = whole_ticket_reason(connection, of);
        if (!reason) return fail(reason.error());
        flags.board_reason = std::move(*reason);
    }
    // The moves come last because the decisions above read `items` and `whole->answer`.
    flags.items = std::move(*items);
    flags.answers = std::move(*answers);
    flags.whole_ticket_answer = std::move(whole->answer);
    flags.receipt = std::move(**newest);
    return flags;
}

}  // namespace kestrune::services::board
