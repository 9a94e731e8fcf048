// Ownership against the real `kestrune --headless`, signed in as one account, with three projects
// holding a row of every kind a route names: the account's own, an unowned one and another
// account's. The route table is walked as the page (local token and UI capability) and as an agent
// (MCP token) would call it: every way a route names a project refuses the other account's with
// 403 "Access denied to this project" and writes nothing; the own and the unowned project are
// served as before (whatever the route answers, never that refusal); the hook intake still admits
// the other account's project. The search over every project answers hits of the own and the
// unowned project only.
#include <algorithm>

#include <gtest/gtest.h>

#include "api/project_naming.hpp"
#include "api/route_table.hpp"
#include "db/connection.hpp"
#include "db/schema/foreign_steps.hpp"
#include "support/program_seed.hpp"
#include "support/running_program.hpp"

namespace kestrune::e2e {
namespace {

using namespace kestrune::testing;
namespace naming = kestrune::api::testing;

constexpr const char* kDenied = R"({"error":{"code":"FORBIDDEN","message":"Access denied to this project"}})";

class ProjectOwnershipE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(app_.wait_booted()) << app_.stderr_text();
        capability_ = fetch_ui_capability(app_);
        ASSERT_FALSE(capability_.empty());

        auto registry = db::Connection::open(home_.user_dir() / "registry.db");
        ASSERT_TRUE(registry) << registry.error().to_string();
        ASSERT_TRUE(registry->execute_batch("INSERT INTO account (id, email, clerk_user_id) VALUES ('acc', '', 'user_me');"));
        auto main = db::Connection::open(home_.data_dir() / "kestrune.db");
        ASSERT_TRUE(main) << main.error().to_string();
        auto seeded = main->execute_batch(naming::owned_rows_sql("mine", "user_me") + naming::owned_rows_sql("free", "") +
                                          naming::owned_rows_sql("theirs", "user_other"));
        ASSERT_TRUE(seeded) << seeded.error().to_string();
    }

    ClientResponse send(const naming::FullRoute& route, const std::vector<naming::ProjectNaming>& namings,
                        const std::vector<std::string>& projects) const {
        const auto request = naming::named_request(route.method, route.path, namings, projects);
        auto headers = page_request_headers(app_, {.capability = capability_, .json_body = true, .as_user = true});
        if (!request.project_token.empty()) headers["X-Kestrune-Project-Token"] = request.project_token;
        auto answer = app_.request(route.method, request.target, headers, request.body);
        EXPECT_TRUE(answer.has_value()) << route.name();
        return answer.value_or(ClientResponse{});
    }

    // A count of the rows every project-scoped write would touch, to prove refusals wrote nothing.
    std::string other_accounts_rows() const {
        auto main = db::Connection::open(home_.data_dir() / "kestrune.db");
        if (!main) return "unreadable";
        std::string counts;
        for (const char* table : {"phase", "task", "decision_log", "context_node", "context_edge", "file_mapping", "hook",
                                  "taxonomy_entry", "change_event", "pending_move", "ingestion_item", "drift_report"}) {
            auto value = main->query_value(std::string("SELECT count(*) || ':' || coalesce(max(rowid), 0) FROM ") + table +
                                           " WHERE " +
                                           (std::string(table) == "task" ? "phase_id = 'theirs-phase'"
                                            : std::string(table) == "context_edge"
                                                ? "source_node_id LIKE 'theirs-%'"
                                                : "project_id = 'theirs'"));
            counts += std::string(table) + "=" +
                      (value && *value && std::holds_alternative<std::string>(**value) ? std::get<std::string>(**value)
                                                                                       : "?") +
                      " ";
        }
        auto project = main->query_value("SELECT name || updated_at || mcp_token FROM project WHERE id = 'theirs'");
        if (project && *project) counts += std::get<std::string>(**project);
        return counts;
    }

    ProgramHome home_;
    RunningProgram app_{home_};
    std::string capability_;
};

// Streamed answers stay open; their refusal is still checked.
bool streams(const naming::FullRoute& route) { return route.path.ends_with("/topology/events"); }

TEST_F(ProjectOwnershipE2eTest, EveryProjectScopedRouteRefusesAnotherAccountsProjectAndServesTheOthers) {
    const std::string before = other_accounts_rows();
    auto routes = naming::table_routes();
    // Deletions last, so that the rows the other routes name are still there when they are served.
    std::stable_partition(routes.begin(), routes.end(), [](const auto& r) { return r.method != "DELETE"; });

    std::size_t scoped = 0;
    for (const auto& route : routes) {
        SCOPED_TRACE(route.name());
        const auto namings = naming::project_namings(route.method, route.path);
        if (namings.empty()) continue;
        ++scoped;
        for (std::size_t foreign = 0; foreign < namings.size(); ++foreign) {
            std::vector<std::string> projects(namings.size(), "mine");
            projects[foreign] = "theirs";
            const auto refused = send(route, namings, projects);
            EXPECT_EQ(refused.status, 403) << "naming " << foreign << ": " << namings[foreign].name << " " << refused.body;
            EXPECT_EQ(refused.body, kDenied);
        }
    }
    EXPECT_GT(scoped, 100u);
    EXPECT_EQ(other_accounts_rows(), before) << "a refused request wrote";

    for (const auto& route : routes) {
        SCOPED_TRACE(route.name());
        const auto namings = naming::project_namings(route.method, route.path);
        if (namings.empty() || streams(route)) continue;
        for (const char* open : {"free", "mine"}) {
            const auto served = send(route, namings, std::vector<std::string>(namings.size(), open));
            EXPECT_NE(served.status, 403) << open << ": " << served.body;
            EXPECT_NE(served.body, kDenied) << open;
        }
    }

    // A signed-out developer's agents are still recorded: the hook intake admits every project
    // (here it answers that the project has no folder, not that it is another account's).
    const auto hook = app_.request("POST", "/api/v1/internal/hook/tool-use",
                                   {{"X-Kestrune-Local-Token", app_.api_token()}, {"Content-Type", "application/json"}},
                                   R"({"project_id":"theirs","payload":{}})");
    ASSERT_TRUE(hook);
    EXPECT_EQ(hook->status, 404);
}

TEST_F(ProjectOwnershipE2eTest, SearchWithoutAProjectAnswersHitsOfOpenProjectsOnly) {
    {
        auto main = db::Connection::open(home_.data_dir() / "kestrune.db");
        ASSERT_TRUE(main) << main.error().to_string();
        for (const std::string p : {"mine", "free", "theirs"}) {
            ASSERT_TRUE(main->execute_batch("INSERT INTO context_node (id, project_id, name, type, scope_level, content) "
                                            "VALUES ('" + p + "-search', '" + p + "', 'Heliotrope', 'spec', 'project', "
                                            "'heliotrope notes " + p + "only');"));
            auto indexed = db::schema::reindex_project_search(*main, p);
            ASSERT_TRUE(indexed) << indexed.error().to_string();
        }
    }
    struct Case {
        std::string name;
        std::string q;
        std::map<std::string, std::string> extra_headers;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases = {
        {"a term of all three", "heliotrope", {}, {"free-search", "mine-search"}},
        {"terms of each", "mineonly freeonly theirsonly", {}, {"free-search", "mine-search"}},
        {"a term of the other account's only", "theirsonly", {}, {}},
        {"the page's capability opens nothing more", "theirsonly", {{"X-Kestrune-UI-Capability", capability_}}, {}},
        {"a named account can only narrow", "heliotrope", {{"X-Kestrune-Account", "user_other"}}, {}},
        {"naming the signed-in account", "heliotrope", {{"X-Kestrune-Account", "user_me"}}, {"free-search", "mine-search"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> headers = {{"X-Kestrune-Local-Token", app_.api_token()}};
        headers.insert(c.extra_headers.begin(), c.extra_headers.end());
        std::string q = c.q;
        std::replace(q.begin(), q.end(), ' ', '+');
        const auto answer = app_.request("GET", "/api/v1/internal/search?q=" + q, headers);
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 200) << answer->body;
        std::vector<std::string> found;
        for (const auto& hit : nlohmann::json::parse(answer->body)) found.push_back(hit.at("entity_id").get<std::string>());
        std::sort(found.begin(), found.end());
        EXPECT_EQ(found, c.expected) << answer->body;
    }
}

}  // namespace
}  // namespace kestrune::e2e
