// The context steps GitHub Copilot and Antigravity share: reporting a context file that could not
// be brought up to date (a note, a warning log line and a record in the thread's collector, never
// a failed connect), and taking the session-start envelope out again with the tidying of the
// `.kestrune/hooks` folder and its .gitignore entries.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "integrations/agent_file_writer.hpp"

namespace kestrune::integrations::agents {

struct ContextFilesOutcome {
    std::vector<std::filesystem::path> files;  // written or removed, in step order
    bool gitignore_updated = false;
};

// `agent` is the short name ("copilot", "antigravity"); it starts the log line.
void report_context_problem(std::string_view agent, std::string_view label, const std::filesystem::path& path,
                            const IntegrationError& error, std::string_view consequence,
                            std::vector<std::string>& notes);

// Removes the agent's session-start envelope; then (also without an envelope when `always`) the
// empty hooks folder and, once that folder is gone, its .gitignore entries.
void remove_context_envelope(const std::filesystem::path& root, std::string_view agent, bool always,
                             ContextFilesOutcome& outcome, std::vector<std::string>& notes);

// Replaces the older hooks-folder .gitignore entry by the current one; reports a failure as a
// context problem of `.gitignore`.
void ignore_hooks_dir(const std::filesystem::path& root, std::string_view agent, ContextFilesOutcome& outcome,
                      std::vector<std::string>& notes);

inline constexpr std::string_view kHooksDirNotIgnored =
    "The generated session digest under .kestrune/hooks/ is not ignored by git.";

}  // namespace kestrune::integrations::agents
