// The body that replaces a project's architecture overview (PUT /project/:id/architecture on
// the internal set). Unknown members are skipped; the empty text is a value and reaches the
// operation.
#pragma once

#include <string>
#include <string_view>

#include "util/json/record.hpp"

namespace kestrune::api::records {

struct UpdateArchitectureRequest {
    static constexpr std::string_view kRecordName = "UpdateArchitectureRequest";
    std::string content;
    static util::json::RecordRead<UpdateArchitectureRequest> read_json(util::json::Parser& parser,
                                                                       const std::string& path);
};

}  // namespace kestrune::api::records
