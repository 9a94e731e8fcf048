/*
 * Turns the project's topology references into dependency candidates between nodes. Each reference
 * is matched by file text to the nodes owning its two files, and each pair of source and target
 * owner gets a tally; after the last reference the tallies become scored candidates. The lookup
 * maps hold pointers and views into `context`, so they are valid just while it stays unchanged.
 */
#include "context_engine/edges/signals/topology_bridge.hpp"

#include <algorithm>

#include "db/queries/topology.hpp"

namespace kestrune::context_engine::edges::signals {

namespace {

struct BridgeTally {
    std::string source_node_id;
    std::string target_node_id;
    int count = 0;
    nlohmann::json samples = nlohmann::json::array();
};

using OwnerPair = std::pair<const std::string*, const std::string*>;

struct OwnerPairHash {
    // The shifts make the hash depend on the pair's order; under a plain xor, S to T and T to S,
    // which are separate tallies, would get the same hash.
    std::size_t operator()(const OwnerPair& pair) const {
        const std::size_t a = std::hash<const std::string*>{}(pair.first);
        return a ^ (std::hash<const std::string*>{}(pair.second) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
};

// The database's own message when there is one: the warning names what failed, not the variant.
std::string error_text(const AppError& error) {
    if (const auto* db = error.database()) return db->message;
    return error.to_string();
}

// File text -> the nodes owning it. Node ids are taken in byte order so that the tallies, and
// with them the candidates, come out in the same order on every run.
std::unordered_map<std::string_view, std::vector<const std::string*>> owners_of(const DeriveContext& context) {
    std::vector<const std::string*> ids;
    ids.reserve(context.node_files.size());
    for (const auto& [id, files] : context.node_files) ids.push_back(&id);
    std::sort(ids.begin(), ids.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
    std::unordered_map<std::string_view, std::vector<const std::string*>> owners;
    for (const std::string* id : ids) {
        // Ids arrive sorted and a file is in a node's set at most once, so each owner list is
        // sorted and free of repeats, whatever order the set is walked in.
        for (const auto& file : context.node_files.at(*id)) owners[file].push_back(id);
    }
    return owners;
}

}  // namespace

SignalOutput TopologyBridgeSignal::evaluate(db::Connection& connection, const std::string& project_id,
                                            const DeriveContext& context) const {
    SignalOutput out;
    // The read comes before the ownership check, so a failing one is reported even when no node
    // owns a file.
    auto references = db::queries::list_topology_references(connection, project_id);
    if (!references) {
        out.warnings.push_back(std::string(name()) + ": " + error_text(references.error()));
        return out;
    }
    const auto owners = owners_of(context);
    if (owners.empty()) return out;

    // (source id, target id) -> position in `tallies`. Each id is one key of `node_files`, so the
    // pair of their addresses names the pair of nodes.
    std::unordered_map<OwnerPair, std::size_t, OwnerPairHash> tally_at;
    std::vector<BridgeTally> tallies;
    for (const auto& reference : *references) {
        if (!reference.source_file || !reference.target_source_file) continue;
        const auto from = owners.find(*reference.source_file);
        const auto to = owners.find(*reference.target_source_file);
        if (from == owners.end() || to == owners.end()) continue;
        for (const std::string* source : from->second) {
            for (const std::string* target : to->second) {
                // A node owning both files makes no bridge to itself: with the source file owned
                // by A and B and the target file by B, one reference counts for A to B alone.
                if (*source == *target) continue;
                // The map stores positions, not pointers, because `tallies` may move its elements
                // as it grows; the reference to the tally is taken after the push for the same
                // reason.
                auto [at, added] = tally_at.try_emplace(OwnerPair{source, target}, tallies.size());
                if (added) tallies.push_back({*source, *target});
                BridgeTally& tally = tallies[at->second];
                ++tally.count;
                if (tally.samples.size() < kBridgeSamples) {
                    tally.samples.push_back({{"from_file", *reference.source_file},
                                             {"to_file", *reference.target_source_file},
                                             {"symbol", reference.target_name}});
                }
            }
        }
    }

    std::unordered_set<std::string_view> active;
    for (const auto& node : context.nodes) active.insert(node.id);
    for (auto& tally : tallies) {
        if (!active.contains(tally.source_node_id) || !active.contains(tally.target_node_id)) continue;
        // Three bridges score 3 / 5 = 0.6, and seven are capped at 1.0.
        const double score = std::min(static_cast<double>(tally.count) / kFullScoreBridges, 1.0);
        nlohmann::json evidence = {{"bridge_count", tally.count}, {"sample_imports", std::move(tally.samples)}};
        out.candidates.push_back({std::move(tally.source_node_id), std::move(tally.target_node_id), std::move(evidence),
                                  name(), score, EdgeRelationship::DependsOn});
    }
    return out;
}

}  // namespace kestrune::context_engine::edges::signals
