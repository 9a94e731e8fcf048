// The sentences Kestrune shows when it leaves an agent's file alone or cannot change it, the
// snapshot that lets a failed disconnect put a file back as it was, and the one that lets a refused
// connect leave the project as it found it.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "integrations/agent_file_writer.hpp"
#include "integrations/strict_json.hpp"

namespace kestrune::integrations {

// Io at `path` (kind invalid data): "<break display>, so Kestrune left it untouched; fix it and
// connect <agent> again".
IntegrationError not_strict_json_issue(const StrictJsonError& strictness, const std::filesystem::path& path,
                                       std::string_view agent);

// A disconnect's refusal: NotDisconnected with the file and agent as shown to the user, what is
// wrong with the file (read right after its name) and what the user must do first.
IntegrationError new_agent_issue(std::string_view file, std::string_view agent, std::string_view problem,
                                 std::string_view remedy);

// The refusal for a file that could not be written (PermissionDenied or Io); none for other errors.
std::optional<IntegrationError> write_failure_issue(const IntegrationError& error, std::string_view file,
                                                    std::string_view agent);

// Why a file was left alone, to follow its name in a warning: a folder, text that is not UTF-8, a
// failed read or write, a link or a path outside the project, else the error's own text.
std::string file_problem_text(const std::filesystem::path& path, const IntegrationError& error);

// A file's text before a disconnect edits it; no text when the file was missing, unreadable, not
// UTF-8 or refused by the root confinement (such a file is not put back).
struct AgentFileSnapshot {
    std::filesystem::path root;
    std::filesystem::path path;
    std::optional<std::string> text;
};
AgentFileSnapshot snapshot_agent_file(const std::filesystem::path& root, const std::filesystem::path& path);

// For a disconnect that failed on `file` after it had changed the snapshot's file (`changed`): puts
// the snapshot back, then answers the write-failure refusal for PermissionDenied and Io, `error`
// itself otherwise. When the snapshot cannot be put back, logs it and answers `error` unchanged.
IntegrationError restore_after_failed_disconnect(const AgentFileSnapshot& snapshot, bool changed,
                                                 std::string_view file, std::string_view agent, IntegrationError error);

// What a connect may write, as it was before the connect: the agent's files, `.gitignore`, the
// note of what Kestrune added, the hook envelopes and the backups beside the agent's files.
struct ConnectSnapshot {
    struct File {
        std::filesystem::path path;
        bool existed = false;
        std::string text;
    };
    std::filesystem::path root;
    std::vector<File> files;
    // Folders where backups and envelopes land, each with the names it held.
    std::vector<std::pair<std::filesystem::path, std::vector<std::string>>> listings;
    std::vector<std::filesystem::path> absent_folders;  // deepest first
};
ConnectSnapshot snapshot_before_connect(const std::filesystem::path& root,
                                        const std::vector<std::filesystem::path>& agent_files);

// For a connect that was refused: every file of the snapshot that the connect changed gets its text
// back, what the connect made (files, backups, envelopes, then folders left empty) goes. The file
// the connect refused to touch (`left_untouched`, absolute) stays as it is, and a file put back is
// put back only while it holds what was read just before, so that an agent's write is not undone. What cannot be put
// back is logged.
void undo_connect(const ConnectSnapshot& snapshot,
                  const std::optional<std::filesystem::path>& left_untouched = std::nullopt);

}  // namespace kestrune::integrations
