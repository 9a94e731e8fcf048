/*
 * Builds the flags view of a task from what the board service loads and answers it as JSON. The
 * read route takes the database lock, finds the task's project, then calls load_flags_view, which
 * copies items, moves and answers into wire records through the small mapping functions.
 * load_flags_view takes no lock itself, so its caller must hold one for as long as the connection
 * is in use.
 */
#include "api/handlers/flag_actions.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/records/task_flags_form.hpp"
#include "api/request_log.hpp"
#include "app/app_state.hpp"
#include "db/lock_guard.hpp"
#include "logging/log.hpp"
#include "services/board/task_flags.hpp"
#include "services/receipt/claims_attention.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::handlers {

namespace {

namespace q = db::queries;
namespace board = services::board;

constexpr const char* kTarget = "kestrune_lib::api::handlers::flag_actions";
constexpr Operation kGetFlags{kTarget, "get_flags", "flag_actions::get_flags"};

// Reads item.answer without a test, so it may be called only when an answer exists; item_record
// checks that first. The target's name comes from the item, because the answer supplies just the
// target's id.
records::FlagAnswer answer_record(const board::FlagItem& item) {
    records::FlagAnswer answer;
    answer.action = std::string(q::flag_action_kind_text(item.answer->action));
    answer.to_task_id = item.answer->to_task_id;
    answer.to_task_name = item.answer_target_name;
    answer.at = item.answer->created_at;
    return answer;
}

// Flattens a stored move and the separately loaded name of its target task into one record, with
// source and status turned from enum values into their wire text.
records::PendingMove move_record(const board::FlagMove& flag_move) {
    const q::PendingMove& move = flag_move.move;
    records::PendingMove out;
    out.id = move.id;
    out.receipt_id = move.receipt_id;
    out.path = move.path;
    out.from_task_id = move.from_task_id;
    out.to_task_id = move.to_task_id;
    out.source = std::string(q::pending_move_source_text(move.source));
    out.status = std::string(q::pending_move_status_text(move.status));
    out.created_at = move.created_at;
    out.decided_at = move.decided_at;
    out.to_task_name = flag_move.target_name;
    return out;
}

records::FlagItem item_record(const board::FlagItem& item) {
    const auto& claim = item.claim;
    records::FlagItem out;
    out.label_key = claim.label_key;
    out.hash = claim.hash;
    out.group = claim.group;
    out.paths = claim.paths;
    for (const auto& flagged : claim.flagged) out.flagged.push_back({flagged.path, flagged.p});
    out.provenance_class = claim.provenance_class;
    out.justification = claim.justification;
    // Without an answer the record's field keeps its default, which tells an open item from an
    // answered one.
    if (item.answer) out.answer = answer_record(item);
    out.still_there = item.returned;
    for (const board::FlagMove& move : item.moves) out.moves.push_back(move_record(move));
    return out;
}

ApiResult<JsonBody> get_flags(Request& request) {
    const std::string task_id(*request.param("task_id"));
    request.span->record({"task_id", truncate_for_log(task_id)});
    // The guard lives to the end of the function, so the project lookup and the view are read
    // under one hold. Releasing it in between would let another lock holder change the task
    // between the two reads.
    auto guard = into_api(db::lock_db(request.state->db, kGetFlags.label));
    if (!guard) return api_fail(std::move(guard.error()));
    db::Connection& connection = **guard;
    // The result has two layers: the outer one fails on an error, the inner one is empty when no
    // project was found for the task. The first is passed on as that error, the second becomes a
    // 404.
    auto project = into_api(services::receipt::task_project_id(connection, task_id));
    if (!project) return api_fail(std::move(project.error()));
    if (!*project) return api_fail(ApiError::not_found(fmt::format("task {} not found", task_id)));
    auto view = into_api(load_flags_view(connection, task_id));
    if (!view) return api_fail(std::move(view.error()));
    return JsonBody::from(records::task_flags_view_to_json(*view));
}

}  // namespace

// Errors stay in the plain Result form here; get_flags converts them with into_api.
Result<records::TaskFlagsView> load_flags_view(db::Connection& connection, std::string_view task_id) {
    auto flags = board::load_task_flags(connection, task_id);
    if (!flags) return fail(flags.error());
    records::TaskFlagsView view;
    // A task without a receipt is no error: receipt_id stays unset and the rest of the view is
    // still filled.
    if (flags->receipt) view.receipt_id = flags->receipt->id;
    view.awaiting = flags->awaits;
    view.verdict = flags->verdict;
    for (const board::FlagItem& item : flags->items) view.groups.push_back(item_record(item));
    // Of these answers the view carries the kind's text alone, in loaded order, without time or
    // target.
    for (const q::FlagAction& answer : flags->answers) {
        view.earlier_actions.emplace_back(q::flag_action_kind_text(answer.action));
    }
    if (flags->whole_ticket_answer) {
        view.whole.answer = records::TicketAnswer{std::string(q::flag_action_kind_text(flags->whole_ticket_answer->action)),
                                                  flags->whole_ticket_answer->created_at};
    }
    // These three are set whether or not a whole-ticket answer exists, so an answered ticket still
    // carries its reason and its send-back state.
    view.whole.applicable = flags->asks_whole_ticket;
    view.whole.reason = flags->board_reason;
    view.whole.can_send_back = flags->has_subjects;
    return view;
}

Endpoint get_flags_endpoint() { return handle_json(kGetFlags, get_flags); }

}  // namespace kestrune::api::handlers
