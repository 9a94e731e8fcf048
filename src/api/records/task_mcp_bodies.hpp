// The agents' task bodies (MCP set): a new task (POST /task) and a status change
// (PUT /task/:id). Any member outside the record is refused, so an agent cannot set a status on
// create or change anything but the status.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/json/record.hpp"

namespace kestrune::api::records {

struct McpCreateTaskRequest {
    static constexpr std::string_view kRecordName = "McpCreateTaskRequest";
    std::string phase_id;
    std::string name;
    std::optional<std::string> spec;
    std::optional<std::string> acceptance_criteria;
    static util::json::RecordRead<McpCreateTaskRequest> read_json(util::json::Parser& parser, const std::string& path);
};

struct McpUpdateTaskRequest {
    static constexpr std::string_view kRecordName = "McpUpdateTaskRequest";
    std::string status;
    std::optional<std::string> agent_session_hint;
    std::optional<std::string> cwd;
    static util::json::RecordRead<McpUpdateTaskRequest> read_json(util::json::Parser& parser, const std::string& path);
};

}  // namespace kestrune::api::records
