/*
 * Writes one stored mapping as a complete object into the caller's writer, so the same function
 * serves a single answer or an element of a larger one.
 */
#include "api/records/file_mapping_form.hpp"

#include "util/json/writer.hpp"

namespace kestrune::api::records {

void serialize_file_mapping(util::json::Writer& writer, const FileMapping& mapping) {
    writer.begin_object();
    writer.member("id", mapping.id);
    writer.member("project_id", mapping.project_id);
    writer.member("glob_pattern", mapping.glob_pattern);
    writer.member("context_node_id", mapping.context_node_id);
    writer.member("created_at", mapping.created_at);
    writer.end_object();
}

}  // namespace kestrune::api::records
