// Stored utterances (`session_utterance`): short spans of what agent sessions wrote or were told
// (scope admissions, risk actions, path mentions, the commands a prompt approved), each with its
// source, class and the ticket active at the call.
//
// A prompt's approvals are the `prompt` / `prompt_scope` rows of one session sharing the `ts` of
// its latest such row; a row spanning exactly "[boundary]" after them ends that scope. Inserts
// apply the 90-day retention for their project in one savepoint ("session_utterance_insert").
// Spans are never cut here: callers cut them to kUtteranceSpanBytes. The caller holds the lock.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

inline constexpr std::size_t kUtteranceSpanBytes = 200;
// The span of the row that ends a session's prompt scope.
inline constexpr std::string_view kScopeBoundarySpan = "[boundary]";

enum class UtteranceSource { ToolResult, Command, Prompt, StopMessage, Intent };
enum class UtteranceClass { ScopeAdmission, RiskAction, PathMention, PromptScope };

// The stored texts: "tool_result", "command", "prompt", "stop_message", "intent" and
// "scope_admission", "risk_action", "path_mention", "prompt_scope".
std::string_view utterance_source_text(UtteranceSource source);
std::string_view utterance_class_text(UtteranceClass utterance_class);
// Exactly one of the five source texts, else none.
std::optional<UtteranceSource> parse_utterance_kind(std::string_view text);
std::optional<UtteranceClass> parse_utterance_class(std::string_view text);

struct NewSessionUtterance {
    std::optional<std::string_view> task_id_at_call;  // a ticket no task has is stored as NULL
    std::string_view project_id;
    std::string_view session_id;
    std::string_view span;        // at most kUtteranceSpanBytes bytes
    std::string_view paths_json;  // a JSON array of strings, stored as given
    std::string_view ts;          // RFC 3339, stored canonical
    UtteranceSource source = UtteranceSource::Command;
    UtteranceClass utterance_class = UtteranceClass::RiskAction;
    bool span_cut = false;
};

struct SessionUtterance {
    std::string id;
    std::string project_id;
    std::string session_id;
    std::optional<std::string> task_id_at_call;
    UtteranceSource source = UtteranceSource::Command;
    UtteranceClass utterance_class = UtteranceClass::RiskAction;
    std::string span;
    std::string paths_json;
    std::string ts;
    bool span_cut = false;
};

// The new row's id. Refuses before any write: a span over the limit ("utterance span is N bytes;
// the limit is 200"), paths that are not a JSON array of strings, a `ts` that is not RFC 3339.
Result<std::string> insert_session_utterance(Connection& connection, const NewSessionUtterance& utterance);

// The ticket's utterances stamped at or after `since` (RFC 3339), by ts then insertion; a stored
// source or class outside the known texts fails the whole read.
Result<std::vector<SessionUtterance>> task_utterances_since(Connection& connection, std::string_view project_id,
                                                            std::string_view task_id, std::string_view since);
// The ticket's utterances in insertion order.
Result<std::vector<SessionUtterance>> task_utterances(Connection& connection, std::string_view project_id,
                                                      std::string_view task_id);

// Whether the project already holds a ticket-less utterance of this source, class and span.
Result<bool> unbound_utterance_exists(Connection& connection, std::string_view project_id, UtteranceSource source,
                                      UtteranceClass utterance_class, std::string_view span);

struct PromptScope {
    std::vector<std::string> spans;  // the latest prompt's approvals, in no particular order
    bool in_effect = false;          // no boundary follows them
};
Result<std::optional<PromptScope>> current_prompt_scope(Connection& connection, std::string_view project_id,
                                                        std::string_view session_id);

// Stores a boundary after the session's open prompt scope (with that scope's ticket); false,
// storing nothing, when no scope is open.
Result<bool> close_prompt_scope(Connection& connection, std::string_view project_id, std::string_view session_id,
                                std::string_view ts);

// The session's utterances in the project, newest first (then latest inserted), at most `limit`.
Result<std::vector<SessionUtterance>> session_utterances(Connection& connection, std::string_view project_id,
                                                         std::string_view session_id, std::int64_t limit);

}  // namespace kestrune::db::queries
