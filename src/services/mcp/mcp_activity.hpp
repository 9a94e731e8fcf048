// What the MCP server last reported of the client it serves, per project, kept in memory only.
//
// `record` with `initialize` replaces both names (absent clears them); without it only the names
// it carries are set. `last_seen` never moves backwards. Safe to call from any thread.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>

#include "core/poison_mutex.hpp"

namespace kestrune::services::mcp {

struct McpClientActivity {
    std::optional<std::string> client_name;
    std::optional<std::string> client_version;
    std::chrono::system_clock::time_point last_seen{};
};

struct ActivityReport {
    bool initialize = false;
    std::optional<std::string> client_name;     // trimmed, non-blank, checked by the caller
    std::optional<std::string> client_version;
};

class McpActivityService {
public:
    void record(const std::string& project_id, std::chrono::system_clock::time_point now, ActivityReport report);

    // A copy of the project's latest report, or none.
    std::optional<McpClientActivity> entry(const std::string& project_id) const;

private:
    // A poisoned map stays usable: every entry is whole after each update.
    mutable core::PoisonMutex<std::map<std::string, McpClientActivity>> entries_;
};

}  // namespace kestrune::services::mcp
