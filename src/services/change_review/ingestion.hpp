// Turning a reviewed change into records of the project's context map: a context node created
// for it (or an existing node named), a file mapping, and context edges, each written as its own
// create operation through the local-write road.
//
// Before its first write the ingestion claims the change (accepted, `ingested_node_id` holding the
// claim marker), so nothing else can review it meanwhile. At the end it completes the claim with
// the node the change went into, or, when not one record was written, releases it and the change
// is pending again. Since each operation commits by itself, a failure after the first record
// leaves the records written so far and the change ingested with the node known at that point.
//
// A `new_node` or `new_file_mapping` naming another project than the change's is refused with
// Invalid before anything is claimed or written: a change's records belong to its own project.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "sync/local_write.hpp"

namespace kestrune::db {
class DbMutex;
}

namespace kestrune::services::change_review {

// Stands for the ingestion's node in a mapping's `context_node_id` and in an edge's ends.
inline constexpr std::string_view kNewNodePlaceholder = "__new_node__";

struct NewNode {
    std::string project_id, name, type, scope_level, content;
    std::optional<std::string> scope_name;
};
struct NewFileMapping {
    std::string project_id, glob_pattern, context_node_id;
};
struct NewEdge {
    std::string source_node_id, target_node_id, relationship;
};

struct IngestRequest {
    std::optional<NewNode> new_node;
    std::optional<NewFileMapping> new_file_mapping;
    std::optional<std::string> target_node_id;  // used only without `new_node`
    std::optional<std::vector<NewEdge>> new_edges;
};

struct IngestOutcome {
    std::string change_event_id;
    std::optional<std::string> created_node_id;
    bool success = true;
};

// Holds the main database lock for `holder` for the whole ingestion. Not found and "already
// reviewed" as for the review verdict; a bad node type, scope level, relationship, self-edge or a
// placeholder without a node is Invalid.
Result<IngestOutcome> ingest_change(const std::shared_ptr<db::DbMutex>& db, const char* holder,
                                    const sync::LocalWriteRoad& road, const std::string& id,
                                    const IngestRequest& request, sync::WriteActor actor);

}  // namespace kestrune::services::change_review
