#include "api/records/snapshot_bodies.hpp"

namespace kestrune::api::records {

using namespace util::json;

RecordRead<CreateSnapshotRequest> CreateSnapshotRequest::read_json(Parser& parser, const std::string& path) {
    CreateSnapshotRequest body;
    const std::vector<MemberRule> rules = {
        bind_member("project_state", Presence::Required, body.project_state, read_text),
        bind_member("trigger", Presence::Required, body.trigger, read_text),
        bind_optional("label", body.label, read_text),
    };
    if (auto read = read_record(parser, path, kRecordName, rules); !read) return std::unexpected(read.error());
    return body;
}

}  // namespace kestrune::api::records
