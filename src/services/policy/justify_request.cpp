/*
 * Turns a justification request into checked answers and hands them to the recorder.
 * `justify_receipt_request` takes the database lock, runs `check_justification` on the held
 * connection, then passes the result to `justify_receipt` before the lock is released. The checks
 * settle the receipt first, then go through the answers in request order, sending a reattribute
 * answer on to its target ticket, its session and any stored proposal. New proposals are only
 * counted along the way, and the weekly cap is applied to the total at the end. The checks
 * themselves issue reads only, so a refusal leaves nothing to undo.
 */
#include "services/policy/justify_request.hpp"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "db/lock_guard.hpp"
#include "db/queries/pending_moves.hpp"
#include "db/queries/receipts.hpp"
#include "db/queries/sessions.hpp"
#include "db/queries/tasks.hpp"
#include "services/policy/session_paths.hpp"
#include "services/receipt/authorship.hpp"
#include "util/text.hpp"

namespace kestrune::services::policy {

namespace {

namespace queries = db::queries;

// Used both for an id that matches nothing and for a task that has no receipt yet, so the two
// cases read the same to the agent.
AppError receipt_not_found(std::string_view id) { return AppError::not_found(fmt::format("receipt not found: {}", util::text::quoted_value(id))); }

// The receipt of the project with that id, else the newest receipt of the project's task with that id.
Result<queries::TicketReceipt> resolve_receipt(db::Connection& connection, const JustifyRequest& request) {
    auto found = queries::find_receipt(connection, request.id);
    if (!found) return fail(found.error());
    // A receipt of another project is treated as not found here and the id is tried as a task id,
    // so the reply does not reveal that the receipt exists elsewhere.
    if (*found && (*found)->project_id == request.project_id) return std::move(**found);
    auto task = queries::find_task_in_project(connection, request.project_id, request.id);
    if (!task) return fail(task.error());
    if (!*task) return fail(receipt_not_found(request.id));
    auto newest = queries::latest_receipt_for_task(connection, (*task)->id);
    if (!newest) return fail(newest.error());
    if (!*newest) return fail(receipt_not_found(request.id));
    return std::move(**newest);
}

// The session named by the hint, when it is the project's and wrote the path for the ticket.
Result<std::string> check_reattribute_session(db::Connection& connection, const JustifyRequest& request,
                                              const queries::TicketReceipt& receipt, const std::string& path) {
    if (!request.session_hint) return fail(AppError::invalid("reattribute needs agent_session_hint"));
    const std::string& hint = *request.session_hint;
    auto session = queries::get_agent_session(connection, hint);
    if (!session) return fail(session.error());
    // Stays false for an unknown session, a session of another project and one that did not touch
    // the path, so all three end in the same refusal below. Only a failed read is reported as its
    // own error.
    bool wrote = false;
    if (*session && (*session)->project_id == request.project_id) {
        auto touched = session_touched_path(connection, receipt, path, hint);
        if (!touched) return fail(touched.error());
        wrote = *touched;
    }
    if (!wrote) {
        return fail(AppError::invalid(
            fmt::format("agent_session_hint {} is not a session that wrote {} for this ticket", util::text::quoted_value(hint), util::text::quoted_value(path))));
    }
    return hint;
}

// A reattribute answer's target and session; true when it proposes a move not stored yet.
Result<bool> check_reattribute(db::Connection& connection, const JustifyRequest& request,
                               const queries::TicketReceipt& receipt, const JustifyAnswerInput& file) {
    if (!file.task_id) return fail(AppError::invalid("reattribute needs task_id"));
    const std::string& target_id = *file.task_id;
    auto target = queries::find_task_in_project(connection, request.project_id, target_id);
    if (!target) return fail(target.error());
    // Another ticket of the project that is still open.
    const bool open_other = *target && (*target)->id != receipt.task_id && (*target)->status != "done" &&
                            (*target)->status != "archived";
    // One message covers a missing target, the receipt's own ticket and a target that is done or
    // archived.
    if (!open_other) {
        return fail(AppError::invalid(fmt::format("task_id {} is not another open task of this project", util::text::quoted_value(target_id))));
    }
    auto human = receipt::spec_authorship(connection, request.project_id,
                                          receipt::AuthorshipTask{(*target)->id, (*target)->created_at});
    if (!human) return fail(human.error());
    if (!*human) return fail(AppError::invalid(fmt::format("target ticket {} must be human-authored", util::text::quoted_value(target_id))));

    auto session = check_reattribute_session(connection, request, receipt, file.path);
    if (!session) return fail(session.error());
    auto rows = count_session_rows_of_path(connection, receipt, file.path, *session);
    if (!rows) return fail(rows.error());
    // Touching the path is not enough: without a row of this session for the path, the proposal
    // would have nothing to move.
    if (*rows == 0) {
        return fail(AppError::invalid(
            fmt::format("nothing to move: session {} wrote no row of {} for this ticket", util::text::quoted_value(*session), util::text::quoted_value(file.path))));
    }
    auto existing = queries::find_pending_move(connection, request.project_id, receipt.task_id, target_id, file.path);
    if (!existing) return fail(existing.error());
    // False means the same move (ticket, target and path) is already pending. The answer is still
    // accepted and passed on, but it does not count towards the weekly cap.
    return !existing->has_value();
}

// An absent criterion passes, so an agent may give a criterion answer without naming one. The
// limit is inclusive: 200 characters pass and 201 are refused.
Result<void> check_criterion(const std::optional<std::string>& criterion) {
    if (!criterion) return {};
    if (util::text::count_chars(*criterion) > kCriterionMaxChars) {
        return fail(AppError::invalid(fmt::format("criterion is at most {} characters", kCriterionMaxChars)));
    }
    // Control, line-separator and bidi characters would let a criterion shown to the developer
    // pose as something else.
    if (util::text::holds_control_separator_or_bidi(*criterion)) {
        return fail(AppError::invalid("criterion must not contain control, line-separator or bidi characters"));
    }
    return {};
}

}  // namespace

Result<CheckedJustification> check_justification(db::Connection& connection, const JustifyRequest& request) {
    auto receipt = resolve_receipt(connection, request);
    if (!receipt) return fail(receipt.error());
    // Needed when the request named a receipt directly, since that one may be an older version.
    // When it named a task, this finds the same receipt again and the comparison holds.
    auto newest = queries::latest_receipt_for_task(connection, receipt->task_id);
    if (!newest) return fail(newest.error());
    if (!*newest || (*newest)->id != receipt->id) {
        return fail(AppError::conflict(
            fmt::format("receipt {} is superseded by a newer receipt for this ticket", receipt->id)));
    }
    // Comes after the receipt checks, so an empty request for an unknown or superseded receipt
    // gets that refusal instead.
    if (request.files.empty()) return fail(AppError::invalid("answer at least one file of the receipt"));

    auto judged_list = justifiable_paths(*receipt);
    if (!judged_list) return fail(judged_list.error());
    const std::set<std::string> judged(judged_list->begin(), judged_list->end());
    std::set<std::string> answered;
    std::int64_t new_moves = 0;
    CheckedJustification checked{receipt->id, receipt->project_id, {}};
    for (const JustifyAnswerInput& file : request.files) {
        // The order of the two tests matters: a path goes into `answered` only once it is known to
        // be judged, and `insert` reports false the second time. With answers for a.rs, b.rs and
        // a.rs, the third one is refused, and with it the whole request.
        if (!judged.contains(file.path) || !answered.insert(file.path).second) {
            return fail(AppError::invalid(
                fmt::format("{} is not a judged path of receipt {}, or is answered twice", file.path, request.id)));
        }
        // Both optional parts start empty and only the matching case fills its own, so a `task_id`
        // sent along with a criterion answer is dropped rather than passed on.
        JustifiedFile prepared{file.path, file.answer, std::nullopt, {}};
        switch (file.answer) {
            case JustifyAnswerKind::Criterion:
                if (auto criterion = check_criterion(file.criterion); !criterion) return fail(criterion.error());
                prepared.criterion = file.criterion;
                break;
            case JustifyAnswerKind::NotMine: break;
            case JustifyAnswerKind::Reattribute: {
                auto fresh = check_reattribute(connection, request, *receipt, file);
                if (!fresh) return fail(fresh.error());
                if (*fresh) ++new_moves;
                // `task_id` holds a value here, because `check_reattribute` refuses an answer
                // without one.
                prepared.task_id = *file.task_id;
                break;
            }
        }
        checked.files.push_back(std::move(prepared));
    }
    // Skipped when no move is new, so repeating proposals that are already stored works even in a
    // week whose cap is used up.
    if (new_moves > 0) {
        auto this_week =
            queries::pending_moves_this_week(connection, request.project_id, queries::PendingMoveSource::AgentJustify);
        if (!this_week) return fail(this_week.error());
        // The request is taken or refused as a whole. With 18 moves this week, 2 new ones reach 20
        // and pass, while 3 would make 21 and refuse every answer, including those that propose no
        // move.
        if (*this_week + new_moves > kWeeklyAgentMoveCap) {
            return fail(AppError::invalid(
                fmt::format("REATTRIBUTE_CAP: at most {} proposed moves per project per week", kWeeklyAgentMoveCap)));
        }
    }
    return checked;
}

Result<JustifyResult> justify_receipt_request(const std::shared_ptr<db::DbMutex>& db, const char* label,
                                              const JustifyRequest& request) {
    // `held` must live until the function returns: the checks and the recording both use its
    // connection, and releasing it between them would let the checked state change.
    auto held = db::lock_db(db, label);
    if (!held) return fail(held.error());
    auto checked = check_justification(**held, request);
    if (!checked) return fail(checked.error());
    // A view into the request's own string, which the caller keeps alive for the length of the
    // call.
    const std::optional<std::string_view> session =
        request.session_hint ? std::optional<std::string_view>(*request.session_hint) : std::nullopt;
    auto outcome = justify_receipt(**held, checked->receipt_id, checked->files, session);
    // The recording's own failure is the server's, whatever its kind: the checks passed.
    if (!outcome) return fail(AppError::internal(outcome.error().to_string()));
    return JustifyResult{std::move(checked->receipt_id), std::move(checked->project_id), std::move(*outcome)};
}

}  // namespace kestrune::services::policy
