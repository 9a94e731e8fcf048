// The answers of the context routes: the context nodes resolved for a scope, and the agent map
// that points an agent at where to start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api/records/response_values.hpp"
#include "db/queries/index_staleness.hpp"
#include "services/context/context_pointers.hpp"

namespace kestrune::api::records {

// Each element is a context node in its own JSON form.
struct ResolvedContext {
    std::vector<EmbeddedJson> rules;
    std::vector<EmbeddedJson> specs;
    std::vector<EmbeddedJson> standards;
};

// The agent map and its parts are the context service's records; the staleness member is the
// one record of the index staleness computation, also answered by the MCP staleness route.
using services::context::AgentMap;
using services::context::ProjectMapEntry;
using services::context::ProjectMapFull;
using services::context::ProjectMapGroup;
using services::context::ProjectMapGrouped;
using ProjectMap = services::context::ProjectMapMode;
using services::context::SuggestedStart;
using db::queries::IndexStaleness;

void write_json(util::json::Writer& writer, const ResolvedContext& context);
void write_json(util::json::Writer& writer, const ProjectMapEntry& entry);
void write_json(util::json::Writer& writer, const ProjectMapGroup& group);
void write_json(util::json::Writer& writer, const ProjectMap& map);
void write_json(util::json::Writer& writer, const SuggestedStart& start);
void write_json(util::json::Writer& writer, const IndexStaleness& staleness);
// The staleness members followed by `warning`, as the MCP staleness route answers them.
void write_json_with_warning(util::json::Writer& writer, const IndexStaleness& staleness,
                             const std::optional<std::string>& warning);
void write_json(util::json::Writer& writer, const AgentMap& map);

}  // namespace kestrune::api::records

// The record types live in their own layers' namespaces; these let the generic writers
// (`write_list`, `to_json`) find their `write_json` by argument-dependent lookup.
namespace kestrune::services::context {
using api::records::write_json;
}
namespace kestrune::db::queries {
using api::records::write_json;
}
