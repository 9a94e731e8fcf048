// The body of a context edge drawn by hand (POST /context-edges). The reader checks shape only:
// self-edges and the relationship words are the operation's.
#pragma once

#include <string>
#include <string_view>

#include "util/json/record.hpp"

namespace kestrune::api::records {

// Array form: all 3 elements.
struct CreateContextEdgeRequest {
    static constexpr std::string_view kRecordName = "CreateContextEdgeRequest";
    std::string source_node_id;
    std::string target_node_id;
    std::string relationship;

    bool operator==(const CreateContextEdgeRequest&) const = default;
    static util::json::RecordRead<CreateContextEdgeRequest> read_json(util::json::Parser& parser,
                                                                      const std::string& path);
};

}  // namespace kestrune::api::records
