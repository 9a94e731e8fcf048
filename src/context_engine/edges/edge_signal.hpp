// The edge signal interface: what every edge signal receives (`DeriveContext`), what it returns
// (`SignalOutput` of `EdgeCandidate`s), and the interface itself. The deriver runs a list of
// signals over one context and weighs what they propose; a signal only looks and scores.
//
// A signal is a stateless value: `evaluate` reads the context and, where it must, the database
// through the connection it is lent, and never fails as a whole: each of its own failures becomes
// one warning line that starts with the signal's name. It runs on the deriver's thread, one signal
// at a time, takes no lock and keeps nothing after it returns.
//
// The evidence is a JSON value the deriver stores with the edge as it is, so this header carries
// the JSON library; only the edges module and its two callers include it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "db/queries/context_nodes.hpp"
#include "db/queries/file_mappings.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::context_engine::edges {

enum class EdgeRelationship : std::uint8_t { DependsOn, RelatedTo };

// "depends_on" or "related_to", the stored relationship texts.
std::string_view relationship_text(EdgeRelationship relationship);

// Everything the signals share for one project, built once per derive plan and only read by them.
struct DeriveContext {
    // The project's active nodes, oldest first.
    std::vector<db::queries::ContextNode> nodes;
    // Every mapping of the project (inactive nodes' too) by node id, each list oldest first.
    std::unordered_map<std::string, std::vector<db::queries::FileMapping>> mappings_by_node;
    // For every node id of `mappings_by_node`: the repository-relative, '/'-separated paths its
    // globs match (possibly none), or, in a project without a repository, its glob texts. A node
    // without mappings has no entry.
    std::unordered_map<std::string, std::unordered_set<std::string>> node_files;
};

// One scored, directed node pair a signal proposes.
struct EdgeCandidate {
    std::string source_node_id;
    std::string target_node_id;
    nlohmann::json evidence;  // an object whose members depend on the signal
    std::string_view signal;  // the producing signal's `name` (static text)
    double score = 0.0;       // 0 to 1
    EdgeRelationship relationship = EdgeRelationship::DependsOn;
};

struct SignalOutput {
    std::vector<EdgeCandidate> candidates;  // in the order the signal produced them
    std::vector<std::string> warnings;      // each starts with the signal's name; empty: ran cleanly
};

class EdgeSignal {
public:
    virtual ~EdgeSignal() = default;
    // The fixed name: every candidate's `signal` and the key of the signal's weights.
    virtual std::string_view name() const = 0;
    virtual SignalOutput evaluate(db::Connection& connection, const std::string& project_id,
                                  const DeriveContext& context) const = 0;
};

using EdgeSignals = std::vector<std::unique_ptr<EdgeSignal>>;

}  // namespace kestrune::context_engine::edges
