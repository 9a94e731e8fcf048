// Task reports filed by an agent against the real `kestrune --headless`: a report with claims is
// answered only once its receipt (with the claims) is stored, records the admitted lock file as a
// declared risky delta once, refuses bad answers, oversized claim lists and the reserved receipt
// hint however disguised, and keeps its claims through a failed build until a later build uses them.
#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "support/eventually.hpp"
#include "support/libgit_repo.hpp"
#include "support/query_rows.hpp"
#include "support/running_program.hpp"

namespace kestrune {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::ProgramHome;
using testing::RunningProgram;

// Plays one agent's work on ticket T against the running program: file writes arrive through the
// tool-use hook, reports through the project's token, and SQL on a separate connection shows what
// was stored. Setup order matters: the program boots, the rows of both projects are inserted, and
// then agent_writes() calls the hook with the project and session those rows name. report() builds
// on call(), which picks the credential from the path. Triggers planted with exec() stand in for a
// failing receipt store.
constexpr const char* kProjectPToken = "mcp-token-of-project-p";
// Stored claims are compared with this text byte for byte. The json type sorts object keys, so
// requests built from it send acceptance_evidence first; the order written here is the one in
// which the program stores them.
constexpr const char* kClaims =
    R"({"files_touched":["src/a.rs"],"out_of_scope":["package-lock.json"],"acceptance_evidence":[]})";

// Fills all six fields, so a test that varies the answer, or adds a hint or claims, changes one
// thing at a time.
json certificate(const std::string& answer = "YES") {
    return {{"definitions", "d"}, {"premises", "p"},           {"analysis", "a"},
            {"counterexample", "c"}, {"formal_conclusion", "f"}, {"answer", answer}};
}

// Holds two projects with a ticket each, so that a test can ask for ticket U of project Q with the
// token of project P.
class TaskReportE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The README gives the repository a first commit. The files the agent writes later stay
        // uncommitted changes on top of it.
        repo_.write("README.md", "# readme\n");
        repo_.commit_all("first");
        ASSERT_TRUE(app_.wait_booted()) << app_.stderr_text();
        auto conn = db::Connection::open(home_.data_dir() / "kestrune.db");
        ASSERT_TRUE(conn) << conn.error().to_string();
        db_ = std::make_unique<db::Connection>(std::move(*conn));
        // P's mcp_token is the value call() sends. The intent ties session s1 to ticket T, and its
        // fixed time in 2020 lies after the ticket's creation and before the hook calls made
        // below.
        exec("INSERT INTO project (id, name, goal_statement, mcp_token) VALUES ('P', 'Project', 'goal', '" +
             std::string(kProjectPToken) + "'), ('Q', 'Other', 'goal', 'other-token');"
             "INSERT INTO repo_connection (project_id, path) VALUES ('P', '" + repo_.path().string() + "');"
             "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'Parser', 1), "
             "  ('QH', 'Q', 'Theirs', 1);"
             "INSERT INTO task (id, phase_id, name, status, task_order, created_at) "
             "  VALUES ('T', 'PH', 'Write the parser', 'in_progress', 1, '2020-01-01T00:00:00.000Z'), "
             "  ('U', 'QH', 'Their ticket', 'in_progress', 1, '2020-01-01T00:00:00.000Z');"
             "INSERT INTO work_intent (id, project_id, task_id, session_id, intent_text, source, declared_at) "
             "  VALUES ('wi1', 'P', 'T', 's1', 'parser', 'declare_intent', '2020-01-01T00:00:01.000Z');");
        // These are the two paths that kClaims names, one as touched and one as out of scope, so
        // the claims agree with writes the hook has reported.
        agent_writes("src/a.rs", "fn main() {}\n");
        agent_writes("package-lock.json", "{\"lockfileVersion\": 3}\n");
    }

    void exec(const std::string& sql) {
        auto done = db_->execute_batch(sql);
        ASSERT_TRUE(done) << done.error().to_string() << "\n" << sql;
    }
    testing::ClientResponse call(const std::string& method, const std::string& path, const std::string& body = "") const {
        std::map<std::string, std::string> headers{{"Content-Type", "application/json"}};
        // One credential per request: MCP paths carry the project's token, the rest the program's
        // local token. A test therefore chooses its caller by choosing the path.
        if (path.starts_with("/api/v1/mcp")) {
            headers.emplace("X-Kestrune-Project-Token", kProjectPToken);
        } else {
            headers.emplace("X-Kestrune-Local-Token", app_.api_token());
        }
        auto answer = app_.request(method, path, headers, body);
        EXPECT_TRUE(answer.has_value()) << method << " " << path;
        return answer.value_or(testing::ClientResponse{});
    }
    testing::ClientResponse report(const json& body) const {
        return call("POST", "/api/v1/mcp/tasks/T/reports", body.dump());
    }
    void agent_writes(const std::string& path, const std::string& content) {
        // The file is written before the hook is called, so that the blob id in the payload
        // matches what is on disk. The path is relative, and cwd says to what.
        repo_.write(path, content);
        const json payload = {{"session_id", "s1"},
                              {"cwd", repo_.path().string()},
                              {"tool_name", "Write"},
                              {"tool_input", {{"file_path", path}}},
                              {"blob_oid", testing::LibgitRepo::blob_id(content)}};
        const json envelope = {{"project_id", "P"}, {"agent", "claude"}, {"event", "PostToolUse"}, {"payload", payload}};
        const auto answer = call("POST", "/api/v1/internal/hook/tool-use", envelope.dump());
        ASSERT_EQ(answer.status, 200) << answer.body;
    }
    std::vector<std::string> rows(const std::string& sql) { return testing::query_rows(*db_, sql); }
    static std::string refusal(const std::string& message) {
        // Gives the whole error body, not a fragment. The json type sorts keys and dumps without
        // spaces, so "code" comes before "message" as in the answers compared with it.
        return json{{"error", {{"code", "VALIDATION_ERROR"}, {"message", message}}}}.dump();
    }

    // The repository lies under home_, and the program is started from home_, so home_ comes
    // first. Destruction runs the other way: the connection closes and the program ends before the
    // directories go.
    ProgramHome home_{kestrune::testing::HomeDatabase::Migrated};
    testing::LibgitRepo repo_{home_.root() / "repo"};
    RunningProgram app_{home_};
    std::unique_ptr<db::Connection> db_;
};

TEST_F(TaskReportE2eTest, ClaimsReportAnswersAfterItsReceiptAndRecordsTheLockFileOnce) {
    const json body = {{"agent_session_hint", "s1"}, {"certificate", certificate()}, {"claims", json::parse(kClaims)}};
    const auto filed = report(body);
    ASSERT_EQ(filed.status, 201) << filed.body;
    const json stored = json::parse(filed.body);
    EXPECT_EQ(stored["answer"], "YES");
    EXPECT_EQ(stored["agent_session_hint"], "s1");
    EXPECT_TRUE(stored["edge_cases"].is_null());
    // No waiting: the receipt with the claims exists when the answer comes.
    EXPECT_EQ(rows("SELECT claims_json FROM ticket_receipt WHERE task_id = 'T'"), std::vector<std::string>{kClaims});
    // For this kind of row the blob_oid column holds the ticket's id, T, not the id of a blob. The
    // ordinary file src/a.rs adds no such row.
    EXPECT_EQ(rows("SELECT kind, detail, path, blob_oid FROM hook_trigger WHERE kind = 'declared_risky_delta'"),
              std::vector<std::string>{"declared_risky_delta|lockfile|package-lock.json|T"});
    // Claims wait in this table until a receipt takes them; none may be left once the receipt is
    // stored.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM pending_receipt_claims"), std::vector<std::string>{"0"});
    EXPECT_EQ(rows("SELECT actor, actor_detail FROM sync_op WHERE entity = 'task_report' AND actor = 'agent'"),
              std::vector<std::string>{"agent|s1"});

    // Filing the same report again is accepted as a new report, but the lock file is already
    // recorded for this ticket and gets no second row.
    ASSERT_EQ(report(body).status, 201);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM hook_trigger WHERE kind = 'declared_risky_delta'"),
              std::vector<std::string>{"1"});

    const auto listed = call("GET", "/api/v1/mcp/tasks/T/reports");
    ASSERT_EQ(listed.status, 200) << listed.body;
    // Both agent reports and the receipts' own, newest first.
    const json reports = json::parse(listed.body)["reports"];
    // Two reports were filed here and the receipts add their own. A lower bound is used because
    // the test does not fix how many receipts are built.
    ASSERT_GE(reports.size(), 3u);
    for (std::size_t i = 1; i < reports.size(); ++i) {
        // Equal times are allowed, since two reports can fall in the same instant. Comparing the
        // stamps as text follows time as long as they share one fixed form.
        EXPECT_GE(reports[i - 1]["created_at"].get<std::string>(), reports[i]["created_at"].get<std::string>());
    }
    // U exists, but in project Q. For P's token it is simply not found, rather than forbidden,
    // which would confirm that it exists.
    const auto theirs = call("GET", "/api/v1/mcp/tasks/U/reports");
    EXPECT_EQ(theirs.status, 404);
    EXPECT_NE(theirs.body.find("task U not found"), std::string::npos) << theirs.body;
}

TEST_F(TaskReportE2eTest, RefusalsStoreNothing) {
    const std::string zero_width_space = "\u200B";
    json many = json::parse(kClaims);
    many["files_touched"] = json::array();
    // Makes f0 to f200, 201 entries, one more than the limit. The other claim lists stay as in
    // kClaims, so the length is the only thing wrong.
    for (int i = 0; i < 201; ++i) many["files_touched"].push_back("src/f" + std::to_string(i) + ".rs");
    // The reserved hint is recognised through outer spaces, capital letters and a zero-width
    // space. U+0085 is a control character stored as the bytes C2 85, neither of them below 0x20,
    // so a check of low bytes alone would let it pass.
    const struct {
        json body;
        std::string message;
    } cases[] = {
        {{{"certificate", certificate("yes")}}, "certificate answer must be YES|NO|PARTIAL, got 'yes'"},
        {{{"certificate", certificate()}, {"claims", many}}, "claims.files_touched has 201 entries; the limit is 200"},
        {{{"certificate", certificate()}, {"agent_session_hint", " KESTRUNE-receipt "}},
         "agent_session_hint \"kestrune-receipt\" is reserved for Kestrune receipts"},
        {{{"certificate", certificate()}, {"agent_session_hint", " KESTRUNE-receipt" + zero_width_space + " "}},
         "agent_session_hint \"kestrune-receipt\" is reserved for Kestrune receipts"},
        {{{"certificate", certificate()}, {"agent_session_hint", "s1\u0085"}},
         "agent_session_hint must be at most 256 bytes with no control characters"},
    };
    for (const auto& c : cases) {
        const auto answer = report(c.body);
        EXPECT_EQ(answer.status, 400) << c.message;
        EXPECT_EQ(answer.body, refusal(c.message));
    }
    // Counted before any valid report is filed, so a row left by any refused case would show.
    EXPECT_EQ(rows("SELECT COUNT(*) FROM task_report"), std::vector<std::string>{"0"});
    // A look-alike that is not the reserved value is an ordinary hint.
    const auto accepted = report({{"certificate", certificate("PARTIAL")}, {"agent_session_hint", "kestrune-receipt-2"}});
    // The reserved value is compared whole, not as a prefix, so the longer hint passes; PARTIAL is
    // also a valid answer.
    EXPECT_EQ(accepted.status, 201) << accepted.body;
    // This goes through the internal route with the local token, whose wording for a missing
    // ticket differs from that of the MCP route.
    const auto unknown = call("POST", "/api/v1/internal/tasks/nope/reports", json{{"certificate", certificate()}}.dump());
    EXPECT_EQ(unknown.status, 404);
    EXPECT_NE(unknown.body.find("task not found: nope"), std::string::npos) << unknown.body;
}

TEST_F(TaskReportE2eTest, FailedBuildKeepsTheClaimsForALaterBuild) {
    // Makes each insert of a receipt fail inside the program. It has to be in place before the
    // report is filed, because the receipt is built before the answer comes.
    exec("CREATE TRIGGER receipt_store_down BEFORE INSERT ON ticket_receipt "
         "BEGIN SELECT RAISE(ABORT, 'receipt store down for the test'); END;");
    const auto filed = report({{"certificate", certificate()}, {"claims", json::parse(kClaims)}});
    // The report itself is stored and answered with 201 although its receipt failed. The claims
    // stay behind in the pending table under the ticket's id.
    ASSERT_EQ(filed.status, 201) << filed.body;
    EXPECT_EQ(rows("SELECT COUNT(*) FROM ticket_receipt"), std::vector<std::string>{"0"});
    EXPECT_EQ(rows("SELECT task_id, claims_json FROM pending_receipt_claims"),
              std::vector<std::string>{std::string("T|") + kClaims});
    // The log record is awaited because it may become readable later than the answer.
    EXPECT_TRUE(testing::eventually(
        [&] {
            return !home_.log_records_with_message("receipt build with agent claims failed; claims kept for a retry")
                        .empty();
        },
        20s));

    exec("DROP TRIGGER receipt_store_down;");
    // The request carries no claims, so those found in the new receipt must come from the pending
    // row.
    const auto rebuilt = call("POST", "/api/v1/internal/tasks/T/receipt");
    ASSERT_EQ(rebuilt.status, 200) << rebuilt.body;
    ASSERT_TRUE(testing::eventually(
        [&] { return rows("SELECT claims_json FROM ticket_receipt WHERE claims_json IS NOT NULL").size() >= 1; }, 60s));
    // A receipt stored without claims would add a second, NULL row to the DISTINCT result and fail
    // the comparison.
    EXPECT_EQ(rows("SELECT DISTINCT claims_json FROM ticket_receipt"), std::vector<std::string>{kClaims});
    // Awaited on its own, so the test does not depend on the pending row vanishing at the same
    // moment as the receipt appears.
    EXPECT_TRUE(testing::eventually([&] { return rows("SELECT COUNT(*) FROM pending_receipt_claims").at(0) == "0"; },
                                    60s));
}

}  // namespace
}  // namespace kestrune
