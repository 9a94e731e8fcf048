/*
 * Lists and creates task comments through two pairs of routes, one plain and one bound to the
 * project scope of the request. All four record the task id the same way and share the helpers
 * that check a body and build the answer. The plain create takes its author from the request,
 * while the scoped one always writes as an agent and may show a hint the caller sent. The scoped
 * pair also ties the task to the project: the list does it within its query call, the create by a
 * separate call before it stores anything.
 */
#include "api/handlers/task_comment.hpp"

#include "api/body_reader.hpp"
#include "api/errors_from.hpp"
#include "api/field_checks.hpp"
#include "api/handler_frame.hpp"
#include "api/project_scope.hpp"
#include "api/query_record.hpp"
#include "api/records/task_comment_bodies.hpp"
#include "api/request_headers.hpp"
#include "api/request_log.hpp"
#include "api/write_actor.hpp"
#include "app/app_state.hpp"
#include "logging/log.hpp"
#include "services/task_comments/task_comments.hpp"
#include "util/json/writer.hpp"
#include "util/text.hpp"

namespace kestrune::api::handlers {

namespace {

namespace comments = services::task_comments;

constexpr const char* kTarget = "kestrune_lib::api::handlers::task_comment";
constexpr Operation kList{kTarget, "list_task_comments", "task_comment::list_task_comments"};
constexpr Operation kCreate{kTarget, "create_task_comment", "task_comment::create_task_comment_core"};
constexpr Operation kListMcp{kTarget, "list_task_comments_mcp", "task_comment::list_task_comments_mcp"};
constexpr Operation kCreateMcp{kTarget, "create_task_comment_mcp", "task_comment::create_task_comment_mcp"};
// Both creates hand this label to the service, so the storing step has one name whichever route it
// came from. The scoped route's project check keeps its own label.
constexpr const char* kCreateCore = "task_comment::create_task_comment_core";
// Counted in bytes, not characters: 4000 characters of three bytes each make 12000 and are
// refused. Exactly 10000 bytes pass. The refusal text repeats the number, so change both together.
constexpr std::size_t kCommentMaxBytes = 10000;

const comments::TaskCommentService& service(const Request& request) { return *request.state->task_comments; }

std::string task_id_of(Request& request) {
    std::string id(*request.param("id"));
    request.span->record({"id", truncate_for_log(query_debug(id))});
    request.span->record({"task_id", truncate_for_log(id)});
    return id;
}

// Blank before size: a body of 20000 blanks is "empty", not "too large".
ApiResult<void> check_body(std::string_view body) {
    // The trimmed text serves this test only; the size is taken from the body as sent, outer
    // blanks included, and that is also what gets stored.
    if (util::text::trim_unicode(body).empty()) return api_fail(ApiError::bad_request("comment body must not be empty"));
    if (body.size() > kCommentMaxBytes) {
        return api_fail(ApiError::bad_request("comment body exceeds maximum size of 10000 bytes"));
    }
    return {};
}

// Takes the whole result, error included, so both list handlers can pass their service call
// straight in. No comments gives an empty array.
ApiResult<JsonBody> list_answer(ApiResult<std::vector<comments::TaskComment>>&& listed) {
    if (!listed) return api_fail(std::move(listed.error()));
    util::json::Writer writer;
    writer.begin_object();
    writer.key("comments");
    writer.begin_array();
    for (const auto& comment : *listed) records::write_task_comment(writer, comment);
    writer.end_array();
    writer.end_object();
    return JsonBody::from(std::move(writer));
}

ApiResult<Response> created(ApiResult<comments::TaskComment>&& stored) {
    if (!stored) return api_fail(std::move(stored.error()));
    util::json::Writer writer;
    records::write_task_comment(writer, *stored);
    return Response::json(201, writer.take());
}

}  // namespace

Endpoint list_task_comments_endpoint() {
    return handle_json(kList, [](Request& request) -> ApiResult<JsonBody> {
        const std::string id = task_id_of(request);
        return list_answer(into_api(service(request).list(kList.label, id)));
    });
}

Endpoint create_task_comment_endpoint() {
    return handle_response(kCreate, [](Request& request) -> ApiResult<Response> {
        const std::string id = task_id_of(request);
        const auto& body = json_body<records::CreateCommentBody>(request);
        request.span->record({"body", truncate_for_log(body.body)});
        if (auto ok = check_body(body.body); !ok) return api_fail(std::move(ok.error()));
        const Actor actor = request_actor(request);
        // Only the exact text "agent" is kept as such; any other actor is stored as "human".
        const comments::NewComment comment{id, actor.actor == "agent" ? "agent" : "human", actor.actor_detail,
                                           body.body};
        return created(into_api(
            service(request).create(kCreateCore, comment, write_actor(actor))));
    }, with_json_body<records::CreateCommentBody>());
}

Endpoint list_task_comments_mcp_endpoint() {
    return handle_json(kListMcp, [](Request& request) -> ApiResult<JsonBody> {
        const std::string& project_id = project_scope(request).project_id;
        request.span->record({"project_id", truncate_for_log(query_debug(project_id))});
        const std::string id = task_id_of(request);
        // The project goes into the query along with the task id, so no separate check is needed
        // here as it is in the create.
        return list_answer(into_api(service(request).list_in_project(kListMcp.label, project_id, id)));
    }, with_project_scope());
}

Endpoint create_task_comment_mcp_endpoint() {
    return handle_response(kCreateMcp, [](Request& request) -> ApiResult<Response> {
        const std::string& project_id = project_scope(request).project_id;
        // Only the presence of the extension counts, not its content.
        const bool related = request.extensions.get<RelatedCall>() != nullptr;
        request.span->record({"project_id", truncate_for_log(query_debug(project_id))});
        request.span->record({"related", related ? "true" : "false"});
        const std::string id = task_id_of(request);
        const auto& body = json_body<records::CreateCommentBody>(request);
        request.span->record({"body", truncate_for_log(body.body)});
        if (auto ok = check_body(body.body); !ok) return api_fail(std::move(ok.error()));
        // The hint is shown as the comment's author: kept as sent, but refused when it could pose
        // as someone else.
        std::string detail;
        // On a related call the hint is neither checked nor used, so even one that would be
        // refused does no harm to the request. Otherwise it is checked first, and a hint of blanks
        // alone leaves the detail empty.
        if (body.agent_session_hint && !related) {
            if (auto ok = validate_agent_chosen_text("agent_session_hint", *body.agent_session_hint); !ok) {
                return api_fail(std::move(ok.error()));
            }
            if (!util::text::trim_unicode(*body.agent_session_hint).empty()) detail = *body.agent_session_hint;
        }
        // `create` is given the task id but no project, so this call is what confines the write to
        // the scoped project. It has to stay ahead of the create. Since the text checks come
        // earlier, a bad body is refused before the task is looked up.
        if (auto known = into_api(service(request).require_in_project(kCreateMcp.label, project_id, id)); !known) {
            return api_fail(std::move(known.error()));
        }
        const comments::NewComment comment{id, "agent", std::move(detail), body.body};
        // The write's author is fixed here, not read from the request, so the hint can affect only
        // the displayed detail.
        return created(into_api(service(request).create(kCreateCore, comment, sync::WriteActor{"agent", "mcp"})));
    }, with_json_body<records::CreateCommentBody>(with_project_scope()));
}

}  // namespace kestrune::api::handlers
