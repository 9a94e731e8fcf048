// A rescan's verdict on each finding against the project's existing context: "new", or the node
// it matches ("unchanged" when the node's content is byte-equal, "updated" otherwise), and the
// mapped nodes whose files the scan no longer reports (orphans).
//
// A finding matches the node mapped at its path (paths compared as `normalize_match_path` gives
// them); failing that, a node without any file mapping whose name equals its title exactly. A
// node that has a mapping is never matched by title. Every literal mapping path (no "*" or "?")
// whose node no finding matched gives one orphan per distinct normalised path.
//
// The project's nodes and mappings are read once and matched through hash indexes, so the work
// is linear in findings plus nodes plus mappings. The caller holds the main database lock.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/context_nodes.hpp"
#include "services/scan/scan_types.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::project_import {

struct OrphanMapping {
    std::string node_id;
    std::string node_name;
    std::string mapping_path;  // the mapping's pattern as stored

    bool operator==(const OrphanMapping&) const = default;
};

struct RescanComparison {
    std::vector<std::string> change_types;  // one per finding, in the findings' order
    std::vector<OrphanMapping> orphans;     // in the order their mappings were first listed
};

// `nodes` are the project's context nodes (every one, active or not, oldest first); its file
// mappings are read here. The database's error when that read fails.
Result<RescanComparison> compare_with_context(db::Connection& connection, const std::string& project_id,
                                              std::span<const db::queries::ContextNode> nodes,
                                              std::span<const scan::ScanItem> items);

}  // namespace kestrune::services::project_import
