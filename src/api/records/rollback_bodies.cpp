#include "api/records/rollback_bodies.hpp"

namespace kestrune::api::records {

using namespace util::json;

namespace {
// Signed 64-bit: beyond it on the unsigned side a wrong value, past either integer range (a
// float to the parser), a fraction, an exponent or a quoted number a wrong type.
RecordRead<std::int64_t> read_i64(Parser& parser, const std::string& path) { return read_signed(parser, path); }
}  // namespace

RecordRead<RollbackRequest> RollbackRequest::read_json(Parser& parser, const std::string& path) {
    RollbackRequest body;
    const std::vector<MemberRule> rules = {
        bind_member("snapshot_id", Presence::Required, body.snapshot_id, read_i64),
    };
    if (auto read = read_record(parser, path, kRecordName, rules); !read) return std::unexpected(read.error());
    return body;
}

}  // namespace kestrune::api::records
