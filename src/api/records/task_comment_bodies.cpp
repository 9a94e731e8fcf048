/*
 * Reads a new comment's body into a record and writes a stored comment back out as one JSON
 * object.
 */
#include "api/records/task_comment_bodies.hpp"

#include <vector>

#include "db/queries/task_comments.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::records {

using namespace util::json;

RecordRead<CreateCommentBody> CreateCommentBody::read_json(Parser& parser, const std::string& path) {
    CreateCommentBody comment;
    // Rule order fixes the array form: ["Done",null] gives the body "Done" and no hint. The hint
    // is not defaulted, so its element cannot be left off.
    const std::vector<MemberRule> rules = {
        bind_member("body", Presence::Required, comment.body, read_text),
        bind_optional("agent_session_hint", comment.agent_session_hint, read_text),
    };
    if (auto read = read_record(parser, path, kRecordName, rules); !read) return std::unexpected(read.error());
    return comment;
}

// Writes a complete object at the writer's current position; the order of the calls is the order
// of the members.
void write_task_comment(Writer& writer, const db::queries::TaskComment& comment) {
    writer.begin_object();
    writer.member("id", comment.id);
    writer.member("task_id", comment.task_id);
    writer.member("author_kind", comment.author_kind);
    writer.member("author_detail", comment.author_detail);
    writer.member("body", comment.body);
    writer.member("created_at", comment.created_at);
    writer.end_object();
}

}  // namespace kestrune::api::records
