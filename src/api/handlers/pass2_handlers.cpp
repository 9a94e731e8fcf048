#include "api/handlers/pass2_handlers.hpp"

#include <cstdlib>
#include <mutex>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/body_reader.hpp"
#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/token_preflight.hpp"
#include "api/handlers/zerk_eval.hpp"
#include "api/query_record.hpp"
#include "api/records/import_bodies.hpp"
#include "api/records/pass2_queries.hpp"
#include "api/request_headers.hpp"
#include "api/request_log.hpp"
#include "app/app_state.hpp"
#include "core/blocking_pool.hpp"
#include "logging/log.hpp"
#include "services/gateway/gateway_answer.hpp"
#include "services/gateway/invoke.hpp"
#include "services/pass2/pass2_analysis.hpp"
#include "services/pass2/pass2_parse.hpp"
#include "services/pass2/pass2_store.hpp"

namespace kestrune::api::handlers {

namespace {

namespace gw = services::gateway;
namespace pass2 = services::pass2;
using nlohmann::ordered_json;

constexpr const char* kTarget = "kestrune_lib::api::handlers::pass2_handlers";
constexpr Operation kEstimate{kTarget, "estimate_pass2", "pass2_handlers::estimate_pass2"};
constexpr Operation kRun{kTarget, "run_pass2", "pass2_handlers::run_pass2"};
constexpr std::string_view kAuthTokenVariable = "KESTRUNE_AUTH_TOKEN";
constexpr std::string_view kWorkerFailurePrefix = "worker request failed: ";

// The scans whose run is under way in this process.
class RunningScans {
public:
    bool enter(const std::string& scan_id) {
        std::lock_guard lock(mutex_);
        return scans_.insert(scan_id).second;
    }
    void leave(const std::string& scan_id) {
        std::lock_guard lock(mutex_);
        scans_.erase(scan_id);
    }

private:
    std::mutex mutex_;
    std::set<std::string> scans_;
};

RunningScans& running_scans() {
    static RunningScans scans;
    return scans;
}

class RunSlot {
public:
    explicit RunSlot(std::string scan_id) : scan_id_(std::move(scan_id)), held_(running_scans().enter(scan_id_)) {}
    ~RunSlot() {
        if (held_) running_scans().leave(scan_id_);
    }
    RunSlot(const RunSlot&) = delete;
    RunSlot& operator=(const RunSlot&) = delete;
    bool held() const { return held_; }

private:
    std::string scan_id_;
    bool held_;
};

// The gateway client's configured token, the last fallback for the bearer.
std::optional<std::string> configured_auth_token() {
    const char* value = std::getenv(std::string(kAuthTokenVariable).c_str());
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

ApiError invoke_failure(const gw::InvokeError& error) {
    if (const auto* bearer = std::get_if<gw::GatewayError>(&error)) {
        if (bearer->kind == gw::GatewayError::Kind::Internal && bearer->message.starts_with(kWorkerFailurePrefix)) {
            return ApiError::internal(fmt::format("gateway invoke failed: gateway network error: {}",
                                                  bearer->message.substr(kWorkerFailurePrefix.size())));
        }
        return api_error_from_gateway(*bearer);
    }
    const auto& call = std::get<gw::InvokeCallError>(error);
    if (call.kind != gw::InvokeCallError::Kind::Http) return api_error_from_gateway(gw::unusable_shape(call.message));
    return ApiError::upstream(static_cast<std::uint16_t>(call.status), call.code,
                              fmt::format("gateway invoke failed: {}", call.display()));
}

// One task through the gateway, on the blocking pool when there is one. No lock is held here.
std::expected<gw::InvokeResponse, gw::InvokeError> send_task(app::AppState& state, const std::string& gateway_url,
                                                             const pass2::Pass2Task& task,
                                                             const std::optional<std::string>& fallback) {
    auto run = [auth_db = state.auth_db, gateway_url, request = gw::InvokeRequest{task.feature, task.input, task.context},
                fallback, limit = gw::gateway_call_limit()]() -> std::expected<gw::InvokeResponse, gw::InvokeError> {
        // A token that is due is renewed before it goes out.
        if (auto refused = gateway_token_preflight(auth_db, fallback.has_value())) {
            return std::unexpected(gw::InvokeError{std::move(*refused)});
        }
        const gw::BearerStore store = gw::auth_store_settings(auth_db);
        return gw::gateway_invoke(store, fallback, gateway_url, request,
                                  gw::BearerLimits{std::chrono::steady_clock::now() + limit, {}});
    };
    if (!state.blocking_pool) return run();
    return state.blocking_pool->spawn(run).get();
}

ordered_json estimate_json(const pass2::Pass2Estimate& estimate) {
    ordered_json gaps = ordered_json::array();
    for (const auto& gap : estimate.gap_estimates) {
        ordered_json entry = ordered_json::object();
        entry["gap_id"] = gap.gap_id;
        entry["category"] = gap.category;
        entry["description"] = gap.description;
        entry["tokens"] = gap.tokens;
        entry["estimated_cost_usd"] = gap.estimated_cost_usd;
        gaps.push_back(std::move(entry));
    }
    ordered_json body = ordered_json::object();
    body["total_tokens"] = estimate.total_tokens;
    body["estimated_cost_usd"] = estimate.estimated_cost_usd;
    body["gap_estimates"] = std::move(gaps);
    return body;
}

struct RunCounts {
    std::uint64_t items_created = 0;
    std::int64_t tokens_used = 0;
    std::uint64_t skipped_empty = 0;
    std::uint64_t skipped = 0;
};

ApiResult<RunCounts> run_gaps(app::AppState& state, const records::RunPass2Request& body, const std::string& root,
                              const std::string& gateway_url, const std::vector<db::queries::IngestionGap>& gaps,
                              const std::optional<std::string>& fallback) {
    RunCounts counts;
    for (const auto& gap : gaps) {
        const pass2::Pass2Task task = pass2::build_pass2_input(gap.category, gap.suggested_sources, root);
        if (pass2::is_pass2_input_empty(task)) {
            const auto unreadable = pass2::unreadable_pass2_sources(gap.category, gap.suggested_sources, root);
            if (!unreadable.empty()) {
                for (const auto& path : unreadable) {
                    logging::warn(kTarget, "pass2 source unreadable; gap left for retry",
                                  {{"gap_id", gap.id}, {"path", path}});
                }
                ++counts.skipped;
                continue;
            }
            logging::debug(kTarget, "pass2 gap skipped: empty input", {{"gap_id", gap.id}, {"category", gap.category}});
            ++counts.skipped_empty;
            if (auto marked = into_api(pass2::mark_gap_processed(state.db, gap.id)); !marked) {
                return api_fail(std::move(marked.error()));
            }
            continue;
        }
        auto answer = send_task(state, gateway_url, task, fallback);
        if (!answer) return api_fail(invoke_failure(answer.error()));
        counts.tokens_used += answer->usage.tokens_consumed;
        auto items = pass2::parse_pass2_response(gap.category, answer->result);
        if (!items) {
            // A result without what the gap asked for is the gateway's fault, as an unreadable one is.
            return api_fail(api_error_from_gateway(
                gw::unusable_shape(fmt::format("parse response failed: {}", items.error().payload_text()))));
        }
        auto created = into_api(pass2::commit_gap_items(state.db, body.project_id, body.scan_id, gap.id, *items));
        if (!created) return api_fail(std::move(created.error()));
        counts.items_created += *created;
    }
    return counts;
}

}  // namespace

Endpoint estimate_pass2_endpoint() {
    return handle_json(kEstimate, [](Request& request) -> ApiResult<JsonBody> {
        const auto& query = query_of<records::EstimateQuery>(request);
        request.span->record({"query", truncate_for_log(query_debug_form(query))});
        auto estimate = into_api(pass2::estimate_pass2(request.state->db, query.scan_id));
        if (!estimate) return api_fail(std::move(estimate.error()));
        return JsonBody::raw(estimate_json(*estimate).dump());
    }, with_query<records::EstimateQuery>());
}

Endpoint run_pass2_endpoint() {
    return handle_json(kRun, [](Request& request) -> ApiResult<JsonBody> {
        app::AppState& state = *request.state;
        const auto& body = json_body<records::RunPass2Request>(request);
        std::optional<std::string> fallback = bearer_from_headers(request.http.headers);
        if (!fallback) fallback = configured_auth_token();

        RunSlot slot(body.scan_id);
        if (!slot.held()) {
            return api_fail(ApiError::conflict(fmt::format("pass 2 already running for scan {}", body.scan_id)));
        }
        auto plan = into_api(pass2::load_pass2_plan(state.db, body.scan_id, body.project_id));
        if (!plan) return api_fail(std::move(plan.error()));
        if (!plan->scan_belongs) {
            return api_fail(ApiError::bad_request(
                fmt::format("scan {} does not belong to project {}", body.scan_id, body.project_id)));
        }
        if (!plan->root) return api_fail(ApiError::not_found("no repo_connection for project: " + body.project_id));
        if (plan->to_run.empty()) {
            if (plan->already_processed == 0) {
                return api_fail(ApiError::bad_request("no gaps selected for Pass 2 analysis"));
            }
        } else {
            logging::info(kTarget, "starting Pass2 run",
                          {{"scan_id", body.scan_id},
                           {"to_run", static_cast<std::uint64_t>(plan->to_run.size())},
                           {"already_processed", static_cast<std::uint64_t>(plan->already_processed)}});
        }
        if (!state.gateway_url) return api_fail(ApiError::service_unavailable("LLM service not configured"));

        auto counts = run_gaps(state, body, *plan->root, *state.gateway_url, plan->to_run, fallback);
        if (!counts) return api_fail(std::move(counts.error()));
        logging::debug(kTarget, "pass2 run finished",
                       {{"skipped_empty", counts->skipped_empty},
                        {"skipped", counts->skipped},
                        {"items_created", counts->items_created}});
        ordered_json answer = ordered_json::object();
        answer["items_created"] = counts->items_created;
        answer["tokens_used"] = counts->tokens_used;
        answer["skipped"] = counts->skipped;
        return JsonBody::raw(answer.dump());
    }, with_json_body<records::RunPass2Request>());
}

}  // namespace kestrune::api::handlers
