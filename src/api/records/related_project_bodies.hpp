// Request record of POST /projects/:project_id/related-projects (internal group): the project
// to relate to the path's project. The operation checks that it exists.
#pragma once

#include <string>
#include <string_view>

#include "util/json/record.hpp"

namespace kestrune::api::records {

struct AddRelatedProjectBody {
    static constexpr std::string_view kRecordName = "AddRelatedProjectBody";
    std::string related_project_id;
    static util::json::RecordRead<AddRelatedProjectBody> read_json(util::json::Parser& parser, const std::string& path);
};

}  // namespace kestrune::api::records
