// The file_mapping table: glob patterns of a project tied to context nodes.
//
// Two notions of sameness meet here. Matching a path against a pattern is the segment glob
// (util/glob/segment_glob.hpp), exact and case-sensitive. The *identity* of two glob texts is the
// normalised comparison `LOWER(TRIM(REPLACE(glob_pattern, '\', '/')))` (slashes for backslashes,
// spaces trimmed, ASCII lower-cased), written exactly as the expression index
// `idx_file_mapping_normalized` has it so that SQLite uses the index; the project import finds,
// re-cases and deletes the mappings of one source path by it. The table's unique key compares the
// exact text, so two globs of one identity can both be stored for a node.
//
// These are the plain operations: they record no sync operation and announce nothing (the routes
// write through the local-write road). Constant SQL with bound values only; the caller holds the
// database lock. Every statement failure, and every column that is not text, is the database
// error; nothing is changed then, and no partial list is returned.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/app_error.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::db::queries {

struct FileMapping {
    std::string id;
    std::string project_id;
    std::string glob_pattern;  // exactly as written by its creator
    std::string context_node_id;
    std::string created_at;  // "%Y-%m-%dT%H:%M:%fZ"
    bool operator==(const FileMapping&) const = default;
};

// The oldest mapping of one glob identity: its node and its stored text.
struct MappingOfGlob {
    std::string context_node_id;
    std::string glob_pattern;
    bool operator==(const MappingOfGlob&) const = default;
};

// NotFound "file_mapping not found: <id>".
Result<FileMapping> load_file_mapping(Connection& connection, const std::string& id);

// Inserts a mapping with a new row id (created_at from the column default) and reads it back.
// The project's and node's foreign keys and the unique (project, glob, node) key refuse with the
// database error and insert nothing.
Result<FileMapping> insert_file_mapping(Connection& connection, const std::string& project_id,
                                        const std::string& glob_pattern, const std::string& node_id);

// All of the project's mappings, oldest first.
Result<std::vector<FileMapping>> list_project_file_mappings(Connection& connection, const std::string& project_id);

// At most `limit` + 1 of the project's mappings, newest first; with `cursor`, only those whose
// created_at sorts strictly before it (as text). The extra row tells the caller more follow.
Result<std::vector<FileMapping>> list_file_mappings_page(Connection& connection, const std::string& project_id,
                                                         std::int32_t limit, const std::optional<std::string>& cursor);

// The glob texts of the node's mappings in the project, in no particular order.
Result<std::vector<std::string>> list_node_mapping_globs(Connection& connection, const std::string& project_id,
                                                         const std::string& node_id);

// True when a mapping of the project names the node (reads one row at most).
Result<bool> node_has_file_mapping(Connection& connection, const std::string& project_id, const std::string& node_id);

// The node id of every mapping of the project (a node mapped twice is named twice), in no
// particular order. One pass over the project's mappings: no index leads from a node to its
// mappings, so asking `node_has_file_mapping` node by node scans them once per node.
Result<std::vector<std::string>> mapped_context_node_ids(Connection& connection, const std::string& project_id);

// The node and stored text of the oldest mapping whose glob is the given glob's identity.
Result<std::optional<MappingOfGlob>> find_mapping_by_glob(Connection& connection, const std::string& project_id,
                                                          const std::string& glob);

// The project of the context node a new mapping would name; none when no node has the id (the
// same-project check of the mapping routes).
Result<std::optional<std::string>> mapped_node_project(Connection& connection, const std::string& node_id);

}  // namespace kestrune::db::queries
