#include "api/handlers/policy_digest.hpp"

#include <fmt/format.h>

#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "app/app_state.hpp"
#include "core/blocking_pool.hpp"
#include "services/policy/digest.hpp"
#include "util/json/writer.hpp"
#include "util/time.hpp"

namespace kestrune::api::handlers {

namespace {

namespace policy = services::policy;

constexpr Operation kDigest{"kestrune_lib::api::handlers::policy_digest", "policy_digest",
                            "policy_digest::policy_digest"};

ApiResult<policy::PolicyDigest> on_blocking_pool(app::AppState& state, const std::string& project_id) {
    if (!state.blocking_pool) return api_fail(ApiError::service_unavailable("the policy digest is not available"));
    auto future = state.blocking_pool->spawn([db = state.db, project_id] {
        return policy::digest_for(db, project_id, util::time::now_rfc3339_millis());
    });
    try {
        return into_api(future.get());
    } catch (const std::exception& failure) {
        return api_fail(ApiError::internal(fmt::format("policy digest task failed: {}", failure.what())));
    }
}

void write_move(util::json::Writer& writer, const policy::ProposedMove& move) {
    writer.begin_object();
    writer.member("path", move.path);
    writer.member("to_task_id", move.to_task_id);
    writer.member("to_task_name", move.to_task_name);
    writer.key("move_id");
    if (move.move_id) writer.value(*move.move_id);
    else writer.null();
    writer.end_object();
}

void write_item(util::json::Writer& writer, const policy::DigestItem& item) {
    writer.begin_object();
    writer.member("receipt_id", item.receipt_id);
    writer.member("task_id", item.task_id);
    writer.member("task_name", item.task_name);
    writer.member("rung", item.rung);
    writer.member("posterior", item.posterior);
    writer.member("decided_at", item.decided_at);
    writer.member("reason", item.reason);
    if (item.detail) writer.member("detail", *item.detail);
    writer.member("was_this_drift", item.was_this_drift);
    writer.member("latest", item.latest);
    if (!item.moves.empty()) {
        writer.key("moves");
        writer.begin_array();
        for (const policy::ProposedMove& move : item.moves) write_move(writer, move);
        writer.end_array();
    }
    writer.end_object();
}

}  // namespace

void write_policy_digest(util::json::Writer& writer, const policy::PolicyDigest& digest) {
    writer.begin_object();
    writer.member("week_start", digest.week_start);
    writer.key("items");
    writer.begin_array();
    for (const policy::DigestItem& item : digest.items) write_item(writer, item);
    writer.end_array();
    policy::serialize_bucket_view(writer, "interrupts", digest.interrupts);
    writer.end_object();
}

Endpoint policy_digest_endpoint() {
    FrameOptions options;
    options.span_params = {"project_id"};
    return handle_json(kDigest, [](Request& request) -> ApiResult<JsonBody> {
        const std::string project_id(*request.param("project_id"));
        auto digest = on_blocking_pool(*request.state, project_id);
        if (!digest) return api_fail(std::move(digest.error()));
        util::json::Writer writer;
        write_policy_digest(writer, *digest);
        return JsonBody::from(std::move(writer));
    }, options);
}

}  // namespace kestrune::api::handlers
