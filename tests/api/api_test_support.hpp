// Helpers for driving routers and layers without a socket.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "api/request.hpp"
#include "api/router.hpp"
#include "app/app_state.hpp"
#include "db/lock_guard.hpp"
#include "support/main_db.hpp"

namespace kestrune::api::testing {

inline constexpr const char* kTestToken = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

inline std::shared_ptr<app::AppState> test_state() {
    auto state = std::make_shared<app::AppState>();
    state->local_api_token = kTestToken;
    state->ui_capability = std::string(64, 'c');
    app::attach_services(*state);
    return state;
}

// `test_state()` with a migrated main database holding the rows `seed_sql` inserts.
inline std::shared_ptr<app::AppState> test_state_with_main_db(std::string_view seed_sql) {
    auto state = test_state();
    state->db = kestrune::testing::shared_migrated_main_db();
    app::attach_services(*state);
    auto held = db::db_lock_guard(*state->db, "test::seed");
    if (auto seeded = held.guard->execute_batch(seed_sql); !seeded) {
        throw std::runtime_error("seed the main database: " + seeded.error().to_string());
    }
    return state;
}

// The first column of the first row `sql` gives on the state's main database, as text: "<none>"
// without a row, "NULL" for a null, "error: …" when the query fails.
inline std::string query_text(app::AppState& state, const std::string& sql) {
    auto held = db::db_lock_guard(*state.db, "test::query_text");
    auto value = held.guard->query_value(sql);
    if (!value) return "error: " + value.error().to_string();
    if (!*value) return "<none>";
    if (const auto* s = std::get_if<std::string>(&**value)) return *s;
    if (const auto* i = std::get_if<std::int64_t>(&**value)) return std::to_string(*i);
    return "NULL";
}

inline Request make_request(std::string method, std::string target,
                            std::vector<std::pair<std::string, std::string>> headers = {}) {
    Request request;
    request.http.method = std::move(method);
    request.http.target = target;
    const auto q = target.find('?');
    request.http.path = target.substr(0, q);
    if (q != std::string::npos) request.http.query = target.substr(q + 1);
    for (auto& [k, v] : headers) request.http.headers.add(k, v);
    return request;
}

// Runs the outcome to its end, supplying `body` when the body phase is asked for.
inline Response finish(Outcome outcome, Request& request, std::string body = {}) {
    if (auto* response = std::get_if<Response>(&outcome)) return std::move(*response);
    net::BodyRead read;
    read.body = std::move(body);
    return std::get<BodyNeeded>(outcome).finish(request, std::move(read));
}

inline Response run(const Router& router, Request request, std::string body = {}) {
    Outcome outcome = router.handle(request);
    return finish(std::move(outcome), request, std::move(body));
}

inline Endpoint answer(std::string text) {
    return [text = std::move(text)](Request&) -> Outcome { return Response::text(200, text); };
}

}  // namespace kestrune::api::testing
