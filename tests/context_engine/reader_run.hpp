// Runs one code reader over small in-memory files the way a topology pass hands them over, and
// shows its drafts as short lines for table-driven expectations.
#pragma once

#include <string>
#include <vector>

#include "context_engine/topology/extraction.hpp"

namespace kestrune::context_engine::topology::reader_testing {

// `files` holds (path, text) pairs, handed over in their order.
template <class Files>
Extraction run_reader(const TopologyExtractor& reader, const Files& files) {
    std::vector<SourceFile> sources;
    for (const auto& [path, text] : files) sources.push_back({path, text});
    SourceFiles views;
    for (const auto& source : sources) views.push_back(&source);
    return reader.extract(views);
}

// Each edge as "from -> to :line", in order.
inline std::vector<std::string> edges_of(const Extraction& extraction) {
    std::vector<std::string> shown;
    for (const auto& edge : extraction.edges) {
        shown.push_back(edge.source.name + " -> " + edge.target.name + " :" + std::to_string(edge.source_line.value_or(0)));
    }
    return shown;
}

}  // namespace kestrune::context_engine::topology::reader_testing
