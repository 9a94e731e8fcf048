// The project-token check and the related-project scope of the MCP set.
#include "api/project_scope.hpp"

#include <gtest/gtest.h>
#include <fmt/format.h>

#include "api/api_test_support.hpp"
#include "api/routes.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "logging/log.hpp"

namespace kestrune::api {
namespace {

const std::string kTokenA(64, 'a');
const std::string kTokenB(64, 'b');
const std::string kTokenC(64, 'c');

Endpoint echo_scope() {
    return [](Request& request) -> Outcome {
        const auto* scope = request.extensions.get<ProjectScope>();
        const auto* related = request.extensions.get<RelatedCall>();
        return Response::text(200, fmt::format("{}|{}", scope ? scope->project_id : "-",
                                               related ? related->origin_project_id : "-"));
    };
}

class ProjectScopeTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = testing::test_state_with_main_db(
            "INSERT INTO project (id, name, goal_statement, mcp_token) VALUES ('A', 'A', 'g', '" + kTokenA +
            "'), ('B', 'B', 'g', '" + kTokenB + "'), ('C', 'C', 'g', '" + kTokenC + "'), ('E', 'E', 'g', '');"
            "INSERT INTO related_project (project_id, related_project_id, created_at) VALUES ('A', 'B', 't'), ('C', 'A', 't');");
        Router mcp;
        for (const char* path : {"/project", "/task/:id", "/task", "/project/active-ticket", "/work-intent",
                                 "/receipts/:id/justify", "/other", "/task/:id/comments"}) {
            for (const char* method : {"GET", "POST", "PUT"}) mcp.route(path, method, echo_scope());
        }
        router_ = assemble_top(guard_internal_set(Router{}), guard_mcp_set(std::move(mcp)), state_);
    }

    Response call(std::string method, std::string path, std::vector<std::pair<std::string, std::string>> headers) {
        return testing::run(router_, testing::make_request(std::move(method), "/api/v1/mcp" + path, std::move(headers)));
    }

    std::shared_ptr<app::AppState> state_;
    Router router_;
};

using Headers = std::vector<std::pair<std::string, std::string>>;

TEST_F(ProjectScopeTest, TokenAndRelatedScopeDecisions) {
    struct Case {
        std::string method;
        std::string path;
        Headers headers;
        int status;
        std::string body;
    };
    const std::string related = std::string(kRelatedProjectHeader);
    const std::string token = std::string(kProjectTokenHeader);
    const Case cases[] = {
        {"GET", "/task/t1", {}, 401, R"({"error":"missing_project_token"})"},
        {"GET", "/task/t1", {{token, ""}}, 401, R"({"error":"missing_project_token"})"},
        {"GET", "/task/t1", {{token, kTokenA + "\xC3\xA9"}}, 401, R"({"error":"missing_project_token"})"},
        {"GET", "/task/t1", {{token, std::string(64, 'f')}}, 401, R"({"error":"invalid_project_token"})"},
        {"GET", "/task/t1", {{token, std::string(64, 'f')}, {related, "a.b"}}, 401, R"({"error":"invalid_project_token"})"},
        {"GET", "/other", {{token, kTokenA}}, 200, "A|-"},
        {"GET", "/task/t1", {{token, kTokenA}, {related, "B"}}, 200, "B|A"},
        {"POST", "/task/t1/comments", {{token, kTokenA}, {related, "B"}}, 200, "B|A"},
        {"HEAD", "/project", {{token, kTokenA}, {related, "B"}}, 403, R"({"error":"related_project_route_not_allowed"})"},
        {"GET", "/task", {{token, kTokenA}, {related, "B"}}, 403, R"({"error":"related_project_route_not_allowed"})"},
        {"PUT", "/project/active-ticket", {{token, kTokenA}, {related, "B"}}, 403, R"({"error":"related_project_no_session_binding"})"},
        {"POST", "/receipts/r1/justify", {{token, kTokenA}, {related, "B"}}, 403, R"({"error":"related_project_no_session_binding"})"},
        {"POST", "/work-intent", {{token, kTokenA}, {related, "B"}}, 403, R"({"error":"related_project_no_session_binding"})"},
        {"GET", "/project", {{token, kTokenA}, {related, "A"}}, 400, R"({"error":"related_project_is_self"})"},
        {"GET", "/other", {{token, kTokenA}, {related, "A"}}, 403, R"({"error":"related_project_route_not_allowed"})"},
        {"GET", "/project", {{token, kTokenB}, {related, "A"}}, 403, R"({"error":"related_project_not_linked"})"},
        {"GET", "/project", {{token, kTokenA}, {related, "C"}}, 403, R"({"error":"related_project_not_linked"})"},
        {"GET", "/project", {{token, kTokenA}, {related, ""}}, 400, R"({"error":"malformed_related_project"})"},
        {"GET", "/project", {{token, kTokenA}, {related, std::string(65, 'B')}}, 400, R"({"error":"malformed_related_project"})"},
        {"GET", "/project", {{token, kTokenA}, {related, "B C"}}, 400, R"({"error":"malformed_related_project"})"},
        {"GET", "/project", {{token, kTokenA}, {related, "B"}, {related, "B"}}, 400, R"({"error":"malformed_related_project"})"},
        {"GET", "/project", {{token, kTokenA}, {related, std::string(64, 'x')}}, 403, R"({"error":"related_project_not_linked"})"},
    };
    for (const auto& c : cases) {
        Response response = call(c.method, c.path, c.headers);
        const std::string label = c.method + " " + c.path;
        EXPECT_EQ(response.status(), c.status) << label;
        EXPECT_EQ(response.http.body, c.body) << label;
        EXPECT_FALSE(response.error_log.has_value()) << label;
    }
}

TEST_F(ProjectScopeTest, LogsNameTheCaseAndOnlyATokenPrefix) {
    logging::Capture capture;
    call("GET", "/other", {{std::string(kProjectTokenHeader), "secret-token-value"}});
    auto invalid = capture.find("token did not match any project");
    ASSERT_EQ(invalid.size(), 1u);
    EXPECT_EQ(std::get<std::string>(*logging::find_field(invalid[0], "token_prefix")), "secret");
    EXPECT_EQ(std::get<std::string>(*logging::find_field(invalid[0], "route")), "/other");
    for (const auto& record : capture.records()) {
        for (const auto& [key, value] : record.fields) {
            if (auto* text = std::get_if<std::string>(&value)) {
                EXPECT_EQ(text->find("secret-token"), std::string::npos);
            }
        }
    }

    call("GET", "/other", {{std::string(kProjectTokenHeader), kTokenA}, {std::string(kRelatedProjectHeader), "B"}});
    bool refused = false;
    for (const auto& record : capture.records()) {
        const auto* event = logging::find_field(record, "event");
        if (event && std::get<std::string>(*event) == "mcp.related.refused") {
            refused = true;
            EXPECT_EQ(record.level, logging::Level::Warn);
            EXPECT_EQ(record.target, kProjectTokenTarget);
            EXPECT_EQ(std::get<std::string>(*logging::find_field(record, "error")), "related_project_route_not_allowed");
            EXPECT_EQ(std::get<std::string>(*logging::find_field(record, "origin_project_id")), "A");
        }
    }
    EXPECT_TRUE(refused);

    // Admitted calls: DEBUG for the token's own project, INFO for a related one.
    call("GET", "/project", {{std::string(kProjectTokenHeader), kTokenA}});
    call("GET", "/project", {{std::string(kProjectTokenHeader), kTokenA}, {std::string(kRelatedProjectHeader), "B"}});
    const std::pair<const char*, logging::Level> admitted[] = {{"mcp.auth.ok", logging::Level::Debug},
                                                               {"mcp.related.ok", logging::Level::Info}};
    for (const auto& [name, level] : admitted) {
        int seen = 0;
        for (const auto& record : capture.records()) {
            const auto* event = logging::find_field(record, "event");
            if (!event || std::get<std::string>(*event) != name) continue;
            ++seen;
            EXPECT_EQ(record.level, level) << name;
            EXPECT_EQ(record.target, kProjectTokenTarget) << name;
            EXPECT_EQ(std::get<std::string>(*logging::find_field(record, "route")), "/project") << name;
        }
        EXPECT_EQ(seen, 1) << name;
    }
}

TEST_F(ProjectScopeTest, PoisonedLockAndMissingTablesAreAnsweredWithoutAHandler) {
    // A failed lookup counts as no project.
    {
        auto held = db::db_lock_guard(*state_->db, "test::drop");
        ASSERT_TRUE((*held.guard).execute_batch("DROP TABLE related_project;"));
    }
    Response lookup_failed = call("GET", "/project", {{std::string(kProjectTokenHeader), kTokenA}, {std::string(kRelatedProjectHeader), "B"}});
    EXPECT_EQ(lookup_failed.status(), 500);
    EXPECT_EQ(lookup_failed.http.body, R"({"error":"related_project_lookup_failed"})");

    std::thread([&] {
        try {
            auto held = db::db_lock_guard(*state_->db, "test::poison");
            throw std::runtime_error("unwind while holding");
        } catch (const std::runtime_error&) {
        }
    }).join();
    ASSERT_TRUE(state_->db->is_poisoned());
    Response poisoned = call("GET", "/other", {{std::string(kProjectTokenHeader), kTokenA}});
    EXPECT_EQ(poisoned.status(), 500);
    EXPECT_EQ(poisoned.http.body, R"({"error":"db_lock_poisoned"})");
}

TEST(RelatedRouteCheckTest, SessionBoundRoutesComeFirstAndPatternsNeedEqualSegments) {
    EXPECT_EQ(related_route_check("POST", "/receipts/justify"), kRelatedNoSessionBinding);
    EXPECT_EQ(related_route_check("POST", "/receipts/"), kRelatedRouteNotAllowed);
    EXPECT_EQ(related_route_check("GET", "/spec/node/x"), std::nullopt);
    EXPECT_EQ(related_route_check("GET", "/task/t1/"), kRelatedRouteNotAllowed);
    EXPECT_EQ(related_route_check("GET", "/spec/node/"), kRelatedRouteNotAllowed);
    EXPECT_EQ(related_route_check("GET", "/Project"), kRelatedRouteNotAllowed);
    EXPECT_EQ(related_route_check("PUT", "/task/t"), std::nullopt);
    EXPECT_EQ(related_route_check("POST", "/tasks/t/reports"), std::nullopt);
}

}  // namespace
}  // namespace kestrune::api
