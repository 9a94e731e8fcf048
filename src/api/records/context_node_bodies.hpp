// The bodies that create a context node (POST /context-nodes) and update one in part
// (PUT /context-nodes/:id). The reader checks shape only: name length, the type and scope words
// and the content limit are the operations'.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/json/record.hpp"

namespace kestrune::api::records {

// Array form: all 8 elements, the optional ones as null or a value.
struct CreateContextNodeRequest {
    static constexpr std::string_view kRecordName = "CreateContextNodeRequest";
    std::string project_id;
    std::string name;
    std::string type;
    std::string scope_level;
    std::optional<std::string> scope_name;
    std::string content;
    std::optional<std::string> phase_id;
    std::optional<std::string> task_id;

    bool operator==(const CreateContextNodeRequest&) const = default;
    static util::json::RecordRead<CreateContextNodeRequest> read_json(util::json::Parser& parser,
                                                                      const std::string& path);
};

// Every member is optional and none leaves the stored value. The first six cannot clear: absent
// and null both mean "not given". `phase_id` and `task_id` have three states: none (absent, keep),
// an empty inner value (null, clear) or a text (set). An empty object is a valid update.
// Array form: all 8 elements, a null element meaning what a null member means.
struct UpdateContextNodeRequest {
    static constexpr std::string_view kRecordName = "UpdateContextNodeRequest";
    std::optional<std::string> name;
    std::optional<std::string> type;
    std::optional<std::string> scope_level;
    std::optional<std::string> scope_name;
    std::optional<std::string> content;
    std::optional<bool> active;
    std::optional<std::optional<std::string>> phase_id;
    std::optional<std::optional<std::string>> task_id;

    bool operator==(const UpdateContextNodeRequest&) const = default;
    static util::json::RecordRead<UpdateContextNodeRequest> read_json(util::json::Parser& parser,
                                                                      const std::string& path);
};

}  // namespace kestrune::api::records
