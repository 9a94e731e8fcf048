// Rebuilding the session digest and putting it into every installed agent's session-start file of
// a project folder: Claude Code's and Codex's envelopes (rewritten on every rebuild while their
// prompt envelope shows the agent is connected), and, only where they exist and their bytes
// change, the Gemini CLI, OpenCode, Antigravity and GitHub Copilot files. Prompt envelopes are
// brought up to date with the governance text first.
//
// Called with the main database held by the caller (at boot, after installs, active-ticket,
// related-project and folder changes, imports and applied sync changes); the files are written
// during that hold, so two rebuilds never interleave. No operation here reports an error to its
// caller: every failure is logged, and a digest that cannot be built leaves every envelope with
// its last text. Installed agents are recognised by their files only.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace kestrune::db {
class Connection;
}

namespace kestrune::integrations::digest {

// Builds the digest once and writes it into every installed envelope under `root`. With `warn`, a
// root where no agent is installed is logged as a warning once per project and run.
void write_session_digest(db::Connection& connection, const std::filesystem::path& root,
                          const std::string& project_id, bool warn);

// The project's folder (its repository connection, else the root remembered in this run, else
// `fallback`, the application-data folder) gets its digest rewritten.
void rebuild_session_digest(db::Connection& connection, const std::filesystem::path& fallback,
                            const std::string& project_id);

// Every project that lists this one as related shows its name and folder: their digests are
// rebuilt, in ascending id order.
void rebuild_related_project_digests(db::Connection& connection, const std::filesystem::path& fallback,
                                     const std::string& project_id);

// True the first time the (kind, project) pair is seen in this process; the pair is then kept.
bool is_first_notice(std::string_view kind, const std::string& project_id);

// Rewrites the Claude Code, Codex and Gemini CLI prompt envelopes whose text is out of date (only
// those that exist), and for OpenCode the instructions file's tail and its prompt envelope.
void refresh_prompt_envelopes(const std::filesystem::path& root, const std::string& project_id);

}  // namespace kestrune::integrations::digest
