// The answers of the context routes: the context nodes resolved for a scope, and the agent map
// that points an agent at where to start.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "api/records/response_values.hpp"

namespace kestrune::api::records {

// Each element is a context node in its own JSON form.
struct ResolvedContext {
    std::vector<EmbeddedJson> rules;
    std::vector<EmbeddedJson> specs;
    std::vector<EmbeddedJson> standards;
};

struct ProjectMapEntry {
    std::string id;
    std::string name;
    std::string kind;
    std::string scope_level;
    std::optional<std::string> summary;
    std::uint64_t approx_tokens = 0;  // estimated size of the node's content in tokens
    std::string updated_at;
};

struct ProjectMapGroup {
    std::string kind;
    std::string scope_level;
    std::uint64_t count = 0;
    std::string filter;  // "kind={}&scope_level={}", the query fragment that lists the group
};

// The two modes of the project map, in declaration order; written tagged by "mode", the tag
// before the list.
struct ProjectMapFull {
    std::vector<ProjectMapEntry> entries;
};
struct ProjectMapGrouped {
    std::vector<ProjectMapGroup> groups;
};
using ProjectMap = std::variant<ProjectMapFull, ProjectMapGrouped>;

struct SuggestedStart {
    std::string id;
    std::string graph;  // "spec" for a context node, "code" for a topology node
    std::string kind;
    std::string name;
    std::optional<std::string> summary;
    std::optional<double> score;  // none (and non-finite) is written as null
};

struct IndexStaleness {
    std::optional<std::string> index_as_of;
    std::optional<std::int64_t> index_age_days;
    std::int64_t pending_changes = 0;
    bool stale = false;
    std::vector<std::string> reasons;
};

struct AgentMap {
    ProjectMap project_map;
    std::vector<SuggestedStart> suggested_starts;  // best first
    IndexStaleness staleness;
    std::optional<std::string> warning;
    std::uint64_t hidden_count = 0;
};

void write_json(util::json::Writer& writer, const ResolvedContext& context);
void write_json(util::json::Writer& writer, const ProjectMapEntry& entry);
void write_json(util::json::Writer& writer, const ProjectMapGroup& group);
void write_json(util::json::Writer& writer, const ProjectMap& map);
void write_json(util::json::Writer& writer, const SuggestedStart& start);
void write_json(util::json::Writer& writer, const IndexStaleness& staleness);
void write_json(util::json::Writer& writer, const AgentMap& map);

}  // namespace kestrune::api::records
