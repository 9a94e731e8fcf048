// The JSON form of a file mapping: an object of five strings, `id`, `project_id`, `glob_pattern`,
// `context_node_id`, `created_at`, in this order. The mapping routes answer it alone or in pages.
#pragma once


#include "db/queries/file_mappings.hpp"

namespace kestrune::util::json {
class Writer;
}

namespace kestrune::api::records {

// The row as the mapping store gives it.
using FileMapping = db::queries::FileMapping;

void serialize_file_mapping(util::json::Writer& writer, const FileMapping& mapping);


}  // namespace kestrune::api::records
