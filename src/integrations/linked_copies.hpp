// An agent file the developer moved away and linked back (into their dotfiles folder, say), or
// whose folder they moved and linked back whole. Kestrune never writes through a link, so no road
// out can take its entries, and the project's token, out of the copy the link leads to; leaving
// it while the program says disconnected would hand a live token to whichever repository holds
// the copy. Such a road refuses instead, naming the file and the remedy. Reads only; never writes.
//
// A hard link is the same: the file has another name (a dotfile manager's, outside the project),
// and the program's edit, a new file renamed over the project's name, leaves that name holding the
// token and the recorders. Such a file is refused alike, and the start leaves it as it stands.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "integrations/agent_kind.hpp"
#include "integrations/integration_error.hpp"

namespace kestrune::integrations {

// The file a link on the way to `path` (the path itself, or one of its folders below `root`)
// leads to, when that file still holds `token` or one of Kestrune's marks; none otherwise (no link
// on the way, a target that is missing or not a plain file, or one holding nothing of the
// program's).
std::optional<std::filesystem::path> linked_copy_holding_entries(const std::filesystem::path& root,
                                                                 const std::filesystem::path& path,
                                                                 std::string_view token);

// Whether the text holds `token` or one of the marks Kestrune's entries carry in any agent's format.
bool holds_programs_entries(std::string_view text, std::string_view token);

// The number of names the plain file at `path` has, when it has more than one and holds `token` or
// Kestrune's marks; none otherwise (one name, missing, not a plain file).
std::optional<std::uintmax_t> other_names_holding_entries(const std::filesystem::path& path, std::string_view token);

// The file a link on the way to `path` leads to, when it holds Kestrune's marks but not `token`: a
// copy the program could not write the project's new token into (a rotation since), so the agent
// reading it holds a dead one. None otherwise.
std::optional<std::filesystem::path> linked_copy_missing_token(const std::filesystem::path& root,
                                                               const std::filesystem::path& path,
                                                               std::string_view token);

// NotDisconnected for the first of `files` (absolute, below the root) that is such a linked copy.
std::optional<IntegrationError> linked_copy_refusal(const std::filesystem::path& root,
                                                    const std::vector<std::filesystem::path>& files,
                                                    std::string_view token, AgentKind agent);

// NotDisconnected for the first of `files` (absolute, below the root) that has other names holding
// the program's entries, naming the file and how to find and take away the other names.
std::optional<IntegrationError> hard_link_refusal(const std::filesystem::path& root,
                                                  const std::vector<std::filesystem::path>& files,
                                                  std::string_view token, AgentKind agent);

}  // namespace kestrune::integrations
