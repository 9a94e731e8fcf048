// Request record of PUT /project/:id/local-path (internal group): the folder of the project
// named by the path on this machine. The operation checks the folder.
#pragma once

#include <string>
#include <string_view>

#include "util/json/record.hpp"

namespace kestrune::api::records {

struct UpdateLocalPathRequest {
    static constexpr std::string_view kRecordName = "UpdateLocalPathRequest";
    std::string local_path;
    static util::json::RecordRead<UpdateLocalPathRequest> read_json(util::json::Parser& parser, const std::string& path);
};

}  // namespace kestrune::api::records
