/*
 * Answers the edge change routes: deriving a project's edges again, listing its proposals, and
 * accepting or rejecting one. Deriving calls a free function with the database handle, while the
 * other routes go through the review service held in the request's state. Accept and reject are
 * one handler built by review_endpoint with a different verdict. The service's outcome is
 * translated into the answer's own enum before it becomes JSON.
 */
#include "api/handlers/edge_change.hpp"

#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/query_record.hpp"
#include "api/records/derive_run_summary.hpp"
#include "api/records/edge_change_form.hpp"
#include "api/records/edge_change_queries.hpp"
#include "api/records/edge_change_responses.hpp"
#include "api/request_headers.hpp"
#include "api/request_log.hpp"
#include "api/write_actor.hpp"
#include "app/app_state.hpp"
#include "logging/log.hpp"
#include "context_engine/edges/deriver.hpp"
#include "services/context/edge_change_review.hpp"
#include "services/context/edge_rederive.hpp"

namespace kestrune::api::handlers {

namespace {

namespace context = services::context;

constexpr const char* kEdgeChangeTarget = "kestrune_lib::api::handlers::edge_change";
constexpr Operation kRederiveEdges{kEdgeChangeTarget, "rederive_edges", "edge_change::rederive_edges"};
constexpr Operation kListEdgeChanges{kEdgeChangeTarget, "list_edge_changes", "edge_change::list_edge_changes"};
constexpr Operation kAcceptEdgeChange{kEdgeChangeTarget, "accept_edge_change", "edge_change::accept_edge_change"};
constexpr Operation kRejectEdgeChange{kEdgeChangeTarget, "reject_edge_change", "edge_change::reject_edge_change"};

// Needs the state's edge_changes to be set; it is dereferenced without a test.
const context::EdgeChangeReview& reviews(const Request& request) { return *request.state->edge_changes; }

// Keeps the service's enum apart from the one written to clients. The switch has no default, so a
// compiler that warns about unhandled enumerators will point here when an outcome is added.
records::EdgeChangeOutcome answer_of(context::EdgeReviewOutcome outcome) {
    switch (outcome) {
        case context::EdgeReviewOutcome::Removed: return records::EdgeChangeOutcome::Removed;
        case context::EdgeReviewOutcome::Promoted: return records::EdgeChangeOutcome::Promoted;
        case context::EdgeReviewOutcome::AlreadySettled: return records::EdgeChangeOutcome::AlreadySettled;
    }
    // Reached when the value matches none of the cases above; the function has to return something
    // on that path too.
    return records::EdgeChangeOutcome::AlreadySettled;
}

Endpoint review_endpoint(const Operation& operation, context::EdgeReview verdict) {
    FrameOptions options;
    options.span_params = {"id"};
    // The operation is captured by reference and used when requests arrive, long after
    // review_endpoint has returned. Callers must therefore pass an object with static storage, as
    // the constants above are; a temporary would leave the reference dangling. The verdict is a
    // small value and is copied.
    return handle_json(operation, [&operation, verdict](Request& request) -> ApiResult<JsonBody> {
        const Actor actor = request_actor(request);
        const std::string id(*request.param("id"));
        auto outcome = into_api(reviews(request).review(operation.label, id, verdict,
                                                        write_actor(actor)));
        if (!outcome) return api_fail(std::move(outcome.error()));
        return JsonBody::raw(records::to_json(answer_of(*outcome)));
    }, std::move(options));
}

}  // namespace

Endpoint rederive_edges_endpoint() {
    FrameOptions options;
    options.span_params = {"project_id"};
    return handle_json(kRederiveEdges, [](Request& request) -> ApiResult<JsonBody> {
        const std::string project_id(*request.param("project_id"));
        // Runs within the request: the answer is the summary of the finished run, not a receipt
        // for work still to come.
        auto outcome = into_api(context::rederive_project_edges(request.state->db, kRederiveEdges.label, project_id));
        if (!outcome) return api_fail(std::move(outcome.error()));
        util::json::Writer summary;
        records::write_json(summary, *outcome);
        return JsonBody::raw(summary.take());
    }, std::move(options));
}

Endpoint list_edge_changes_endpoint() {
    FrameOptions options;
    options.span_params = {"project_id"};
    return handle_json(kListEdgeChanges, [](Request& request) -> ApiResult<JsonBody> {
        const auto& query = query_of<records::ListEdgeChangesQuery>(request);
        request.span->record({"query", truncate_for_log(query_debug_form(query))});
        const std::string project_id(*request.param("project_id"));
        // The status filter is handed on exactly as the client gave it, absent or not; this
        // handler does not judge its value.
        auto listed = into_api(reviews(request).list(kListEdgeChanges.label, project_id, query.status));
        if (!listed) return api_fail(std::move(listed.error()));
        return JsonBody::raw(records::edge_changes_json(*listed));
    }, with_query<records::ListEdgeChangesQuery>(std::move(options)));
}

// Accepting can report Removed and rejecting Promoted; a proposal settled earlier gives
// AlreadySettled for either verdict, as a normal answer and not an error.
Endpoint accept_edge_change_endpoint() { return review_endpoint(kAcceptEdgeChange, context::EdgeReview::Accept); }
Endpoint reject_edge_change_endpoint() { return review_endpoint(kRejectEdgeChange, context::EdgeReview::Reject); }

}  // namespace kestrune::api::handlers
