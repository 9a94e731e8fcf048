/*
 * Knows where the session-start files of Gemini CLI, Copilot, Antigravity and OpenCode are and how
 * their content is replaced. The ensure functions create a missing envelope with a placeholder
 * text, and the refresh functions later put the digest into envelopes that exist. OpenCode uses a
 * markdown file instead: the digest, then a tail that opens with a fixed heading, so the tail can
 * be exchanged without rebuilding the digest. Content is compared with the file first, and
 * matching bytes are not written again.
 */
#include "integrations/digest/session_envelopes.hpp"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "integrations/hook_envelopes.hpp"
#include "integrations/recorder/envelopes.hpp"
#include "logging/log.hpp"

namespace kestrune::integrations::digest {

namespace {

using recorder::render_envelope;

constexpr std::string_view kLogTarget = "kestrune_lib::integrations::digest::session_envelopes";

constexpr std::string_view kInitialContext =
    "Kestrune project context is initializing. Fetch this project's specs, locked decisions, and constraints via the "
    "Kestrune MCP (kestrune_get_project_context, kestrune_list_decisions (full: true; page with offset until "
    "next_offset is null)) before acting.";
constexpr std::string_view kEveryTurn = "## Every turn";

// Has three outcomes: an empty optional when the file was already there and was left alone, its
// path when it was created now, and an error when the write failed. An existing digest is
// therefore not replaced by the initial text.
IntegrationResult<std::optional<fs::path>> ensure_envelope(const fs::path& root, std::string_view agent,
                                                           std::string_view event, const nlohmann::json& envelope) {
    if (present_in_root(root, hook_envelope_path(root, agent, event))) return std::optional<fs::path>{};
    auto written = write_hook_envelope(root, agent, event, envelope);
    if (!written) return std::unexpected(std::move(written.error()));
    return std::optional<fs::path>{std::move(*written)};
}

// True when the file below the root holds exactly `bytes`.
bool holds(const fs::path& root, const fs::path& path, std::string_view bytes) {
    // A read error and a missing file both give false, so callers go on to the write, and a
    // lasting problem shows up as a write error.
    const auto current = read_file_inside_root(root, path);
    return current && *current && **current == bytes;
}

// Rewrites the agent's session-start envelope when it exists and its bytes differ.
bool refresh_envelope(const fs::path& root, std::string_view agent, const std::string& project_id,
                      const nlohmann::json& envelope, std::string_view warning) {
    const fs::path path = hook_envelope_path(root, agent, "session_start");
    if (!present_in_root(root, path)) return false;
    if (holds(root, path, render_envelope(envelope))) return true;
    if (auto written = write_hook_envelope(root, agent, "session_start", envelope); !written) {
        logging::warn(kLogTarget, warning, {{"project_id", project_id}, {"error", written.error().display()}});
    }
    // True also after a failed write, because the result reports that the envelope exists, which
    // is what write_session_digest collects.
    return true;
}

// Removes ASCII white space byte by byte. This cannot split a UTF-8 character, since the bytes of
// multi-byte characters are all 0x80 or above and match none of these.
std::string trim_end(std::string_view text) {
    while (!text.empty() && std::string_view(" \t\n\v\f\r").find(text.back()) != std::string_view::npos) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

}  // namespace

std::string_view initial_context_text() { return kInitialContext; }

// A path that does not pass ensure_inside_root counts as absent, as does one that lstat fails on
// for whatever reason.
bool present_in_root(const fs::path& root, const fs::path& path) {
    if (!ensure_inside_root(root, path)) return false;
    struct stat st {};
    // lstat looks at the entry itself, so a symbolic link counts as present even when its target
    // is gone. The joined path is a temporary that lives until the end of this statement, long
    // enough for the call.
    return ::lstat(path.is_absolute() ? path.c_str() : (root / path).c_str(), &st) == 0;
}

// Any event other than "user_prompt_submit" gets the session-start shape with the initial text.
IntegrationResult<std::optional<fs::path>> ensure_gemini_envelope(const fs::path& root, std::string_view event) {
    const nlohmann::json envelope = event == "user_prompt_submit"
                                        ? recorder::governance_prompt_envelope("gemini")
                                        : recorder::session_start_envelope(kInitialContext);
    return ensure_envelope(root, "gemini", event, envelope);
}

IntegrationResult<std::optional<fs::path>> ensure_copilot_session_envelope(const fs::path& root) {
    return ensure_envelope(root, "copilot", "session_start", recorder::additional_context_envelope(kInitialContext));
}

IntegrationResult<std::optional<fs::path>> ensure_antigravity_session_envelope(const fs::path& root) {
    return ensure_envelope(root, "antigravity", "session_start", recorder::inject_steps_envelope(kInitialContext));
}

bool refresh_gemini_session_envelope(const fs::path& root, const std::string& project_id,
                                     const nlohmann::json& session_envelope) {
    // A missing session-start file is not created here. The prompt envelope alone still counts as
    // an installed Gemini CLI, which keeps the "no agent" notice from being logged.
    if (!present_in_root(root, hook_envelope_path(root, "gemini", "session_start"))) {
        return present_in_root(root, hook_envelope_path(root, "gemini", "user_prompt_submit"));
    }
    return refresh_envelope(root, "gemini", project_id, session_envelope,
                            "failed to write the Gemini CLI session-start envelope");
}

bool refresh_copilot_session_envelope(const fs::path& root, const std::string& project_id, std::string_view digest) {
    return refresh_envelope(root, "copilot", project_id, recorder::additional_context_envelope(digest),
                            "failed to write the Copilot session-start envelope");
}

bool refresh_antigravity_session_envelope(const fs::path& root, const std::string& project_id, std::string_view digest) {
    return refresh_envelope(root, "antigravity", project_id, recorder::inject_steps_envelope(digest),
                            "failed to write the Antigravity session-start envelope");
}

fs::path opencode_instructions_path(const fs::path& root) {
    return root / ".kestrune" / "hooks" / "opencode-session-start.md";
}

// Must begin with the heading line, since rewrite_opencode_tail finds the start of the tail by it.
std::string opencode_instructions_tail() {
    return std::string(kEveryTurn) + "\n\n" + std::string(recorder::governance_text()) + "\n";
}

// Accepts the line with its LF or CRLF ending still attached. Any other difference, such as a
// leading space, makes it an ordinary line, and compose_opencode_instructions relies on that.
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
        // A digest line equal to the heading is moved one space to the right so that it cannot be
        // taken for the start of the tail. For "A\n## Every turn\nB" the first exact heading in
        // the result is then the real one, after B.
        if (is_every_turn_heading(line)) out += ' ';
        out += line;
        at = next;
    }
    return out + "\n\n" + opencode_instructions_tail();
}

// Keeps what stands before the first exact heading and adds the current tail; without a heading
// the whole text is kept. Running it on its own output gives the same bytes, because shifted
// headings no longer match and the blank lines are trimmed and added again, so an up-to-date file
// is not rewritten.
std::string rewrite_opencode_tail(std::string_view text) {
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t lf = text.find('\n', at);
        const std::size_t next = lf == std::string_view::npos ? text.size() : lf + 1;
        if (is_every_turn_heading(text.substr(at, next - at))) break;
        at = next;
    }
    const std::string head = trim_end(text.substr(0, at));
    // With nothing before the heading, composing would put two empty lines in front of the tail.
    if (head.empty()) return opencode_instructions_tail();
    return compose_opencode_instructions(head);
}

IntegrationResult<fs::path> write_opencode_instructions(const fs::path& root, std::string_view content) {
    const fs::path path = opencode_instructions_path(root);
    // The location is checked before the write so that a path outside the root is reported as
    // UnsafePath and nothing is written.
    if (auto inside = ensure_inside_root(root, path); !inside) {
        return std::unexpected(IntegrationError::UnsafePath{inside.error()});
    }
    if (auto written = write_file_atomic(root, path, content); !written) return std::unexpected(std::move(written.error()));
    return path;
}

// The value tells whether a write took place: false for identical content, true after writing. An
// unreadable file is not an error by itself and leads to a write.
IntegrationResult<bool> write_opencode_instructions_if_changed(const fs::path& root, std::string_view content) {
    if (holds(root, opencode_instructions_path(root), content)) return false;
    auto written = write_opencode_instructions(root, content);
    if (!written) return std::unexpected(std::move(written.error()));
    return true;
}

}  // namespace kestrune::integrations::digest
