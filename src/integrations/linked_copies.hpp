// An agent file the developer moved away and linked back (into their dotfiles folder, say), or
// whose folder they moved and linked back whole. Kestrune never writes through a link, so no road
// out can take its entries, and the project's token, out of the copy the link leads to; leaving
// it while the program says disconnected would hand a live token to whichever repository holds
// the copy. Such a road refuses instead, naming the file and the remedy. Reads only; never writes.
#pragma once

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

// NotDisconnected for the first of `files` (absolute, below the root) that is such a linked copy.
std::optional<IntegrationError> linked_copy_refusal(const std::filesystem::path& root,
                                                    const std::vector<std::filesystem::path>& files,
                                                    std::string_view token, AgentKind agent);

}  // namespace kestrune::integrations
