// A router over a migrated main database and a version-history database, with two projects
// (P and Q, each with its own project token), for the planning routes' tests.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api_test_support.hpp"
#include "api/routes.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/schema/version_schema.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::api::testing {

// Builds a router over two databases and lets derived tests send requests and look at what was
// stored. internal() acts as the local page and mcp() as an agent with a project token; both go
// through send(), which runs the request on router_. exec() and count() work on the main database
// and snapshots() on the version database, each holding the lock for its own call. Nothing here
// works before SetUp has filled state_ and router_.
class PlanRoutesTest : public ::testing::Test {
protected:
    using Headers = std::vector<std::pair<std::string, std::string>>;
    // SetUp writes both tokens into the project rows, so mcp() is matched to P or Q by the one it
    // sends.
    inline static const std::string kTokenP = std::string(64, 'a');
    inline static const std::string kTokenQ = std::string(64, 'b');

    // The order matters: the version database is in state_ before attach_services and build_router
    // are handed that state.
    void SetUp() override {
        state_ = test_state_with_main_db(
            "INSERT INTO project (id, name, goal_statement, mcp_token, created_at) VALUES "
            "('P', 'Project', 'goal', '" + kTokenP + "', '2025-01-01T00:00:00.000Z'), "
            "('Q', 'Other', 'goal', '" + kTokenQ + "', '2025-01-02T00:00:00.000Z');");
        auto version = db::Connection::open(folder_ / "kestrune.version.db");
        // Throws because there is nothing to test without this database. GoogleTest reports an
        // exception from SetUp as a failure and skips the test body.
        if (!version || !db::schema::migrate_version_db(*version)) throw std::runtime_error("version db");
        state_->version_db = std::make_unique<app::GuardedConnection>(std::make_unique<db::Connection>(std::move(*version)));
        app::attach_services(*state_);
        router_ = build_router(state_);
    }

    // Passing false leaves out the capability header, which is how a test sends a request that
    // lacks the page's right to delete.
    static Headers page(bool capability = true) {
        Headers headers = {{"X-Kestrune-Local-Token", kTestToken}, {"Content-Type", "application/json"}};
        if (capability) headers.emplace_back("X-Kestrune-UI-Capability", std::string(64, 'c'));
        return headers;
    }
    Response send(const std::string& method, const std::string& target, Headers headers, std::string body = {}) {
        return run(router_, make_request(method, target, std::move(headers)), std::move(body));
    }
    Response internal(const std::string& method, const std::string& path, std::string body = {}) {
        return send(method, "/api/v1/internal" + path, page(), std::move(body));
    }
    Response mcp(const std::string& method, const std::string& token, const std::string& path, std::string body = {},
                 Headers extra = {}) {
        // Extra headers are appended to these two, so one of the same name is sent twice and does
        // not replace the first.
        Headers headers = {{"X-Kestrune-Project-Token", token}, {"Content-Type", "application/json"}};
        headers.insert(headers.end(), extra.begin(), extra.end());
        return send(method, "/api/v1/mcp" + path, std::move(headers), std::move(body));
    }
    static nlohmann::json json_of(const Response& response) { return nlohmann::json::parse(response.http.body); }
    // nlohmann::json sorts keys, so code comes before message, and dump() adds no spaces. The
    // result can be compared with an answer byte for byte.
    static std::string error_body(const std::string& code, const std::string& message) {
        return nlohmann::json{{"error", {{"code", code}, {"message", message}}}}.dump();
    }

    // A failing ASSERT returns from this function only; the calling test continues.
    void exec(const std::string& sql) {
        auto held = db::db_lock_guard(*state_->db, "test::exec");
        auto done = held.guard->execute_batch(sql);
        ASSERT_TRUE(done) << done.error();
    }
    // The query must yield an integer, as std::get throws on another type. On failure the result
    // is -1, which no real count equals.
    std::int64_t count(const std::string& sql) {
        auto held = db::db_lock_guard(*state_->db, "test::count");
        auto value = held.guard->query_value(sql);
        EXPECT_TRUE(value && *value) << sql;
        return value && *value ? std::get<std::int64_t>(**value) : -1;
    }
    // Rows of the version database as (trigger, label) pairs, oldest first.
    std::vector<std::pair<std::string, std::string>> snapshots() {
        std::vector<std::pair<std::string, std::string>> out;
        auto held = state_->version_db->lock();
        // coalesce gives a snapshot without a label an empty string, so both columns read as text.
        auto stmt = (**held)->prepare("SELECT trigger, coalesce(label, '') FROM spec_snapshot ORDER BY id");
        while (true) {
            auto row = stmt->step();
            if (!row || !*row) break;
            out.emplace_back(stmt->column_text(0), stmt->column_text(1));
        }
        return out;
    }

    // Declared first and therefore destroyed last: the state and router, and with them the open
    // version database, go before the folder that holds its file.
    kestrune::testing::TempFolder folder_{"plan-routes"};
    std::shared_ptr<app::AppState> state_;
    Router router_;
};

}  // namespace kestrune::api::testing
