// The request bodies of the project routes of the internal set: POST /project (create) and
// PUT /project/:id (update of the descriptive fields).
//
// The two records declare their members in different orders, which matters in the array form
// (an update carries `description` at position 1, a create `goal_statement`). Both take the
// object or the array form (all seven positions present, null standing for not given) and drop
// unknown members, so fields that are not members (the id, the MCP token, the active task, the
// report-hook setting) cannot be set through them. Texts are handed over unjudged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/json/record.hpp"

namespace kestrune::api::records {

struct CreateProjectRequest {
    static constexpr std::string_view kRecordName = "CreateProjectRequest";
    std::string name;
    std::string goal_statement;
    std::optional<std::string> description;
    std::optional<std::string> tech_stack;
    std::optional<std::string> constraints;
    std::optional<std::string> non_goals;
    std::optional<std::string> agent_adapter_id;
    static util::json::RecordRead<CreateProjectRequest> read_json(util::json::Parser& parser, const std::string& path);
};

// Every member optional, null the same as absence: an update cannot clear a field.
struct UpdateProjectRequest {
    static constexpr std::string_view kRecordName = "UpdateProjectRequest";
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> goal_statement;
    std::optional<std::string> tech_stack;
    std::optional<std::string> constraints;
    std::optional<std::string> non_goals;
    std::optional<std::string> agent_adapter_id;
    static util::json::RecordRead<UpdateProjectRequest> read_json(util::json::Parser& parser, const std::string& path);
};

}  // namespace kestrune::api::records
