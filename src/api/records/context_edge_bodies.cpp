/*
 * Reads the three required texts of a hand-drawn edge.
 */
#include "api/records/context_edge_bodies.hpp"

#include <vector>

namespace kestrune::api::records {

using namespace util::json;

RecordRead<CreateContextEdgeRequest> CreateContextEdgeRequest::read_json(Parser& parser, const std::string& path) {
    CreateContextEdgeRequest body;
    // In the array form only position tells source from target: ["a", "b", "r"] runs from a to b.
    // Swapping the first two rules would silently reverse such edges, while the object form would
    // still read correctly.
    const std::vector<MemberRule> rules = {
        bind_member("source_node_id", Presence::Required, body.source_node_id, read_text),
        bind_member("target_node_id", Presence::Required, body.target_node_id, read_text),
        bind_member("relationship", Presence::Required, body.relationship, read_text),
    };
    if (auto read = read_record(parser, path, kRecordName, rules); !read) return std::unexpected(read.error());
    return body;
}

}  // namespace kestrune::api::records
