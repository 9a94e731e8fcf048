#include "integrations/recorder/envelopes.hpp"

#include <nlohmann/json.hpp>

#include "util/json/writer.hpp"

namespace kestrune::integrations::recorder {

namespace {

constexpr std::string_view kGovernance =
    "Kestrune governs this project: the decisions and constraints injected at session start are binding for all "
    "work \xE2\x80\x94 analysis and recommendations included, not just code edits. Before advising on or changing "
    "anything a decision might cover, you must have checked kestrune_list_decisions (full: true; page with offset "
    "until next_offset is null) this session; if you haven't yet, do it first. Orient new tasks with "
    "kestrune_declare_intent (full project map) before hand-exploring files. Fetched results already in your context "
    "stay valid \xE2\x80\x94 re-fetch via the Kestrune MCP (kestrune_get_project_context) only after compaction or a "
    "topic change.";

nlohmann::json hook_specific(std::string_view text, std::string_view event_name) {
    return {{"hookSpecificOutput", {{"additionalContext", text}, {"hookEventName", event_name}}}};
}

}  // namespace

std::string_view governance_text() { return kGovernance; }

nlohmann::json governance_prompt_envelope(std::string_view agent) {
    return hook_specific(kGovernance, agent == "gemini" ? "BeforeAgent" : "UserPromptSubmit");
}

nlohmann::json prompt_envelope(std::optional<std::string_view> extra) {
    std::string text(kGovernance);
    if (extra) {
        text += "\n\n";
        text += *extra;
    }
    return hook_specific(text, "UserPromptSubmit");
}

nlohmann::json session_start_envelope(std::string_view text) { return hook_specific(text, "SessionStart"); }

nlohmann::json additional_context_envelope(std::string_view text) { return {{"additionalContext", text}}; }

nlohmann::json inject_steps_envelope(std::string_view text) {
    return {{"injectSteps", nlohmann::json::array({{{"systemMessage", {{"systemMessage", text}}}}})}};
}

std::string render_envelope(const nlohmann::json& envelope) { return util::json::write(envelope); }

}  // namespace kestrune::integrations::recorder
