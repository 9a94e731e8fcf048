#include "api/handlers/policy_health.hpp"

#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/request_headers.hpp"
#include "app/app_state.hpp"
#include "logging/log.hpp"
#include "services/policy/health.hpp"
#include "util/json/writer.hpp"
#include "util/time.hpp"

namespace kestrune::api::handlers {

namespace {

namespace policy = services::policy;

constexpr const char* kTarget = "kestrune_lib::api::handlers::policy_health";
constexpr Operation kHealth{kTarget, "policy_health", "policy_health::health_for"};
constexpr Operation kReset{kTarget, "reset_calibration", "policy_health::reset_for"};

FrameOptions spanned() {
    FrameOptions options;
    options.span_params = {"project_id"};
    return options;
}

void write_canary(util::json::Writer& writer, const policy::CanaryStats& canary) {
    writer.begin_object();
    writer.member("tpr", canary.recall);
    writer.member("fpr", canary.negative_flag_rate);
    writer.key("process_tpr").null();  // not computed: the process check never sees positives
    writer.member("process_fpr", canary.negative_hit_rate);
    writer.member("phi", canary.mcc);
    writer.member("n_eff", canary.weight);
    writer.member("n", canary.rows);
    writer.end_object();
}

}  // namespace

void write_policy_health(util::json::Writer& writer, const policy::PolicyHealth& health) {
    writer.begin_object();
    writer.member("alerts_week", health.alerts_week);
    writer.key("dismissals").begin_array();
    writer.value(health.dismissals.k).value(health.dismissals.n).value(health.dismissals.lo).value(health.dismissals.hi);
    writer.end_array();
    writer.member("prior_mean", health.prior_mean);
    writer.member("prior_lo", health.prior_lo);
    writer.member("prior_hi", health.prior_hi);
    writer.key("canary");
    write_canary(writer, health.canary);
    writer.member("frozen", health.frozen);
    writer.member("reask_credits_week", health.reask_credits_week);
    if (health.frozen_reason) writer.member("frozen_reason", db::queries::freeze_reason_text(*health.frozen_reason));
    if (health.frozen_at) writer.member("frozen_at", *health.frozen_at);
    writer.end_object();
}

Endpoint policy_health_endpoint() {
    return handle_json(kHealth, [](Request& request) -> ApiResult<JsonBody> {
        const std::string project_id(*request.param("project_id"));
        const std::string now = util::time::now_rfc3339_millis();
        auto health = into_api(policy::policy_health_for(request.state->db, kHealth.label, project_id, now));
        if (!health) return api_fail(std::move(health.error()));
        util::json::Writer writer;
        write_policy_health(writer, *health);
        return JsonBody::from(std::move(writer));
    }, spanned());
}

Endpoint reset_calibration_endpoint() {
    return handle_json(kReset, [](Request& request) -> ApiResult<JsonBody> {
        const std::string project_id(*request.param("project_id"));
        // The header counts as "user" only beside the page's UI capability (request_actor).
        if (request_actor(request).actor != "user") {
            return api_fail(ApiError::forbidden("only the user resets the calibration"));
        }
        auto prior = into_api(policy::reset_project_calibration(request.state->db, kReset.label, project_id));
        if (!prior) return api_fail(std::move(prior.error()));
        logging::info(kTarget, "calibration reset by the user", {{"project_id", project_id}});
        util::json::Writer writer;
        writer.begin_object().key("prior").begin_object();
        writer.member("alpha", prior->alpha).member("beta", prior->beta).member("frozen", prior->frozen);
        writer.end_object().end_object();
        return JsonBody::from(std::move(writer));
    }, spanned());
}

}  // namespace kestrune::api::handlers
