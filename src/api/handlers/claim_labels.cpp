/*
 * Shows a ticket's claims and records the user's label on one of them. Both handlers find the
 * ticket's project first, then do their work under one hold of the database lock, kept until the
 * answer is built. The list decides whether the sheet interrupts now, which may spend a token from
 * the project's bucket. The label route validates the body, hands the write to record_claim_label
 * and turns its outcome into a 200 with the prior or a 409. The label_key written in the list is
 * what a later label request can send back to show which state of the claim it answers.
 */
#include "api/handlers/claim_labels.hpp"

#include <fmt/format.h>

#include "api/body_reader.hpp"
#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/handlers/claim_labels_record.hpp"
#include "api/query_record.hpp"
#include "api/records/claim_label_bodies.hpp"
#include "api/records/claim_queries.hpp"
#include "api/records/response_values.hpp"
#include "api/request_headers.hpp"
#include "api/request_log.hpp"
#include "app/app_state.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/policy_calibration.hpp"
#include "logging/log.hpp"
#include "services/policy/bucket.hpp"
#include "services/receipt/attention_check.hpp"
#include "util/json/writer.hpp"
#include "util/time.hpp"

namespace kestrune::api::handlers {

namespace {

namespace q = db::queries;
namespace receipt = services::receipt;

constexpr const char* kTarget = "kestrune_lib::api::handlers::claim_labels";
constexpr Operation kLabel{kTarget, "label_claim", "claim_labels::label_claim"};
constexpr Operation kList{kTarget, "list_claims", "claim_labels::list_claims"};

// Two layers are unpacked: a failed query keeps its own error, while a query that worked but found
// no project for the task becomes a 404. Callers use the returned id for everything else, so the
// project is never taken from the request.
ApiResult<std::string> project_of_task(db::Connection& connection, const std::string& task_id) {
    auto project = into_api(receipt::task_project_id(connection, task_id));
    if (!project) return api_fail(std::move(project.error()));
    if (!*project) return api_fail(ApiError::not_found(fmt::format("task {} not found", task_id)));
    return std::move(**project);
}

// Writes one complete object into an array the caller has opened. A claim without flagged files
// still gets "flagged": []. The label_key should go out unchanged, since record_claim_label
// compares it for equality with the key the claim has at that time.
void write_claim(util::json::Writer& writer, const receipt::ClaimEntry& claim) {
    writer.begin_object();
    writer.member("hash", claim.hash);
    writer.member("ticket_id", claim.ticket_id);
    writer.key("paths");
    records::write_paths(writer, claim.paths);
    writer.key("group");
    records::write_path(writer, claim.group);
    writer.member("provenance_class", claim.provenance_class);
    writer.member("posterior", claim.posterior);
    writer.member("justification", claim.justification);
    writer.member("attention", claim.attention);
    writer.key("flagged");
    writer.begin_array();
    for (const auto& flagged : claim.flagged) {
        writer.begin_object();
        writer.key("path");
        records::write_path(writer, flagged.path);
        writer.member("p", flagged.p);
        writer.end_object();
    }
    writer.end_array();
    writer.member("label_key", claim.label_key);
    writer.end_object();
}

Response stale_answer(bool flagged_changed) {
    // Keys in byte order, as every answer of these routes.
    return Response::json(409, flagged_changed ? R"({"flagged_changed":true,"stale":true})" : R"({"stale":true})");
}

// Runs on the connection that recorded the label and under the same lock, so the prior already
// includes a count this answer added.
ApiResult<Response> prior_answer(db::Connection& connection, std::string_view project_id) {
    auto prior = into_api(q::read_calibration(connection, project_id));
    if (!prior) return api_fail(std::move(prior.error()));
    util::json::Writer writer;
    writer.begin_object();
    writer.key("prior");
    writer.begin_object();
    writer.member("alpha", prior->alpha);
    writer.member("beta", prior->beta);
    writer.member("frozen", prior->frozen);
    writer.end_object();
    writer.end_object();
    return Response::json(200, writer.take());
}

// The order of checks decides which error a bad request gets: the actor (403), the label's form,
// the ticket (404), then ms_to_tap and the belongs ticket. All of them come before
// record_claim_label, so a refused request writes nothing.
ApiResult<Response> label_claim(Request& request) {
    const std::string hash(*request.param("hash"));
    request.span->record({"hash", truncate_for_log(hash)});
    request.span->record({"claim_hash", truncate_for_log(hash)});
    if (request_actor(request).actor != "user") return api_fail(ApiError::forbidden("only the user labels a claim"));
    const auto& body = json_body<records::LabelBody>(request);
    auto label = into_api(validate_label_body(body));
    if (!label) return api_fail(std::move(label.error()));
    // Taken once, so the label row, the bucket and the key of an attention answer all share the
    // same moment.
    const std::string now = util::time::now_rfc3339_millis();

    auto guard = into_api(db::lock_db(request.state->db, kLabel.label));
    if (!guard) return api_fail(std::move(guard.error()));
    db::Connection& connection = **guard;
    auto project_id = project_of_task(connection, body.ticket_id);
    if (!project_id) return api_fail(std::move(project_id.error()));
    // validate_label_body lets a missing ms_to_tap through and only bounds a given one, so its
    // presence is enforced here. As the ticket was looked up first, an unknown ticket without
    // ms_to_tap gets the 404.
    if (!body.ms_to_tap) return api_fail(ApiError::bad_request("ms_to_tap is required"));
    if (auto belongs = into_api(check_belongs_to_task(connection, *project_id, body)); !belongs) {
        return api_fail(std::move(belongs.error()));
    }
    auto outcome = into_api(record_claim_label(connection, hash, *project_id, body, *label, now));
    if (!outcome) return api_fail(std::move(outcome.error()));
    switch (*outcome) {
        case LabelOutcome::Recorded: return prior_answer(connection, *project_id);
        case LabelOutcome::Stale: return stale_answer(false);
        case LabelOutcome::FlaggedChanged: return stale_answer(true);
    }
    // Not reached for the three outcomes above, which all return; it gives the function an answer
    // for any other enum value.
    return api_fail(ApiError::internal("unknown label outcome"));
}

// Builds the sheet in one pass: view, interruption, bucket, then JSON. Consuming needs the exact
// query text "true" and the user as actor; "1", or "true" from another actor, reads the bucket
// without taking from it. Despite being a GET, a consuming request can change the bucket.
ApiResult<JsonBody> list_claims(Request& request) {
    const std::string task_id(*request.param("task_id"));
    request.span->record({"task_id", truncate_for_log(task_id)});
    const auto& query = query_of<records::ListClaimsQuery>(request);
    // Only the developer's own page spends an interruption; anything else only looks.
    const bool consume = query.consume == "true" && request_actor(request).actor == "user";
    const std::string now = util::time::now_rfc3339_millis();

    auto guard = into_api(db::lock_db(request.state->db, kList.label));
    if (!guard) return api_fail(std::move(guard.error()));
    db::Connection& connection = **guard;
    auto project_id = project_of_task(connection, task_id);
    if (!project_id) return api_fail(std::move(project_id.error()));
    auto view = into_api(receipt::task_claims_view(connection, task_id));
    if (!view) return api_fail(std::move(view.error()));
    if (view->not_shown_reason) {
        logging::info(kTarget, "attention check due but not shown",
                      {{"project_id", *project_id}, {"task_id", task_id}, {"reason", *view->not_shown_reason}});
    }

    bool interrupt = false;
    // Set only when there are claims, no alert and no consuming request; the decision then waits
    // for the bucket read below.
    bool read_from_bucket = false;
    // Without claims there is nothing to interrupt for: interrupt stays false and no token is
    // taken, even for a consuming request.
    if (!view->claims.empty()) {
        auto alerting = into_api(receipt_is_alerting(connection, view->receipt_id));
        if (!alerting) return api_fail(std::move(alerting.error()));
        if (*alerting) {
            interrupt = true;  // an alert interrupts anyway; it spends no token
        } else if (consume) {
            auto taken = into_api(services::policy::set_bucket_tokens(connection, *project_id, now));
            if (!taken) return api_fail(std::move(taken.error()));
            // The call reports whether a token was there to take, and that alone decides the
            // interruption; an empty bucket is not an error.
            interrupt = *taken;
        } else {
            read_from_bucket = true;
        }
    }
    // Read after any token was taken, so the answer shows what is left and not what was there
    // before.
    auto bucket = into_api(services::policy::bucket_state(connection, *project_id, now));
    if (!bucket) return api_fail(std::move(bucket.error()));
    // A look answers as a take would, without spending: 1.0 tokens give true, 0.6 give false. It
    // uses the same bucket state that is written below, so the flag and the shown bucket agree.
    if (read_from_bucket) interrupt = bucket->tokens >= 1.0;

    util::json::Writer writer;
    writer.begin_object();
    writer.key("claims");
    writer.begin_array();
    for (const auto& claim : view->claims) write_claim(writer, claim);
    writer.end_array();
    writer.member("interrupt", interrupt);
    services::policy::serialize_bucket_view(writer, "bucket", *bucket);
    writer.key("attention");
    writer.begin_object();
    writer.member("due", view->due);
    writer.member("shown", view->shown);
    writer.end_object();
    writer.end_object();
    return JsonBody::from(std::move(writer));
}

}  // namespace

Endpoint list_claims_endpoint() {
    return handle_json(kList, list_claims, with_query<records::ListClaimsQuery>());
}

Endpoint label_claim_endpoint() {
    return handle_response(kLabel, label_claim, with_json_body<records::LabelBody>());
}

}  // namespace kestrune::api::handlers
