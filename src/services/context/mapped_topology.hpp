// Which code a context node governs: the topology nodes whose source file matches one of the
// node's file-mapping globs (the most connected first) and the project files that match them.
//
// The globs are compiled in the strict path dialect (`*` and `?` stay inside one folder, a
// backslash reads as `/`, case-sensitive, malformed globs refused). That is deliberately not the
// mapping matcher that resolves mappings to files elsewhere; agents see exactly what this says.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::context {

struct MappedTopologyNode {
    std::string id;
    std::string kind;
    std::string name;
    std::string source_file;  // as stored
    bool operator==(const MappedTopologyNode&) const = default;
};

struct MappedTopologyNodes {
    std::vector<MappedTopologyNode> nodes;  // degree descending, then name bytes; at most cap
    std::vector<std::string> files;         // snapshot paths in byte order; at most cap
    std::size_t total = 0;                  // matched nodes before the cap
    std::size_t total_files = 0;            // matched files before the cap
    bool capped = false;                    // total > cap (files play no part)
};

// The caller holds the main database lock. A glob that does not compile fails the whole call
// with Other "invalid glob '<glob>': <matcher's text>". A node without mappings reads nothing else.
Result<MappedTopologyNodes> mapped_topology_nodes(db::Connection& connection, const std::string& project_id,
                                                  const std::string& node_id, std::size_t cap);

}  // namespace kestrune::services::context
