// The active-project routes of the internal set, through the real router.
#include "api/handlers/active_project.hpp"

#include <gtest/gtest.h>

#include "api/api_test_support.hpp"
#include "api/routes.hpp"
#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "logging/log.hpp"
#include "services/projects/active_project.hpp"

namespace kestrune::api::handlers {
namespace {

using testing::kTestToken;

class ActiveProjectTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = testing::test_state_with_main_db(
            "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Project', 'goal');");
    }

    Response call(std::string method, std::string path) {
        const Router router = build_router(state_);
        return testing::run(router, testing::make_request(std::move(method), "/api/v1/internal" + path,
                                                          {{"X-Kestrune-Local-Token", kTestToken}}));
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

TEST_F(ActiveProjectTest, RoutesNeedTheLocalToken) {
    const Router router = build_router(state_);
    Response refused = testing::run(router, testing::make_request("GET", "/api/v1/internal/active-project"));
    EXPECT_EQ(refused.status(), 401);
}

}  // namespace
}  // namespace kestrune::api::handlers
