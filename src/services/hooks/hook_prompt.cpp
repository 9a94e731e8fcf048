// The prompt hook: what a developer's prompt approves (its scope, stored only when the session
// works on a ticket), the end of the previous prompt's approval, and the known paths it names.
// The prompt itself is never stored.
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "db/group_commit.hpp"
#include "db/queries/sessions.hpp"
#include "logging/log.hpp"
#include "services/hooks/hook_intake.hpp"
#include "services/hooks/hook_utterances.hpp"
#include "services/hooks/prompt_dedupe.hpp"
#include "services/hooks/session_labels.hpp"
#include "services/utterance_scan/prompt_scope.hpp"
#include "util/text.hpp"
#include "util/time.hpp"

namespace kestrune::services::hooks {

namespace {

// Log target of the recording steps; the repeat filter logs under its own target below, so the two
// can be told apart.
constexpr std::string_view kPromptTarget = "kestrune_lib::api::handlers::hook_prompt";
constexpr std::string_view kDedupeTarget = "kestrune_lib::api::handlers::hook_prompt_dedupe";
constexpr std::size_t kPromptBytes = 16'384;

using db::queries::UtteranceClass;
using db::queries::UtteranceSource;

// False when the prompt is dropped as a repeat (or blank); otherwise `approvals` is what may be
// stored: after a restart, approvals the session's ended approval already held are not new.
bool filter_antigravity(db::Connection& connection, std::string_view project_id, std::string_view session_id,
                        std::string_view prompt, std::vector<std::string>& approvals) {
    // Trimming serves only this test. The digest below is taken over the untrimmed prompt, and a
    // blank prompt returns before it is noted.
    if (util::text::trim_unicode(prompt).empty()) return false;
    const PromptSeen seen = prompt_dedupe().note(project_id, session_id, PromptDedupe::digest_of(prompt));
    if (seen == PromptSeen::Repeat) return false;
    // A changed prompt keeps its approvals as extracted. Any other outcome is checked against the
    // stored approval, unless there are no approvals to filter and the query can be spared.
    if (seen == PromptSeen::Changed || approvals.empty()) return true;
    // This read has to come before store_prompt closes the session's approval. Afterwards the
    // latest one would no longer be in effect, and an approval still running would be taken for an
    // ended one.
    auto latest = db::queries::current_prompt_scope(connection, project_id, session_id);
    if (!latest) {
        logging::debug(kDedupeTarget, "hook prompt: earlier approval unavailable, none stored",
                       {{"error", latest.error().to_string()}});
        // Without the earlier approval, nothing shows which of these are new. Only the approvals
        // are given up: the prompt still counts, so its path mentions can be stored.
        approvals.clear();
    } else if (*latest && !(*latest)->in_effect) {
        const auto& spans = (*latest)->spans;
        // Spans are compared as exact text. With approvals {"a", "b"} and an ended approval that
        // held {"b"}, only "a" stays.
        std::erase_if(approvals, [&](const std::string& a) { return std::find(spans.begin(), spans.end(), a) != spans.end(); });
    }
    return true;
}

// A prompt as its database pass needs it.
struct PromptCall {
    // The references and the prompt view borrow from record_prompt, so a PromptCall must not
    // outlive that call. Only the approvals are owned, because the filter edits them.
    const std::string& project_id;
    const std::string& session_id;
    const std::string& agent;
    const std::string& ts;
    const nlohmann::json& payload;
    std::string_view prompt;
    std::vector<std::string> approvals;
};

// The rows of one prompt, inside the caller's transaction; each failed step is logged and skipped.
void store_prompt(db::Connection& connection, PromptCall call) {
    const std::string& project_id = call.project_id;
    const std::string& agent = call.agent;
    // Stands before every write, so a copied prompt neither ends an approval nor adds a row.
    if (is_claude_copy_of_copilot(connection, project_id, call.session_id, agent)) return;
    // Edits call.approvals in place. Returning here on a repeat skips the close below, so sending
    // the same prompt again does not end the approval it gave.
    if (agent == "antigravity" && !filter_antigravity(connection, project_id, call.session_id, call.prompt, call.approvals)) {
        return;
    }
    if (agent == "copilot") {
        db::queries::SessionSighting sighting{call.session_id, project_id, agent, call.ts, std::nullopt, std::nullopt};
        if (auto upserted = db::queries::upsert_agent_session(connection, sighting); !upserted) {
            logging::debug(kHookSessionLogTarget, "hook prompt: copilot session upsert dropped",
                           {{"error", upserted.error().to_string()}});
        }
    }
    // Runs even when the new prompt approves nothing and names no path, since the return for that
    // case comes later. It precedes the inserts so that only approvals from earlier prompts are
    // ended, not the ones this prompt gives.
    if (auto closed = db::queries::close_prompt_scope(connection, project_id, call.session_id, call.ts); !closed) {
        logging::debug(kPromptTarget, "hook prompt: approval not ended", {{"error", closed.error().to_string()}});
    }
    // One list serves the whole prompt and each approval. If it cannot be read, nothing more is
    // stored, but the earlier approval stays ended.
    auto known = recent_ledger_paths(connection, project_id);
    if (!known) {
        logging::debug(kPromptTarget, "hook prompt: known paths unavailable", {{"error", known.error().to_string()}});
        return;
    }
    const std::vector<std::string> mentions = mentioned_known_paths(call.prompt, *known);
    if (mentions.empty() && call.approvals.empty()) return;

    const HookUtteranceContext context{project_id, call.session_id, call.ts,
                                       bounded_payload_text(call.payload, "/agent_id", kMaxHookIdBytes)};
    const std::optional<std::string> ticket = bind_hook_ticket(connection, context, std::nullopt);
    // The view points into `ticket`, which has to stay alive and unchanged until the last insert.
    const std::optional<std::string_view> ticket_view =
        ticket ? std::optional<std::string_view>(*ticket) : std::nullopt;
    if (!mentions.empty()) {
        // All mentions share one row. The span may leave out paths that do not fit, while the path
        // list keeps them all. This row is written with or without a ticket.
        store_hook_utterance(connection, context, ticket_view,
                             {mention_span(mentions), mentions, UtteranceSource::Prompt, UtteranceClass::PathMention, false});
    }
    if (!ticket) return;
    // Each approval gets its own row, with the paths found in its own text and not those of the
    // whole prompt.
    for (const std::string& approval : call.approvals) {
        store_hook_utterance(connection, context, ticket_view,
                             {approval, mentioned_known_paths(approval, *known), UtteranceSource::Prompt,
                              UtteranceClass::PromptScope, false});
    }
}

}  // namespace

// Joins whole paths with single spaces and stops at the first that does not fit, even if a later
// one would. With a limit of 10 bytes and paths of 4, 5 and 3 bytes, the first two make 4 + 1 + 5
// = 10, and the third would need 14.
std::string mention_span(const std::vector<std::string>& paths) {
    std::string span;
    for (const std::string& path : paths) {
        const std::size_t wanted = span.size() + (span.empty() ? 0 : 1) + path.size();
        if (wanted > db::queries::kUtteranceSpanBytes) break;
        if (!span.empty()) span.push_back(' ');
        span += path;
    }
    // Reached when the first path alone is over the limit. It is cut at a character boundary, so
    // the span is neither empty nor ends in half a character.
    if (span.empty() && !paths.empty()) {
        span = std::string(util::text::cut_at_char_boundary(paths.front(), db::queries::kUtteranceSpanBytes));
    }
    return span;
}

// Only a refused admission is answered with an error. A missing session or prompt, and even a
// failed commit, still answer Accepted.
HookAnswer HookIntake::record_prompt(std::string_view body, std::string_view start_call) {
    auto admitted = admit(body);
    if (!admitted) return admitted.error();
    const nlohmann::json& payload = admitted->envelope.payload_json();
    auto session_id = hook_session_id(payload);
    if (!session_id) return HookAnswer::Accepted;
    const auto found = payload.find("prompt");
    if (found == payload.end() || !found->is_string() || found->get_ref<const std::string&>().empty()) {
        return HookAnswer::Accepted;
    }
    // The cut comes before everything that reads the prompt, so approvals, digest and mentions all
    // see the same text, and nothing past 16,384 bytes counts. The view points into the payload
    // that `admitted` owns.
    const std::string_view prompt = util::text::cut_at_char_boundary(found->get_ref<const std::string&>(), kPromptBytes);
    std::vector<std::string> approvals = utterance_scan::extract_prompt_scopes(prompt);
    // Taken once, so the end of the old approval and the new rows carry the same time.
    const std::string ts = util::time::now_rfc3339_millis();
    const std::string& project_id = admitted->envelope.project_id;

    const std::string agent = recorder_agent_name(admitted->envelope.agent);
    // The callback moves the approvals out, so it is good for one run. It reports success whatever
    // store_prompt skipped, so one dropped row is not passed on as a failed call.
    auto stored = commit_call(project_id, *session_id, start_call, [&](db::Connection& connection) -> Result<void> {
        store_prompt(connection, PromptCall{project_id, *session_id, agent, ts, payload, prompt, std::move(approvals)});
        return {};
    });
    if (!stored) logging::debug(kPromptTarget, "hook prompt: not recorded", {{"error", stored.error().to_string()}});
    return HookAnswer::Accepted;
}

}  // namespace kestrune::services::hooks
