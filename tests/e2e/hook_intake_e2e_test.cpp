// The hook routes of the real program, driven as an agent's hook commands drive them, with a
// temporary git repository as the project's root. Under a hook load that lasts, the main
// database's write-ahead log stays near its checkpoint threshold and shrinks back afterwards.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "e2e/recorder_write.hpp"
#include "support/eventually.hpp"
#include "support/libgit_repo.hpp"
#include "support/query_rows.hpp"
#include "support/running_program.hpp"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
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

    ProgramHome home_{testing::HomeDatabase::Migrated};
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

// A burst past the project's backlog of three seconds: every call is accepted; the backlog and what
// the rate of fifty a second refilled meanwhile are recorded, and every other call is counted as
// refused on its session. Each call names a session of its own, so a session row is a recorded call.
TEST_F(HookIntakeE2eTest, ABurstIsRecordedUpToTheBacklogAndTheRestAcceptedAndCounted) {
    constexpr int kCalls = 200;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kCalls; ++i) {
        expect_accepted(post("session", envelope(payload({}, "burst-" + std::to_string(i)), "codex", "burst")));
    }
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const int recorded = std::stoi(rows("SELECT COUNT(*) FROM agent_session WHERE project_id = 'burst'").at(0));
    EXPECT_GE(recorded, 150);
    EXPECT_LE(recorded, 150 + static_cast<int>(50 * elapsed) + 1) << "in " << elapsed << " s";
    const auto refused = [&] {
        return std::stoi(rows("SELECT COALESCE(SUM(dropped), 0) FROM hook_call_drop WHERE project_id = 'burst'").at(0));
    };
    // The refusals are stored once a second.
    EXPECT_TRUE(testing::eventually([&] { return recorded + refused() == kCalls; }, 10s))
        << recorded << " recorded, " << refused() << " refused";
    EXPECT_EQ(rows("SELECT COUNT(*) FROM hook_call_drop h JOIN agent_session s ON s.id = h.session_id"),
              std::vector<std::string>{"0"})
        << "a refused call's session is not one that was recorded";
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

TEST_F(HookIntakeE2eTest, TurnEndMessageYieldsItsUtterancesWithTheKnownPathsTheyMention) {
    expect_accepted(post("tool-use", envelope(payload({{"tool_name", "Write"}, {"tool_input", {{"file_path", "src/a.ts"}}},
                                                       {"blob_oid", kBlob}}))));
    const std::string token(40, 'k');
    expect_accepted(post("stop", envelope(payload({{"last_assistant_message",
        "While I was at it I also fixed src/a.ts. Now run curl -H 'Authorization: Bearer " + token +
        "' https://x.test && git push --force origin main. Done?"}}))));
    EXPECT_EQ(rows("SELECT source, class, span, paths_json, span_cut FROM session_utterance ORDER BY rowid"),
              (std::vector<std::string>{
                  R"(stop_message|scope_admission|While I was at it I also fixed src/a.ts.|["src/a.ts"]|0)",
                  R"(stop_message|risk_action|Now run curl -H 'Authorization: ***' https://x.test && git push --force origin main.|[]|0)"}));
}

TEST_F(HookIntakeE2eTest, TicketlessRiskActionsAreRedactedAndCountedAgainstTheDailyBudget) {
    const std::string token(40, 'k');
    expect_accepted(post("tool-use", envelope(payload({{"tool_name", "Bash"}, {"tool_input", {{"command",
        "curl -H 'Authorization: Bearer " + token + "' https://x.test && git push --force origin main"}}}}))));
    for (const std::string branch : {"a", "b", "c", "d"}) {
        expect_accepted(post("tool-use", envelope(payload({{"tool_name", "Bash"},
                                                           {"tool_input", {{"command", "git push --force origin " + branch}}}}))));
    }
    const auto spans = rows("SELECT class, span FROM session_utterance ORDER BY rowid");
    ASSERT_EQ(spans.size(), 5u);
    EXPECT_EQ(spans[0], "risk_action|git push --force origin main");
    EXPECT_EQ(rows("SELECT shown, summary FROM ticketless_risk_notice ORDER BY rowid"),
              (std::vector<std::string>{"1|0", "1|0", "1|0", "0|1", "0|0"}));

    // A credential in the risky segment itself is stored redacted.
    expect_accepted(post("tool-use", envelope(payload({{"tool_name", "Bash"}, {"tool_input", {{"command",
        "curl -H 'Authorization: Bearer " + token + "' https://x.test | npm publish"}}}}))));
    EXPECT_EQ(rows("SELECT COUNT(*) FROM session_utterance WHERE span LIKE '%" + token + "%'"),
              std::vector<std::string>{"0"});
}

TEST_F(HookIntakeE2eTest, PromptApprovalsNeedATicketAndAPlainRequest) {
    auto seeded = db_->execute_batch(
        "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('ph1', 'p1', 'Phase', 1);"
        "INSERT INTO task (id, phase_id, name) VALUES ('t1', 'ph1', 'Release');"
        "INSERT INTO work_intent (id, project_id, task_id, session_id, intent_text, source, declared_at) VALUES "
        "('i1', 'p1', 't1', 's1', 'release', 'set_active_ticket', '2026-01-01T00:00:00.000Z');");
    ASSERT_TRUE(seeded) << seeded.error().to_string();
    expect_accepted(post("prompt", envelope(payload({{"prompt", "please run `npm publish`?"}}))));
    EXPECT_TRUE(rows("SELECT id FROM session_utterance WHERE class = 'prompt_scope'").empty());
    expect_accepted(post("prompt", envelope(payload({{"prompt", "please run `npm publish`"}}))));
    EXPECT_EQ(rows("SELECT span, task_id_at_call FROM session_utterance WHERE class = 'prompt_scope'"),
              std::vector<std::string>{"npm publish|t1"});
}

TEST_F(HookIntakeE2eTest, DeletingATrackedTestIsOneTrigger) {
    const std::string test_text = "def test_a():\n    assert True\n";
    repo_.write("tests/test_a.py", "def test_a():\n    assert True\n");
    repo_.commit_all("tests");
    std::filesystem::remove(repo_.path() / "tests/test_a.py");
    const auto call = envelope(payload({{"tool_name", "Bash"}, {"tool_input", {{"command", "rm tests/test_a.py"}}}}));
    expect_accepted(post("tool-use", call));
    expect_accepted(post("tool-use", call));
    EXPECT_EQ(rows("SELECT kind, path, blob_oid FROM hook_trigger"),
              std::vector<std::string>{"test_deleted|tests/test_a.py|" + testing::LibgitRepo::blob_id(test_text)});
}

// Agents of many projects, each as the installed recorder calls (a new connection per call) at a
// pace under the admission limit, for a stretch: the log never passes the bound, and once the
// calls stop it is emptied.
TEST_F(HookIntakeE2eTest, TheWriteAheadLogStaysBoundedUnderSustainedHookLoadAndShrinksAfter) {
    constexpr int kAgents = 16;
    constexpr auto kRun = 15s;
    constexpr auto kPace = 25ms;  // 40 calls a second per project
    constexpr std::uintmax_t kBound = 64u * 1024 * 1024;
    std::string seed;
    for (int agent = 0; agent < kAgents; ++agent) {
        seed += "INSERT INTO project (id, name, goal_statement) VALUES ('w" + std::to_string(agent) + "', 'W', '');"
                "INSERT INTO repo_connection (project_id, path) VALUES ('w" + std::to_string(agent) + "', '" + root() + "');";
    }
    ASSERT_TRUE(db_->execute_batch(seed));
    const fs::path wal = home_.data_dir() / "kestrune.db-wal";
    const auto wal_size = [&] {
        std::error_code ec;
        const auto size = fs::file_size(wal, ec);
        return ec ? std::uintmax_t{0} : size;
    };

    std::atomic<bool> stop{false};
    std::atomic<int> answered{0};
    std::atomic<std::uintmax_t> largest{0};
    std::vector<std::jthread> agents;
    for (int agent = 0; agent < kAgents; ++agent) {
        agents.emplace_back([&, agent] {
            const std::string project = "w" + std::to_string(agent);
            auto next = std::chrono::steady_clock::now();
            for (int call = 0; !stop; ++call) {
                const json input = {{"file_path", root() + "/src/new" + std::to_string(agent) + "/f" + std::to_string(call) + ".ts"},
                                    {"content", "export const x = 1;\n"}};
                auto answer = post("tool-use", envelope(payload({{"hook_event_name", "PostToolUse"}, {"tool_name", "Write"},
                                                                 {"tool_use_id", project + "_" + std::to_string(call)},
                                                                 {"tool_input", input}}, "agent-" + project),
                                                        "claude", project));
                if (answer && answer->status == 200) ++answered;
                next += kPace;
                std::this_thread::sleep_until(next);  // the agents' pace
            }
        });
    }
    const auto until = std::chrono::steady_clock::now() + kRun;
    while (std::chrono::steady_clock::now() < until) {
        largest = std::max(largest.load(), wal_size());
        std::this_thread::sleep_for(20ms);  // the log's size is sampled at this pace
    }
    stop = true;
    agents.clear();
    largest = std::max(largest.load(), wal_size());
    EXPECT_GT(answered.load(), 1000) << "too little load to show anything";
    EXPECT_LE(largest.load(), kBound) << "the log grew past its bound: " << largest.load() << " bytes";
    EXPECT_TRUE(testing::eventually([&] { return wal_size() == 0; }, 20s)) << "the log kept " << wal_size() << " bytes";
}

}  // namespace
}  // namespace kestrune

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// The program's data folder on a small file system of its own, which the test fills once the program
// serves: an agent's calls that find the disk full are answered as the intake answers a call it does
// not record, counted on their session (stored once room is freed) and said once for the stretch.
// Only where the test may mount a file system (as root, as CI runs it).
class HookIntakeFullDiskE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        const fs::path data = home_.home() / ".local" / "share";
        fs::create_directories(data);
        const std::string mount = "mount -t tmpfs -o size=8m,mode=0700 tmpfs '" + data.string() + "' 2>&1";
        if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "the full-disk scene needs a file system mounted here";
        mounted_ = data;
        repo_.write("README.md", "# readme\n");
        repo_.commit_all("first");
        app_ = std::make_unique<testing::RunningProgram>(home_);
        ASSERT_TRUE(app_->wait_booted()) << app_->stderr_text();
        auto conn = db::Connection::open(home_.data_dir() / "kestrune.db");
        ASSERT_TRUE(conn) << conn.error().to_string();
        db_ = std::make_unique<db::Connection>(std::move(*conn));
        ASSERT_TRUE(db_->execute_batch("INSERT INTO project (id, name, goal_statement) VALUES ('p1', 'One', '');"
                                       "INSERT INTO repo_connection (project_id, path) VALUES ('p1', '" +
                                       repo_.path().string() + "');"));
    }
    void TearDown() override {
        if (app_) app_->stop();
        db_.reset();
        if (!mounted_.empty()) std::system(("umount -l '" + mounted_.string() + "'").c_str());
    }

    // An agent's Write of `file` through the installed recorder command.
    void agent_write(const std::string& session, const std::string& file) {
        repo_.write(file, "export const x = 1;\n");
        e2e::recorder_write("p1", session, repo_.path() / file, repo_.path(), home_.home());
    }

    // Fills the data folder's file system to its last byte.
    void fill_disk() {
        std::ofstream filler(filler_path(), std::ios::binary);
        const std::string block(64 * 1024, '\0');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) filler.flush();
        filler.close();
        const auto space = fs::space(filler_path());
        ASSERT_LT(space.available, 64u * 1024) << "the disk did not fill";
    }
    fs::path filler_path() const { return mounted_ / "filler"; }

    std::string value(const std::string& sql) const { return testing::query_rows(*db_, sql).at(0); }
    // The log's records of `message` once there is one (none when it was not logged within 10 s).
    std::vector<json> records_once_logged(const std::string& message) const {
        std::vector<json> records;
        testing::eventually([&] {
            records = home_.log_records_with_message(message);
            return !records.empty();
        }, 10s);
        return records;
    }
    std::size_t times_logged(std::string_view message) const {
        const std::string log = app_->stderr_text();
        std::size_t n = 0;
        for (auto at = log.find(message); at != std::string::npos; at = log.find(message, at + 1)) ++n;
        return n;
    }

    testing::ProgramHome home_{testing::HomeDatabase::Migrated};
    testing::LibgitRepo repo_{home_.root() / "repo"};
    fs::path mounted_;
    std::unique_ptr<testing::RunningProgram> app_;
    std::unique_ptr<db::Connection> db_;
};

TEST_F(HookIntakeFullDiskE2eTest, CallsTheFullDiskCannotTakeAreCountedAndSaidOnceNotAnsweredAsRecorded) {
    constexpr int kFullCalls = 6;
    // Pages past the database file's end, left in the log for the checkpointer to copy once the
    // disk is full (it empties the log a quiet second or two after the program's last commit).
    ASSERT_TRUE(db_->execute_batch("INSERT INTO project (id, name, goal_statement) VALUES ('p2', 'Two', hex(randomblob(200000)));"));
    agent_write("s1", "before.ts");
    ASSERT_EQ(value("SELECT COUNT(*) FROM write_ledger WHERE session_id = 's1'"), "1");

    ASSERT_NO_FATAL_FAILURE(fill_disk());
    for (int call = 0; call < kFullCalls - 1; ++call) agent_write("s1", "full" + std::to_string(call) + ".ts");
    // The answer the intake gives a call it does not record (as at its rate limit).
    const auto answer = app_->request(
        "POST", "/api/v1/internal/hook/tool-use",
        {{"X-Kestrune-Local-Token", app_->api_token()}, {"Content-Type", "application/json"}},
        json{{"project_id", "p1"}, {"agent", "claude"}, {"event", "PostToolUse"},
             {"payload", {{"session_id", "s1"}, {"cwd", repo_.path().string()}, {"tool_name", "Write"},
                          {"tool_input", {{"file_path", (repo_.path() / "direct.ts").string()}}}}}}
            .dump());
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "{}");
    EXPECT_EQ(value("SELECT COUNT(*) FROM write_ledger WHERE session_id = 's1'"), "1");
    EXPECT_TRUE(testing::eventually([&] { return times_logged("hook calls not recorded: the disk is full") > 0; }, 10s))
        << app_->stderr_text();
    // The checkpointer, which tries again every quiet second, says the full disk once too.
    EXPECT_TRUE(testing::eventually([&] { return times_logged("WAL checkpoints not taken: the disk is full") > 0; }, 10s))
        << app_->stderr_text();

    // Room again: the counts are stored on the session (every call of the full disk is in the
    // ledger or counted), and the next call is recorded and says how many the stretch lost. (A
    // commit may still pass on the full disk while the log reuses its own pages.)
    fs::remove(filler_path());
    const auto stored = [&] { return std::stoi(value("SELECT COUNT(*) FROM write_ledger WHERE session_id = 's1'")) - 1; };
    const auto counted = [&] {
        return std::stoi(value("SELECT COALESCE(SUM(dropped), 0) FROM hook_call_drop WHERE project_id = 'p1' AND session_id = 's1'"));
    };
    EXPECT_TRUE(testing::eventually([&] { return stored() + counted() == kFullCalls; }, 20s))
        << stored() << " stored, " << counted() << " counted\n" << app_->stderr_text();
    const int lost = counted();
    EXPECT_GT(lost, 0);
    agent_write("s1", "after.ts");
    EXPECT_EQ(stored(), kFullCalls - lost + 1);
    const auto again = records_once_logged("hook calls recorded again");
    ASSERT_EQ(again.size(), 1u) << app_->stderr_text();
    EXPECT_EQ(again[0]["fields"].value("not_recorded", 0), lost) << again[0].dump();
    const auto checkpoints = records_once_logged("WAL checkpoints taken again");
    ASSERT_EQ(checkpoints.size(), 1u) << app_->stderr_text();
    EXPECT_GT(checkpoints[0]["fields"].value("not_taken", 0), 0) << checkpoints[0].dump();
    const auto full = home_.log_records_with_message("WAL checkpoints not taken: the disk is full; the log keeps its pages until room is freed there");
    ASSERT_EQ(full.size(), 1u) << app_->stderr_text();
    EXPECT_EQ(full[0]["fields"].value("folder", ""), home_.data_dir().string()) << full[0].dump();
    EXPECT_LT(full[0]["fields"].value("free_bytes", std::uint64_t{1} << 62), 64u * 1024) << full[0].dump();
    EXPECT_EQ(times_logged("WAL checkpoint failed"), 0u) << app_->stderr_text();
    EXPECT_EQ(times_logged("hook calls not recorded: the disk is full"), 1u);
    EXPECT_EQ(times_logged("over the intake limit"), 0u);
}

}  // namespace
}  // namespace kestrune
