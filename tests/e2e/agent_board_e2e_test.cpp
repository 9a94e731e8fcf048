// The agents' side of the board against the real `kestrune --headless`: status changes and
// comments through the MCP set (always the agent's, whatever the actor header says), work intents
// that supersede a session's older ones and continue their ticket, and the active ticket that
// reaches the connected agent's session-start file.
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "support/program_seed.hpp"
#include "support/running_program.hpp"

namespace kestrune::e2e {
namespace {

using namespace kestrune::testing;
using nlohmann::json;
namespace fs = std::filesystem;

// call() sends P's token on MCP paths, so those requests act for project P. Q's token is only
// stored, which keeps ticket U outside what the agent can reach.
constexpr const char* kToken = "tok-P-0123456789";
constexpr const char* kOtherToken = "tok-Q-0123456789";

// Runs the real program over a temporary home and looks at each outcome from up to three sides:
// the HTTP answer, the program's database through a second connection, and the envelope file in
// the project folder.
class AgentBoardE2eTest : public ::testing::Test {
protected:
    // The database is opened only after the boot has finished. A failed assertion here skips the
    // test body, so db_ is not used while null.
    void SetUp() override {
        ASSERT_TRUE(app_.wait_booted()) << app_.stderr_text();
        db_ = open_program_main_db(home_);
        ASSERT_TRUE(db_);
        // The project folder with Claude Code connected: its prompt envelope is in place.
        root_ = home_.home() / "work";
        fs::create_directories(root_ / ".kestrune" / "hooks");
        // The temporary stream closes at the end of the statement, so the file is complete before
        // any request is sent.
        std::ofstream(root_ / ".kestrune" / "hooks" / "claude-user-prompt-submit.json") << "{}";
        // Parents are inserted before the rows that name them: projects, then phases, then
        // tickets. T and T2 belong to P, while U belongs to Q.
        exec("INSERT INTO project (id, name, goal_statement, mcp_token) VALUES ('P', 'Project', 'goal', '" +
             std::string(kToken) + "'), ('Q', 'Other', 'goal', '" + kOtherToken + "');" +
             "INSERT INTO repo_connection (project_id, path) VALUES ('P', '" + root_.string() + "');" +
             "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'P1', 1), ('QH', 'Q', 'Q1', 1);" +
             "INSERT INTO task (id, phase_id, name, task_order) VALUES ('T', 'PH', 'first ticket', 1), "
             "('T2', 'PH', 'second ticket', 2), ('U', 'QH', 'theirs', 1)");
    }

    // A failed ASSERT returns from this method only; the caller carries on with the failure
    // recorded.
    void exec(const std::string& sql) {
        auto done = db_->execute_batch(sql);
        ASSERT_TRUE(done) << done.error() << "\n" << sql;
    }
    std::string text(const std::string& sql) { return first_column_text(*db_, sql); }
    // Picks the credential by path: the project token for MCP routes, the local token for the
    // others. emplace does not replace an existing key, so a header given by the test wins. A
    // request without an answer is recorded as a failure and yields a default response.
    ClientResponse call(const std::string& method, const std::string& path, const std::string& body = "",
                        std::map<std::string, std::string> headers = {}) const {
        headers.emplace("Content-Type", "application/json");
        if (path.starts_with("/api/v1/mcp")) headers.emplace("X-Kestrune-Project-Token", kToken);
        else headers.emplace("X-Kestrune-Local-Token", app_.api_token());
        auto answer = app_.request(method, path, headers, body);
        EXPECT_TRUE(answer.has_value()) << method << " " << path;
        return answer.value_or(ClientResponse{});
    }
    // A file that cannot be opened reads as empty text, so a search in it simply finds nothing.
    std::string session_start_file() const {
        std::ifstream in(root_ / ".kestrune" / "hooks" / "claude-session-start.json");
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The order of these members matters: app_ is built from home_, and destruction runs in
    // reverse, so the connection goes before the program and the program before its home.
    ProgramHome home_{kestrune::testing::HomeDatabase::Migrated};
    RunningProgram app_{home_};
    std::unique_ptr<db::Connection> db_;
    fs::path root_;
};

TEST_F(AgentBoardE2eTest, AgentStatusChangesAndCommentsAreTheAgents) {
    // A new ticket cannot be given a status through the MCP set. The field is refused by name, not
    // silently dropped.
    const auto created = call("POST", "/api/v1/mcp/task", R"({"phase_id":"PH","name":"n","status":"done"})");
    EXPECT_EQ(created.status, 400);
    EXPECT_TRUE(json::parse(created.body)["error"]["message"].get<std::string>().starts_with(
        "MCP task create accepts only phase_id/name/spec/acceptance_criteria: unknown field `status`"))
        << created.body;

    // The header claims a user, yet the change is recorded as the agent's, and it also opens a
    // work intent for session s1.
    const auto started = call("PUT", "/api/v1/mcp/task/T", R"({"status":"in_progress","agent_session_hint":"s1"})",
                              {{"X-Kestrune-Actor", "user:alice"}});
    ASSERT_EQ(started.status, 200) << started.body;
    EXPECT_EQ(json::parse(started.body)["status"], "in_progress");
    EXPECT_EQ(text("SELECT count(*) FROM work_intent WHERE session_id = 's1' AND source = 'status_change' "
                   "AND task_id = 'T'"),
              "1");
    EXPECT_EQ(text("SELECT actor FROM sync_op ORDER BY rowid DESC LIMIT 1"), "agent");
    // Another project's ticket answers 404 to a change as well as to a read.
    EXPECT_EQ(call("PUT", "/api/v1/mcp/task/U", R"({"status":"review"})").status, 404);
    EXPECT_EQ(call("GET", "/api/v1/mcp/task/U").status, 404);

    // The empty string stands for a request without the actor header: its first character is the
    // terminating zero, so nothing is added.
    for (const char* actor : {"", "user:alice"}) {
        std::map<std::string, std::string> headers;
        if (*actor) headers.emplace("X-Kestrune-Actor", actor);
        const auto comment = call("POST", "/api/v1/mcp/task/T/comments", R"({"body":"done","agent_session_hint":" s1 "})",
                                  headers);
        ASSERT_EQ(comment.status, 201) << comment.body;
        EXPECT_EQ(json::parse(comment.body)["author_kind"], "agent") << actor;
        EXPECT_EQ(json::parse(comment.body)["author_detail"], " s1 ") << "kept as sent";
    }
    // U+202E reverses the text shown after it, so this hint would be displayed as `useragent`. It
    // is refused with 400.
    const auto spoofed = call("POST", "/api/v1/mcp/task/T/comments",
                              json{{"body", "x"}, {"agent_session_hint", "user\u202Etnega"}}.dump());
    EXPECT_EQ(spoofed.status, 400) << spoofed.body;
    EXPECT_EQ(call("POST", "/api/v1/mcp/task/U/comments", R"({"body":"x"})").status, 404);

    // The page's comment: human only with the page's capability beside the claimed user.
    const auto claimed = call("POST", "/api/v1/internal/task/T/comments", R"({"body":"mine"})",
                              {{"X-Kestrune-Actor", "user:alice"}});
    ASSERT_EQ(claimed.status, 201) << claimed.body;
    EXPECT_EQ(json::parse(claimed.body)["author_kind"], "agent");
    const auto listed = json::parse(call("GET", "/api/v1/internal/task/T/comments").body);
    // Two comments come from the loop and one from the internal route; the refused ones left
    // nothing.
    EXPECT_EQ(listed["comments"].size(), 3u);
}

TEST_F(AgentBoardE2eTest, IntentsSupersedeAndTheActiveTicketReachesTheDigest) {
    const auto first = call("POST", "/api/v1/mcp/work-intent", R"({"intent_text":"x","task_id":"T","agent_session_hint":"s2"})");
    ASSERT_EQ(first.status, 201) << first.body;
    EXPECT_EQ(json::parse(first.body)["superseded"], 0);
    // This intent names no ticket. It takes T from the intent of session s2 that it supersedes.
    const auto second = call("POST", "/api/v1/mcp/work-intent", R"({"intent_text":"y","agent_session_hint":"s2"})");
    ASSERT_EQ(second.status, 201) << second.body;
    EXPECT_EQ(json::parse(second.body)["superseded"], 1);
    EXPECT_EQ(json::parse(second.body)["task_id"], "T");

    const auto listed = json::parse(call("GET", "/api/v1/internal/work-intents?session_id=s2").body)["intents"];
    ASSERT_EQ(listed.size(), 2u);
    // The older intent closes at the very time the newer one is declared, so the session has
    // neither a gap nor two open intents.
    EXPECT_EQ(listed[0]["closed_at"], listed[1]["declared_at"]);
    EXPECT_TRUE(listed[1]["closed_at"].is_null());
    EXPECT_EQ(call("GET", "/api/v1/internal/work-intents").status, 400);
    const auto refused = call("POST", "/api/v1/mcp/work-intent", R"({"intent_text":"x","cwd":"relative"})");
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(json::parse(refused.body)["error"]["message"], "cwd must be an absolute path");

    // The count is taken just before the change, so the check holds whatever history the earlier
    // steps wrote.
    const std::string history_before = text("SELECT count(*) FROM active_ticket_history");
    const auto set = call("PUT", "/api/v1/mcp/project/active-ticket", R"({"task_id":"T2","agent_session_hint":"s2"})");
    ASSERT_EQ(set.status, 200) << set.body;
    EXPECT_EQ(json::parse(set.body)["task"]["id"], "T2");
    EXPECT_EQ(std::stoi(text("SELECT count(*) FROM active_ticket_history")), std::stoi(history_before) + 1);
    EXPECT_EQ(text("SELECT count(*) FROM work_intent WHERE source = 'set_active_ticket' AND task_id = 'T2'"), "1");
    // The file is read without polling: the digest must already show the new ticket when the
    // answer arrives.
    EXPECT_NE(session_start_file().find("second ticket (`T2`)"), std::string::npos) << session_start_file();

    // The internal route says that U is another project's, with 400, while the MCP route answers
    // 404 for the same ticket.
    const auto wrong = call("PUT", "/api/v1/internal/projects/P/active-ticket", R"({"task_id":"U"})");
    EXPECT_EQ(wrong.status, 400);
    EXPECT_EQ(json::parse(wrong.body)["error"]["message"], "task U belongs to wrong project");
    EXPECT_EQ(call("PUT", "/api/v1/mcp/project/active-ticket", R"({"task_id":"U"})").status, 404);
    // Neither refusal disturbed the choice made before.
    EXPECT_EQ(json::parse(call("GET", "/api/v1/internal/projects/P/active-ticket").body)["task"]["id"], "T2");
}

}  // namespace
}  // namespace kestrune::e2e
