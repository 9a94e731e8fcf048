/*
 * Computes a project's receipt figures on the shared blocking pool while the request's thread
 * waits, then writes them out member by member. The figures arrive as one finished struct, so an
 * error is known before any JSON is written.
 */
#include "api/handlers/receipt_metrics.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/query_record.hpp"
#include "api/records/coverage_queries.hpp"
#include "api/request_log.hpp"
#include "app/app_state.hpp"
#include "core/blocking_pool.hpp"
#include "logging/log.hpp"
#include "services/board/metrics.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::handlers {

namespace {

namespace board = services::board;

constexpr Operation kReceiptMetrics{"kestrune_lib::api::handlers::receipt", "receipt_metrics",
                                    "receipt::metrics_for"};

// The database is tested here because the task dereferences it. The reference to `state` stays
// valid for the task, since the function does not return before the future has answered; the
// project id is copied.
ApiResult<board::ReceiptMetrics> on_blocking_pool(app::AppState& state, const std::string& project_id) {
    if (!state.blocking_pool || !state.db) {
        return api_fail(ApiError::service_unavailable("the receipt metrics are not available"));
    }
    auto future = state.blocking_pool->spawn([&state, project_id] {
        // The clock is read once, before anything else, so every window shares one instant.
        const auto now = std::chrono::system_clock::now();
        return board::metrics_for(*state.db, project_id, now);
    });
    // Both kinds of failure meet here: a returned error goes through `into_api`, and an exception
    // from `get()` becomes an internal error that carries its text, for example "receipt metrics
    // task failed: disk full".
    try {
        return into_api(future.get());
    } catch (const std::exception& failure) {
        return api_fail(ApiError::internal(fmt::format("receipt metrics task failed: {}", failure.what())));
    }
}

// Writes one named object with a member for each counter. A std::map iterates in ascending key
// order, so the counts b = 1 and a = 2 come out as {"a":2,"b":1}; an empty map still writes the
// name, with {} as its value.
void write_counts(util::json::Writer& writer, std::string_view name, const std::map<std::string, std::uint64_t>& counts) {
    writer.key(name);
    writer.begin_object();
    for (const auto& [key, count] : counts) writer.member(key, count);
    writer.end_object();
}

// The zerk figures are written flat at the top level under prefixed names, while the verdicts and
// the ledger coverage are nested objects. Each nested object has to be closed before the next
// top-level member is written, or that member would land inside it.
void write_metrics(util::json::Writer& writer, const board::ReceiptMetrics& metrics) {
    writer.begin_object();
    writer.member("built", metrics.built);
    writer.member("awaiting", metrics.awaiting);
    writer.key("verdicts_30d");
    writer.begin_object();
    writer.member("on_plan", metrics.verdicts_30d.on_plan);
    writer.member("off_plan", metrics.verdicts_30d.off_plan);
    writer.member("fix_spec", metrics.verdicts_30d.fix_spec);
    writer.member("not_mine", metrics.verdicts_30d.not_mine);
    writer.end_object();
    writer.member("median_unexplained", metrics.median_unexplained);
    writer.member("median_time_to_verdict_seconds", metrics.median_time_to_verdict_seconds);
    writer.member("verdicts_total", metrics.verdicts_total);
    writer.member("gate_threshold", metrics.gate_threshold);
    writer.member("zerk_checked", metrics.zerk.zerk_checked);
    write_counts(writer, "zerk_not_checked", metrics.zerk.zerk_not_checked);
    write_counts(writer, "zerk_alerts", metrics.zerk.zerk_alerts);
    writer.member("zerk_quiet", metrics.zerk.zerk_quiet);
    writer.key("ledger_coverage");
    writer.begin_object();
    writer.member("with_oid", metrics.ledger_coverage.with_oid);
    writer.member("total", metrics.ledger_coverage.total);
    writer.end_object();
    writer.member("ddr", board::ddr_metrics_json(metrics.ddr));
    writer.end_object();
}

}  // namespace

Endpoint receipt_metrics_endpoint() {
    return handle_json(kReceiptMetrics, [](Request& request) -> ApiResult<JsonBody> {
        const auto& query = query_of<records::CoverageQuery>(request);
        request.span->record({"project_id", truncate_for_log(query.project_id)});
        auto metrics = on_blocking_pool(*request.state, query.project_id);
        if (!metrics) return api_fail(std::move(metrics.error()));
        util::json::Writer writer;
        write_metrics(writer, *metrics);
        return JsonBody::from(std::move(writer));
    }, with_query<records::CoverageQuery>());
}

}  // namespace kestrune::api::handlers
