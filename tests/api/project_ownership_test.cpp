// The ownership check over the whole route table: the real router's routes, each behind the real
// guards of its set (an operation that only says it was reached stands in for each handler), with
// three projects holding a row of every kind: one of the signed-in account, one of nobody, one of
// another account. Every way a route names a project, given the other account's, is refused with
// 403 "Access denied to this project" while the rest of the request names the own project; the own
// and the unowned project reach the operation.
#include "api/project_ownership.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api_test_support.hpp"
#include "api/local_token.hpp"
#include "api/project_naming.hpp"
#include "api/project_scope.hpp"
#include "api/routes.hpp"
#include "api/ui_capability.hpp"
#include "db/databases.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::api {
namespace {

using testing::named_request;
using testing::project_namings;
using Headers = std::vector<std::pair<std::string, std::string>>;

constexpr const char* kDenied = R"({"error":{"code":"FORBIDDEN","message":"Access denied to this project"}})";
constexpr const char* kReached = "reached";
constexpr Operation kStandIn{"kestrune_lib::api::handlers::test", "stand_in", "test::stand_in"};

// Each route of `real` with an operation that reads the body and says it was reached.
Router stand_in_set(const Router& real, std::string_view prefix) {
    Router set;
    for (const auto& route : real.describe()) {
        if (!route.pattern.starts_with(std::string(prefix) + "/")) continue;
        set.route(route.pattern.substr(prefix.size()), route.method,
                  handle_response(kStandIn, [](Request&) -> ApiResult<Response> { return Response::text(200, kReached); },
                                  {.body = BodyUse::Raw}));
    }
    return set;
}

class ProjectOwnershipTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = testing::test_state_with_main_db(testing::owned_rows_sql("mine", "user_me") +
                                                  testing::owned_rows_sql("free", "") +
                                                  testing::owned_rows_sql("theirs", "user_other"));
        auto registry = db::open_registry_db(folder_.path() / "registry.db");
        ASSERT_TRUE(registry.has_value()) << registry.error().to_string();
        ASSERT_TRUE(registry->execute_batch("INSERT INTO account (id, email, clerk_user_id) VALUES ('acc', '', 'user_me');"));
        state_->registry = std::make_shared<app::GuardedConnection>(std::make_unique<db::Connection>(std::move(*registry)));
        real_ = build_router(state_);
        router_ = assemble_top(guard_internal_set(stand_in_set(real_, kInternalPrefix)),
                               guard_mcp_set(stand_in_set(real_, kMcpPrefix)), state_);
    }

    Response send(const Router::RouteInfo& route, const std::vector<testing::ProjectNaming>& namings,
                  const std::vector<std::string>& projects) {
        const auto request = named_request(route.method, route.pattern, namings, projects);
        Headers headers = {{std::string(kLocalTokenHeader), testing::kTestToken},
                           {std::string(kUiCapabilityHeader), std::string(64, 'c')},
                           {"Content-Type", "application/json"},
                           {"Host", "127.0.0.1"}};
        if (!request.project_token.empty()) headers.emplace_back(std::string(kProjectTokenHeader), request.project_token);
        return testing::run(router_, testing::make_request(route.method, request.target, std::move(headers)),
                            request.body);
    }

    kestrune::testing::TempFolder folder_{"project-ownership"};
    std::shared_ptr<app::AppState> state_;
    Router real_;
    Router router_;
};

TEST_F(ProjectOwnershipTest, EveryRouteNamingAProjectRefusesAnotherAccountsAndServesTheOwnAndTheUnowned) {
    std::size_t scoped = 0;
    for (const auto& route : real_.describe()) {
        if (route.pattern == kHealthPath) continue;
        const std::string name = route.to_string();
        SCOPED_TRACE(name);
        const bool mcp = route.pattern.starts_with(kMcpPrefix);
        const std::string relative = route.method + " " + route.pattern.substr((mcp ? kMcpPrefix : kInternalPrefix).size());
        const auto namings = project_namings(route.method, route.pattern);
        if (namings.empty()) {
            // A route naming no project is one the tables say names none; the hook intake admits
            // every project, another account's included.
            const bool intake = testing::kHookIntakeRoutes.contains(relative);
            EXPECT_TRUE(intake || testing::kInternalRoutesNamingNoProject.contains(relative)) << "unclassified route";
            if (intake) {
                EXPECT_NE(send(route, {{testing::Place::Body, "project_id", "project"}}, {"theirs"}).status(), 403);
            }
            continue;
        }
        EXPECT_FALSE(testing::kInternalRoutesNamingNoProject.contains(relative));
        ++scoped;
        for (std::size_t foreign = 0; foreign < namings.size(); ++foreign) {
            std::vector<std::string> projects(namings.size(), "mine");
            projects[foreign] = "theirs";
            Response refused = send(route, namings, projects);
            EXPECT_EQ(refused.status(), 403) << "naming " << foreign << ": " << namings[foreign].name;
            EXPECT_EQ(refused.http.body, kDenied);
        }
        for (const char* open : {"mine", "free"}) {
            Response served = send(route, namings, std::vector<std::string>(namings.size(), open));
            EXPECT_EQ(served.status(), 200) << open << ": " << served.http.body;
            EXPECT_EQ(served.http.body, kReached) << open;
        }
    }
    EXPECT_GT(scoped, 100u);
}

// Each table the check reads is walked by the route table: a path parameter it does not know is
// refused rather than let through, so a route added with a new kind of id cannot skip the check.
TEST_F(ProjectOwnershipTest, EveryPathParameterOfTheTableHasAKnownKind) {
    for (const auto& route : real_.describe()) {
        if (route.pattern == kHealthPath) continue;
        const bool mcp = route.pattern.starts_with(kMcpPrefix);
        const std::string_view relative = std::string_view(route.pattern).substr((mcp ? kMcpPrefix : kInternalPrefix).size());
        for (std::size_t at = relative.find("/:"); at != std::string_view::npos; at = relative.find("/:", at + 1)) {
            const auto end = relative.find('/', at + 1);
            EXPECT_TRUE(path_parameter_kind(mcp, relative.substr(0, end)).has_value()) << route.to_string();
        }
    }
    Router unknown;
    unknown.get("/widgets/:id", [](Request&) -> Outcome { return Response::text(200, kReached); });
    Router top = assemble_top(guard_internal_set(std::move(unknown)), Router(), state_);
    Response refused = testing::run(top, testing::make_request("GET", "/api/v1/internal/widgets/w1",
                                                               {{std::string(kLocalTokenHeader), testing::kTestToken}}));
    EXPECT_EQ(refused.status(), 500);
}

// The ways past a check by name: a record's array form, a nested record, a query member given
// twice, the related-project header of an MCP call, and the account header that only narrows.
TEST_F(ProjectOwnershipTest, PositionalNestedRepeatedAndRelatedNamingsAreCheckedToo) {
    const auto internal = [&](const std::string& method, const std::string& target, const std::string& body,
                              Headers extra = {}) {
        Headers headers = {{std::string(kLocalTokenHeader), testing::kTestToken},
                           {std::string(kUiCapabilityHeader), std::string(64, 'c')},
                           {"Content-Type", "application/json"}};
        for (auto& header : extra) headers.push_back(std::move(header));
        return testing::run(router_, testing::make_request(method, "/api/v1/internal" + target, std::move(headers)), body);
    };
    struct Case {
        const char* what;
        const char* method;
        const char* target;
        const char* body;
        int status;
    };
    const Case cases[] = {
        {"array form", "POST", "/phase", R"(["theirs", "Phase", null])", 403},
        {"array form, own", "POST", "/phase", R"(["mine", "Phase", null])", 200},
        {"array form, a row", "POST", "/context-edges", R"(["mine-context_node", "theirs-context_node", "x"])", 403},
        {"nested record", "POST", "/changes/mine-change_event/ingest", R"({"new_node":{"project_id":"theirs"}})", 403},
        {"nested list", "POST", "/changes/mine-change_event/ingest",
         R"({"new_edges":[{"source_node_id":"theirs-context_node"}]})", 403},
        {"query member twice", "GET", "/changes?project_id=mine&project_id=theirs", "", 403},
        {"unknown ids pass", "GET", "/task/nope?project_id=nope", "", 200},
    };
    for (const auto& c : cases) {
        Response answer = internal(c.method, c.target, c.body);
        EXPECT_EQ(answer.status(), c.status) << c.what << ": " << answer.http.body;
    }
    // The account header narrows: the own project refused to another account it names.
    EXPECT_EQ(internal("GET", "/project/mine", "", {{"X-Kestrune-Account", "someone"}}).status(), 403);
    EXPECT_EQ(internal("GET", "/project/mine", "", {{"X-Kestrune-Account", "user_me"}}).status(), 200);

    // A related call: the own token reaching into another account's project is refused, even
    // when the own project has linked it.
    {
        auto held = db::db_lock_guard(*state_->db, "test::link");
        ASSERT_TRUE(held.guard->execute_batch(
            "INSERT INTO related_project (project_id, related_project_id, created_at) VALUES ('mine', 'theirs', 'now'), "
            "('mine', 'free', 'now');"));
    }
    const auto related = [&](const char* target_project) {
        Headers headers = {{std::string(kProjectTokenHeader), testing::project_token("mine")},
                           {std::string(kRelatedProjectHeader), target_project}};
        return testing::run(router_, testing::make_request("GET", "/api/v1/mcp/project", std::move(headers)));
    };
    EXPECT_EQ(related("theirs").status(), 403);
    EXPECT_EQ(related("free").status(), 200);
}

}  // namespace
}  // namespace kestrune::api
