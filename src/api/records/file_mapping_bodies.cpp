/*
 * Reads a new file mapping by binding three required texts to a local record, which is returned
 * only when the whole read succeeds.
 */
#include "api/records/file_mapping_bodies.hpp"

#include <vector>

namespace kestrune::api::records {

using namespace util::json;

RecordRead<CreateFileMappingRequest> CreateFileMappingRequest::read_json(Parser& parser, const std::string& path) {
    CreateFileMappingRequest body;
    // The rules write into `body`, so it is declared first; their order is also the order of the
    // array form.
    const std::vector<MemberRule> rules = {
        bind_member("project_id", Presence::Required, body.project_id, read_text),
        bind_member("glob_pattern", Presence::Required, body.glob_pattern, read_text),
        bind_member("context_node_id", Presence::Required, body.context_node_id, read_text),
    };
    if (auto read = read_record(parser, path, kRecordName, rules); !read) return std::unexpected(read.error());
    return body;
}

}  // namespace kestrune::api::records
