#include "context_engine/edges/signals/mapping_overlap.hpp"

#include <algorithm>

namespace kestrune::context_engine::edges::signals {

namespace {

using FileSet = std::unordered_set<std::string>;

// The node's files; none when it has no entry or an empty one (both mean "no files").
const FileSet* files_of(const DeriveContext& context, const std::string& node_id) {
    const auto found = context.node_files.find(node_id);
    if (found == context.node_files.end() || found->second.empty()) return nullptr;
    return &found->second;
}

// The smallest shared texts in byte order, so that a pair's evidence reads the same on every run
// over the same files (the set's own order is not stable).
nlohmann::json sample_of(const std::vector<const std::string*>& shared) {
    std::vector<const std::string*> sample(std::min(shared.size(), kSharedFileSamples));
    std::partial_sort_copy(shared.begin(), shared.end(), sample.begin(), sample.end(),
                           [](const std::string* a, const std::string* b) { return *a < *b; });
    auto texts = nlohmann::json::array();
    for (const std::string* text : sample) texts.push_back(*text);
    return texts;
}

}  // namespace

SignalOutput MappingOverlapSignal::evaluate(db::Connection&, const std::string&, const DeriveContext& context) const {
    SignalOutput out;
    const auto& nodes = context.nodes;
    std::vector<const std::string*> shared;
    for (std::size_t a = 0; a < nodes.size(); ++a) {
        const FileSet* files_a = files_of(context, nodes[a].id);
        if (files_a == nullptr) continue;
        for (std::size_t b = a + 1; b < nodes.size(); ++b) {
            const FileSet* files_b = files_of(context, nodes[b].id);
            if (files_b == nullptr) continue;
            // Walk the smaller set and look each text up in the larger one (A's on a tie).
            const bool a_smaller = files_a->size() <= files_b->size();
            const FileSet& smaller = a_smaller ? *files_a : *files_b;
            const FileSet& larger = a_smaller ? *files_b : *files_a;
            shared.clear();
            for (const auto& text : smaller) {
                if (larger.contains(text)) shared.push_back(&text);
            }
            if (shared.empty()) continue;
            const std::size_t union_count = larger.size() + (smaller.size() - shared.size());
            const double jaccard = static_cast<double>(shared.size()) / static_cast<double>(union_count);
            if (jaccard < kMinMappingJaccard) continue;
            nlohmann::json evidence = {{"intersection_count", shared.size()},
                                       {"union_count", union_count},
                                       {"jaccard", jaccard},
                                       {"sample_shared_files", sample_of(shared)}};
            out.candidates.push_back(
                {nodes[a].id, nodes[b].id, evidence, name(), jaccard, EdgeRelationship::RelatedTo});
            out.candidates.push_back(
                {nodes[b].id, nodes[a].id, std::move(evidence), name(), jaccard, EdgeRelationship::RelatedTo});
        }
    }
    return out;
}

}  // namespace kestrune::context_engine::edges::signals
