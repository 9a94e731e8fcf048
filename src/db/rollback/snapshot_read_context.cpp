// Snapshot readers of the context records: nodes, edges and file mappings. None of their members
// has a default, so the array form holds every value (null where an optional member has none).
#include "db/rollback/snapshot_read_records.hpp"

namespace kestrune::db::rollback {

namespace {

namespace json = util::json;
namespace q = queries;
using json::bind_member;
using json::bind_optional;
using json::MemberRule;
using json::Presence;

// The order of the rules is the order of the array form, so moving or inserting one changes how
// array bodies are read. A node is twelve values; one without a phase or task holds null in the
// ninth or tenth place.
SnapshotRead<q::SnapshotContextNode> read_node(Parser& parser, const std::string& path) {
    q::SnapshotContextNode n;
    const std::vector<MemberRule> rules{
        bind_member("id", Presence::Required, n.id, json::read_text),
        bind_member("project_id", Presence::Required, n.project_id, json::read_text),
        bind_member("name", Presence::Required, n.name, json::read_text),
        bind_member("type", Presence::Required, n.type, json::read_text),
        bind_member("scope_level", Presence::Required, n.scope_level, json::read_text),
        bind_member("scope_name", Presence::Required, n.scope_name, json::read_text),
        bind_member("content", Presence::Required, n.content, json::read_text),
        bind_member("active", Presence::Required, n.active, json::read_boolean),
        bind_optional("phase_id", n.phase_id, json::read_text),
        bind_optional("task_id", n.task_id, json::read_text),
        bind_member("created_at", Presence::Required, n.created_at, json::read_text),
        bind_member("updated_at", Presence::Required, n.updated_at, json::read_text),
    };
    // The rules fill `n` as the record is parsed, so after a failure it may be half filled; it is
    // dropped and only the error goes up, with its path.
    if (auto read = json::read_record(parser, path, "ContextNode", rules); !read) return std::unexpected(read.error());
    return n;
}

// All nine members are read, even those a restore leaves alone, such as the origin and confidence.
// In the array form an edge without a confidence or verification time holds null in the sixth or
// seventh place. `signals_json` is text that holds JSON, so a bare JSON array in its place is
// refused.
SnapshotRead<q::SnapshotContextEdge> read_edge(Parser& parser, const std::string& path) {
    q::SnapshotContextEdge e;
    const std::vector<MemberRule> rules{
        bind_member("id", Presence::Required, e.id, json::read_text),
        bind_member("source_node_id", Presence::Required, e.source_node_id, json::read_text),
        bind_member("target_node_id", Presence::Required, e.target_node_id, json::read_text),
        bind_member("relationship", Presence::Required, e.relationship, json::read_text),
        bind_member("origin", Presence::Required, e.origin, json::read_text),
        // Any JSON number, integers converted to the nearest double; a string of digits is refused.
        bind_optional("confidence", e.confidence, json::read_double),
        bind_optional("last_verified_at", e.last_verified_at, json::read_text),
        bind_member("signals_json", Presence::Required, e.signals_json, json::read_text),
        bind_member("created_at", Presence::Required, e.created_at, json::read_text),
    };
    if (auto read = json::read_record(parser, path, "ContextEdge", rules); !read) return std::unexpected(read.error());
    return e;
}

// Five values, all required. `context_node_id` is not looked up among the snapshot's nodes, so a
// mapping that names a node absent from the body still reads.
SnapshotRead<q::SnapshotFileMapping> read_mapping(Parser& parser, const std::string& path) {
    q::SnapshotFileMapping m;
    const std::vector<MemberRule> rules{
        bind_member("id", Presence::Required, m.id, json::read_text),
        bind_member("project_id", Presence::Required, m.project_id, json::read_text),
        bind_member("glob_pattern", Presence::Required, m.glob_pattern, json::read_text),
        bind_member("context_node_id", Presence::Required, m.context_node_id, json::read_text),
        bind_member("created_at", Presence::Required, m.created_at, json::read_text),
    };
    if (auto read = json::read_record(parser, path, "FileMapping", rules); !read) return std::unexpected(read.error());
    return m;
}

}  // namespace

// `read_node` is run for the elements on the one shared parser, so it must consume exactly its own
// record for the next to start in the right place.
SnapshotRead<std::vector<q::SnapshotContextNode>> read_snapshot_context_nodes(Parser& parser, const std::string& path) {
    return json::read_list<q::SnapshotContextNode>(parser, path, read_node);
}

// One refused edge fails the whole list, and through it the whole snapshot read.
SnapshotRead<std::vector<q::SnapshotContextEdge>> read_snapshot_context_edges(Parser& parser, const std::string& path) {
    return json::read_list<q::SnapshotContextEdge>(parser, path, read_edge);
}

SnapshotRead<std::vector<q::SnapshotFileMapping>> read_snapshot_file_mappings(Parser& parser, const std::string& path) {
    return json::read_list<q::SnapshotFileMapping>(parser, path, read_mapping);
}

}  // namespace kestrune::db::rollback
