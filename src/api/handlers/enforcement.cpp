/*
 * Answers the enforcement routes: a project's coverage, the list of its proposals, and accepting
 * or rejecting one. Both coverage routes end in coverage_answer, and both verdicts are built by
 * settle_endpoint, so the variants differ in project source, operation and settlement. Service
 * results are wrapped in record types before to_json writes them. Input that can be refused
 * without the database, such as another project's id or an unknown status, is refused before the
 * service is called.
 */
#include "api/handlers/enforcement.hpp"

#include <fmt/format.h>

#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/project_scope.hpp"
#include "api/query_record.hpp"
#include "api/records/coverage_queries.hpp"
#include "api/records/coverage_responses.hpp"
#include "api/records/proposal_queries.hpp"
#include "api/records/proposal_responses.hpp"
#include "api/request_headers.hpp"
#include "api/request_log.hpp"
#include "api/write_actor.hpp"
#include "app/app_state.hpp"
#include "logging/log.hpp"
#include "services/enforcement/coverage.hpp"
#include "services/enforcement/settlement.hpp"
#include "sync/local_write.hpp"

namespace kestrune::api::handlers {

namespace {
constexpr Operation kCoverage{"kestrune_lib::api::handlers::enforcement", "get_coverage_handler",
                              "enforcement::get_coverage_handler"};
constexpr Operation kCoverageMcp{"kestrune_lib::api::handlers::enforcement", "get_coverage_mcp",
                                 "enforcement::get_coverage_mcp"};
constexpr Operation kListProposals{"kestrune_lib::api::handlers::enforcement", "list_proposals_handler",
                                   "enforcement::list_proposals_handler"};
constexpr Operation kAcceptProposal{"kestrune_lib::api::handlers::enforcement", "accept_proposal_handler",
                                    "enforcement::accept_proposal_handler"};
constexpr Operation kRejectProposal{"kestrune_lib::api::handlers::enforcement", "reject_proposal_handler",
                                    "enforcement::reject_proposal_handler"};
constexpr std::string_view kTokenProjectMismatch = "project token does not match requested project";

// Expects a project id the caller has already cleared. The operation's label goes along so that
// the shared call is reported under the route that made it.
ApiResult<JsonBody> coverage_answer(const Request& request, const Operation& operation, const std::string& project_id) {
    auto coverage = into_api(services::enforcement::enforcement_coverage(request.state->db, operation.label, project_id));
    if (!coverage) return api_fail(std::move(coverage.error()));
    // The service's value is wrapped in the record type because that is what to_json is called
    // with, here as for the proposals.
    return JsonBody::raw(records::to_json(records::EnforcementCoverage{*coverage}));
}

using services::enforcement::Settlement;

Endpoint settle_endpoint(const Operation& operation, Settlement settlement) {
    FrameOptions options;
    options.span_params = {"id"};
    // The lambda outlives this function and holds the operation by reference, so the argument must
    // have static storage, like the constants above. The settlement is copied into it.
    return handle_json(operation, [&operation, settlement](Request& request) -> ApiResult<JsonBody> {
        const std::string id(*request.param("id"));
        const Actor actor = request_actor(request);
        app::AppState& state = *request.state;
        auto settled = into_api(services::enforcement::settle_enforcement_proposal(
            state.db, operation.label, *state.write_road, id, settlement, write_actor(actor)));
        if (!settled) return api_fail(std::move(settled.error()));
        // Moves the proposal out of the result, which is valid only after the error test above;
        // `settled` must not be read afterwards.
        return JsonBody::raw(records::to_json(records::EnforcementProposal{std::move(*settled)}));
    }, std::move(options));
}
}  // namespace

Endpoint coverage_endpoint() {
    return handle_json(kCoverage, [](Request& request) -> ApiResult<JsonBody> {
        const auto& query = query_of<records::CoverageQuery>(request);
        request.span->record({"query", truncate_for_log(query_debug_form(query))});
        return coverage_answer(request, kCoverage, query.project_id);
    }, with_query<records::CoverageQuery>());
}

Endpoint coverage_mcp_endpoint() {
    return handle_json(kCoverageMcp, [](Request& request) -> ApiResult<JsonBody> {
        const auto& query = query_of<records::CoverageMcpQuery>(request);
        const std::string& scope = project_scope(request).project_id;
        request.span->record({"project_id", scope});
        request.span->record({"query", truncate_for_log(query_debug_form(query))});
        // A token opens its own project only; the check needs no database.
        if (query.project_id && *query.project_id != scope) {
            return api_fail(ApiError::forbidden(std::string(kTokenProjectMismatch)));
        }
        // Uses the scope because the query's project may be absent; when it is present the two are
        // equal by now.
        return coverage_answer(request, kCoverageMcp, scope);
    }, with_query<records::CoverageMcpQuery>(with_project_scope()));
}

Endpoint proposals_endpoint() {
    return handle_json(kListProposals, [](Request& request) -> ApiResult<JsonBody> {
        const auto& query = query_of<records::ProposalListQuery>(request);
        request.span->record({"query", truncate_for_log(query_debug_form(query))});
        // An absent status skips the test and travels on as absent. A given one is checked here so
        // that a misspelt filter gets an explanation instead of being passed to the service.
        if (query.status && !services::enforcement::is_proposal_status(*query.status)) {
            return api_fail(ApiError::bad_request(
                fmt::format("invalid status filter '{}': must be pending, accepted or rejected", *query.status)));
        }
        auto listed = into_api(services::enforcement::list_enforcement_proposals(request.state->db, kListProposals.label,
                                                                                 query.project_id, query.status));
        if (!listed) return api_fail(std::move(listed.error()));
        std::vector<records::EnforcementProposal> proposals;
        // The final size is known, so one allocation is enough. With no proposals the loop does
        // not run and an empty vector is written.
        proposals.reserve(listed->size());
        // The loop takes a non-const reference so that the move really moves; through a const one
        // it would silently copy. The entries of `listed` are left moved-from and are not read
        // again.
        for (auto& proposal : *listed) proposals.push_back({std::move(proposal)});
        return JsonBody::raw(records::to_json(proposals));
    }, with_query<records::ProposalListQuery>());
}

// Passing the namespace constants is what keeps the reference held by settle_endpoint's lambda
// valid for the life of the program.
Endpoint accept_proposal_endpoint() { return settle_endpoint(kAcceptProposal, Settlement::Accept); }
Endpoint reject_proposal_endpoint() { return settle_endpoint(kRejectProposal, Settlement::Reject); }

}  // namespace kestrune::api::handlers
