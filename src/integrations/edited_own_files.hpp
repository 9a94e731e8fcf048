// The files a connect makes whole for an agent and every road out deletes whole (OpenCode's
// recorder plugin), as the developer may edit them while connected: such a file holds their
// code, which a road out would delete with it and a start that writes it anew would overwrite.
// Every road out refuses alike over one edited since the program last wrote it, naming the file
// and the remedy, so does a connect again, and the start leaves the agent's files as they stand
// and says so. Whether the
// file is as the program left it is read from the note of the program's last write
// (developer_originals.hpp), so that an older version's text is no edit. Reads only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "integrations/agent_issues.hpp"
#include "integrations/agent_kind.hpp"
#include "integrations/integration_error.hpp"

namespace kestrune::integrations {

// NotDisconnected for the agent's file made whole that the developer edited; none otherwise.
std::optional<IntegrationError> edited_own_file_refusal(const std::filesystem::path& root, const std::string& project_id,
                                                        AgentKind agent);

// Why a connect of the agent refuses over such a file, which it would write over: the file, the
// problem and the remedy, for the user; none otherwise.
std::optional<std::string> edited_own_file_connect_refusal(const std::filesystem::path& root,
                                                           const std::string& project_id, AgentKind agent);

// The agent's issue when the start leaves its files as they stand over such a file; none otherwise.
std::optional<AgentConfigIssue> edited_own_file_at_start(const std::filesystem::path& root,
                                                         const std::string& project_id, AgentKind agent);

}  // namespace kestrune::integrations
