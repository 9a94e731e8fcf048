/*
 * Answers a project's board by running a blocking database read on the state's pool and writing
 * the result as JSON. The endpoint's handler reads the query, hands the project id to
 * on_blocking_pool and waits there while load_board checks the project and lists its tickets.
 * Errors from the read come back as a Result and are turned into API errors on the handler's side.
 */
#include "api/handlers/board_state.hpp"

#include <fmt/format.h>

#include "api/errors_from.hpp"
#include "api/handler_frame.hpp"
#include "api/query_record.hpp"
#include "api/records/coverage_queries.hpp"
#include "api/request_log.hpp"
#include "logging/log.hpp"
#include "app/app_state.hpp"
#include "core/blocking_pool.hpp"
#include "db/lock_guard.hpp"
#include "logging/log.hpp"
#include "db/queries/projects.hpp"
#include "services/board/board_state.hpp"
#include "util/json/writer.hpp"

namespace kestrune::api::handlers {

namespace {

namespace board = services::board;
namespace rc = services::receipt;

constexpr Operation kBoardState{"kestrune_lib::api::handlers::receipt_board_state", "board_state",
                                "receipt_board_state::board_state"};

// The project check takes its own short hold; the board then reads in holds of its own.
Result<std::vector<board::BoardTicket>> load_board(app::AppState& state, const std::string& project_id) {
    {
        // The braces end this hold before list_board_state runs, which takes its own holds on the
        // same database. The check and the list are therefore not one snapshot.
        auto locked = db::lock_db(state.db, kBoardState.label);
        if (!locked) return fail(locked.error());
        // The row itself is dropped; only the error counts, and it stops the request before the
        // board is read.
        if (auto project = db::queries::get_project_row(**locked, project_id); !project) return fail(project.error());
    }
    return board::list_board_state(*state.db, project_id);
}

// Needs both the pool and the database, since load_board dereferences state.db without a check of
// its own. The job copies the project id but refers to state, so the wait on the future must stay
// in this function.
ApiResult<std::vector<board::BoardTicket>> on_blocking_pool(app::AppState& state, const std::string& project_id) {
    if (!state.blocking_pool || !state.db) return api_fail(ApiError::service_unavailable("the board is not available"));
    auto future = state.blocking_pool->spawn([&state, project_id] { return load_board(state, project_id); });
    try {
        return into_api(future.get());
    } catch (const std::exception& failure) {
        // An exception thrown in the job comes out of get() and becomes an internal error; an
        // ordinary failed Result goes through into_api above instead.
        return api_fail(ApiError::internal(fmt::format("board state task failed: {}", failure.what())));
    }
}

}  // namespace

Endpoint board_state_endpoint() {
    return handle_json(kBoardState, [](Request& request) -> ApiResult<JsonBody> {
        const auto& query = query_of<records::CoverageQuery>(request);
        request.span->record({"project_id", truncate_for_log(query.project_id)});
        auto tickets = on_blocking_pool(*request.state, query.project_id);
        if (!tickets) return api_fail(std::move(tickets.error()));
        util::json::Writer writer;
        writer.begin_object();
        writer.key("tickets");
        writer.begin_array();
        for (const auto& ticket : *tickets) {
            writer.begin_object();
            writer.member("task_id", ticket.task_id);
            writer.member("state", rc::board_color_text(ticket.state));
            writer.member("reason", rc::board_reason_text(ticket.reason));
            writer.end_object();
        }
        writer.end_array();
        writer.end_object();
        return JsonBody::from(std::move(writer));
    }, with_query<records::CoverageQuery>());
}

}  // namespace kestrune::api::handlers
