// The real program killed with SIGKILL at the moments where a write used to be half done: while an
// agent files reports with claims, right after a ticket was moved to review, and while agents' hook
// calls are being written in shared batches. Each kill point is tried over and over with the kill
// moved a little each time; after every kill the database the program left must hold no report
// without its claims, no ticket in review without its receipt or the mark that brings the receipt
// at the next start, and every hook call the program answered.
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "support/eventually.hpp"
#include "support/libgit_repo.hpp"
#include "support/query_rows.hpp"
#include "support/running_program.hpp"

namespace kestrune::kill_points_e2e {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::ProgramHome;
using testing::RunningProgram;

constexpr const char* kToken = "mcp-token-of-project-p";
constexpr const char* kAgentHint = "agent-s";
constexpr const char* kOwedQueuedAgain = "receipt builds owed at the last stop queued again";

class KillPointsE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        repo_.write("README.md", "# readme\n");
        repo_.commit_all("first");
        start();
        if (HasFatalFailure()) return;
        exec("INSERT INTO project (id, name, goal_statement, mcp_token) VALUES ('P', 'Project', 'goal', '" +
             std::string(kToken) + "');"
             "INSERT INTO repo_connection (project_id, path) VALUES ('P', '" + repo_.path().string() + "');"
             "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'Parser', 1);");
    }

    void start() {
        app_ = std::make_unique<RunningProgram>(home_);
        ASSERT_TRUE(app_->wait_booted()) << app_->stderr_text();
    }
    void kill() {
        app_->signal(SIGKILL);
        ASSERT_TRUE(app_->wait_exit(10s));
    }

    // A fresh connection for every look: the program's files as the kill left them.
    std::vector<std::string> rows(const std::string& sql) {
        auto conn = db::Connection::open(home_.data_dir() / "kestrune.db");
        if (!conn) return {"<" + conn.error().to_string() + ">"};
        return testing::query_rows(*conn, sql);
    }
    void exec(const std::string& sql) {
        auto conn = db::Connection::open(home_.data_dir() / "kestrune.db");
        ASSERT_TRUE(conn) << conn.error().to_string();
        auto done = conn->execute_batch(sql);
        ASSERT_TRUE(done) << done.error().to_string() << "\n" << sql;
    }
    void add_task(const std::string& id, const std::string& status) {
        exec("INSERT INTO task (id, phase_id, name, status, task_order, created_at) VALUES ('" + id + "', 'PH', '" +
             id + " work', '" + status + "', 1, '2020-01-01T00:00:00.000Z');");
    }

    // The request bytes of an agent's call on the MCP routes, sent without waiting for the answer.
    std::string mcp_request(const std::string& method, const std::string& path, const std::string& body) const {
        return method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(app_->port()) +
               "\r\nConnection: close\r\nContent-Type: application/json\r\nX-Kestrune-Project-Token: " + kToken +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    }
    static std::string report_body(const std::string& task) {
        const json claims = {{"files_touched", {"src/" + task + ".rs"}},
                             {"out_of_scope", json::array()},
                             {"acceptance_evidence", json::array()},
                             {"notes", "claims of " + task}};
        const json certificate = {{"definitions", "d"}, {"premises", "p"},           {"analysis", "a"},
                                  {"counterexample", "c"}, {"formal_conclusion", "f"}, {"answer", "YES"}};
        return json{{"agent_session_hint", kAgentHint}, {"certificate", certificate}, {"claims", claims}}.dump();
    }

    // Agent reports whose claims are neither waiting for a build nor in a receipt of their ticket.
    std::vector<std::string> reports_without_claims() {
        return rows(std::string("SELECT r.task_id FROM task_report r WHERE r.agent_session_hint = '") + kAgentHint +
                    "' AND NOT EXISTS (SELECT 1 FROM pending_receipt_claims p WHERE p.report_id = r.id) "
                    "AND NOT EXISTS (SELECT 1 FROM ticket_receipt t WHERE t.task_id = r.task_id "
                    "AND instr(t.claims_json, 'claims of ' || r.task_id || '\"') > 0) ORDER BY r.task_id");
    }

    std::size_t owed_logs() const { return home_.log_records_with_message(kOwedQueuedAgain).size(); }

    ProgramHome home_;
    testing::LibgitRepo repo_{home_.root() / "repo"};
    std::unique_ptr<RunningProgram> app_;
};

TEST_F(KillPointsE2eTest, AReportsClaimsSurviveAKillAtAnyMomentOfItsFiling) {
    constexpr int kCycles = 24;
    constexpr int kReportsPerCycle = 4;
    // Kills that fell after a report was stored and before its receipt: the moments that matter.
    int caught_mid_filing = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        if (cycle > 0) start();
        ASSERT_FALSE(HasFatalFailure());
        std::vector<std::string> tasks;
        for (int k = 0; k < kReportsPerCycle; ++k) {
            tasks.push_back("T" + std::to_string(cycle) + "_" + std::to_string(k));
            add_task(tasks.back(), "in_progress");
        }
        // The reports overlap in the program, each at another step of its filing when the kill comes.
        std::vector<std::unique_ptr<testing::BlockingHttpClient>> calls;
        for (const auto& task : tasks) {
            calls.push_back(app_->connect());
            ASSERT_TRUE(calls.back()->connected());
            ASSERT_TRUE(calls.back()->send_all(mcp_request("POST", "/api/v1/mcp/tasks/" + task + "/reports",
                                                           report_body(task))));
            std::this_thread::sleep_for(3ms);  // the calls' pace
        }
        // The kill comes a little later each cycle after the first of them is stored, however
        // fast or loaded the machine is.
        auto watching = db::Connection::open(home_.data_dir() / "kestrune.db");
        ASSERT_TRUE(watching) << watching.error().to_string();
        std::string stored_sql = "SELECT COUNT(*) FROM task_report WHERE task_id IN ('" + tasks[0] + "'";
        for (std::size_t k = 1; k < tasks.size(); ++k) stored_sql += ", '" + tasks[k] + "'";
        stored_sql += ")";
        ASSERT_TRUE(testing::eventually(
            [&] { return testing::query_rows(*watching, stored_sql) != std::vector<std::string>{"0"}; }, 20s));
        std::this_thread::sleep_for(std::chrono::microseconds(cycle % 8 * 500));  // each cycle kills at another moment of the write
        kill();
        EXPECT_EQ(reports_without_claims(), std::vector<std::string>{}) << "after the kill of cycle " << cycle;
        for (const auto& task : tasks) {
            const bool stored = rows("SELECT COUNT(*) FROM task_report WHERE task_id = '" + task + "'") !=
                                std::vector<std::string>{"0"};
            const bool built = rows("SELECT COUNT(*) FROM ticket_receipt WHERE task_id = '" + task +
                                    "' AND claims_json IS NOT NULL") != std::vector<std::string>{"0"};
            if (stored && !built) ++caught_mid_filing;
        }
    }
    EXPECT_GT(caught_mid_filing, 0) << "no kill fell between a stored report and its receipt";

    // Every waiting claim gets its receipt at the next start.
    start();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(testing::eventually(
        [&] {
            return rows(std::string("SELECT COUNT(*) FROM task_report r WHERE r.agent_session_hint = '") + kAgentHint +
                        "' AND NOT EXISTS (SELECT 1 FROM ticket_receipt t WHERE t.task_id = r.task_id AND "
                        "instr(t.claims_json, 'claims of ' || r.task_id || '\"') > 0)") ==
                   std::vector<std::string>{"0"};
        },
        60s))
        << ::testing::PrintToString(reports_without_claims());
    // A build settles its waiting claims just after it stores the receipt that used them.
    EXPECT_TRUE(testing::eventually(
        [&] { return rows("SELECT COUNT(*) FROM pending_receipt_claims") == std::vector<std::string>{"0"}; }, 10s))
        << ::testing::PrintToString(rows("SELECT task_id FROM pending_receipt_claims"));
}

TEST_F(KillPointsE2eTest, ATicketMovedToReviewGetsItsReceiptAfterAKill) {
    // A ticket left in review by an older build, before owed receipts were marked: left alone.
    add_task("OLD", "review");
    constexpr int kCycles = 10;
    // Kills that left the ticket in review with no receipt yet: the moments that matter.
    int caught_before_the_build = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        const std::string task = "R" + std::to_string(cycle);
        add_task(task, "in_progress");
        auto client = app_->connect();
        ASSERT_TRUE(client->send_all(mcp_request("PUT", "/api/v1/mcp/task/" + task, R"({"status":"review"})")));
        auto moved = client->read_response();
        ASSERT_TRUE(moved);
        ASSERT_EQ(moved->status, 200) << moved->body;
        std::this_thread::sleep_for(std::chrono::milliseconds(cycle));  // each cycle kills at another moment of the move
        kill();
        const bool built_before_the_kill =
            rows("SELECT COUNT(*) FROM ticket_receipt WHERE task_id = '" + task + "'") != std::vector<std::string>{"0"};
        const std::size_t logs_before = owed_logs();

        start();
        ASSERT_FALSE(HasFatalFailure());
        EXPECT_TRUE(testing::eventually(
            [&] { return rows("SELECT COUNT(*) FROM ticket_receipt WHERE task_id = '" + task + "'") !=
                         std::vector<std::string>{"0"}; },
            30s))
            << task << " is in review without a receipt after the restart";
        EXPECT_TRUE(testing::eventually(
            [&] { return rows("SELECT COUNT(*) FROM receipt_owed") == std::vector<std::string>{"0"}; }, 30s))
            << "the build of " << task << " clears its mark";
        if (!built_before_the_kill) {
            ++caught_before_the_build;
            EXPECT_TRUE(testing::eventually([&] { return owed_logs() == logs_before + 1; }, 10s)) << task;
            const auto logged = home_.log_records_with_message(kOwedQueuedAgain);
            ASSERT_FALSE(logged.empty());
            EXPECT_EQ(logged.back()["fields"].value("tickets", 0), 1) << logged.back().dump();
        }
        EXPECT_LE(owed_logs(), logs_before + 1) << "logged once per start";
    }
    EXPECT_GT(caught_before_the_build, 0) << "every build finished before its kill";
    EXPECT_EQ(rows("SELECT COUNT(*) FROM ticket_receipt WHERE task_id = 'OLD'"), std::vector<std::string>{"0"});
}

TEST_F(KillPointsE2eTest, EveryAnsweredHookCallSurvivesAKill) {
    constexpr int kCycles = 8;
    constexpr int kAgents = 8;
    // Under the admission limit of 50 calls per second per project, so every call is stored.
    constexpr auto kCallInterval = 25ms;
    std::string projects;
    for (int agent = 0; agent < kAgents; ++agent) {
        projects += "INSERT INTO project (id, name, goal_statement) VALUES ('H" + std::to_string(agent) + "', 'H', '');"
                    "INSERT INTO repo_connection (project_id, path) VALUES ('H" + std::to_string(agent) + "', '" +
                    repo_.path().string() + "');";
    }
    exec(projects);
    // Calls sent and not yet answered when the kill came: the moments that matter.
    int caught_in_flight = 0;
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        if (cycle > 0) start();
        ASSERT_FALSE(HasFatalFailure());
        std::mutex mutex;
        std::vector<std::string> answered;
        std::atomic<int> in_flight{0};
        std::vector<std::jthread> agents;
        for (int agent = 0; agent < kAgents; ++agent) {
            agents.emplace_back([&, agent] {
                auto client = app_->connect();
                for (int call = 0;; ++call) {
                    const std::string id = "c" + std::to_string(cycle) + "_" + std::to_string(agent) + "_" + std::to_string(call);
                    const json payload = {{"session_id", "agent-" + std::to_string(agent)},
                                          {"cwd", repo_.path().string()},
                                          {"tool_name", "Write"},
                                          {"tool_use_id", id},
                                          {"tool_input", {{"file_path", (repo_.path() / "src" / (id + ".ts")).string()}}},
                                          {"blob_oid", std::string(40, 'a')}};
                    const std::string body = json{{"project_id", "H" + std::to_string(agent)}, {"agent", "claude"},
                                                  {"event", "PostToolUse"}, {"payload", payload}}.dump();
                    const std::string request =
                        "POST /api/v1/internal/hook/tool-use HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(app_->port()) +
                        "\r\nContent-Type: application/json\r\nX-Kestrune-Local-Token: " + app_->api_token() +
                        "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
                    ++in_flight;
                    if (!client->send_all(request)) return;
                    auto answer = client->read_response();
                    // The kill: this call stays unanswered, and whether it is stored does not matter.
                    if (!answer) return;
                    --in_flight;
                    if (answer->status == 200) {
                        std::lock_guard lock(mutex);
                        answered.push_back(id);
                    }
                    std::this_thread::sleep_for(kCallInterval);  // the agent's pace
                }
            });
        }
        const auto answered_count = [&] {
            std::lock_guard lock(mutex);
            return answered.size();
        };
        // A little later each cycle, however fast or loaded the machine is.
        ASSERT_TRUE(testing::eventually([&] { return answered_count() >= std::size_t(40 + 15 * cycle); }, 30s));
        kill();
        agents.clear();
        caught_in_flight += in_flight.load();

        std::vector<std::string> missing;
        for (const auto& id : answered) {
            if (rows("SELECT COUNT(*) FROM write_ledger WHERE tool_use_id = '" + id + "'") != std::vector<std::string>{"1"}) {
                missing.push_back(id);
            }
        }
        EXPECT_EQ(missing, std::vector<std::string>{}) << "answered before the kill of cycle " << cycle << ", not stored";
    }
    EXPECT_GT(caught_in_flight, 0) << "no kill fell while a call was on its way";
}

}  // namespace kestrune::kill_points_e2e
