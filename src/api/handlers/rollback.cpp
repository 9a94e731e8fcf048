/*
 * Puts a stored snapshot back by running the rollback service on the blocking pool, waits for it,
 * then answers the snapshot's id with a fixed status. Missing databases or a missing pool are
 * refused before a job starts. The service's errors and an exception thrown out of the job both
 * end as API errors.
 */
#include "api/handlers/rollback.hpp"

#include <exception>

#include <fmt/format.h>

#include "api/body_reader.hpp"
#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/records/rollback_bodies.hpp"
#include "app/app_state.hpp"
#include "core/blocking_pool.hpp"
#include "services/version/rollback.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::handlers {

namespace {

constexpr Operation kRollback{"kestrune_lib::api::handlers::rollback", "rollback_to_snapshot",
                              services::version::kRollbackHolder};

// The job owns no part of the state: the request waits for it, which keeps the state alive.
ApiResult<void> run_on_blocking_pool(app::AppState& state, std::int64_t snapshot_id) {
    // The job is given references made by dereferencing both databases, so they must exist before
    // it is spawned. The event sink is passed as a plain pointer and is not required here.
    if (!state.db || !state.version_db || !state.blocking_pool) {
        return api_fail(ApiError::service_unavailable("the version history databases are not open"));
    }
    auto future = state.blocking_pool->spawn([&main = *state.db, &version = *state.version_db,
                                              events = state.entity_events.get(), snapshot_id] {
        return services::version::rollback_to_snapshot(main, version, events, snapshot_id);
    });
    // An exception that leaves the job comes out again at `get()`. Caught here, it becomes an
    // internal error with its text, while an ordinary failure arrives as a result and keeps its
    // own mapping.
    try {
        return into_api(future.get());
    } catch (const std::exception& failure) {
        return api_fail(ApiError::internal(fmt::format("rollback task failed: {}", failure.what())));
    }
}

}  // namespace

Endpoint rollback_to_snapshot_endpoint() {
    return handle_json(kRollback, [](Request& request) -> ApiResult<JsonBody> {
        const std::int64_t snapshot_id = json_body<records::RollbackRequest>(request).snapshot_id;
        if (auto done = run_on_blocking_pool(*request.state, snapshot_id); !done) return api_fail(std::move(done.error()));
        util::json::Writer writer;
        writer.begin_object();
        writer.member("snapshot_id", snapshot_id);
        writer.member("status", "restored");
        writer.end_object();
        return JsonBody::from(std::move(writer));
    }, with_json_body<records::RollbackRequest>());
}

}  // namespace kestrune::api::handlers
