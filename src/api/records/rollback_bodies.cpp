#include "api/records/rollback_bodies.hpp"

namespace kestrune::api::records {

using namespace util::json;

RecordRead<RollbackRequest> RollbackRequest::read_json(Parser& parser, const std::string& path) {
    RollbackRequest body;
    const std::vector<MemberRule> rules = {
        bind_member("snapshot_id", Presence::Required, body.snapshot_id, read_i64),
    };
    if (auto read = read_record(parser, path, kRecordName, rules); !read) return std::unexpected(read.error());
    return body;
}

}  // namespace kestrune::api::records
