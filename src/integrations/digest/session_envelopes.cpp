#include "integrations/digest/session_envelopes.hpp"

#include <nlohmann/json.hpp>

#include "integrations/recorder/envelopes.hpp"
#include "integrations/recorder/project_files.hpp"
#include "logging/log.hpp"
#include "util/text.hpp"

namespace kestrune::integrations::digest {

namespace {

namespace fs = std::filesystem;
using recorder::envelope_relative_path;
using recorder::render_envelope;

constexpr std::string_view kLogTarget = "kestrune_lib::integrations::digest::session_envelopes";

constexpr std::string_view kInitialContext =
    "Kestrune project context is initializing. Fetch this project's specs, locked decisions, and constraints via the "
    "Kestrune MCP (kestrune_get_project_context, kestrune_list_decisions (full: true; page with offset until "
    "next_offset is null)) before acting.";
constexpr std::string_view kEveryTurn = "## Every turn";

Result<std::optional<fs::path>> ensure_envelope(ProjectFiles& files, std::string_view agent, std::string_view event,
                                                const nlohmann::json& envelope) {
    if (files.exists(envelope_relative_path(agent, event))) return std::optional<fs::path>{};
    auto written = write_envelope(files, agent, event, envelope);
    if (!written) return fail(written.error());
    return std::optional<fs::path>{std::move(*written)};
}

// Rewrites the agent's session-start envelope when it exists and its bytes differ.
bool refresh_envelope(ProjectFiles& files, std::string_view agent, const std::string& project_id,
                      const nlohmann::json& envelope, std::string_view warning) {
    const fs::path path = envelope_relative_path(agent, "session_start");
    if (!files.exists(path)) return false;
    const std::string rendering = render_envelope(envelope);
    if (auto current = files.read(path); current && *current && **current == rendering) return true;
    if (auto written = files.write(path, rendering); !written) {
        logging::warn(kLogTarget, warning, {{"project_id", project_id}, {"error", written.error().to_string()}});
    }
    return true;
}

std::string trim_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && (text[end - 1] == ' ' || text[end - 1] == '\n' || text[end - 1] == '\r' ||
                       text[end - 1] == '\t' || text[end - 1] == '\f' || text[end - 1] == '\v')) {
        --end;
    }
    return std::string(text.substr(0, end));
}

}  // namespace

std::string_view initial_context_text() { return kInitialContext; }

Result<fs::path> write_envelope(ProjectFiles& files, std::string_view agent, std::string_view event,
                                const nlohmann::json& envelope) {
    const fs::path path = envelope_relative_path(agent, event);
    if (auto written = files.write(path, render_envelope(envelope)); !written) return fail(written.error());
    return files.root() / path;
}

Result<std::optional<fs::path>> ensure_gemini_envelope(ProjectFiles& files, std::string_view event) {
    const nlohmann::json envelope = event == "user_prompt_submit"
                                        ? recorder::governance_prompt_envelope("gemini")
                                        : recorder::session_start_envelope(kInitialContext);
    return ensure_envelope(files, "gemini", event, envelope);
}

Result<std::optional<fs::path>> ensure_copilot_session_envelope(ProjectFiles& files) {
    return ensure_envelope(files, "copilot", "session_start", recorder::additional_context_envelope(kInitialContext));
}

Result<std::optional<fs::path>> ensure_antigravity_session_envelope(ProjectFiles& files) {
    return ensure_envelope(files, "antigravity", "session_start", recorder::inject_steps_envelope(kInitialContext));
}

bool refresh_gemini_session_envelope(ProjectFiles& files, const std::string& project_id,
                                     const nlohmann::json& session_envelope) {
    if (!files.exists(envelope_relative_path("gemini", "session_start"))) {
        return files.exists(envelope_relative_path("gemini", "user_prompt_submit"));
    }
    return refresh_envelope(files, "gemini", project_id, session_envelope,
                            "failed to write the Gemini CLI session-start envelope");
}

bool refresh_copilot_session_envelope(ProjectFiles& files, const std::string& project_id, std::string_view digest) {
    return refresh_envelope(files, "copilot", project_id, recorder::additional_context_envelope(digest),
                            "failed to write the Copilot session-start envelope");
}

bool refresh_antigravity_session_envelope(ProjectFiles& files, const std::string& project_id, std::string_view digest) {
    return refresh_envelope(files, "antigravity", project_id, recorder::inject_steps_envelope(digest),
                            "failed to write the Antigravity session-start envelope");
}

fs::path opencode_instructions_path() { return fs::path(".kestrune") / "hooks" / "opencode-session-start.md"; }

std::string opencode_instructions_tail() {
    return std::string(kEveryTurn) + "\n\n" + std::string(recorder::governance_text()) + "\n";
}

bool is_every_turn_heading(std::string_view line) {
    while (line.ends_with('\n')) line.remove_suffix(1);
    while (line.ends_with('\r')) line.remove_suffix(1);
    return line == kEveryTurn;
}

std::string compose_opencode_instructions(std::string_view digest) {
    const std::string head = trim_end(digest);
    std::string out;
    std::size_t at = 0;
    while (at < head.size()) {
        const std::size_t lf = head.find('\n', at);
        const std::size_t next = lf == std::string::npos ? head.size() : lf + 1;
        const std::string_view line = std::string_view(head).substr(at, next - at);
        if (is_every_turn_heading(line)) out += ' ';
        out += line;
        at = next;
    }
    return out + "\n\n" + opencode_instructions_tail();
}

std::string rewrite_opencode_tail(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t lf = text.find('\n', at);
        const std::size_t next = lf == std::string_view::npos ? text.size() : lf + 1;
        if (is_every_turn_heading(text.substr(at, next - at))) break;
        at = next;
    }
    const std::string head = trim_end(text.substr(0, at));
    if (head.empty()) return opencode_instructions_tail();
    return compose_opencode_instructions(head);
}

Result<fs::path> write_opencode_instructions(ProjectFiles& files, std::string_view content) {
    if (auto written = files.write(opencode_instructions_path(), content); !written) return fail(written.error());
    return files.root() / opencode_instructions_path();
}

Result<bool> write_opencode_instructions_if_changed(ProjectFiles& files, std::string_view content) {
    if (auto current = files.read(opencode_instructions_path()); current && *current && **current == content) {
        return false;
    }
    auto written = write_opencode_instructions(files, content);
    if (!written) return fail(written.error());
    return true;
}

}  // namespace kestrune::integrations::digest
