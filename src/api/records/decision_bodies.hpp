// The request bodies of the decision log: POST /decision (internal and MCP sets, one record
// for both) and PUT /decision/:id (internal set).
//
// Both take the object or the array form (every position present, null standing for an
// optional member not given) and drop unknown members. The reader gives shape only: the
// decision operations check `made_by` ("user" or "agent"), the text bounds, the MCP caller's
// project, and that `forbids` holds a JSON array of strings.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/json/record.hpp"

namespace kestrune::api::records {

struct CreateDecisionRequest {
    static constexpr std::string_view kRecordName = "CreateDecisionRequest";
    std::string project_id;
    std::optional<std::string> task_id;
    std::string decision;
    std::string rationale;
    std::optional<std::string> alternatives_considered;
    std::optional<std::string> made_by;
    std::optional<std::string> agent_name;
    static util::json::RecordRead<CreateDecisionRequest> read_json(util::json::Parser& parser, const std::string& path);
};

// Every member optional, null the same as absence: an edit cannot clear a field. `forbids` is
// one text (the operation parses it), not a JSON array. The project, task and author of a
// decision are not members, so an edit cannot change them.
struct UpdateDecisionRequest {
    static constexpr std::string_view kRecordName = "UpdateDecisionRequest";
    std::optional<std::string> decision;
    std::optional<std::string> rationale;
    std::optional<std::string> alternatives_considered;
    std::optional<std::string> forbids;
    static util::json::RecordRead<UpdateDecisionRequest> read_json(util::json::Parser& parser, const std::string& path);
};

}  // namespace kestrune::api::records
