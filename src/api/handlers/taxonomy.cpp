/*
 * Turns the vocabulary routes into calls on TaxonomyService and writes its entries back as JSON.
 * Each handler builds the service's input from the parsed query, body or path id, passes any
 * failure on through into_api, and answers with what the service returned rather than with what
 * was sent. Create, update and delete also pass on the actor taken from the request. The handlers
 * keep no state, so their order does not matter.
 */
#include "api/handlers/taxonomy.hpp"

#include "api/body_reader.hpp"
#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/query_record.hpp"
#include "api/records/taxonomy_bodies.hpp"
#include "api/records/taxonomy_form.hpp"
#include "api/records/taxonomy_queries.hpp"
#include "api/request_headers.hpp"
#include "api/request_log.hpp"
#include "api/write_actor.hpp"
#include "app/app_state.hpp"
#include "logging/log.hpp"
#include "services/taxonomy/taxonomy_service.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::handlers {

namespace {

namespace taxonomy = services::taxonomy;

constexpr const char* kTarget = "kestrune_lib::api::handlers::taxonomy_api";
constexpr Operation kList{kTarget, "list_taxonomy", "taxonomy_api::list_taxonomy"};
constexpr Operation kCreate{kTarget, "create_taxonomy_entry", "taxonomy_api::create_taxonomy_entry"};
constexpr Operation kUpdate{kTarget, "update_taxonomy_entry", "taxonomy_api::update_taxonomy_entry"};
constexpr Operation kDelete{kTarget, "delete_taxonomy_entry", "taxonomy_api::delete_taxonomy_entry"};
constexpr Operation kReset{kTarget, "reset_taxonomy_defaults", "taxonomy_api::reset_taxonomy_defaults"};

// The handle is dereferenced unchecked: these routes need a state with the taxonomy service set.
const taxonomy::TaxonomyService& service(const Request& request) { return *request.state->taxonomy; }

// One entry as an object, shared by create and update so that both answer in the same shape.
std::string entry_json(const taxonomy::TaxonomyEntry& entry) {
    util::json::Writer writer;
    records::serialize_taxonomy_entry(writer, entry);
    return writer.take();
}

// The id is recorded twice, in debug form as "id" and plain as "taxonomy_id", each cut to log
// length.
void record_entry_id(Request& request, std::string_view id) {
    request.span->record({"id", truncate_for_log(query_debug(std::string(id)))});
    request.span->record({"taxonomy_id", truncate_for_log(id)});
}

}  // namespace

Endpoint list_taxonomy_endpoint() {
    return handle_json(kList, [](Request& request) -> ApiResult<JsonBody> {
        const auto& params = query_of<records::TaxonomyListParams>(request);
        request.span->record({"params", truncate_for_log(query_debug_form(params))});
        // The filter is filled by position: project, domain, source. If two were swapped, the list
        // would be narrowed by the wrong value.
        auto entries =
            into_api(service(request).list(kList.label, taxonomy::TaxonomyFilter{params.project_id, params.domain,
                                                                                 params.source}));
        if (!entries) return api_fail(std::move(entries.error()));
        util::json::Writer writer;
        // The answer is a bare array with no page or cursor around it; when nothing matches it is
        // `[]`, not an error.
        writer.begin_array();
        for (const auto& entry : *entries) records::serialize_taxonomy_entry(writer, entry);
        writer.end_array();
        return JsonBody::from(std::move(writer));
    }, with_query<records::TaxonomyListParams>());
}

Endpoint create_taxonomy_entry_endpoint() {
    return handle_response(kCreate, [](Request& request) -> ApiResult<Response> {
        const auto& body = json_body<records::CreateTaxonomyRequest>(request);
        const taxonomy::NewTaxonomyEntry entry{body.project_id, body.canonical, body.synonym, body.domain, body.source};
        // The scope's duplicate check lies in the service; its refusal comes back here as an error
        // and no entry is written out.
        auto created = into_api(service(request).create(kCreate.label, entry, write_actor(request_actor(request))));
        if (!created) return api_fail(std::move(created.error()));
        return Response::json(201, entry_json(*created));
    }, with_json_body<records::CreateTaxonomyRequest>());
}

Endpoint update_taxonomy_entry_endpoint() {
    return handle_json(kUpdate, [](Request& request) -> ApiResult<JsonBody> {
        const std::string id(*request.param("id"));
        record_entry_id(request, id);
        const auto& body = json_body<records::UpdateTaxonomyRequest>(request);
        // The changes have no project_id and no source, so an update cannot move an entry to
        // another project. `active` is the reverse case: it can be changed here but not given at
        // creation.
        const taxonomy::TaxonomyChanges changes{body.canonical, body.synonym, body.domain, body.active};
        auto updated = into_api(service(request).update(kUpdate.label, id, changes, write_actor(request_actor(request))));
        if (!updated) return api_fail(std::move(updated.error()));
        // entry_json has already produced finished text, hence raw() and not from(), which takes a
        // writer.
        return JsonBody::raw(entry_json(*updated));
    }, with_json_body<records::UpdateTaxonomyRequest>());
}

Endpoint delete_taxonomy_entry_endpoint() {
    return handle_response(kDelete, [](Request& request) -> ApiResult<Response> {
        const std::string id(*request.param("id"));
        record_entry_id(request, id);
        // Only success or failure matters here; nothing of the removed entry is sent back.
        auto removed = into_api(service(request).remove(kDelete.label, id, write_actor(request_actor(request))));
        if (!removed) return api_fail(std::move(removed.error()));
        // A 204 carries no body: a body here would be read as the start of the next answer.
        return Response::empty(204);
    });
}

Endpoint reset_taxonomy_defaults_endpoint() {
    return handle_json(kReset, [](Request& request) -> ApiResult<JsonBody> {
        auto count = into_api(service(request).reset_defaults(kReset.label));
        if (!count) return api_fail(std::move(count.error()));
        util::json::Writer writer;
        // The cast gives the writer one fixed unsigned type whatever integer the service counts
        // in; 12 entries answer {"count":12}.
        writer.begin_object().member("count", static_cast<std::uint64_t>(*count)).end_object();
        return JsonBody::from(std::move(writer));
    });
}

}  // namespace kestrune::api::handlers
