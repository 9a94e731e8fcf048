/*
 * Ties a hook call to a ticket and stores what was said about known paths as utterance rows. A
 * caller binds the ticket, reads the recently written paths once, searches its text against that
 * list, and hands both results to the insert. The lookups that return a Result pass database
 * errors on, while the binding wrapper and the insert log them and answer with no ticket or false.
 * Nothing is kept between calls; the connection is the caller's.
 */
#include "services/hooks/hook_utterances.hpp"

#include <chrono>

#include "db/queries/write_ledger_reads.hpp"
#include "db/stored_values.hpp"
#include "logging/log.hpp"
#include "services/hooks/recorder_seams.hpp"
#include "util/json/writer.hpp"

namespace kestrune::services::hooks {

namespace {
constexpr std::string_view kLedgerTarget = "kestrune_lib::api::handlers::hook_recorder::ledger";
constexpr std::string_view kUtterancesTarget = "kestrune_lib::api::handlers::hook_recorder::utterances";
// Seven days, 168 hours, counted back from the moment of the lookup and not from the time of the
// call.
constexpr std::chrono::hours kKnownPathsWindow{24 * 7};
}  // namespace

Result<std::optional<std::string>> bind_ticket_by_worktree(db::Connection& connection, std::string_view project_id,
                                                           std::string_view session_id,
                                                           std::optional<std::string_view> agent_id,
                                                           std::string_view ts,
                                                           std::optional<std::string_view> folder) {
    // Checked before either lookup, so a malformed time fails the binding even when a write would
    // have named the ticket.
    auto at = db::canonical_timestamp("ts", ts);
    if (!at) return fail(at.error());
    // A ticket the session's own writes named wins over any intent, folder or not.
    if (agent_id) {
        // A call without an agent id skips this lookup and relies on the open intent alone.
        auto bound = db::queries::first_unconfirmed_bound_write(connection, project_id, session_id, *agent_id);
        if (!bound) return fail(bound.error());
        // A write can be found that carries no ticket; the search then goes on to the intent.
        if (*bound && (*bound)->task_id_at_call) return std::optional<std::string>{*(*bound)->task_id_at_call};
    }
    return open_intent_ticket(connection, project_id, session_id, *at, folder);
}

std::optional<std::string> bind_hook_ticket(db::Connection& connection, const HookUtteranceContext& context,
                                            std::optional<std::string_view> folder) {
    std::optional<std::string_view> agent_id;
    if (context.agent_id) agent_id = *context.agent_id;
    auto ticket = bind_ticket_by_worktree(connection, context.project_id, context.session_id, agent_id, context.ts, folder);
    if (!ticket) {
        logging::debug(kLedgerTarget, "hook recorder: ticket binding dropped", {{"error", ticket.error().to_string()}});
        // The caller cannot tell this from a call that has no ticket; only the log shows the
        // difference.
        return std::nullopt;
    }
    return std::move(*ticket);
}

Result<std::vector<std::string>> recent_ledger_paths(db::Connection& connection, std::string_view project_id) {
    const std::string since = db::canonical_timestamp(std::chrono::system_clock::now() - kKnownPathsWindow);
    return db::queries::write_ledger_paths_since(connection, project_id, since);
}

std::vector<std::string> mentioned_known_paths(std::string_view text, const std::vector<std::string>& known_paths) {
    auto mentions = find_path_mentions(text, known_paths);
    // The size test is needed because resize also grows: a list of 3 would otherwise be padded
    // with 17 empty paths.
    if (mentions.size() > kMaxPathMentions) mentions.resize(kMaxPathMentions);
    return mentions;
}

bool store_hook_utterance(db::Connection& connection, const HookUtteranceContext& context,
                          std::optional<std::string_view> ticket, const HookUtterance& utterance) {
    // The paths are stored as one JSON array of strings; an utterance without paths gives an empty
    // array.
    util::json::Writer paths;
    paths.begin_array();
    for (const std::string& path : utterance.paths) paths.value(path);
    paths.end_array();
    const std::string paths_json = paths.take();
    db::queries::NewSessionUtterance row;
    row.task_id_at_call = ticket;
    row.project_id = context.project_id;
    row.session_id = context.session_id;
    row.span = utterance.span;
    row.paths_json = paths_json;
    row.ts = context.ts;
    row.source = utterance.source;
    row.utterance_class = utterance.utterance_class;
    row.span_cut = utterance.span_cut;
    auto stored = db::queries::insert_session_utterance(connection, row);
    if (!stored) {
        logging::debug(kUtterancesTarget, "hook recorder: utterance dropped", {{"error", stored.error().to_string()}});
        return false;
    }
    return true;
}

}  // namespace kestrune::services::hooks
