// The body of the change-ingest operation and the three records nested in it: a new context
// node, a new file mapping and new context edges.
//
// Every record here skips unknown members and holds its texts exactly as sent (no trimming, no
// case folding, empty texts kept). Which node types, scope levels and relationships exist, and
// what the "__new_node__" reference means, are the ingestion service's rules, checked there.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/json/record.hpp"

namespace kestrune::api::records {

struct NewNodeRequest {
    static constexpr std::string_view kRecordName = "NewNodeRequest";
    std::string project_id;
    std::string name;
    std::string type;
    std::string scope_level;
    std::string content;
    std::optional<std::string> scope_name;  // absent or null: none; the array form still needs its element
    static util::json::RecordRead<NewNodeRequest> read_json(util::json::Parser& parser, const std::string& path);
};

struct NewFileMappingRequest {
    static constexpr std::string_view kRecordName = "NewFileMappingRequest";
    std::string project_id;
    std::string glob_pattern;
    std::string context_node_id;
    static util::json::RecordRead<NewFileMappingRequest> read_json(util::json::Parser& parser,
                                                                   const std::string& path);
};

struct NewEdgeRequest {
    static constexpr std::string_view kRecordName = "NewEdgeRequest";
    std::string source_node_id;
    std::string target_node_id;
    std::string relationship;
    static util::json::RecordRead<NewEdgeRequest> read_json(util::json::Parser& parser, const std::string& path);
};

// Member readers of `IngestRequest`: null gives none. A list element is never null.
util::json::RecordRead<std::optional<NewNodeRequest>> deserialize_new_node_request(util::json::Parser& parser,
                                                                                 const std::string& path);
util::json::RecordRead<std::optional<NewFileMappingRequest>> deserialize_new_file_mapping_request(
    util::json::Parser& parser, const std::string& path);
// None, or the edges in the order sent (an empty array is an empty list).
util::json::RecordRead<std::optional<std::vector<NewEdgeRequest>>> deserialize_new_edge_request(
    util::json::Parser& parser, const std::string& path);

// POST /changes/:id/ingest. Every member is optional, so `{}` is a valid body; the array form
// still needs all four elements.
struct IngestRequest {
    static constexpr std::string_view kRecordName = "IngestRequest";
    std::optional<std::string> target_node_id;
    std::optional<NewNodeRequest> new_node;
    std::optional<NewFileMappingRequest> new_file_mapping;
    std::optional<std::vector<NewEdgeRequest>> new_edges;
    static util::json::RecordRead<IngestRequest> read_json(util::json::Parser& parser, const std::string& path);
};

}  // namespace kestrune::api::records
