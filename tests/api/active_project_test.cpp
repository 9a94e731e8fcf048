// The active-project routes of the internal set, through the real router.
#include "api/handlers/active_project.hpp"

#include <gtest/gtest.h>

#include "api/api_test_support.hpp"
#include "api/routes.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "logging/log.hpp"
#include "services/projects/active_project.hpp"
#include "support/capability_refusal.hpp"

namespace kestrune::api::handlers {
namespace {

using testing::kTestToken;

class ActiveProjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = testing::test_state_with_main_db(
            "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Project', 'goal');");
    }

    // As the page sends it: the local token and the page's UI capability.
    Response call(std::string method, std::string path) {
        return send(std::move(method), std::move(path),
                    {{"X-Kestrune-Local-Token", kTestToken}, {"X-Kestrune-UI-Capability", state_->ui_capability}});
    }

    Response send(std::string method, std::string path, std::vector<std::pair<std::string, std::string>> headers) {
        const Router router = build_router(state_);
        return testing::run(router, testing::make_request(std::move(method), "/api/v1/internal" + path, std::move(headers)));
    }

    std::shared_ptr<app::AppState> state_;
};

TEST_F(ActiveProjectTest, GetReadsWhatPostActivated) {
    Response none = call("GET", "/active-project");
    EXPECT_EQ(none.status(), 200);
    EXPECT_EQ(none.http.body, R"({"active_project_id":null,"root_reachable":null})");
    EXPECT_EQ(*none.http.headers.find("content-type"), "application/json");

    logging::Capture capture;
    Response set = call("POST", "/active-project/P");
    EXPECT_EQ(set.status(), 200);
    EXPECT_EQ(set.http.body, R"({"ok":true})");
    EXPECT_EQ(call("GET", "/active-project").http.body, R"({"active_project_id":"P","root_reachable":null})");
}

// An unknown project is the caller's mistake and says so; a failing activation is the program's.
TEST_F(ActiveProjectTest, ActivationFailuresAnswerByTheirKindWithTheirFullText) {
    Response unknown = call("POST", "/active-project/nope");
    EXPECT_EQ(unknown.status(), 404);
    EXPECT_EQ(unknown.http.body, R"({"error":{"code":"NOT_FOUND","message":"project not found: nope"}})");

    state_->projects->install_activation([](const std::string& id, const auto&) -> Result<void> {
        return fail(core::IoError{2, "project root missing: " + id});
    });
    Response missing_root = call("POST", "/active-project/P");
    EXPECT_EQ(missing_root.status(), 500);
    EXPECT_EQ(missing_root.http.body, R"({"error":{"code":"INTERNAL_ERROR","message":"I/O error: project root missing: P"}})");
    EXPECT_EQ(call("GET", "/active-project").http.body, R"({"active_project_id":null,"root_reachable":null})");
}

// Switching the active project stops the recorder of the project an agent works in, so a caller
// without the page's capability (a hook command holds the local token alone; an agent may name
// itself the user) is refused before any activation runs, and the active project stays.
TEST_F(ActiveProjectTest, SwitchingWithoutThePagesCapabilityIsRefusedAndNothingSwitches) {
    ASSERT_EQ(call("POST", "/active-project/P").status(), 200);
    std::vector<std::string> activations;
    state_->projects->install_activation([&](const std::string& id, const auto&) -> Result<void> {
        activations.push_back(id);
        return {};
    });
    struct Case {
        const char* label;
        std::vector<std::pair<std::string, std::string>> headers;
    };
    const Case cases[] = {
        {"the local token alone", {{"X-Kestrune-Local-Token", kTestToken}}},
        {"the local token naming the user", {{"X-Kestrune-Local-Token", kTestToken}, {"X-Kestrune-Actor", "user"}}},
        {"a stale capability",
         {{"X-Kestrune-Local-Token", kTestToken}, {"X-Kestrune-UI-Capability", std::string(64, 'd')}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Response refused = send("POST", "/active-project/nope", c.headers);
        EXPECT_EQ(refused.status(), 403);
        EXPECT_EQ(refused.http.body, kestrune::testing::capability_refusal_body());
        EXPECT_EQ(send("GET", "/active-project", c.headers).http.body,
                  R"({"active_project_id":"P","root_reachable":null})");
    }
    EXPECT_TRUE(activations.empty());
}

TEST_F(ActiveProjectTest, RoutesNeedTheLocalToken) {
    const Router router = build_router(state_);
    Response refused = testing::run(router, testing::make_request("GET", "/api/v1/internal/active-project"));
    EXPECT_EQ(refused.status(), 401);
}

}  // namespace
}  // namespace kestrune::api::handlers
