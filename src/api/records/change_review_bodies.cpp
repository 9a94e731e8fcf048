/*
 * Reads the verdict body by binding `user_action` to a local record and running read_record on
 * that one rule; the record is returned only when the read succeeds, otherwise the error is passed
 * on.
 */
#include "api/records/change_review_bodies.hpp"

#include <vector>

namespace kestrune::api::records {

using namespace util::json;

RecordRead<SetActionRequest> SetActionRequest::read_json(Parser& parser, const std::string& path) {
    SetActionRequest body;
    const std::vector<MemberRule> rules = {
        bind_member("user_action", Presence::Required, body.user_action, read_text),
    };
    if (auto read = read_record(parser, path, kRecordName, rules); !read) return std::unexpected(read.error());
    return body;
}

}  // namespace kestrune::api::records
