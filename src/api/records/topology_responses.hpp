// The answers of the topology routes: the project's code graph with its latest extraction run,
// and the graph's summary. Nodes, edges and runs are embedded in their own JSON forms.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "api/records/response_values.hpp"

namespace kestrune::api::records {

struct TopologyGraph {
    std::vector<EmbeddedJson> nodes;  // topology nodes
    std::vector<EmbeddedJson> edges;  // topology edges
};

// The graph sits one level down under "data"; `last_run` stays beside it.
struct TopologyListing {
    TopologyGraph data;
    std::optional<EmbeddedJson> last_run;  // none when the topology was never extracted
};

struct TopNodeByDegree {
    std::string id;
    std::string kind;
    std::string name;
    std::uint64_t degree = 0;  // edges that touch the node
};

// Clients may not rely on the member order of the two count maps; a sorted map makes it
// deterministic anyway.
struct TopologySummary {
    std::string project_id;
    std::map<std::string, std::uint64_t> counts_by_kind;       // node kind -> nodes
    std::map<std::string, std::uint64_t> counts_by_extractor;  // extractor -> edges
    std::vector<TopNodeByDegree> top_nodes_by_degree;          // in the summary's ranking
    std::optional<EmbeddedJson> last_run;
};

void write_json(util::json::Writer& writer, const TopologyGraph& graph);
void write_json(util::json::Writer& writer, const TopologyListing& listing);
void write_json(util::json::Writer& writer, const TopNodeByDegree& node);
void write_json(util::json::Writer& writer, const TopologySummary& summary);

}  // namespace kestrune::api::records
