// Request record of POST /projects/join (internal group): joining a project an organisation
// shares. The join operation looks the identifiers up and maps `capability` to a role.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/json/record.hpp"

namespace kestrune::api::records {

// Array form: at least the first four positions (up to `local_path`); `capability` and
// `op_project_id` may be left off the end.
struct JoinProjectRequest {
    static constexpr std::string_view kRecordName = "JoinProjectRequest";
    std::string cloud_project_id;
    std::string org_id;
    std::string name;
    std::optional<std::string> local_path;
    std::optional<std::string> capability;  // free text here
    std::optional<std::string> op_project_id;
    static util::json::RecordRead<JoinProjectRequest> read_json(util::json::Parser& parser, const std::string& path);
};

}  // namespace kestrune::api::records
