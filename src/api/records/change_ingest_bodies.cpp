/*
 * Reads the body of a change ingestion, with its nested node, file mapping and edges, into plain
 * records. IngestRequest::read_json is the entry point and hands each nested member to a
 * deserialize function. These functions settle null first through read_or_none and only then call
 * the strict reader of the nested record. A nested record may therefore be left out as a whole,
 * but once it is given, its required members must be there.
 */
#include "api/records/change_ingest_bodies.hpp"

#include "api/records/body_read.hpp"

namespace kestrune::api::records {

using namespace util::json;

// Only `scope_name` may be missing in the object form. The other texts must be present, though an
// empty text meets that demand.
RecordRead<NewNodeRequest> NewNodeRequest::read_json(Parser& parser, const std::string& path) {
    NewNodeRequest node;
    return read_into(node, parser, path,
                     {bind_member("project_id", Presence::Required, node.project_id, read_text),
                      bind_member("name", Presence::Required, node.name, read_text),
                      bind_member("type", Presence::Required, node.type, read_text),
                      bind_member("scope_level", Presence::Required, node.scope_level, read_text),
                      bind_member("content", Presence::Required, node.content, read_text),
                      bind_optional("scope_name", node.scope_name, read_text)});
}

RecordRead<NewFileMappingRequest> NewFileMappingRequest::read_json(Parser& parser, const std::string& path) {
    NewFileMappingRequest mapping;
    return read_into(mapping, parser, path,
                     {bind_member("project_id", Presence::Required, mapping.project_id, read_text),
                      bind_member("glob_pattern", Presence::Required, mapping.glob_pattern, read_text),
                      bind_member("context_node_id", Presence::Required, mapping.context_node_id, read_text)});
}

RecordRead<NewEdgeRequest> NewEdgeRequest::read_json(Parser& parser, const std::string& path) {
    NewEdgeRequest edge;
    return read_into(edge, parser, path,
                     {bind_member("source_node_id", Presence::Required, edge.source_node_id, read_text),
                      bind_member("target_node_id", Presence::Required, edge.target_node_id, read_text),
                      bind_member("relationship", Presence::Required, edge.relationship, read_text)});
}

// NewNodeRequest::read_json has no null case of its own, so read_or_none takes the null away
// before it runs. A failure inside the node is passed on and not turned into none.
RecordRead<std::optional<NewNodeRequest>> deserialize_new_node_request(Parser& parser, const std::string& path) {
    return read_or_none<NewNodeRequest>(parser, path, NewNodeRequest::read_json);
}

RecordRead<std::optional<NewFileMappingRequest>> deserialize_new_file_mapping_request(Parser& parser,
                                                                                      const std::string& path) {
    return read_or_none<NewFileMappingRequest>(parser, path, NewFileMappingRequest::read_json);
}

// The null test has to come before read_list, which accepts only a sequence. So null gives none,
// `[]` gives a list with no edges, and a null inside the array is still a failure, since the
// entries are read by NewEdgeRequest::read_json directly.
RecordRead<std::optional<std::vector<NewEdgeRequest>>> deserialize_new_edge_request(Parser& parser,
                                                                                   const std::string& path) {
    return read_or_none<std::vector<NewEdgeRequest>>(parser, path, [](Parser& p, const std::string& at) {
        return read_list<NewEdgeRequest>(p, at, NewEdgeRequest::read_json);
    });
}

// An absent member leaves its field at none, the same state that null gives, so the two cannot be
// told apart afterwards. For example, `{"new_node":null,"new_edges":[]}` leaves new_node and
// new_file_mapping at none but sets new_edges to an empty list.
RecordRead<IngestRequest> IngestRequest::read_json(Parser& parser, const std::string& path) {
    IngestRequest body;
    return read_into(body, parser, path,
                     {bind_optional("target_node_id", body.target_node_id, read_text),
                      bind_member("new_node", Presence::Optional, body.new_node, deserialize_new_node_request),
                      bind_member("new_file_mapping", Presence::Optional, body.new_file_mapping,
                                  deserialize_new_file_mapping_request),
                      bind_member("new_edges", Presence::Optional, body.new_edges, deserialize_new_edge_request)});
}

}  // namespace kestrune::api::records
