// The body of a new comment on a task, from the page (internal) or an agent (MCP), both
// POST /task/:id/comments. The reader checks shape only: a blank or oversized body is refused by
// the operation.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "util/json/record.hpp"

namespace kestrune::db::queries {
struct TaskComment;
}
namespace kestrune::util::json {
class Writer;
}

namespace kestrune::api::records {

// Array form: both elements, the hint as null or a text.
struct CreateCommentBody {
    static constexpr std::string_view kRecordName = "CreateCommentBody";
    std::string body;
    std::optional<std::string> agent_session_hint;

    bool operator==(const CreateCommentBody&) const = default;
    static util::json::RecordRead<CreateCommentBody> read_json(util::json::Parser& parser, const std::string& path);
};

// {"id","task_id","author_kind","author_detail","body","created_at"}, all strings.
void write_task_comment(util::json::Writer& writer, const db::queries::TaskComment& comment);

}  // namespace kestrune::api::records
