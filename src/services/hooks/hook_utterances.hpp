// The steps the hook routes share for what agents say and which ticket a call belongs to: the
// call's utterance context, the ticket binding, the project's recently written paths, the paths
// an utterance mentions, and storing one utterance.
//
// All run under the caller's database lock. They never fail the call: a failed step is logged at
// DEBUG (field `error`) and answers as if it found nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/utterances.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::hooks {

inline constexpr std::size_t kMaxPathMentions = 20;

struct HookUtteranceContext {
    std::string project_id;
    std::string session_id;
    std::string ts;  // the time of the call, canonical
    std::optional<std::string> agent_id;
};

// The ticket of a hook event: the first write of this session and agent that named a ticket and
// was not bound later, else the session's open work intent for the event folder.
Result<std::optional<std::string>> bind_ticket_by_worktree(db::Connection& connection, std::string_view project_id,
                                                           std::string_view session_id,
                                                           std::optional<std::string_view> agent_id,
                                                           std::string_view ts,
                                                           std::optional<std::string_view> folder);

// `bind_ticket_by_worktree` for the call; a failure counts as no ticket.
std::optional<std::string> bind_hook_ticket(db::Connection& connection, const HookUtteranceContext& context,
                                            std::optional<std::string_view> folder);

// The distinct file paths the project's agents wrote in the last 7 days, sorted.
Result<std::vector<std::string>> recent_ledger_paths(db::Connection& connection, std::string_view project_id);

// The first kMaxPathMentions known paths the text mentions.
std::vector<std::string> mentioned_known_paths(std::string_view text, const std::vector<std::string>& known_paths);

struct HookUtterance {
    std::string span;  // redacted, at most the utterance span limit
    std::vector<std::string> paths;
    db::queries::UtteranceSource source = db::queries::UtteranceSource::Command;
    db::queries::UtteranceClass utterance_class = db::queries::UtteranceClass::RiskAction;
    bool span_cut = false;
};

// Stores the utterance with the call's context and ticket; whether it was stored.
bool store_hook_utterance(db::Connection& connection, const HookUtteranceContext& context,
                          std::optional<std::string_view> ticket, const HookUtterance& utterance);

}  // namespace kestrune::services::hooks
