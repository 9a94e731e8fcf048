// Files a road out edits that stand as something other than a plain file: the project's
// .gitignore made a folder, a fifo or a link, a token file made a link, or a file kept out of git
// (a token file, one with its own ignore line) made a folder. Kestrune never writes through a link or into a fifo,
// so a road could take neither its .gitignore lines nor, from where a link leads, the project's
// token out of such a file; and git reads no .gitignore that is not a plain file, so the token
// files are not ignored meanwhile. Such a road refuses whole, naming the file, what it leaves
// unignored and the remedy. Reads only; never writes.
#pragma once

#include <filesystem>
#include <optional>
#include <vector>

#include "integrations/agent_kind.hpp"
#include "integrations/integration_error.hpp"

namespace kestrune::integrations {

// NotDisconnected for the project's .gitignore when it is there and not a plain file, naming the
// token files of `files` (absolute, below the root) it leaves unignored; none otherwise.
std::optional<IntegrationError> gitignore_not_plain_refusal(const std::filesystem::path& root,
                                                            const std::vector<std::filesystem::path>& files,
                                                            AgentKind agent);

// NotDisconnected for the first of `files` that is a token file made a link, or a file kept out
// of git (a token file, or one with its own ignore line) made a folder; none otherwise.
std::optional<IntegrationError> kept_file_not_plain_refusal(const std::filesystem::path& root,
                                                            const std::vector<std::filesystem::path>& files,
                                                            AgentKind agent);

// NotDisconnected for the first of the program's own files in its project folder (the folder's
// ignore file, the note of what the connects added, the hook envelopes, and the folders holding
// them) that stands as something else than what the program writes there: a link, a fifo, a
// folder for a file or a file for a folder. A road reads its note and deletes those files, and
// would otherwise block on a fifo, leave a copy of the note where a link leads, or leave the
// folder unignored. Once the developer deletes what stands there, the road goes on without it.
std::optional<IntegrationError> program_file_not_plain_refusal(const std::filesystem::path& root, AgentKind agent);

}  // namespace kestrune::integrations
