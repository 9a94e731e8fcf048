/*
 * Gives the page two read-only views around claims: a project's tickets that wait for labels, and
 * the tickets a claim's files may belong to. Each endpoint copies its route parameter into a
 * string and calls a function that holds the database lock from the first query until the JSON is
 * written. The pending list asks receipt_is_alerting, shared with the claims sheet and the label
 * route, so that all of them judge an alert alike.
 */
#include "api/handlers/claim_labels_pending.hpp"

#include <fmt/format.h>

#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/handlers/claim_labels_record.hpp"
#include "api/query_record.hpp"
#include "api/records/claim_queries.hpp"
#include "app/app_state.hpp"
#include "db/lock_guard.hpp"
#include "services/receipt/belongs_candidates.hpp"
#include "services/receipt/claims_attention.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::handlers {

namespace {

namespace receipt = services::receipt;

constexpr const char* kTarget = "kestrune_lib::api::handlers::claim_labels::pending";
constexpr Operation kListPending{kTarget, "list_pending_claims", "claim_labels::list_pending"};
constexpr Operation kBelongs{kTarget, "belongs_candidates", "claim_labels::belongs_candidates"};

// Adds the route parameter's name to options that may already hold a query reader, and returns
// them for handle_json. It replaces span_params as a whole, so names set earlier would be lost.
FrameOptions spanned(const char* param, FrameOptions options = {}) {
    options.span_params = {param};
    return options;
}

// Writes a key with its array into an object the caller has opened, so both lists of the answer
// share one entry shape. No candidates gives the key with an empty array, not a missing key.
void write_candidate_list(util::json::Writer& writer, std::string_view key,
                          const std::vector<receipt::BelongsCandidate>& candidates) {
    writer.key(key);
    writer.begin_array();
    for (const receipt::BelongsCandidate& candidate : candidates) {
        writer.begin_object();
        writer.member("task_id", candidate.task_id);
        writer.member("name", candidate.name);
        writer.member("status", candidate.status);
        writer.key("shared_paths");
        writer.begin_array();
        for (const std::string& path : candidate.shared_paths) writer.value(path);
        writer.end_array();
        writer.member("same_blob", candidate.same_blob);
        writer.end_object();
    }
    writer.end_array();
}

// The lock stays held through the loop, because each ticket needs further reads on the same
// connection. The work therefore grows with the number of tickets while others wait for the
// database.
ApiResult<JsonBody> list_pending(app::AppState& state, const std::string& project_id) {
    auto held = into_api(db::lock_db(state.db, kListPending.label));
    if (!held) return api_fail(std::move(held.error()));
    db::Connection& connection = **held;
    auto tickets = into_api(receipt::pending_attention_tickets(connection, project_id));
    if (!tickets) return api_fail(std::move(tickets.error()));
    util::json::Writer writer;
    writer.begin_object();
    writer.key("tickets");
    writer.begin_array();
    for (const receipt::PendingAttentionTicket& ticket : *tickets) {
        // A failed check on one ticket fails the whole request. The half-written JSON is dropped
        // with the writer, so a partial list is never sent.
        auto alerted = into_api(receipt_is_alerting(connection, ticket.receipt_id));
        if (!alerted) return api_fail(std::move(alerted.error()));
        writer.begin_object();
        writer.member("task_id", ticket.task_id);
        writer.member("receipt_id", ticket.receipt_id);
        writer.key("claim_hashes");
        writer.begin_array();
        for (const std::string& hash : ticket.hashes) writer.value(hash);
        writer.end_array();
        writer.member("alerted", *alerted);
        writer.end_object();
    }
    writer.end_array();
    writer.end_object();
    return JsonBody::from(std::move(writer));
}

ApiResult<JsonBody> belongs_candidates(app::AppState& state, const std::string& task_id,
                                       const records::BelongsCandidatesQuery& query) {
    auto held = into_api(db::lock_db(state.db, kBelongs.label));
    if (!held) return api_fail(std::move(held.error()));
    // The result has two layers: an error of the query itself, and an empty optional that stands
    // for an unknown task. A known task without candidates is neither, and answers two empty
    // arrays. The hash and search text are passed on as the query gave them.
    auto candidates = into_api(receipt::belongs_candidates(**held, task_id, query.hash, query.q));
    if (!candidates) return api_fail(std::move(candidates.error()));
    // Must come before the lists are written, as both are reached through this optional.
    if (!*candidates) return api_fail(ApiError::not_found(fmt::format("task {} not found", task_id)));
    util::json::Writer writer;
    writer.begin_object();
    write_candidate_list(writer, "siblings", (*candidates)->siblings);
    write_candidate_list(writer, "matches", (*candidates)->matches);
    writer.end_object();
    return JsonBody::from(std::move(writer));
}

}  // namespace

Endpoint list_pending_claims_endpoint() {
    return handle_json(kListPending, [](Request& request) -> ApiResult<JsonBody> {
        return list_pending(*request.state, std::string(*request.param("project_id")));
    }, spanned("project_id"));
}

Endpoint belongs_candidates_endpoint() {
    return handle_json(kBelongs, [](Request& request) -> ApiResult<JsonBody> {
        // The query reader given to spanned below is what makes this record available to the
        // handler.
        return belongs_candidates(*request.state, std::string(*request.param("task_id")),
                                  query_of<records::BelongsCandidatesQuery>(request));
    }, spanned("task_id", with_query<records::BelongsCandidatesQuery>()));
}

}  // namespace kestrune::api::handlers
