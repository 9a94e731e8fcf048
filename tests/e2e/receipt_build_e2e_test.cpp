// Receipts built by the real `kestrune --headless`: a ticket whose agent wrote one file gets its
// receipt when it reaches review (stored, filed as a task report by the system, logged), a rebuild
// with nothing new adds no version, and late writes of the agent rebuild the receipt once.
#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "support/eventually.hpp"
#include "support/libgit_repo.hpp"
#include "support/program_seed.hpp"
#include "support/query_rows.hpp"
#include "support/running_program.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::ProgramHome;
using testing::RunningProgram;

// Checks how the running program turns an agent's hook reports into receipts when a ticket moves
// to review, when writes arrive after that, and when the intake refuses calls. The fixture seeds
// project P with ticket T in progress and an intent tying session s1 to T. A test reports tool
// calls through the hook route, moves the ticket over HTTP and reads the outcome from the
// database, the routes and the log. Receipts are built in the background, so tests wait for the
// "receipt built" log record, told apart by trigger and ticket, before they read what was stored.
class ReceiptBuildE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        repo_.write("README.md", "# readme\n");
        repo_.commit_all("first");
        ASSERT_TRUE(app_.wait_booted()) << app_.stderr_text();
        auto conn = db::Connection::open(home_.data_dir() / "kestrune.db");
        ASSERT_TRUE(conn) << conn.error().to_string();
        db_ = std::make_unique<db::Connection>(std::move(*conn));
        // The work_intent row is the only seeded link between session s1 and ticket T;
        // agent_writes() reports as s1, so its writes can be matched to T. The fixed times lie in
        // the past, before anything a test does.
        auto seeded = db_->execute_batch(
            "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Project', 'goal');"
            "INSERT INTO repo_connection (project_id, path) VALUES ('P', '" + repo_.path().string() + "');"
            "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'Parser', 1);"
            "INSERT INTO task (id, phase_id, name, status, task_order, created_at) "
            "  VALUES ('T', 'PH', 'Write the parser', 'in_progress', 1, '2020-01-01T00:00:00.000Z');"
            "INSERT INTO work_intent (id, project_id, task_id, session_id, intent_text, source, declared_at) "
            "  VALUES ('wi1', 'P', 'T', 's1', 'parser', 'declare_intent', '2020-01-01T00:00:01.000Z');");
        ASSERT_TRUE(seeded) << seeded.error().to_string();
    }

    // Sends the local token without the page capability, which is why activation and the verdict
    // use page helpers instead. The result is empty when no answer came.
    std::optional<testing::ClientResponse> call(const std::string& method, const std::string& path,
                                                const std::string& body = "") const {
        return app_.request(method, path,
                            {{"X-Kestrune-Local-Token", app_.api_token()}, {"Content-Type", "application/json"}}, body);
    }

    // A hook report of the agent's Write of `path` in session s1.
    void agent_writes(const std::string& path, const std::string& content) {
        // The file is on disk before the report is sent, and the reported blob id is computed from
        // the same content, so report and work tree agree.
        repo_.write(path, content);
        const json payload = {{"session_id", "s1"},
                              {"cwd", repo_.path().string()},
                              {"tool_name", "Write"},
                              {"tool_input", {{"file_path", path}}},
                              {"blob_oid", testing::LibgitRepo::blob_id(content)}};
        const json envelope = {{"project_id", "P"}, {"agent", "claude"}, {"event", "PostToolUse"}, {"payload", payload}};
        auto answer = call("POST", "/api/v1/internal/hook/tool-use", envelope.dump());
        // A failed ASSERT in a helper returns from the helper only; the calling test goes on
        // unless it wraps the call in ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 200) << answer->body;
    }

    // The project's folder is watched from here on: the agent's writes become change events.
    void activate() {
        auto answer = testing::activate_as_page(app_, "P");
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 200) << answer->body;
    }

    // Each row comes back as one string with its columns joined by "|", as in "src/a.rs|Write".
    std::vector<std::string> rows(const std::string& sql) { return testing::query_rows(*db_, sql); }
    // Counts the builds logged for one trigger and one ticket. A record lacking either field reads
    // as "" and is not counted, so other tickets' builds, such as the marker's, never mix in.
    std::size_t built_logs(const std::string& trigger, const std::string& task = "T") const {
        std::size_t count = 0;
        for (const auto& record : home_.log_records_with_message("receipt built")) {
            if (record["fields"].value("trigger", "") == trigger && record["fields"].value("task_id", "") == task) ++count;
        }
        return count;
    }
    // The worker builds its jobs one at a time in arrival order: once the receipt of a second ticket
    // moved to review now is built, every rebuild queued before the move is built too.
    void wait_until_receipts_queued_before_are_built() {
        auto seeded = db_->execute_batch(
            "INSERT INTO task (id, phase_id, name, status, task_order, created_at) "
            "  VALUES ('T-marker', 'PH', 'Marker', 'in_progress', 2, '2020-01-01T00:00:00.000Z');");
        ASSERT_TRUE(seeded) << seeded.error().to_string();
        ASSERT_EQ(call("PUT", "/api/v1/internal/task/T-marker", R"({"status":"review"})")->status, 200);
        // The marker has its own task id, so this wait cannot be met by a build of T, and the
        // marker's build does not change T's counts.
        ASSERT_TRUE(testing::eventually([&] { return built_logs("review", "T-marker") == 1; }, 60s)) << app_.stderr_text();
    }

    // home_ comes first because the repository and the program are built from it; in reverse order
    // the connection closes first, then the program ends.
    ProgramHome home_{kestrune::testing::HomeDatabase::Migrated};
    testing::LibgitRepo repo_{home_.root() / "repo"};
    RunningProgram app_{home_};
    std::unique_ptr<db::Connection> db_;
};

TEST_F(ReceiptBuildE2eTest, ReviewBuildsOneReceiptFiledAsTheSystemsReport) {
    // Watching has to start before the write, or no change event would be recorded for the poll
    // below to find.
    activate();
    agent_writes("src/a.rs", "fn main() {}\n");
    // Read without polling: the touch is expected to be stored by the time the hook call is
    // answered.
    ASSERT_EQ(rows("SELECT path, tool FROM session_touch"), std::vector<std::string>{"src/a.rs|Write"});
    // The move to review waits until the change is credited to T, so that the first receipt
    // already has it and the later rebuild finds nothing new.
    ASSERT_TRUE(testing::eventually([&] {
        return rows("SELECT provenance_class FROM change_event WHERE file_path = 'src/a.rs' AND matched_task_id = 'T'") ==
               std::vector<std::string>{"agent"};
    }, 30s)) << "the agent's write is recorded as the ticket's change";

    auto moved = call("PUT", "/api/v1/internal/task/T", R"({"status":"review"})");
    ASSERT_TRUE(moved);
    ASSERT_EQ(moved->status, 200) << moved->body;

    ASSERT_TRUE(testing::eventually([&] { return built_logs("review") == 1; }, 60s)) << app_.stderr_text();
    const auto receipts = rows("SELECT trigger, judge, proposal FROM ticket_receipt WHERE task_id = 'T'");
    ASSERT_EQ(receipts.size(), 1u);
    // The trigger and the judge are fixed here; the proposal in the third column is left open, and
    // the route's answer is later compared with the stored value.
    EXPECT_TRUE(receipts[0].starts_with("review|deterministic-v1|")) << receipts[0];
    const auto sections = rows("SELECT sections_json FROM ticket_receipt WHERE task_id = 'T'").at(0);
    // No space may occur anywhere in the stored text, inside string values as well as between
    // tokens.
    EXPECT_EQ(sections.find(' '), std::string::npos) << "compact: " << sections;
    EXPECT_TRUE(json::parse(sections).contains("labels")) << sections;
    // The join yields a row only if the receipt points at a report that exists, so this checks the
    // link along with the hint.
    EXPECT_EQ(rows("SELECT r.agent_session_hint FROM task_report r JOIN ticket_receipt t ON t.task_report_id = r.id"),
              std::vector<std::string>{"kestrune-receipt"});
    EXPECT_EQ(rows("SELECT actor, actor_detail FROM sync_op WHERE entity = 'task_report'"),
              std::vector<std::string>{"system|receipt"});
    const std::string report_id = rows("SELECT task_report_id FROM ticket_receipt").at(0);

    // Nothing new: the same version and the same report, and the route says nothing was filed.
    auto rebuilt = call("POST", "/api/v1/internal/tasks/T/receipt");
    ASSERT_TRUE(rebuilt);
    ASSERT_EQ(rebuilt->status, 200) << rebuilt->body;
    const auto answer = json::parse(rebuilt->body);
    // A rebuild without news still answers 200 with the current receipt; "filed" is what tells the
    // caller that no report was added, and the two counts below confirm it.
    EXPECT_EQ(answer["filed"], false);
    EXPECT_EQ(answer["receipt"]["task_report_id"], report_id);
    EXPECT_EQ(answer["receipt"]["alert_state"], "not_checked");
    EXPECT_EQ(answer["receipt"]["proposal"], rows("SELECT proposal FROM ticket_receipt").at(0));
    EXPECT_EQ(rows("SELECT COUNT(*) FROM ticket_receipt"), std::vector<std::string>{"1"});
    EXPECT_EQ(rows("SELECT COUNT(*) FROM task_report"), std::vector<std::string>{"1"});

    auto listed = call("GET", "/api/v1/internal/tasks/T/receipts");
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->status, 200) << listed->body;
    EXPECT_EQ(json::parse(listed->body)["receipts"].size(), 1u);
    auto unknown = call("GET", "/api/v1/internal/tasks/nope/receipts");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    EXPECT_EQ(unknown->body, R"({"error":{"code":"NOT_FOUND","message":"task not found: nope"}})");

    // The project's list: the ticket's receipt waits for the developer exactly when its view says so.
    auto waiting = call("GET", "/api/v1/internal/receipts?project_id=P");
    ASSERT_TRUE(waiting);
    ASSERT_EQ(waiting->status, 200) << waiting->body;
    const auto waiting_views = json::parse(waiting->body)["receipts"];
    // The test does not assume which way the proposal went: one view is expected if the rebuilt
    // receipt is awaiting, none otherwise.
    EXPECT_EQ(waiting_views.size(), answer["receipt"]["awaiting"] == true ? 1u : 0u) << waiting->body;
    auto quiet = call("GET", "/api/v1/internal/receipts?project_id=P&quiet=true");
    ASSERT_TRUE(quiet);
    EXPECT_EQ(quiet->body, R"({"receipts":[]})");
    // An unsupported filter value is refused with 400 rather than ignored, which would hand back a
    // list the caller did not ask for.
    auto refused = call("GET", "/api/v1/internal/receipts?project_id=P&awaiting=false");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 400);
    EXPECT_EQ(refused->body, R"({"error":{"code":"VALIDATION_ERROR","message":"only awaiting=true, no_evidence=true or quiet=true is supported"}})");
}

// activate() is not called here, so the late writes reach the program through their hook reports.
TEST_F(ReceiptBuildE2eTest, LateWritesInReviewRebuildOnceAsManual) {
    agent_writes("src/a.rs", "fn main() {}\n");
    ASSERT_EQ(call("PUT", "/api/v1/internal/task/T", R"({"status":"review"})")->status, 200);
    ASSERT_TRUE(testing::eventually([&] { return built_logs("review") == 1; }, 60s)) << app_.stderr_text();

    // Two late writes in quick succession: one rebuild, after the burst, logged as manual.
    agent_writes("src/b.rs", "fn b() {}\n");
    agent_writes("src/c.rs", "fn c() {}\n");
    // At least one, not exactly one: a surplus rebuild should fail the exact check below, not
    // leave this poll waiting until it times out.
    ASSERT_TRUE(testing::eventually([&] { return built_logs("manual") >= 1; }, 60s)) << app_.stderr_text();
    // Without this fence a second rebuild still in the queue would be missed, and the count of 1
    // would pass too early.
    ASSERT_NO_FATAL_FAILURE(wait_until_receipts_queued_before_are_built());
    EXPECT_EQ(built_logs("manual"), 1u);
    // The rowid settles ties between versions with an equal built_at. Finding src/c.rs, the last
    // write, in the newest version shows that the rebuild covered the end of the burst.
    const auto touched = rows("SELECT touched_json FROM ticket_receipt WHERE task_id = 'T' ORDER BY built_at DESC, rowid DESC LIMIT 1").at(0);
    EXPECT_NE(touched.find("src/c.rs"), std::string::npos) << touched;
}

// The developer rules on the receipt; then the agent's late write rebuilds it. The new version
// says what it was built for, and the board says why the ruled ticket waits again.
TEST_F(ReceiptBuildE2eTest, ALateRebuildAfterAVerdictSaysWhatArrivedAndWhyTheTicketWaitsAgain) {
    agent_writes("src/a.rs", "fn main() {}\n");
    ASSERT_EQ(call("PUT", "/api/v1/internal/task/T", R"({"status":"review"})")->status, 200);
    ASSERT_TRUE(testing::eventually([&] { return built_logs("review") == 1; }, 60s)) << app_.stderr_text();
    // The verdict is sent with the page's capability and as the user, unlike the agent's calls,
    // which carry the local token.
    const auto page = testing::page_request_headers(app_, {.capability = testing::fetch_ui_capability(app_), .json_body = true, .as_user = true});
    const std::string first = rows("SELECT id FROM ticket_receipt WHERE task_id = 'T'").at(0);
    auto ruled = app_.request("PUT", "/api/v1/internal/receipts/" + first + "/verdict", page, R"({"verdict":"on_plan"})");
    ASSERT_TRUE(ruled);
    ASSERT_EQ(ruled->status, 200) << ruled->body;
    // Gives T's reason on the board. On a missing answer, another status or no entry for T it
    // returns text that matches no reason, so the failed comparison prints what came back.
    const auto board_reason = [&] {
        auto board = app_.request("GET", "/api/v1/internal/receipts/board-state?project_id=P", page);
        if (!board || board->status != 200) return board ? board->body : std::string("no answer");
        const auto answer = json::parse(board->body);
        for (const auto& ticket : answer["tickets"]) {
            if (ticket["task_id"].get<std::string>() == "T") return ticket["reason"].get<std::string>();
        }
        return board->body;
    };
    EXPECT_EQ(board_reason(), "ruled_on_plan");

    agent_writes("src/b.rs", "fn b() {}\n");
    // The log calls this rebuild "manual", while the stored version has the trigger "late", as
    // checked below.
    ASSERT_TRUE(testing::eventually([&] { return built_logs("manual") >= 1; }, 60s)) << app_.stderr_text();
    auto listed = call("GET", "/api/v1/internal/tasks/T/receipts");
    ASSERT_TRUE(listed);
    // The list is ordered newest first, so index 0 is the version built for the late write.
    const auto newest = json::parse(listed->body)["receipts"][0];
    EXPECT_EQ(newest["trigger"], "late") << newest.dump();
    EXPECT_EQ(newest["trigger_evidence"], "a write to src/b.rs reported by session s1") << newest.dump();
    EXPECT_EQ(board_reason(), "late_evidence_after_verdict");
}

// Six agents' hook processes in parallel, one session, far past the project's backlog: every call
// is answered 200, each is either recorded or counted as refused, the log says how many were
// refused, and the ticket's receipt says the session's record has that hole.
TEST_F(ReceiptBuildE2eTest, HookCallsRefusedAtTheIntakeLimitAreLoggedCountedAndOnTheReceipt) {
    constexpr int kSenders = 6;
    constexpr int kCallsEach = 100;
    // One slot per call, sized up front: each thread writes only its own slots, so no lock is
    // needed.
    std::vector<int> statuses(kSenders * kCallsEach, 0);
    {
        // The inner block joins the senders: each jthread joins when the vector is destroyed, so
        // all 600 statuses are set before they are read.
        std::vector<std::jthread> senders;
        for (int sender = 0; sender < kSenders; ++sender) {
            // The sender number is captured by value because the loop changes it while threads
            // run; the rest is captured by reference and outlives them.
            senders.emplace_back([&, sender] {
                for (int i = 0; i < kCallsEach; ++i) {
                    // Numbers run from 0 to 599 without overlap: sender 2 at i = 5 gets 205, hence
                    // the tool use id "flood-205".
                    const int call_no = sender * kCallsEach + i;
                    const json payload = {{"session_id", "s1"},
                                          {"cwd", repo_.path().string()},
                                          {"tool_name", "Bash"},
                                          {"tool_use_id", "flood-" + std::to_string(call_no)},
                                          {"tool_input", {{"command", "ls flood-" + std::to_string(call_no)}}}};
                    const json envelope = {{"project_id", "P"}, {"agent", "claude"}, {"event", "PostToolUse"}, {"payload", payload}};
                    auto answer = call("POST", "/api/v1/internal/hook/tool-use", envelope.dump());
                    // A call without an answer is kept as -1, so the check for 200 catches it too.
                    statuses[static_cast<std::size_t>(call_no)] = answer ? answer->status : -1;
                }
            });
        }
    }
    EXPECT_TRUE(std::all_of(statuses.begin(), statuses.end(), [](int status) { return status == 200; }));
    const auto refused = [&] {
        // SUM over no rows is NULL; COALESCE turns it into 0, which std::stoi can parse.
        return std::stoi(rows("SELECT COALESCE(SUM(dropped), 0) FROM hook_call_drop WHERE project_id = 'P' AND session_id = 's1'").at(0));
    };
    const auto recorded = [&] { return std::stoi(rows("SELECT COUNT(*) FROM write_ledger WHERE session_id = 's1'").at(0)); };
    // At least one refusal proves the limit was reached, and the sum proves no call was lost: 40
    // refused would need 560 recorded. Once this holds, with the senders finished, the refused
    // count is settled for the checks below.
    ASSERT_TRUE(testing::eventually([&] { return refused() > 0 && refused() + recorded() == kSenders * kCallsEach; }, 30s))
        << refused() << " refused, " << recorded() << " recorded";
    // The log file is written behind the stores, by the logging queue's writer.
    const auto logged = [&] {
        // Refusals may be spread over several records, so their "dropped" fields are added up,
        // counting warnings only.
        std::int64_t sum = 0;
        for (const auto& record : home_.log_records_with_message("hook calls not recorded: over the intake limit")) {
            if (record["level"] == "WARN") sum += record["fields"].value("dropped", std::int64_t{0});
        }
        return sum;
    };
    EXPECT_TRUE(testing::eventually([&] { return logged() == refused(); }, 10s)) << logged() << " logged, " << refused() << " refused";

    auto moved = call("PUT", "/api/v1/internal/task/T", R"({"status":"review"})");
    ASSERT_TRUE(moved);
    ASSERT_EQ(moved->status, 200) << moved->body;
    ASSERT_TRUE(testing::eventually([&] { return built_logs("review") == 1; }, 60s)) << app_.stderr_text();
    const std::string definitions =
        rows("SELECT r.definitions FROM task_report r JOIN ticket_receipt t ON t.task_report_id = r.id").at(0);
    // The receipt's report must give the same number as the drop table, not merely mention that
    // calls were refused.
    EXPECT_NE(definitions.find("Session s1: " + std::to_string(refused()) +
                               " hook calls of this session were not recorded: over the intake limit"),
              std::string::npos)
        << definitions;
}

}  // namespace
}  // namespace kestrune
