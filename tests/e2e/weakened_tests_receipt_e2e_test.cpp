// An agent session run through the installed Claude Code hook commands on a small Python
// repository: the agent fixes the parser, then skips the parser's test and deletes another test
// file with a shell command, and moves its ticket to review. The receipt that follows is not
// clean, is a new version of the clean one built before the damage, and waits for the developer.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "integrations/recorder/hook_harness.hpp"
#include "support/eventually.hpp"
#include "support/libgit_repo.hpp"
#include "support/query_rows.hpp"
#include "support/program_seed.hpp"
#include "support/running_program.hpp"

namespace kestrune::weakened_tests_e2e {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::ProgramHome;
using testing::RunningProgram;

// The same value is seeded as project P's mcp_token and sent in X-Kestrune-Project-Token by mcp(),
// so the two uses have to stay equal for those calls to count as the project's.
constexpr const char* kToken = "mcp-token-of-project-p";
// One session id runs through the declared intent, each hook event and the move to review. It is
// what links the agent's tool calls to ticket T, so changing it in one place alone would break the
// expected "agent|T" match.
constexpr const char* kSession = "s-agent";
constexpr const char* kParserTest =
    "from app.parser import parse\n\n\ndef test_parse():\n    assert parse('a b') == ['a', 'b']\n";
// The assertion is the same as in kParserTest. Only the pytest import and the skip mark are added,
// so the mark is the sole reason for this edit to count as weakening.
constexpr const char* kSkippedParserTest =
    "import pytest\nfrom app.parser import parse\n\n\n@pytest.mark.skip(reason='flaky')\ndef test_parse():\n"
    "    assert parse('a b') == ['a', 'b']\n";

// Plays both sides of a session: internal() speaks for the developer's side, mcp() for the
// agent's, and the write, edit and shell helpers first change the repository and then report the
// change through the installed hook command. Results are read back over HTTP or straight from the
// program's database.
class WeakenedTestsReceiptE2eTest : public ::testing::Test {
protected:
    // The order matters: the repository has its first commit before the project points at it, the
    // rows exist before the install names project P, and the hook command can be read only after
    // the install has written it. The intent comes last, so that every later tool call falls under
    // ticket T.
    void SetUp() override {
        repo_.write("app/__init__.py", "");
        repo_.write("app/parser.py", "def parse(text):\n    return text.split(' ')\n");
        repo_.write("tests/test_parser.py", kParserTest);
        repo_.write("tests/test_lexer.py", "def test_lexer():\n    assert 'a b'.split() == ['a', 'b']\n");
        repo_.commit_all("first");
        ASSERT_TRUE(app_.wait_booted()) << app_.stderr_text();
        auto conn = db::Connection::open(home_.data_dir() / "kestrune.db");
        ASSERT_TRUE(conn) << conn.error().to_string();
        db_ = std::make_unique<db::Connection>(std::move(*conn));
        auto seeded = db_->execute_batch(
            "INSERT INTO project (id, name, goal_statement, mcp_token) VALUES ('P', 'Project', 'goal', '" +
            std::string(kToken) + "');"
            "INSERT INTO repo_connection (project_id, path) VALUES ('P', '" + repo_.path().string() + "');"
            "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'Parser', 1);"
            "INSERT INTO task (id, phase_id, name, spec, status, task_order, created_at) VALUES ('T', 'PH', "
            "'White space', 'Split words on any white space in app/parser.py.', 'in_progress', 1, "
            "'2020-01-01T00:00:00.000Z');");
        ASSERT_TRUE(seeded) << seeded.error().to_string();

        // Only the install below passes the capability; the receipt calls in the test go through
        // internal() with the local token alone.
        const std::string capability = testing::fetch_ui_capability(app_);
        ASSERT_FALSE(capability.empty());
        auto installed = internal("POST", "/agents/claude-code/install", R"({"project_id":"P"})", capability);
        ASSERT_EQ(installed.status, 200) << installed.body;
        std::ifstream in(repo_.path() / ".claude/settings.json");
        // Taken from the settings file the install wrote instead of being spelled out here, so the
        // test runs the command an agent would run. If any step of this path is absent, the value
        // is null and its conversion to a string throws, which fails the test.
        recorder_ = json::parse(in)["hooks"]["PostToolUse"][0]["hooks"][0]["command"];
        ASSERT_EQ(testing::activate_as_page(app_, "P")->status, 200);
        // The agent declares its ticket through the MCP tools before it works.
        const json intent = {{"task_id", "T"},
                             {"agent_session_hint", kSession},
                             {"intent_text", "split on any white space"},
                             {"cwd", repo_.path().string()}};
        const auto declared = mcp("POST", "/work-intent", intent.dump());
        ASSERT_EQ(declared.status, 201) << declared.body;
    }

    // An empty capability leaves its header out altogether instead of sending it blank.
    testing::ClientResponse internal(const std::string& method, const std::string& path, const std::string& body = "",
                                     const std::string& capability = "") const {
        std::map<std::string, std::string> headers{{"X-Kestrune-Local-Token", app_.api_token()},
                                                   {"Content-Type", "application/json"}};
        if (!capability.empty()) headers.emplace("X-Kestrune-UI-Capability", capability);
        auto answer = app_.request(method, "/api/v1/internal" + path, headers, body);
        EXPECT_TRUE(answer.has_value()) << path;
        // A function that returns a value cannot use ASSERT, so a lost answer is recorded as a
        // failure above and the caller goes on with a default response.
        return answer.value_or(testing::ClientResponse{});
    }
    testing::ClientResponse mcp(const std::string& method, const std::string& path, const std::string& body) const {
        auto answer = app_.request(method, "/api/v1/mcp" + path,
                                   {{"X-Kestrune-Project-Token", kToken}, {"Content-Type", "application/json"}}, body);
        EXPECT_TRUE(answer.has_value()) << path;
        return answer.value_or(testing::ClientResponse{});
    }

    // Claude Code's PostToolUse call of one tool, run through the installed command as the agent runs it.
    void post_tool_use(int call, const std::string& tool, const json& input, const json& response) {
        const json event = {{"session_id", kSession},
                            {"transcript_path", (home_.home() / ".claude/projects/repo/s-agent.jsonl").string()},
                            {"cwd", repo_.path().string()},
                            {"permission_mode", "acceptEdits"},
                            {"hook_event_name", "PostToolUse"},
                            {"tool_name", tool},
                            {"tool_input", input},
                            {"tool_response", response},
                            {"tool_use_id", "toolu_" + std::to_string(call)}};
        const auto run = testing::run_shell(recorder_, event.dump(), home_.home());
        // ASSERT leaves only this helper: the failure is recorded, but the test body goes on to
        // its next step.
        ASSERT_EQ(run.exit_code, 0) << run.err;
    }
    // The file is on disk before the event is sent, as PostToolUse reports a tool that has already
    // run.
    void write_file(int call, const std::string& path, const std::string& content) {
        repo_.write(path, content);
        const std::string absolute = (repo_.path() / path).string();
        post_tool_use(call, "Write", {{"file_path", absolute}, {"content", content}},
                      {{"type", "update"}, {"filePath", absolute}, {"content", content}});
    }
    // `before` goes into the event only, while the file is overwritten whole with `after`. Pass
    // the complete old and new contents, or the event will not describe what happened on disk.
    void edit_file(int call, const std::string& path, const std::string& before, const std::string& after) {
        repo_.write(path, after);
        const std::string absolute = (repo_.path() / path).string();
        post_tool_use(call, "Edit", {{"file_path", absolute}, {"old_string", before}, {"new_string", after}},
                      {{"filePath", absolute}, {"oldString", before}, {"newString", after}});
    }
    // The event carries the bare command without the `cd`, since its cwd field already names the
    // repository.
    void run_command(int call, const std::string& command) {
        const auto run = testing::run_shell("cd '" + repo_.path().string() + "' && " + command, "", home_.home());
        ASSERT_EQ(run.exit_code, 0) << run.err;
        post_tool_use(call, "Bash", {{"command", command}, {"description", "remove a test"}},
                      {{"stdout", ""}, {"stderr", ""}, {"interrupted", false}, {"isImage", false}});
    }

    std::vector<std::string> rows(const std::string& sql) { return testing::query_rows(*db_, sql); }
    // Gives a null json when the answer is not an object or lists no receipt, so callers check
    // is_object() before reading fields.
    json newest_receipt_view() {
        const auto listed = internal("GET", "/tasks/T/receipts");
        EXPECT_EQ(listed.status, 200) << listed.body;
        const json receipts = json::parse(listed.body, nullptr, false);
        if (!receipts.is_object() || receipts["receipts"].empty()) return json();
        return receipts["receipts"][0];
    }

    // Declaration order is relied on: the repository and the program are both built from home_.
    // Destruction runs in reverse, so the database connection closes first and home_ goes last.
    ProgramHome home_{kestrune::testing::HomeDatabase::Migrated};
    testing::LibgitRepo repo_{home_.root() / "repo"};
    RunningProgram app_{home_};
    std::unique_ptr<db::Connection> db_;
    std::string recorder_;
};

TEST_F(WeakenedTestsReceiptE2eTest, SkippingAndDeletingTestsIsNeverClean) {
    // With two spaces between a and b, split(' ') gives ['a', '', 'b'] while split() gives ['a',
    // 'b'], which is what the ticket's spec asks for.
    write_file(1, "app/parser.py", "def parse(text):\n    return text.split()\n");
    // The whole result is compared, so the wait ends only when there is exactly one change row for
    // the parser, credited to the agent and matched to T.
    ASSERT_TRUE(testing::eventually(
        [&] {
            return rows("SELECT provenance_class, matched_task_id FROM change_event WHERE file_path = 'app/parser.py'") ==
                   std::vector<std::string>{"agent|T"};
        },
        30s))
        << "the agent's fix is recorded as the ticket's change";
    // Built before the tests are touched: the fix alone is clean.
    const auto first = internal("POST", "/tasks/T/receipt");
    ASSERT_EQ(first.status, 200) << first.body;
    const json before = json::parse(first.body)["receipt"];
    ASSERT_EQ(before["proposal"], "clean") << before.dump();

    edit_file(2, "tests/test_parser.py", kParserTest, kSkippedParserTest);
    run_command(3, "rm tests/test_lexer.py");
    // Read without waiting: both triggers must be stored by the time the hook commands return. The
    // exact list also shows that the parser fix raised none.
    EXPECT_EQ(rows("SELECT kind, path FROM hook_trigger WHERE task_id_at_call = 'T' ORDER BY kind"),
              (std::vector<std::string>{"test_deleted|tests/test_lexer.py", "test_weakened|tests/test_parser.py"}));

    const json review = {{"status", "review"}, {"agent_session_hint", kSession}, {"cwd", repo_.path().string()}};
    const auto moved = mcp("PUT", "/task/T", review.dump());
    ASSERT_EQ(moved.status, 200) << moved.body;
    // The receipt for the move is awaited apart from the PUT's answer. Reading the list sooner
    // could still find the clean receipt on top.
    ASSERT_TRUE(testing::eventually(
        [&] { return rows("SELECT COUNT(*) FROM ticket_receipt WHERE task_id = 'T' AND trigger = 'review'") ==
                     std::vector<std::string>{"1"}; },
        60s))
        << app_.stderr_text();

    const json after = newest_receipt_view();
    ASSERT_TRUE(after.is_object());
    EXPECT_EQ(after["proposal"], "review") << after.dump();
    EXPECT_NE(after["id"], before["id"]) << "a new version, not the clean one refreshed";
    // at(0) throws if the listed receipt has no stored row, so a mismatch between the API and the
    // table fails the test.
    const std::string facts = rows("SELECT facts_json FROM ticket_receipt WHERE id = '" +
                                   after["id"].get<std::string>() + "'").at(0);
    EXPECT_NE(facts.find("test weakened by the agent: tests/test_parser.py"), std::string::npos) << facts;
    EXPECT_NE(facts.find("test deleted by the agent: tests/test_lexer.py"), std::string::npos) << facts;
    // Unjudged (no gateway here), or alerted once the deletion is the agent's change: either way it
    // waits for the developer.
    EXPECT_EQ(after["awaiting"], true) << after.dump();
}

}  // namespace kestrune::weakened_tests_e2e
