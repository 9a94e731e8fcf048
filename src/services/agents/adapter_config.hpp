// A project's adapter: the catalogue record of the id stored in its `agent_adapter_id`, read and
// set by the user. Setting it does not rewrite the manifest; its adapter hint follows at the next
// rewrite. Each call holds the main lock for one read or update; any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "integrations/adapter_catalog.hpp"

namespace kestrune::db {
class DbMutex;
}

namespace kestrune::services::agents {

struct AdapterConfig {
    std::string project_id;
    std::string adapter_id;                  // as stored, even when the catalogue does not know it
    integrations::AgentAdapter adapter;      // its record, or the "generic-mcp" record
};

// NotFound "project not found: <id>" for an unknown project.
Result<AdapterConfig> get_adapter_config(const std::shared_ptr<db::DbMutex>& db, const std::string& project_id);

// Invalid "invalid adapter_id: <id>" for an id the catalogue does not hold (nothing is locked or
// written); NotFound "project not found: <id>" for an unknown project.
Result<AdapterConfig> update_adapter_config(const std::shared_ptr<db::DbMutex>& db, const std::string& project_id,
                                            std::string_view adapter_id);

}  // namespace kestrune::services::agents
