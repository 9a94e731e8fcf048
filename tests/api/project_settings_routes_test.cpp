// The project-settings routes through the real router: range and policy refusals before anything
// is stored, the extra agent-artifact paths with the purge of the pending rows they now cover, and
// the agents' read-only view.
#include <functional>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api_test_support.hpp"
#include "api/routes.hpp"
#include "db/connection.hpp"
#include "services/projects/project_settings.hpp"
#include "support/query_rows.hpp"

namespace kestrune::api {
namespace {

using nlohmann::json;
using testing::kTestToken;

constexpr const char* kMcpToken = "1111111111111111111111111111111111111111111111111111111111111111";

class ProjectSettingsRoutesTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = testing::test_state_with_main_db(
            std::string("INSERT INTO project (id, name, goal_statement, mcp_token) VALUES ('P', 'Project', '', '") +
            kMcpToken +
            "'), ('Q', 'Other', '', '');"
            "INSERT INTO change_event (id, project_id, source, change_type, file_path, user_action) VALUES "
            "('g1', 'P', 'file_watch', 'file_add', 'gen/a.ts', 'pending'),"
            "('g2', 'P', 'file_watch', 'file_modify', 'GEN/deep/b.ts', 'pending'),"
            "('g3', 'P', 'file_watch', 'file_modify', 'gen/c.ts', 'accepted'),"
            "('s1', 'P', 'file_watch', 'file_add', 'src/gen/main.ts', 'pending'),"
            "('q1', 'Q', 'file_watch', 'file_add', 'gen/other.ts', 'pending');");
    }

    Response call(std::string method, std::string path, std::string body = {}) {
        const Router router = build_router(state_);
        std::vector<std::pair<std::string, std::string>> headers = {{"X-Kestrune-Local-Token", kTestToken},
                                                                     {"X-Kestrune-UI-Capability", state_->ui_capability}};
        if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
        return testing::run(router, testing::make_request(std::move(method), "/api/v1/internal" + path, headers),
                            std::move(body));
    }
    Response put(const json& body) { return call("PUT", "/projects/P/settings", body.dump()); }
    Response mcp(std::string method, std::string body = {}) {
        const Router router = build_router(state_);
        std::vector<std::pair<std::string, std::string>> headers = {{"X-Kestrune-Project-Token", kMcpToken}};
        if (!body.empty()) headers.emplace_back("Content-Type", "application/json");
        return testing::run(router, testing::make_request(std::move(method), "/api/v1/mcp/project/settings", headers),
                            std::move(body));
    }
    std::vector<std::string> rows(const std::string& sql) {
        auto held = db::lock_db(*state_->db, "test");
        return kestrune::testing::query_rows(**held, sql);
    }

    std::shared_ptr<app::AppState> state_;
};

TEST_F(ProjectSettingsRoutesTest, RefusalsNameTheFirstBadMemberAndStoreNothing) {
    struct Case {
        json body;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{{"zerk_cost_ratio", 10.5}}, "zerk_cost_ratio must be between 1.0 and 10.0"},
        {{{"zerk_cost_ratio", 0.5}}, "zerk_cost_ratio must be between 1.0 and 10.0"},
        {{{"zerk_alert_floor", -0.1}, {"zerk_cost_ratio", 11}}, "zerk_alert_floor must be between 0.0 and 1.0"},
        {{{"zerk_max_file_guard", 1.5}}, "zerk_max_file_guard must be between 0.0 and 1.0"},
        // The range check runs before the paths are looked at.
        {{{"zerk_file_threshold", 2}, {"agent_artifact_paths", {{"extra", {"/abs"}}}}},
         "zerk_file_threshold must be between 0.0 and 1.0"},
        {{{"agent_artifact_paths", {{"extra", {"ok/", "x/", "/abs"}}}}},
         "agent_artifact_paths.extra[2]: agent-artifact path must be relative to the repo root: /abs"},
        {{{"agent_artifact_paths", {{"extra", {"a/../b"}}}}},
         "agent_artifact_paths.extra[0]: agent-artifact path must not contain '..': a/../b"},
        {{{"agent_artifact_paths", {{"extra", std::vector<std::string>(201, "x/")}}}},
         "agent_artifact_paths.extra: at most 200 agent-artifact paths are allowed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump());
        const Response refused = put(c.body);
        ASSERT_EQ(refused.status(), 400) << refused.http.body;
        EXPECT_EQ(json::parse(refused.http.body)["error"], (json{{"code", "VALIDATION_ERROR"}, {"message", c.message}}));
    }
    EXPECT_EQ(rows("SELECT zerk_cost_ratio, agent_artifact_paths IS NULL FROM project WHERE id = 'P'"),
              std::vector<std::string>{"2.0|1"});
    EXPECT_EQ(rows("SELECT COUNT(*) FROM change_event"), std::vector<std::string>{"5"});
}

TEST_F(ProjectSettingsRoutesTest, NewExtraPathsPurgeThePendingRowsTheyCoverOnce) {
    const Response changed = put({{"agent_artifact_paths", {{"extra", {"./gen/", "gen/"}}}}});
    ASSERT_EQ(changed.status(), 200) << changed.http.body;
    const json view = json::parse(changed.http.body);
    // Only the project's pending rows under gen/ go (any case); reviewed rows and other folders stay.
    EXPECT_EQ(view["purged"], 2);
    EXPECT_EQ(view["agent_artifact_paths"]["extra"], json::array({"gen/"}));
    EXPECT_EQ(view["agent_artifact_paths"]["worktrees"], json::array());
    EXPECT_EQ(view["agent_artifact_paths"]["builtin"].size(), 16u);
    EXPECT_EQ(rows("SELECT id FROM change_event ORDER BY id"), (std::vector<std::string>{"g3", "q1", "s1"}));
    EXPECT_EQ(rows("SELECT agent_artifact_paths FROM project WHERE id = 'P'"), std::vector<std::string>{R"(["gen/"])"});

    // The same list again changes and purges nothing; the read has no `purged` at all.
    auto seeded = rows("INSERT INTO change_event (id, project_id, source, change_type, file_path) VALUES "
                       "('g4', 'P', 'file_watch', 'file_add', 'gen/new.ts') RETURNING id");
    ASSERT_EQ(seeded.size(), 1u);
    const Response same = put({{"agent_artifact_paths", {{"extra", {"gen/"}}}}});
    ASSERT_EQ(same.status(), 200) << same.http.body;
    EXPECT_EQ(json::parse(same.http.body)["purged"], 0);
    const Response read = call("GET", "/projects/P/settings");
    ASSERT_EQ(read.status(), 200) << read.http.body;
    EXPECT_FALSE(json::parse(read.http.body).contains("purged"));
    EXPECT_EQ(rows("SELECT COUNT(*) FROM change_event WHERE id = 'g4'"), std::vector<std::string>{"1"});
}

TEST_F(ProjectSettingsRoutesTest, TheViewListsMembersInOrderAndUnknownProjectsAre404) {
    const Response empty = put(json::object());
    ASSERT_EQ(empty.status(), 200) << empty.http.body;
    std::vector<std::string> keys;
    const json view = json::parse(empty.http.body);  // items() refers into it: it must outlive the loop
    for (const auto& [key, value] : view.items()) keys.push_back(key);
    // nlohmann sorts keys; the order on the wire is checked on the raw text instead.
    const std::string& text = empty.http.body;
    std::size_t last = 0;
    for (const char* member : {"report_hook_enabled", "role_cache", "agent_artifact_paths", "purged",
                               "zerk_policy_locked", "zerk_alert_floor", "zerk_file_threshold", "zerk_send_diffs",
                               "zerk_alert_on_deterministic", "zerk_notify", "zerk_send_prompts", "zerk_cost_ratio",
                               "zerk_max_file_guard"}) {
        const auto at = text.find(std::string("\"") + member + "\"");
        ASSERT_NE(at, std::string::npos) << member;
        EXPECT_GT(at, last) << member;
        last = at;
    }
    EXPECT_EQ(keys.size(), 13u);

    for (const auto& [method, body] : {std::pair<std::string, std::string>{"GET", ""}, {"PUT", "{}"}}) {
        const Response missing = call(method, "/projects/nope/settings", body);
        EXPECT_EQ(missing.status(), 404) << method;
        EXPECT_EQ(json::parse(missing.http.body)["error"]["message"], "project not found: nope");
    }
}

TEST_F(ProjectSettingsRoutesTest, ReportHookAndNotifyAreStoredTogether) {
    const Response changed = put({{"report_hook_enabled", false}, {"zerk_notify", false}});
    ASSERT_EQ(changed.status(), 200) << changed.http.body;
    const json view = json::parse(changed.http.body);
    EXPECT_EQ(view["report_hook_enabled"], false);
    EXPECT_EQ(view["zerk_notify"], false);
    EXPECT_EQ(rows("SELECT report_hook_enabled, zerk_notify FROM project WHERE id = 'P'"),
              std::vector<std::string>{"0|0"});
}

TEST_F(ProjectSettingsRoutesTest, AgentsReadTheSwitchButNeverChangeIt) {
    const Response read = mcp("GET");
    ASSERT_EQ(read.status(), 200) << read.http.body;
    EXPECT_EQ(read.http.body, R"({"report_hook_enabled":true,"role_cache":null})");
    const Response refused = mcp("PUT", R"({"report_hook_enabled":true})");
    EXPECT_EQ(refused.status(), 400);
    EXPECT_EQ(json::parse(refused.http.body)["error"]["message"],
              "report_hook_enabled can only be changed in the Kestrune app");
    EXPECT_EQ(mcp("PUT", "{}").http.body, R"({"report_hook_enabled":true,"role_cache":null})");
}

// The policy lock, with the build's cohort set aside.
class ZerkPolicyTest : public ProjectSettingsRoutesTest {
protected:
    using Zerk = services::projects::ZerkSettingsChange;
    Result<services::projects::ProjectSettings> change(bool locked, const std::function<void(Zerk&)>& set) {
        services::projects::SettingsContext context{state_->db, nullptr, nullptr, locked};
        services::projects::SettingsChange asked;
        set(asked.zerk);
        return services::projects::set_project_settings(context, "P", asked);
    }
};

TEST_F(ZerkPolicyTest, ALockedBuildShowsFixedValuesAndRefusesAllButNotify) {
    ASSERT_TRUE(rows("UPDATE project SET zerk_alert_floor = 0.9, zerk_cost_ratio = 7.0 WHERE id = 'P' RETURNING id")
                    .size() == 1);
    // Refused although 0.3 is the fixed value; the range check still comes first.
    auto fixed = change(true, [](Zerk& z) { z.alert_floor = 0.3; });
    ASSERT_FALSE(fixed);
    EXPECT_EQ(fixed.error().payload_text(), "zerk_alert_floor is fixed on this build: Kestrune sets Zerk's alert policy");
    auto out_of_range = change(true, [](Zerk& z) { z.alert_floor = 5; });
    ASSERT_FALSE(out_of_range);
    EXPECT_EQ(out_of_range.error().payload_text(), "zerk_alert_floor must be between 0.0 and 1.0");

    auto notify = change(true, [](Zerk& z) { z.notify = false; });
    ASSERT_TRUE(notify) << notify.error();
    EXPECT_TRUE(notify->policy_locked);
    EXPECT_EQ(notify->zerk, services::projects::locked_zerk_settings(false));
    EXPECT_EQ(rows("SELECT zerk_alert_floor, zerk_cost_ratio, zerk_notify FROM project WHERE id = 'P'"),
              std::vector<std::string>{"0.9|7.0|0"});

    // An open build stores and shows the developer's values; bounds are inclusive.
    auto open = change(false, [](Zerk& z) {
        z.alert_floor = 1.0;
        z.cost_ratio = 1.0;
    });
    ASSERT_TRUE(open) << open.error();
    EXPECT_FALSE(open->policy_locked);
    EXPECT_EQ(open->zerk.alert_floor, 1.0);
    EXPECT_EQ(open->zerk.cost_ratio, 1.0);
    EXPECT_EQ(rows("SELECT zerk_alert_floor, zerk_cost_ratio FROM project WHERE id = 'P'"),
              std::vector<std::string>{"1.0|1.0"});
}

}  // namespace
}  // namespace kestrune::api
