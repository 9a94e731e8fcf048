#include "context_engine/edges/signals/mapping_overlap.hpp"

#include <algorithm>
#include <cstdint>

namespace kestrune::context_engine::edges::signals {

namespace {

using FileIds = std::vector<std::uint32_t>;

// The active nodes' file sets as sorted lists of numbers, a file's number being its rank in byte
// order among all their files. The pair loop is quadratic in nodes, so each pair costs one merge
// of two integer lists instead of a string hash per file; and the smallest shared numbers are the
// smallest shared texts, which makes the evidence's sample the same on every run.
struct NumberedFiles {
    std::vector<std::string_view> texts;  // by number
    std::vector<FileIds> of_node;         // by position in the context's nodes; empty: no files
};

NumberedFiles number_files(const DeriveContext& context) {
    NumberedFiles numbered;
    std::vector<const std::unordered_set<std::string>*> sets;
    for (const auto& node : context.nodes) {
        const auto found = context.node_files.find(node.id);
        sets.push_back(found == context.node_files.end() ? nullptr : &found->second);
        if (sets.back() == nullptr) continue;
        for (const auto& text : *sets.back()) numbered.texts.push_back(text);
    }
    std::sort(numbered.texts.begin(), numbered.texts.end());
    numbered.texts.erase(std::unique(numbered.texts.begin(), numbered.texts.end()), numbered.texts.end());
    std::unordered_map<std::string_view, std::uint32_t> number_of;
    number_of.reserve(numbered.texts.size());
    for (std::size_t i = 0; i < numbered.texts.size(); ++i) number_of.emplace(numbered.texts[i], static_cast<std::uint32_t>(i));
    for (const auto* set : sets) {
        FileIds& ids = numbered.of_node.emplace_back();
        if (set == nullptr) continue;
        ids.reserve(set->size());
        for (const auto& text : *set) ids.push_back(number_of.at(text));
        std::sort(ids.begin(), ids.end());
    }
    return numbered;
}

// The numbers in both lists, in increasing order.
void intersect(const FileIds& a, const FileIds& b, FileIds& shared) {
    shared.clear();
    std::set_intersection(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(shared));
}

nlohmann::json sample_of(const FileIds& shared, const NumberedFiles& numbered) {
    auto texts = nlohmann::json::array();
    for (std::size_t i = 0; i < shared.size() && i < kSharedFileSamples; ++i) texts.push_back(numbered.texts[shared[i]]);
    return texts;
}

}  // namespace

SignalOutput MappingOverlapSignal::evaluate(db::Connection&, const std::string&, const DeriveContext& context) const {
    SignalOutput out;
    if (context.node_files.empty()) return out;
    const auto& nodes = context.nodes;
    const NumberedFiles numbered = number_files(context);
    FileIds shared;
    for (std::size_t a = 0; a < nodes.size(); ++a) {
        const FileIds& files_a = numbered.of_node[a];
        if (files_a.empty()) continue;
        for (std::size_t b = a + 1; b < nodes.size(); ++b) {
            const FileIds& files_b = numbered.of_node[b];
            if (files_b.empty()) continue;
            intersect(files_a, files_b, shared);
            if (shared.empty()) continue;
            const std::size_t union_count = files_a.size() + files_b.size() - shared.size();
            const double jaccard = static_cast<double>(shared.size()) / static_cast<double>(union_count);
            if (jaccard < kMinMappingJaccard) continue;
            nlohmann::json evidence = {{"intersection_count", shared.size()},
                                       {"union_count", union_count},
                                       {"jaccard", jaccard},
                                       {"sample_shared_files", sample_of(shared, numbered)}};
            out.candidates.push_back(
                {nodes[a].id, nodes[b].id, evidence, name(), jaccard, EdgeRelationship::RelatedTo});
            out.candidates.push_back(
                {nodes[b].id, nodes[a].id, std::move(evidence), name(), jaccard, EdgeRelationship::RelatedTo});
        }
    }
    return out;
}

}  // namespace kestrune::context_engine::edges::signals
