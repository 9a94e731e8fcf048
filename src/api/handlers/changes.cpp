/*
 * Lists a project's changes by passing the query's filters and page to the service and wrapping
 * each returned change in the response record. Paging, order and filtering happen in the service;
 * this handler only carries the values over.
 */
#include "api/handlers/changes.hpp"

#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/query_record.hpp"
#include "api/records/change_queries.hpp"
#include "api/records/change_review_responses.hpp"
#include "api/request_log.hpp"
#include "app/app_state.hpp"
#include "logging/log.hpp"
#include "services/change_review/review.hpp"

namespace kestrune::api::handlers {

namespace {
constexpr Operation kListChanges{"kestrune_lib::api::handlers::changes", "list_changes", "changes::list_changes"};
}  // namespace

Endpoint list_changes_endpoint() {
    return handle_json(kListChanges, [](Request& request) -> ApiResult<JsonBody> {
        const auto& query = query_of<records::ChangeListParams>(request);
        request.span->record({"params", truncate_for_log(query_debug_form(query))});
        auto changes = into_api(services::change_review::list_changes(
            request.state->db, kListChanges.label,
            {query.project_id, query.classification, query.user_action, query.since, query.limit, query.offset}));
        if (!changes) return api_fail(std::move(changes.error()));
        std::vector<records::ChangeEvent> list;
        list.reserve(changes->size());
        // The loop takes each change by non-const reference so that it can be moved, not copied,
        // into its record; the source list is not read again.
        for (auto& change : *changes) list.push_back({std::move(change)});
        return JsonBody::raw(records::to_json(list));
    }, with_query<records::ChangeListParams>());
}

}  // namespace kestrune::api::handlers
