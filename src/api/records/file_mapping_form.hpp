// The JSON form of a file mapping inside a project-state snapshot body: the member
// "file_mappings", the last of the snapshot's eight, always written ([] without mappings).
#pragma once

#include <string>
#include <vector>

namespace kestrune::util::json {
class Writer;
}

namespace kestrune::api::records {

struct FileMapping {
    std::string id;
    std::string project_id;
    std::string glob_pattern;
    std::string context_node_id;
    std::string created_at;
};

// Writes the member "file_mappings" into the object being written: the mappings in list order.
void serialize_file_mappings_field(util::json::Writer& writer, const std::vector<FileMapping>& mappings);

}  // namespace kestrune::api::records
