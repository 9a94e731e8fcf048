// The body of a new file mapping (POST /file-mappings): project files matching a glob map to a
// context node. The reader checks shape only; an empty pattern reaches the operation.
#pragma once

#include <string>
#include <string_view>

#include "util/json/record.hpp"

namespace kestrune::api::records {

// Array form: all 3 elements.
struct CreateFileMappingRequest {
    static constexpr std::string_view kRecordName = "CreateFileMappingRequest";
    std::string project_id;
    std::string glob_pattern;
    std::string context_node_id;

    bool operator==(const CreateFileMappingRequest&) const = default;
    static util::json::RecordRead<CreateFileMappingRequest> read_json(util::json::Parser& parser,
                                                                      const std::string& path);
};

}  // namespace kestrune::api::records
