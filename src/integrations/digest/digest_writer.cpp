/*
 * Works from the outside in: rebuild_related_project_digests feeds project ids to
 * rebuild_session_digest, which picks a folder and hands it to write_session_digest. That function
 * refreshes the prompt envelopes, builds the digest text, then offers it to one writer per agent.
 * A writer answers whether its agent appears installed, not whether its write succeeded, and the
 * combined answer decides if a "nothing installed" notice is logged. The state kept here between
 * calls is the set of notices already given, guarded by its own mutex.
 */
#include "integrations/digest/digest_writer.hpp"

#include <mutex>
#include <set>
#include <utility>

#include <nlohmann/json.hpp>

#include "db/queries/project_digest.hpp"
#include "db/queries/project_roots.hpp"
#include "integrations/digest/project_digest.hpp"
#include "integrations/digest/session_envelopes.hpp"
#include "integrations/hook_envelopes.hpp"
#include "integrations/recorder/envelopes.hpp"
#include "logging/log.hpp"
#include "services/monitor/project_root.hpp"

namespace kestrune::integrations::digest {

namespace {

namespace fs = std::filesystem;
using recorder::render_envelope;

constexpr std::string_view kWriteTarget = "kestrune_lib::integrations::digest::digest_writer";
constexpr std::string_view kPromptTarget = "kestrune_lib::integrations::digest::prompt_envelopes";
// Notice kinds for is_first_notice. They are separate keys, so a project's fallback warning does
// not use up its missing-envelope warning.
constexpr std::string_view kNoEnvelope = "no_envelope";
constexpr std::string_view kFallback = "fallback";

std::string path_text(const fs::path& path) { return path.string(); }

// Claude Code and Codex count as connected while their prompt envelope exists; their session-start
// envelope is then written on every rebuild (created when missing).
bool write_claude_shaped(const fs::path& root, std::string_view agent, const std::string& project_id,
                         const nlohmann::json& envelope) {
    const fs::path prompt = hook_envelope_path(root, agent, "user_prompt_submit");
    if (!present_in_root(root, prompt)) {
        logging::debug(kWriteTarget, "session digest skipped: hook envelope not installed at path",
                       {{"agent", agent}, {"path", path_text(prompt)}});
        return false;
    }
    if (auto written = write_hook_envelope(root, agent, "session_start", envelope); !written) {
        logging::warn(kWriteTarget, "failed to write session-start digest envelope",
                      {{"agent", agent}, {"project_id", project_id}, {"error", written.error().display()}});
    }
    // Reached after a failed write too: true means the agent is connected, and a write error must
    // not end in the "no agent installed" notice.
    return true;
}

// The file that marks OpenCode as installed is the one being written, so a deleted instructions
// file is not created again here. The digest gets its every-turn tail before the comparison,
// because the file on disk holds both.
bool write_opencode(const fs::path& root, const std::string& project_id, const std::string& digest) {
    if (!present_in_root(root, opencode_instructions_path(root))) return false;
    if (auto written = write_opencode_instructions_if_changed(root, compose_opencode_instructions(digest)); !written) {
        logging::warn(kWriteTarget, "failed to write the OpenCode instructions file",
                      {{"project_id", project_id}, {"error", written.error().display()}});
    }
    return true;
}

// The file's text when it can be read; none for a missing file and for any failure.
std::optional<std::string> text_of(const fs::path& root, const fs::path& path) {
    // The outer result fails on a read error; the inner optional is empty for a missing file. A
    // caller that must tell the two apart reads the file itself, as the OpenCode step below does.
    auto text = read_file_inside_root(root, path);
    if (!text) return std::nullopt;
    return std::move(*text);
}

}  // namespace

// The kept pair is what emplace reports on: its second member is true when the pair was inserted
// and false when it was already there. The lock makes test and insert one step, so two threads
// cannot both get true for the same pair.
bool is_first_notice(std::string_view kind, const std::string& project_id) {
    static std::mutex mutex;
    static std::set<std::pair<std::string, std::string>> seen;
    std::lock_guard lock(mutex);
    return seen.emplace(std::string(kind), project_id).second;
}

void refresh_prompt_envelopes(const fs::path& root, const std::string& project_id) {
    for (std::string_view agent : {"claude", "codex", "gemini"}) {
        const nlohmann::json envelope = recorder::governance_prompt_envelope(agent);
        const auto current = text_of(root, hook_envelope_path(root, agent, "user_prompt_submit"));
        // A missing or unreadable envelope is skipped, so this loop cannot make an unconnected
        // agent look connected to write_claude_shaped, which tests for the same file.
        if (!current || *current == render_envelope(envelope)) continue;
        if (auto written = write_hook_envelope(root, agent, "user_prompt_submit", envelope); !written) {
            logging::warn(kPromptTarget, "failed to write the prompt envelope",
                          {{"agent", agent}, {"project_id", project_id}, {"error", written.error().display()}});
        }
    }

    const fs::path instructions_path = opencode_instructions_path(root);
    auto instructions = read_file_inside_root(root, instructions_path);
    if (!instructions) {
        logging::warn(kPromptTarget, "OpenCode instructions unreadable; tail not rewritten",
                      {{"project_id", project_id},
                       {"path", path_text(instructions_path)},
                       {"error", instructions.error().display()}});
        return;
    }
    // No instructions file means OpenCode is not set up here, so its prompt envelope is not
    // created either.
    if (!*instructions) return;
    if (auto written = write_opencode_instructions_if_changed(root, rewrite_opencode_tail(**instructions)); !written) {
        logging::warn(kPromptTarget, "failed to rewrite the OpenCode instructions tail",
                      {{"project_id", project_id}, {"error", written.error().display()}});
    }
    const nlohmann::json envelope = recorder::prompt_envelope();
    const auto current = text_of(root, hook_envelope_path(root, "opencode", "user_prompt_submit"));
    // The opposite of the test in the loop above: a missing or unreadable envelope falls through
    // and is written, since the instructions file has already shown that OpenCode is in use.
    if (current && *current == render_envelope(envelope)) return;
    if (auto written = write_hook_envelope(root, "opencode", "user_prompt_submit", envelope); !written) {
        logging::warn(kPromptTarget, "failed to write the OpenCode prompt envelope",
                      {{"project_id", project_id}, {"error", written.error().display()}});
    }
}

void write_session_digest(db::Connection& connection, const fs::path& root, const std::string& project_id,
                          bool warn) {
    // Runs before the build so that the governance text is brought up to date even when the digest
    // cannot be built.
    refresh_prompt_envelopes(root, project_id);
    const auto digest = build_project_digest(connection, project_id);
    if (!digest) {
        logging::warn(kWriteTarget, "session digest build failed; leaving existing envelope in place",
                      {{"project_id", project_id}, {"error", digest.error().to_string()}});
        return;
    }
    const nlohmann::json envelope = recorder::session_start_envelope(*digest);
    // The calls are joined with |= because it evaluates its right side every time. With || the
    // first installed agent would stop the rest from being refreshed.
    bool installed = false;
    installed |= write_claude_shaped(root, "claude", project_id, envelope);
    installed |= write_claude_shaped(root, "codex", project_id, envelope);
    installed |= refresh_gemini_session_envelope(root, project_id, envelope);
    installed |= write_opencode(root, project_id, *digest);
    installed |= refresh_antigravity_session_envelope(root, project_id, *digest);
    installed |= refresh_copilot_session_envelope(root, project_id, *digest);
    if (installed) return;

    constexpr std::string_view message = "session digest not written: no agent hook envelope installed under root";
    const logging::Fields fields = {{"project_id", project_id}, {"root", path_text(root)}};
    // The order of the operands matters: with warn false, is_first_notice is not called, so a
    // quiet run at the fallback folder leaves the project's one warning available for a later run
    // at its real folder.
    if (warn && is_first_notice(kNoEnvelope, project_id)) {
        logging::warn(kWriteTarget, message, fields);
    } else {
        logging::debug(kWriteTarget, message, fields);
    }
}

void rebuild_session_digest(db::Connection& connection, const fs::path& fallback, const std::string& project_id) {
    auto stored = db::queries::repo_connection_path(connection, project_id);
    // A failed lookup ends the rebuild. Going on would treat a project whose folder could not be
    // read like one that has none, and write its digest somewhere else.
    if (!stored) {
        logging::warn(kWriteTarget, "session digest not rebuilt: repo_connection lookup failed",
                      {{"project_id", project_id}, {"error", stored.error().to_string()}});
        return;
    }
    if (*stored) {
        write_session_digest(connection, fs::path(**stored), project_id, true);
        return;
    }
    if (auto remembered = services::monitor::remembered_project_root(project_id)) {
        logging::debug(kWriteTarget, "session digest: no repo_connection; using the remembered root",
                       {{"project_id", project_id}, {"root", path_text(*remembered)}});
        write_session_digest(connection, *remembered, project_id, true);
        return;
    }
    constexpr std::string_view message = "session digest: project has no repo_connection; rebuilding at the fallback dir";
    const logging::Fields fields = {{"project_id", project_id}, {"fallback", path_text(fallback)}};
    if (is_first_notice(kFallback, project_id)) {
        logging::warn(kWriteTarget, message, fields);
    } else {
        logging::debug(kWriteTarget, message, fields);
    }
    // Passes warn as false because the fallback notice above already covers this project; a
    // missing envelope here is logged at debug level.
    write_session_digest(connection, fallback, project_id, false);
}

void rebuild_related_project_digests(db::Connection& connection, const fs::path& fallback,
                                     const std::string& project_id) {
    auto linking = db::queries::projects_linking_to(connection, project_id);
    if (!linking) {
        logging::warn(kWriteTarget, "related-project digests not rebuilt: lookup failed",
                      {{"target", project_id}, {"error", linking.error().to_string()}});
        return;
    }
    // One level deep: projects that link to these ids are not followed, so two projects that list
    // each other cannot cause a loop. A failure for one id is logged inside the call and the
    // remaining ids still run.
    for (const std::string& id : *linking) rebuild_session_digest(connection, fallback, id);
}

}  // namespace kestrune::integrations::digest
