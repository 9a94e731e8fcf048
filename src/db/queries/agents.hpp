// The project columns the agent integrations read and write: the MCP token an install writes into
// the agents' files, the adapter id an install, an uninstall and the adapter configuration set,
// and the list of projects re-synchronisation walks.
//
// Constant SQL with bound values only; the caller holds the database lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

// The project's MCP token; NotFound "project not found: <id>" when there is no such project.
Result<std::string> project_mcp_token(Connection& connection, const std::string& project_id);

// Gives a project that has no MCP token yet (made after the boot that fills them) `token`; a
// project that has one keeps it. The token the project has afterwards.
Result<std::string> fill_missing_mcp_token(Connection& connection, const std::string& project_id,
                                           const std::string& token);

// The stored `agent_adapter_id`; none when there is no such project.
Result<std::optional<std::string>> project_adapter_id(Connection& connection, const std::string& project_id);

// Stores the adapter an install chose; a missing project changes nothing.
Result<void> set_project_adapter(Connection& connection, const std::string& project_id, std::string_view adapter_id);

// Hands the project back to "generic-mcp" when its adapter is still `adapter_id`; any other adapter
// stays. Zero changed rows is success.
Result<void> reset_project_adapter(Connection& connection, const std::string& project_id, std::string_view adapter_id);

// Sets the adapter the user chose, stamping `updated_at`; the stored value read back. NotFound
// "project not found: <id>" when there is no such project.
Result<std::string> update_project_adapter(Connection& connection, const std::string& project_id,
                                           std::string_view adapter_id);

// Every project's id, oldest first.
Result<std::vector<std::string>> list_project_ids(Connection& connection);

}  // namespace kestrune::db::queries
