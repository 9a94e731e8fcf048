// Request records of the hook definition routes (internal group): POST /hook and PUT /hook/:id.
// Readers check JSON shape only; values, limits and defaults for members not given are the
// hook definitions API's. An optional member given as null is not given, so an update cannot
// ask for a member to be set to nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json/record.hpp"

namespace kestrune::api::records {

// Array form: all nine positions, null standing for not given.
struct CreateHookRequest {
    static constexpr std::string_view kRecordName = "CreateHookRequest";
    std::string project_id;
    std::string name;
    std::string trigger_event;
    std::string action;
    std::optional<std::int64_t> priority;
    std::optional<bool> active;
    std::optional<std::string> tool_filter;
    std::optional<std::string> drift_threshold;  // a text, not a number
    std::optional<std::string> fail_mode;
    static util::json::RecordRead<CreateHookRequest> read_json(util::json::Parser& parser, const std::string& path);
};

// The hook is named by the route's `:id`; a `project_id` in the body is dropped. Array form: all
// nine positions, starting with `name`.
struct UpdateHookRequest {
    static constexpr std::string_view kRecordName = "UpdateHookRequest";
    std::optional<std::string> name;
    std::optional<std::string> trigger_event;
    std::optional<std::string> action;
    std::optional<std::int64_t> priority;
    std::optional<bool> active;
    std::optional<std::string> tool_filter;
    std::optional<std::string> drift_threshold;
    std::optional<std::string> fail_mode;
    std::optional<std::vector<std::string>> install_targets;  // order and repeats kept; may be empty
    static util::json::RecordRead<UpdateHookRequest> read_json(util::json::Parser& parser, const std::string& path);
};

}  // namespace kestrune::api::records
