/*
 * Reads the sync body by binding each member of a local record to a rule and letting the shared
 * record reader fill it.
 */
#include "api/records/change_sync_bodies.hpp"

#include <vector>

namespace kestrune::api::records {

using namespace util::json;

RecordRead<SyncRequest> SyncRequest::read_json(Parser& parser, const std::string& path) {
    SyncRequest body;
    // Rule order is element order in the array form: ["p1", null] gives project p1 and no commit.
    const std::vector<MemberRule> rules = {
        bind_member("project_id", Presence::Required, body.project_id, read_text),
        bind_optional("since_commit", body.since_commit, read_text),
    };
    if (auto read = read_record(parser, path, kRecordName, rules); !read) return std::unexpected(read.error());
    return body;
}

}  // namespace kestrune::api::records
