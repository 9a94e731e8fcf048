/*
 * Turns list, create and delete requests for file mappings into calls on one shared service held
 * by the application state. A handler gathers its path parameter, parsed query or body and, for
 * the writes, the actor, then calls the service under the operation's label. A failed result
 * returns at once as an API error, so the code after that check can rely on a value. Nothing is
 * kept here between requests.
 */
#include "api/handlers/file_mapping.hpp"

#include "api/body_reader.hpp"
#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/pagination.hpp"
#include "api/query_record.hpp"
#include "api/records/file_mapping_bodies.hpp"
#include "api/records/file_mapping_form.hpp"
#include "api/request_headers.hpp"
#include "api/request_log.hpp"
#include "api/write_actor.hpp"
#include "app/app_state.hpp"
#include "logging/log.hpp"
#include "services/context/file_mapping_service.hpp"
#include "util/json/page.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::handlers {

namespace {

namespace context = services::context;

constexpr const char* kMappingTarget = "kestrune_lib::api::handlers::file_mapping";
constexpr Operation kListMappings{kMappingTarget, "list_file_mappings", "file_mapping::list_file_mappings"};
constexpr Operation kCreateMapping{kMappingTarget, "create_file_mapping", "file_mapping::create_file_mapping"};
constexpr Operation kDeleteMapping{kMappingTarget, "delete_file_mapping", "file_mapping::delete_file_mapping"};

const context::FileMappingService& mappings(const Request& request) { return *request.state->file_mappings; }

}  // namespace

Endpoint list_file_mappings_endpoint() {
    FrameOptions options;
    // The path parameter is named in the options, so the handler itself records just the
    // pagination on the span.
    options.span_params = {"project_id"};
    return handle_json(kListMappings, [](Request& request) -> ApiResult<JsonBody> {
        const auto& pagination = query_of<PaginationParams>(request);
        request.span->record({"pagination", truncate_for_log(query_debug_form(pagination))});
        const std::string project_id(*request.param("project_id"));
        // The size goes through page_size(), while the cursor is passed on as the query carried
        // it.
        auto page = into_api(mappings(request).list(kListMappings.label, project_id, pagination.page_size(),
                                                    pagination.after));
        if (!page) return api_fail(std::move(page.error()));
        util::json::Writer writer;
        // The row serializer is handed in as a function. The create route uses the same one, so a
        // mapping has one JSON shape in both answers.
        util::json::write_page(writer, page->data, page->next_cursor, page->has_more, records::serialize_file_mapping);
        return JsonBody::from(std::move(writer));
    }, with_query<PaginationParams>(std::move(options)));
}

Endpoint create_file_mapping_endpoint() {
    return handle_response(kCreateMapping, [](Request& request) -> ApiResult<Response> {
        // The actor is read before any lock is taken.
        const Actor actor = request_actor(request);
        const auto& body = json_body<records::CreateFileMappingRequest>(request);
        // The braces fill the fields by position, so this order has to follow the declaration of
        // NewFileMapping.
        const context::NewFileMapping mapping{body.project_id, body.glob_pattern, body.context_node_id};
        auto created = into_api(mappings(request).create(kCreateMapping.label, mapping, write_actor(actor)));
        if (!created) return api_fail(std::move(created.error()));
        util::json::Writer writer;
        records::serialize_file_mapping(writer, *created);
        // handle_response lets the handler choose the status, here 201; the list route uses
        // handle_json and returns a body alone.
        return Response::json(201, writer.take());
    }, with_json_body<records::CreateFileMappingRequest>());
}

Endpoint delete_file_mapping_endpoint() {
    return handle_response(kDeleteMapping, [](Request& request) -> ApiResult<Response> {
        const Actor actor = request_actor(request);
        const std::string id(*request.param("id"));
        // The id is client text, so it is cut to log length before it reaches the span.
        request.span->record({"id", truncate_for_log(query_debug(id))});
        auto removed = into_api(mappings(request).remove(kDeleteMapping.label, id, write_actor(actor)));
        if (!removed) return api_fail(std::move(removed.error()));
        return Response::empty(204);
    });
}

}  // namespace kestrune::api::handlers
