#include "api/records/task_comment_bodies.hpp"

#include <vector>

namespace kestrune::api::records {

using namespace util::json;

RecordRead<CreateCommentBody> CreateCommentBody::read_json(Parser& parser, const std::string& path) {
    CreateCommentBody comment;
    const std::vector<MemberRule> rules = {
        bind_member("body", Presence::Required, comment.body, read_text),
        bind_optional("agent_session_hint", comment.agent_session_hint, read_text),
    };
    if (auto read = read_record(parser, path, kRecordName, rules); !read) return std::unexpected(read.error());
    return comment;
}

}  // namespace kestrune::api::records
