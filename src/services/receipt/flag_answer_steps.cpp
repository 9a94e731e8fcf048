/*
 * Carries one answer about a receipt's flagged work from its checks to the stored rows, either for
 * the whole ticket or for one flag item. Both paths test for a bad or outdated answer first, then
 * do the ticket work (a send-back or a new ticket) and record the answer last. The ticket work
 * stands outside the savepoint of the answer, so a failed recording does not undo it: a ticket
 * made for a move is deleted by a separate step, a send-back stays.
 */
#include "services/receipt/flag_answer_steps.hpp"

#include <fmt/format.h>

#include "db/connection.hpp"
#include "db/queries/receipt_verdicts.hpp"
#include "db/savepoint.hpp"
#include "logging/log.hpp"
#include "services/board/task_flags.hpp"
#include "services/board/verdict.hpp"
#include "services/policy/reattribute.hpp"
#include "services/receipt/flag_answer.hpp"
#include "services/receipt/split_out.hpp"
#include "services/tasks/task_service.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace kestrune::services::receipt {

namespace {

namespace q = db::queries;
using Kind = FlagAnswerOutcome::Kind;

constexpr std::string_view kTarget = "kestrune_lib::api::handlers::flag_actions::write::answer";
constexpr std::string_view kWholeSavepoint = "flag_answer_whole";
constexpr std::size_t kDateChars = 10;

FlagAnswerOutcome outcome(Kind kind) { return FlagAnswerOutcome{kind, std::nullopt}; }

bool is_move(FlagActionKind action) { return action == FlagActionKind::MoveExisting || action == FlagActionKind::MoveNew; }

sync::WriteActor user(const FlagAnswerContext& context) { return sync::WriteActor{"user", context.actor_detail}; }

// The answer's view of an open item: its flagged files, its key and the answer that counts for it.
FlagAnswerItem answer_item(const board::FlagItem& item) {
    FlagAnswerItem out;
    out.hash = item.claim.hash;
    out.label_key = item.claim.label_key;
    for (const FlaggedPath& flagged : item.claim.flagged) out.files.push_back({flagged.path, flagged.p});
    // The label is stored under label_key, the key of the flagged paths and their own class, so it
    // carries that class: the row then hashes to its own key.
    out.provenance_class = item.claim.label_provenance_class;
    if (item.answer) out.latest_action = item.answer->action;
    out.answer_open = item.returned;
    return out;
}

std::vector<std::string> flagged_paths(const board::FlagItem& item) {
    std::vector<std::string> paths;
    for (const FlaggedPath& flagged : item.claim.flagged) paths.push_back(flagged.path);
    return paths;
}

// Covers the C0 and C1 controls with DEL, the Arabic letter mark, the left-to-right and
// right-to-left marks, the line and paragraph separators, and the bidi embeddings, overrides and
// isolates, which can make a name display otherwise than it is stored.
bool is_forbidden_name_char(char32_t c) {
    return c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x2028 && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// The day of an RFC 3339 time: its first ten characters; empty when the text is too short or the
// cut would split a character.
std::string_view date_of(std::string_view now) {
    // More than ten bytes are needed, since the byte after the cut is read next:
    // "2024-05-01T09:30:00.000Z" gives "2024-05-01", but a bare "2024-05-01" gives an empty view.
    if (now.size() <= kDateChars) return {};
    const auto next = static_cast<unsigned char>(now[kDateChars]);
    // A byte of the form 10xxxxxx continues a UTF-8 character begun before the cut; a T (0x54)
    // masks to 0x40 and passes.
    if ((next & 0xC0) == 0x80) return {};
    return now.substr(0, kDateChars);
}

// Makes the ticket a move_new answer moves its files to, in the phase of the flagged ticket and
// already in review. The description's size is checked before the insert, so an oversized one
// leaves no ticket behind.
Result<q::Task> create_split_ticket(db::Connection& connection, const FlagAnswerContext& context,
                                    const std::string& name, const board::FlagItem& item) {
    std::vector<SplitOutFile> files;
    for (const FlaggedPath& flagged : item.claim.flagged) files.push_back({flagged.path, flagged.p});
    std::string description = split_out_description(context.task.name, date_of(context.now), files);
    if (description.size() > kSplitDescriptionMaxBytes) {
        return fail(AppError::invalid(
            fmt::format("spec exceeds maximum size of {} bytes", kSplitDescriptionMaxBytes)));
    }
    tasks::NewTask task;
    task.phase_id = context.task.phase_id;
    task.name = name;
    task.status = "review";
    task.spec = std::move(description);
    return tasks::insert_task(connection, *context.road, task, user(context));
}

// A ticket created for an answer that was then not recorded goes again; when even that fails it
// stays, and the log names it for the developer to remove.
void remove_created_ticket(db::Connection& connection, const FlagAnswerContext& context, const std::string& id) {
    auto removed = tasks::delete_task(connection, *context.road, id, user(context));
    if (!removed) {
        logging::error(kTarget, "flag action failed; the ticket it created could not be removed",
                       {{"task_id", id}, {"error", removed.error().to_string()}});
    }
}

// The flag action and the verdict it implies, one transaction.
Result<void> record_whole_answer(db::Connection& connection, const FlagAnswerContext& context,
                                 const std::vector<std::string>& paths, std::string_view verdict,
                                 const std::string& answered_at) {
    // An error returned from the lambda undoes the flag action inserted in it, so none is left
    // whose verdict could not be written or linked.
    return db::in_savepoint(connection, kWholeSavepoint, {kTarget, "flag action: savepoint not rolled back"},
                            [&]() -> Result<void> {
        q::NewFlagAction row;
        row.project_id = context.receipt.project_id;
        row.task_id = context.receipt.task_id;
        row.receipt_id = context.receipt.id;
        row.action = context.action;
        row.paths = paths;
        row.created_at = answered_at;
        auto flag_action_id = q::insert_flag_action(connection, row);
        if (!flag_action_id) return fail(flag_action_id.error());
        // Asked after the insert, which does not change the reply because the new row is not
        // linked yet. When it is true the savepoint still completes, and the flag action is kept
        // without a verdict of its own.
        auto unanswered = verdict_unanswered(connection, context.receipt.id);
        if (!unanswered) return fail(unanswered.error());
        // The developer's own verdict on this receipt stands until an answer addresses it.
        if (*unanswered) return {};
        auto verdict_id =
            q::insert_receipt_verdict(connection, context.receipt.id, verdict, std::nullopt, answered_at);
        if (!verdict_id) return fail(verdict_id.error());
        return q::link_flag_action_to_verdict(connection, *flag_action_id, *verdict_id);
    });
}

}  // namespace

// Works on a view into the caller's string and copies only the accepted name. The limit applies
// after trimming and counts bytes, not characters: 128 two-byte letters make 256 bytes and are
// refused at a limit of 255.
Result<std::string> validate_new_ticket_name(const std::optional<std::string>& name) {
    const std::string_view trimmed = name ? util::text::trim_unicode(*name) : std::string_view();
    if (trimmed.empty()) return fail(AppError::invalid("new_ticket_name is required"));
    if (trimmed.size() > kNewTicketNameMaxBytes) {
        return fail(AppError::invalid(
            fmt::format("new_ticket_name exceeds maximum size of {} bytes", kNewTicketNameMaxBytes)));
    }
    for (std::size_t at = 0; at < trimmed.size();) {
        const auto decoded = util::text::decode_at(trimmed, at);
        if (decoded.valid && is_forbidden_name_char(decoded.value)) {
            return fail(AppError::invalid("new_ticket_name must not contain control, line-separator or bidi characters"));
        }
        // At least one byte is passed each time, so the scan ends even where the decoder reports a
        // length of zero.
        at += std::max<std::size_t>(decoded.length, 1);
    }
    return std::string(trimmed);
}

Result<std::string> check_move_target(db::Connection& connection, const FlagAnswerContext& context) {
    if (!context.to_task_id) return fail(AppError::invalid("to_task_id is required to move to a ticket"));
    auto target = q::find_task_in_project(connection, context.receipt.project_id, *context.to_task_id);
    if (!target) return fail(target.error());
    if (!*target) return fail(AppError::invalid("to_task_id must be a ticket of this project"));
    if ((*target)->id == context.receipt.task_id) {
        return fail(AppError::invalid("files cannot move to the ticket they were flagged on"));
    }
    if ((*target)->status == "done" || (*target)->status == "archived") {
        return fail(AppError::invalid("that ticket is closed; files cannot move to it"));
    }
    return std::move((*target)->id);
}

Result<FlagAnswerOutcome> answer_whole_ticket(db::Connection& connection, const FlagAnswerContext& context) {
    if (is_move(context.action)) return fail(AppError::invalid("a whole-ticket answer is keep or send_back"));
    const bool in_review = board::is_review_or_done(context.task.status);
    auto earlier = q::latest_flag_action_for_label(connection, context.receipt.task_id, std::nullopt);
    if (!earlier) return fail(earlier.error());
    // A receipt takes one whole-ticket answer, with one exception: after a send-back it can be
    // answered again once its ticket is in review or done. After a keep, or while a sent-back
    // ticket is still in_progress, the answer is Stale; an earlier answer on another receipt does
    // not count.
    if (*earlier && (*earlier)->receipt_id == context.receipt.id &&
        !((*earlier)->action == FlagActionKind::SendBack && in_review)) {
        return outcome(Kind::Stale);
    }
    const bool send_back = context.action == FlagActionKind::SendBack;
    std::vector<std::string> paths;
    if (send_back) {
        // Files and risk commands both go into the send-back, but only the files become the flag
        // action's paths; they are moved out after send_back_task has read them.
        board::FlagSubjects subjects = board::receipt_flag_subjects(context.receipt);
        if (subjects.files.empty() && subjects.risk_actions.empty()) {
            return fail(AppError::invalid("nothing to send back: the receipt names no unexplained file or risk command"));
        }
        if (auto sent = send_back_task(connection, context, std::nullopt, subjects.files, subjects.risk_actions); !sent) {
            return fail(sent.error());
        }
        paths = std::move(subjects.files);
    }
    // Read here rather than taken from context.now, so the flag action, the verdict and the labels
    // share one time taken after the send-back.
    const std::string answered_at = util::time::now_rfc3339_millis();
    const std::string_view verdict = send_back ? "off_plan" : "on_plan";
    if (auto recorded = record_whole_answer(connection, context, paths, verdict, answered_at); !recorded) {
        return fail(recorded.error());
    }
    // The labels follow outside the savepoint: the answer is already stored, so their failure is
    // logged and the outcome is still Answered.
    auto labelled =
        board::label_claims_from_verdict(connection, context.receipt, context.task.created_at, verdict, answered_at);
    if (!labelled) {
        logging::warn(kTarget, "flag action: claim labels and prior rolled back",
                      {{"error", labelled.error().to_string()}});
    }
    return outcome(Kind::Answered);
}

Result<FlagAnswerOutcome> answer_flag_item(db::Connection& connection, const FlagAnswerContext& context) {
    if (!context.ms_to_tap) return fail(AppError::invalid("ms_to_tap is required"));
    if (!context.hash) return fail(AppError::invalid("hash is required with label_key"));
    auto items = board::load_flag_items(connection, context.receipt.task_id);
    if (!items) return fail(items.error());
    // Points into items, which therefore has to stay alive and unchanged until the answer is built
    // below.
    const board::FlagItem* item = nullptr;
    for (const board::FlagItem& candidate : *items) {
        if (candidate.claim.hash == *context.hash) {
            item = &candidate;
            break;
        }
    }
    // These tests tell apart what changed since the item was shown: a hash no longer found is
    // Stale, another label key is FlaggedChanged, and an answer that was not returned is Stale. A
    // request without a label key never equals the item's key, so it ends as FlaggedChanged.
    if (!item) return outcome(Kind::Stale);
    if (item->claim.label_key != context.label_key) return outcome(Kind::FlaggedChanged);
    if (item->answer && !item->returned) return outcome(Kind::Stale);

    const std::vector<std::string> paths = flagged_paths(*item);
    std::optional<std::string> target;
    std::string new_name;
    // Only a send-back writes here; the two moves just settle their target or name, so a refused
    // field leaves nothing behind.
    switch (context.action) {
        case FlagActionKind::Keep: break;
        case FlagActionKind::MoveExisting: {
            auto checked = check_move_target(connection, context);
            if (!checked) return fail(checked.error());
            target = std::move(*checked);
            break;
        }
        case FlagActionKind::MoveNew: {
            auto checked = validate_new_ticket_name(context.new_ticket_name);
            if (!checked) return fail(checked.error());
            new_name = std::move(*checked);
            break;
        }
        case FlagActionKind::SendBack:
            if (auto sent = send_back_task(connection, context, context.label_key, paths, {}); !sent) {
                return fail(sent.error());
            }
            break;
    }
    // Counted before a ticket is created, so a move of files without agent changes ends here with
    // nothing to remove again.
    if (is_move(context.action)) {
        auto changes = policy::count_agent_changes_of_path(connection, context.receipt.project_id,
                                                           context.receipt.task_id, paths);
        if (!changes) return fail(changes.error());
        if (*changes == 0) return outcome(Kind::NothingToMove);
    }
    std::optional<std::string> created;
    if (context.action == FlagActionKind::MoveNew) {
        auto ticket = create_split_ticket(connection, context, new_name, *item);
        if (!ticket) return fail(ticket.error());
        created = ticket->id;
        target = ticket->id;
    }

    FlagAnswer answer;
    answer.project_id = context.receipt.project_id;
    answer.task_id = context.receipt.task_id;
    answer.receipt_id = context.receipt.id;
    answer.item = answer_item(*item);
    // All loaded items go along because the implied verdict depends on the answers to each of
    // them: with one item kept and this one moved to a new ticket, it is off_plan.
    for (const board::FlagItem& each : *items) answer.items.push_back(answer_item(each));
    answer.created_at = util::time::now_rfc3339_millis();
    answer.to_task_id = target;
    answer.ms_to_tap = *context.ms_to_tap;
    answer.action = context.action;
    auto recorded = record_flag_answer(connection, answer);
    // The count above does not settle the move: the recording can still fail or reattribute no
    // row, and in both cases the new ticket would stay behind without its files.
    if (created && (!recorded || recorded->nothing_moved)) remove_created_ticket(connection, context, *created);
    if (!recorded) return fail(recorded.error());
    if (recorded->nothing_moved) return outcome(Kind::NothingToMove);
    return FlagAnswerOutcome{Kind::Answered, std::move(created)};
}

}  // namespace kestrune::services::receipt
