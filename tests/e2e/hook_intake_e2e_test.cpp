// The hook routes of the real program, driven as an agent's hook commands drive them, with a
// temporary git repository as the project's root.
#include <chrono>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "support/libgit_repo.hpp"
#include "support/query_rows.hpp"
#include "support/running_program.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::ProgramHome;
using testing::RunningProgram;

const std::string kBlob = "0123456789abcdef0123456789abcdef01234567";

class HookIntakeE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        repo_.write("README.md", "# readme\n");
        repo_.write("src/app.ts", "export {};\n");
        repo_.commit_all("first");
        ASSERT_TRUE(app_.wait_booted()) << app_.stderr_text();
        // The projects come from the database, as the page's project routes would leave them.
        auto conn = db::Connection::open(home_.home() / ".local/share/dev.kestrune.desktop/.kestrune/kestrune.db");
        ASSERT_TRUE(conn) << conn.error().to_string();
        db_ = std::make_unique<db::Connection>(std::move(*conn));
        auto seeded = db_->execute_batch(
            "INSERT INTO project (id, name, goal_statement) VALUES ('p1', 'One', ''), ('burst', 'Burst', '');"
            "INSERT INTO repo_connection (project_id, path) VALUES ('p1', '" + root() + "'), ('burst', '" + root() + "');");
        ASSERT_TRUE(seeded) << seeded.error().to_string();
    }

    std::string root() const { return repo_.path().string(); }

    std::optional<testing::ClientResponse> post(std::string_view route, const std::string& body) const {
        return app_.request("POST", "/api/v1/internal/hook/" + std::string(route),
                            {{"X-Kestrune-Local-Token", app_.api_token()}, {"Content-Type", "application/json"}}, body);
    }
    std::string envelope(const json& payload, std::string_view agent = "claude", std::string_view project = "p1") const {
        return json{{"project_id", project}, {"agent", agent}, {"event", "PostToolUse"}, {"payload", payload}}.dump();
    }
    json payload(json extra, std::string_view session = "s1") const {
        json p = {{"session_id", session}, {"cwd", root()}};
        if (extra.is_object()) p.update(extra);
        return p;
    }

    std::vector<std::string> rows(const std::string& sql) { return testing::query_rows(*db_, sql); }

    static void expect_accepted(const std::optional<testing::ClientResponse>& answer) {
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->body, "{}");
        EXPECT_EQ(answer->header("content-type"), "application/json");
    }

    ProgramHome home_;
    testing::LibgitRepo repo_{home_.root() / "repo"};
    RunningProgram app_{home_};
    std::unique_ptr<db::Connection> db_;
};

TEST_F(HookIntakeE2eTest, ToolCallsAreRecorded) {
    expect_accepted(post("tool-use", envelope(payload({{"tool_name", "Write"}, {"tool_input", {{"file_path", "src/a.ts"}}},
                                                       {"blob_oid", kBlob}}))));
    EXPECT_EQ(rows("SELECT id, agent FROM agent_session"), std::vector<std::string>{"s1|claude"});
    EXPECT_EQ(rows("SELECT path, tool FROM session_touch"), std::vector<std::string>{"src/a.ts|Write"});
    const auto ledger = rows("SELECT path, blob_oid, kind, ts FROM write_ledger");
    ASSERT_EQ(ledger.size(), 1u);
    EXPECT_TRUE(ledger[0].starts_with("src/a.ts|" + kBlob + "|file|")) << ledger[0];
    EXPECT_EQ(ledger[0].size() - ledger[0].rfind('|') - 1, 24u) << "canonical time: " << ledger[0];

    expect_accepted(post("tool-use", envelope(payload({{"tool_name", "Bash"}, {"tool_input", {{"command", "rm -rf build && cat README.md"}}}}, "s2"))));
    EXPECT_EQ(rows("SELECT path, tool FROM session_touch WHERE session_id = 's2'"), std::vector<std::string>{"README.md|Bash"});
    EXPECT_EQ(rows("SELECT path, kind FROM write_ledger WHERE session_id = 's2'"), std::vector<std::string>{".|shell"});

    // No session id: accepted, nothing recorded.
    expect_accepted(post("tool-use", envelope(json{{"cwd", root()}, {"tool_name", "Write"}, {"tool_input", {{"file_path", "x"}}}})));
    EXPECT_EQ(rows("SELECT COUNT(*) FROM agent_session"), std::vector<std::string>{"2"});
}

TEST_F(HookIntakeE2eTest, RefusedCallsGetBareAnswers) {
    struct Case {
        std::string route, body;
        int status;
        std::string answer;
    };
    const Case cases[] = {
        {"tool-use", envelope(payload({}), "claude", "nope"), 404, ""},
        {"tool-use", envelope(payload({{"cwd", home_.root().string()}})), 404, ""},
        {"stop", "{\"agent\":\"claude\"}", 400, ""},
        {"session", envelope(payload({{"cwd", root() + "/../.."}})), 404, ""},
        {"tool-use", "\"" + std::string(24'575, 'x') + "\"", 413, "Failed to buffer the request body: length limit exceeded"},
        {"session-agent", "[]", 400, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.route + " " + c.body.substr(0, 80));
        auto answer = post(c.route, c.body);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.status);
        EXPECT_EQ(answer->body, c.answer);
    }
    EXPECT_EQ(rows("SELECT COUNT(*) FROM agent_session"), std::vector<std::string>{"0"});
}

TEST_F(HookIntakeE2eTest, FiftyCallsPerSecondOfAProjectAreRecordedAndAllAccepted) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 60; ++i) {
        expect_accepted(post("session", envelope(payload({}, "burst-" + std::to_string(i)), "codex", "burst")));
    }
    const auto elapsed = std::chrono::steady_clock::now() - start;
    const int recorded = std::stoi(rows("SELECT COUNT(*) FROM agent_session WHERE project_id = 'burst'").at(0));
    // One window of one second: exactly fifty, unless this machine took longer than the window.
    if (elapsed < 1s) EXPECT_EQ(recorded, 50);
    else EXPECT_GE(recorded, 50);
}

TEST_F(HookIntakeE2eTest, SessionAgentKnowsCopilotSessions) {
    expect_accepted(post("session", envelope(payload({}), "copilot")));
    auto copilot = post("session-agent", R"({"session_id":"s1"})");
    ASSERT_TRUE(copilot);
    EXPECT_EQ(copilot->status, 200);
    EXPECT_EQ(copilot->body, R"({"agent":"copilot"})");
    expect_accepted(post("session-agent", R"({"session_id":"someone-else"})"));
}

TEST_F(HookIntakeE2eTest, TurnEndKeepsTheLastMessage) {
    expect_accepted(post("stop", envelope(payload({{"last_assistant_message", "All done, tests pass."}}))));
    EXPECT_EQ(rows("SELECT last_message_excerpt FROM agent_session"), std::vector<std::string>{"All done, tests pass."});
}

}  // namespace
}  // namespace kestrune
