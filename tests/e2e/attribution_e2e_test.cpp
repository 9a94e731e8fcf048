// Who the real program says made a change, when an agent works on a git repository the way Claude
// Code does: it changes the files, then the PostToolUse hook command installed in
// .claude/settings.json reports the call; the agent declared its ticket through the MCP routes
// first. Each test makes its own repository and drives `kestrune --headless` through the installed
// commands, run as Claude Code runs them (through /bin/sh -c with the call on standard input).
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "e2e/hook_road_fixture.hpp"
#include "integrations/recorder/hook_harness.hpp"
#include "support/auth_code_lines.hpp"
#include "support/git_repo.hpp"
#include "support/query_rows.hpp"
#include "support/program_seed.hpp"
#include "support/running_program.hpp"
#include "support/secret_samples.hpp"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using testing::GitRepo;
using testing::poll_until;
using testing::ProgramHome;
using testing::RunningProgram;

using e2e::hook_road::joined_lines;

constexpr std::string_view kWatchersStopping = "stopping watcher";
// Longer than a watched change is ever told after the report of the command that made it.
constexpr auto kAwayLongerThanAWatchedChange = 1500ms;

class AttributionE2eTest : public e2e::hook_road::HookRoadE2eTest {
protected:
    void SetUp() override {
        fs::create_directories(hold_dir());
        home_.env()["KESTRUNE_CONSUMER_HOLD_DIR"] = hold_dir().string();
        repo_.write("README.md", "# readme\n");
        repo_.write("src/app.py", "print('app')\n");
        for (int i = 0; i < 8; ++i) repo_.write("examples/celery/part" + std::to_string(i) + ".py", "step = " + std::to_string(i) + "\n");
        repo_.write("examples/flask/app.py", "app = 1\n");
        for (const char* page : {"intro", "usage", "faq"}) repo_.write("docs/old/" + std::string(page) + ".md", "# old\n");
        for (const char* page : {"design", "guide"}) repo_.write("docs/" + std::string(page) + ".rst", "old words\n");
        for (const char* file : {"CHANGES", "NOTES"}) repo_.write(std::string(file) + ".rst", "0.1\n");
        repo_.commit_all("first");
        start();
        auto conn = db::Connection::open(home_.data_dir() / "kestrune.db");
        ASSERT_TRUE(conn) << conn.error().to_string();
        db_ = std::make_unique<db::Connection>(std::move(*conn));
        auto seeded = db_->execute_batch(
            "INSERT INTO project (id, name, goal_statement, mcp_token) VALUES ('P', 'Project', 'goal', '" +
            std::string(e2e::hook_road::kToken) + "');"
            "INSERT INTO repo_connection (project_id, path) VALUES ('P', '" + repo_.dir().string() + "');"
            "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'Build', 1);"
            "INSERT INTO task (id, phase_id, name, task_order) VALUES ('T', 'PH', 'Trim the examples', 1), "
            "('T2', 'PH', 'Second pass', 2);");
        ASSERT_TRUE(seeded) << seeded.error().to_string();
        install_claude_code();
        activate();
    }

    void start() {
        app_ = std::make_unique<RunningProgram>(home_);
        ASSERT_TRUE(app_->wait_booted()) << app_->stderr_text();
    }
    void restart() {
        ASSERT_EQ(app_->stop(), 0) << app_->stderr_text();
        start();
    }

    void install_claude_code() {
        auto installed = internal("POST", "/agents/claude-code/install", R"({"project_id":"P"})");
        ASSERT_TRUE(installed);
        ASSERT_EQ(installed->status, 200) << installed->body;
    }
    void activate(const std::string& project = "P") {
        const std::size_t before = watchers_started();
        auto answer = testing::activate_as_page(*app_, project);
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 200) << answer->body;
        ASSERT_TRUE(poll_until([&] { return watchers_started() > before; }, 20s)) << app_->stderr_text();
    }
    std::size_t stopping_watchers() const { return times_logged(kWatchersStopping); }
    // A session starts and declares its ticket through the MCP routes.
    void start_session(const std::string& session, const std::string& ticket) {
        run_hooks("SessionStart", {{"session_id", session}, {"source", "startup"}});
        mcp("PUT", "/project/active-ticket", {{"task_id", ticket}, {"agent_session_hint", session}});
        mcp("POST", "/work-intent", {{"intent_text", "work on " + ticket}, {"task_id", ticket}, {"agent_session_hint", session}});
    }

    void install_codex() {
        auto installed = internal("POST", "/agents/codex/install", R"({"project_id":"P"})");
        ASSERT_TRUE(installed);
        ASSERT_EQ(installed->status, 200) << installed->body;
    }
    // A Codex session starts, through Codex's installed hooks, and declares its ticket.
    void start_codex_session(const std::string& session, const std::string& ticket) {
        run_hooks("SessionStart", {{"session_id", session}, {"source", "startup"}}, "", ".codex/hooks.json");
        mcp("POST", "/work-intent", {{"intent_text", "work on " + ticket}, {"task_id", ticket}, {"agent_session_hint", session}});
    }
    // Codex's shell tool, reported after the command ran.
    void report_codex_command(const std::string& session, const std::string& command, int call) {
        run_hooks("PostToolUse",
                  {{"session_id", session},
                   {"tool_name", "Bash"},
                   {"tool_input", {{"command", command}}},
                   {"tool_response", ""},
                   {"tool_use_id", "call_cx" + std::to_string(call)}},
                  "Bash", ".codex/hooks.json");
    }

    // Claude Code's Write: the file first, then the hook with the call.
    void write_file(const std::string& path, const std::string& content) { repo_.write(path, content); }
    void report_write(const std::string& session, const std::string& path, const std::string& content, int call) {
        const std::string absolute = (repo_.dir() / path).string();
        run_hooks("PostToolUse",
                  {{"session_id", session},
                   {"permission_mode", "acceptEdits"},
                   {"tool_name", "Write"},
                   {"tool_input", {{"file_path", absolute}, {"content", content}}},
                   {"tool_response", {{"type", "update"}, {"filePath", absolute}, {"content", content}}},
                   {"tool_use_id", "toolu_w" + std::to_string(call)}},
                  "Write");
    }
    // Claude Code's Edit, reported after the file changed.
    void report_edit(const std::string& session, const std::string& path, int call) {
        const std::string absolute = (repo_.dir() / path).string();
        run_hooks("PostToolUse",
                  {{"session_id", session},
                   {"tool_name", "Edit"},
                   {"tool_input", {{"file_path", absolute}, {"old_string", "app"}, {"new_string", "edited"}}},
                   {"tool_response", {{"filePath", absolute}}},
                   {"tool_use_id", "toolu_e" + std::to_string(call)}},
                  "Edit");
    }
    // Claude Code's Bash: the command runs in the project folder, then the hook reports it (no
    // duration in its result).
    void run_command(const std::string& command) {
        const auto run = testing::run_shell("cd '" + repo_.dir().string() + "' && " + command, "", home_.home());
        ASSERT_EQ(run.exit_code, 0) << run.err;
    }
    void report_command(const std::string& session, const std::string& command, int call) {
        run_hooks("PostToolUse",
                  {{"session_id", session},
                   {"permission_mode", "acceptEdits"},
                   {"tool_name", "Bash"},
                   {"tool_input", {{"command", command}, {"description", "Remove the examples"}}},
                   {"tool_response", {{"stdout", ""}, {"stderr", ""}, {"interrupted", false}, {"isImage", false}}},
                   {"tool_use_id", "toolu_b" + std::to_string(call)}},
                  "Bash");
    }

    // The ticket's first receipt, once built (null when none came within a minute).
    json first_receipt(const std::string& task) {
        json receipt;
        poll_until([&] {
            auto listed = internal("GET", "/tasks/" + task + "/receipts");
            if (!listed || listed->status != 200) return false;
            const auto receipts = json::parse(listed->body)["receipts"];
            if (receipts.empty()) return false;
            receipt = receipts[0];
            return true;
        }, 60s);
        return receipt;
    }

    // The files the program wrote (everything under the test's root but git's own store), read as
    // raw bytes, whose bytes `holds` picks.
    std::vector<std::string> files_holding(const std::function<bool(const std::string&)>& holds) const {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(home_.root())) {
            if (!entry.is_regular_file()) continue;
            const auto relative = entry.path().lexically_relative(repo_.dir());
            if (!relative.empty() && *relative.begin() == ".git") continue;
            std::ifstream in(entry.path(), std::ios::binary);
            if (holds(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()))) {
                found.push_back(entry.path().string());
            }
        }
        return found;
    }

    // The evidence of the receipt's fact with exactly this text; null when it has none.
    static json fact_evidence(const json& receipt, const std::string& text) {
        for (const auto& fact : receipt.value("facts", json::array()))
            if (fact.value("fact", "") == text) return fact["evidence"];
        return nullptr;
    }
};

// A busy machine may store the change before the report arrives, or the report may arrive while
// the change waits for the consumer, before or after its verdict: the write is the agent's in
// every order.
TEST_F(AttributionE2eTest, AWriteIsTheAgentsWhicheverOfItsReportAndItsChangeIsStoredFirst) {
    start_session("s-a", "T");
    struct Case {
        std::string name;
        std::string held_at;  // none: the change is stored before the report
    };
    const Case cases[] = {{"reported after its change was stored", ""},
                          {"reported while its change waits in the queue", "queued"},
                          {"reported between its change's verdict and its storing", "judged"}};
    int call = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = "src/order" + std::to_string(++call) + ".py";
        const std::string content = "value = " + std::to_string(call) + "\n";
        const std::string where = "file_path = '" + path + "'";
        if (!c.held_at.empty()) hold(c.held_at);
        write_file(path, content);
        if (c.held_at.empty()) {
            ASSERT_TRUE(wait_count(where, 1));
        } else {
            ASSERT_TRUE(wait_held(c.held_at));
            EXPECT_EQ(count(where), 0u);
        }
        report_write("s-a", path, content, call);
        release(c.held_at);
        ASSERT_TRUE(poll_until([&] { return count(where + " AND provenance_class = 'agent'") == 1; }, 10s))
            << joined_lines(credits(path));
        EXPECT_EQ(credits(path), std::vector<std::string>{"agent|s-a|T"});
    }
}

// An agent's edit, the developer's revert, and another session's redo of the same edit: the redo
// is the later session's, although the older session's write left the same content there.
TEST_F(AttributionE2eTest, ARedoneEditIsTheLaterSessionsAndARevertIsNobodys) {
    start_session("s-old", "T");
    start_session("s-new", "T2");
    const std::string path = "src/app.py";
    const std::string edited = "print('edited')\n";
    write_file(path, edited);
    report_write("s-old", path, edited, 1);
    ASSERT_TRUE(wait_count("file_path = 'src/app.py' AND provenance_class = 'agent'", 1));

    write_file(path, "print('app')\n");  // the developer reverts
    ASSERT_TRUE(wait_count("file_path = 'src/app.py'", 2));

    // The redo is stored before its report arrives, as Claude Code reports after the write.
    write_file(path, edited);
    ASSERT_TRUE(wait_count("file_path = 'src/app.py'", 3));
    report_write("s-new", path, edited, 2);
    ASSERT_TRUE(poll_until([&] { return credits(path).back() == "agent|s-new|T2"; }, 10s)) << joined_lines(credits(path));
    EXPECT_EQ(credits(path), (std::vector<std::string>{"agent|s-old|T", "human_unknown|-|-", "agent|s-new|T2"}));
}

// `rm -rf examples/celery` by the agent: every deleted file is the agent's, for the call that ran
// the command, whether the deletions were stored before its report (as when the watcher is quicker
// than the hook) or only after it; the developer's deletion meanwhile stays nobody's; the ticket's
// receipt lists the deleted files.
TEST_F(AttributionE2eTest, FilesTheAgentsShellCommandDeletedAreItsAndOnTheTicketsReceipt) {
    start_session("s-rm", "T");
    mcp("PUT", "/task/T", {{"status", "in_progress"}, {"agent_session_hint", "s-rm"}});
    const std::string celery = "file_path LIKE 'examples/celery/%' AND change_type = 'file_delete'";
    const std::string docs = "file_path LIKE 'docs/old/%' AND change_type = 'file_delete'";

    run_command("rm -rf examples/celery");
    ASSERT_TRUE(wait_count(celery, 8));
    fs::remove(repo_.dir() / "README.md");  // the developer's own deletion
    ASSERT_TRUE(wait_count("file_path = 'README.md'", 1));
    report_command("s-rm", "rm -rf examples/celery", 1);

    hold("queued");
    run_command("rm -rf ./docs/old/");
    ASSERT_TRUE(wait_held("queued"));
    EXPECT_EQ(count(docs), 0u);
    report_command("s-rm", "rm -rf ./docs/old/", 2);
    release("queued");
    ASSERT_TRUE(wait_count(docs, 3));

    const std::string deleted = "(" + celery + " OR " + docs + ")";
    ASSERT_TRUE(poll_until([&] { return count(deleted + " AND provenance_class = 'agent_shell'") == 11; }, 10s))
        << joined_lines(rows("SELECT file_path, provenance_class FROM change_event WHERE " + deleted));
    const auto calls = rows("SELECT w.tool_use_id, c.session_id, c.matched_task_id, COUNT(*) FROM change_event c "
                            "JOIN write_ledger w ON w.id = c.provenance_ref WHERE c.change_type = 'file_delete' "
                            "GROUP BY w.tool_use_id, c.session_id, c.matched_task_id ORDER BY w.tool_use_id");
    EXPECT_EQ(calls, (std::vector<std::string>{"toolu_b1|s-rm|T|8", "toolu_b2|s-rm|T|3"}));
    EXPECT_EQ(credits("README.md"), std::vector<std::string>{"human_unknown|-|-"});

    mcp("PUT", "/task/T", {{"status", "review"}, {"agent_session_hint", "s-rm"}});
    const json receipt = first_receipt("T");
    ASSERT_FALSE(receipt.is_null());
    std::vector<std::string> expected{"docs/old/faq.md", "docs/old/intro.md", "docs/old/usage.md"};
    for (int i = 0; i < 8; ++i) expected.push_back("examples/celery/part" + std::to_string(i) + ".py");
    auto this_ticket = receipt["sections"]["this_ticket"].get<std::vector<std::string>>();
    std::sort(this_ticket.begin(), this_ticket.end());
    EXPECT_EQ(this_ticket, expected) << receipt.dump();
}

// Connecting Codex while the project is watched: the agent files and the .gitignore entries the
// program writes are its own, no change of anyone's; the developer's edit of .gitignore right
// after is the developer's.
TEST_F(AttributionE2eTest, TheProgramsOwnWritesInTheProjectAreNoChanges) {
    ASSERT_NO_FATAL_FAILURE(wait_until_changes_before_are_stored("before-connect.txt"));
    const std::string before = rows("SELECT MAX(rowid) FROM change_event").at(0);
    install_codex();
    ASSERT_NO_FATAL_FAILURE(wait_until_changes_before_are_stored("after-connect.txt"));
    EXPECT_EQ(rows("SELECT file_path, provenance_class FROM change_event WHERE rowid > " + before +
                   " AND file_path <> 'after-connect.txt'"),
              std::vector<std::string>{});
    const std::string gitignore = testing::read_text(repo_.dir() / ".gitignore");
    ASSERT_FALSE(gitignore.empty());
    repo_.write(".gitignore", gitignore + "dist/\n");
    EXPECT_TRUE(wait_count("file_path = '.gitignore' AND provenance_class = 'human_unknown'", 1))
        << joined_lines(rows("SELECT file_path, provenance_class FROM change_event"));
}

// `sed -i` through Claude Code's Bash and a `python3 -c` write through Codex's shell: each changed
// file is the agent_shell work of the session that ran the command, whether the change was stored
// before the report arrived or the report before the change, and the ticket's receipt lists them.
TEST_F(AttributionE2eTest, FilesAnAgentsShellCommandChangedAreItsWhicheverIsStoredFirst) {
    install_codex();
    start_session("s-sed", "T");
    start_codex_session("s-cx", "T");
    mcp("PUT", "/task/T", {{"status", "in_progress"}, {"agent_session_hint", "s-sed"}});
    struct Case {
        std::string name;
        std::string path;
        std::string command;
        bool codex;
        bool report_first;  // the report is stored while the change waits in the consumer's queue
    };
    const std::string write_py = "python3 -c \"open('{}','w').write('0.2\\n')\"";
    const auto python_writes = [&](const std::string& path) {
        std::string command = write_py;
        return command.replace(command.find("{}"), 2, path);
    };
    const Case cases[] = {
        {"sed -i, change stored first", "docs/design.rst", "sed -i 's/old/new/' docs/design.rst", false, false},
        {"sed -i, report stored first", "docs/guide.rst", "sed -i 's/old/new/' docs/guide.rst", false, true},
        {"codex python write, change stored first", "CHANGES.rst", python_writes("CHANGES.rst"), true, false},
        {"codex python write, report stored first", "NOTES.rst", python_writes("NOTES.rst"), true, true},
    };
    int call = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string where = "file_path = '" + c.path + "' AND git_commit_hash IS NULL";
        // The developer asks, the agent declares what it is about to do, then runs its command.
        const std::string session = c.codex ? "s-cx" : "s-sed";
        run_hooks("UserPromptSubmit", {{"session_id", session}, {"prompt", "update " + c.path}}, "",
                  c.codex ? ".codex/hooks.json" : ".claude/settings.json");
        mcp("POST", "/work-intent", {{"intent_text", "update " + c.path}, {"agent_session_hint", session}});
        if (c.report_first) hold("queued");
        run_command(c.command);
        if (c.report_first) {
            ASSERT_TRUE(wait_held("queued"));
        } else {
            ASSERT_TRUE(wait_count(where, 1));
            ASSERT_EQ(credits(c.path), std::vector<std::string>{"human_unknown|-|-"}) << "stored before its report";
        }
        if (c.codex) report_codex_command(session, c.command, ++call);
        else report_command(session, c.command, ++call);
        if (c.report_first) release("queued");
        const std::string expected = "agent_shell|" + session + "|T";
        EXPECT_TRUE(poll_until([&] { return credits(c.path) == std::vector<std::string>{expected}; }, 10s))
            << joined_lines(credits(c.path));
    }

    mcp("PUT", "/task/T", {{"status", "review"}, {"agent_session_hint", "s-sed"}});
    const json receipt = first_receipt("T");
    ASSERT_FALSE(receipt.is_null());
    auto this_ticket = receipt["sections"]["this_ticket"].get<std::vector<std::string>>();
    std::sort(this_ticket.begin(), this_ticket.end());
    EXPECT_EQ(this_ticket, (std::vector<std::string>{"CHANGES.rst", "NOTES.rst", "docs/design.rst", "docs/guide.rst"}))
        << receipt.dump();
}

// A read-only `grep` of a file reported just before the agent's Edit of it: the change first looks
// like the grep's work, and the Edit's own report, with the same path and content, takes it.
TEST_F(AttributionE2eTest, AnEditJustAfterAGrepOfTheSameFileIsTheEdits) {
    start_session("s-ed", "T");
    report_command("s-ed", "grep -n app src/app.py", 1);
    write_file("src/app.py", "print('edited')\n");
    ASSERT_TRUE(wait_count("file_path = 'src/app.py'", 1));
    ASSERT_EQ(credits("src/app.py"), std::vector<std::string>{"agent_shell|s-ed|T"}) << "the grep's, until the Edit's report";
    report_edit("s-ed", "src/app.py", 2);
    EXPECT_TRUE(poll_until([&] { return credits("src/app.py") == std::vector<std::string>{"agent|s-ed|T"}; }, 10s))
        << joined_lines(credits("src/app.py"));
    EXPECT_EQ(rows("SELECT w.tool_use_id FROM change_event c JOIN write_ledger w ON w.id = c.provenance_ref "
                   "WHERE c.file_path = 'src/app.py'"),
              std::vector<std::string>{"toolu_e2"});
}

// A command with a key in it, reported by the installed Bash hook: the session's activity shows what
// ran with the key redacted, and the program kept the key nowhere beside the row.
TEST_F(AttributionE2eTest, TheActivityOfAShellCallSaysWhatRanWithItsKeysRedacted) {
    const std::string key = "AKIAIOSFODNN7EXAMPLE";
    start_session("s-sh", "T");
    report_command("s-sh", "AWS_ACCESS_KEY_ID=" + key + " aws s3 ls s3://shop-assets", 1);
    auto answer = internal("GET", "/agent-sessions/s-sh/activity");
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200) << answer->body;
    const json writes = json::parse(answer->body)["writes"];
    ASSERT_EQ(writes.size(), 1u) << answer->body;
    EXPECT_EQ(writes[0]["kind"], "shell");
    EXPECT_EQ(writes[0]["command"], "AWS_ACCESS_KEY_ID=[REDACTED:aws_access_key] aws s3 ls s3://shop-assets");
    EXPECT_EQ(answer->body.find(key), std::string::npos);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM write_ledger_command WHERE instr(command, '" + key + "') > 0"),
              std::vector<std::string>{"0"});
}

// `git checkout HEAD~1 -- CHANGES.rst` after a commit of it: git replaces the file (removes it and
// makes it again), which is one modification of it with its diff, not a deletion and an addition.
TEST_F(AttributionE2eTest, AFileGitChecksOutAgainIsOneModificationWithItsDiff) {
    const std::string watched = "file_path = 'CHANGES.rst' AND git_commit_hash IS NULL";
    repo_.write("CHANGES.rst", "0.2\n");
    repo_.commit_all("0.2");
    ASSERT_TRUE(wait_count(watched, 1));
    run_command("git checkout HEAD~1 -- CHANGES.rst");
    ASSERT_TRUE(wait_count(watched, 2)) << joined_lines(rows("SELECT file_path, change_type FROM change_event"));
    ASSERT_NO_FATAL_FAILURE(wait_until_changes_before_are_stored("after-checkout.txt"));  // a second event of the checkout too
    EXPECT_EQ(rows("SELECT change_type FROM change_event WHERE " + watched + " ORDER BY rowid"),
              (std::vector<std::string>{"file_modify", "file_modify"}));
    const std::string id = rows("SELECT id FROM change_event WHERE " + watched + " ORDER BY rowid DESC LIMIT 1").at(0);
    auto diff = internal("GET", "/changes/" + id + "/diff");
    ASSERT_TRUE(diff);
    ASSERT_EQ(diff->status, 200) << diff->body;
    const auto shown = json::parse(diff->body);
    EXPECT_EQ(shown["known"], true) << diff->body;
    const std::string patch = shown.value("patch", "");
    EXPECT_NE(patch.find("-0.2"), std::string::npos) << diff->body;
    EXPECT_NE(patch.find("+0.1"), std::string::npos) << diff->body;
}

// Stopped with P active and started again headless, with no page: P is watched again, so an edit
// is recorded live. Started with P's folder gone, no project is active and the log says why.
TEST_F(AttributionE2eTest, TheProjectActiveAtTheStopIsWatchedAgainWithoutAPage) {
    const auto active_project = [&] {
        auto answer = app_->request("GET", "/api/v1/internal/active-project", {{"X-Kestrune-Local-Token", app_->api_token()}});
        return answer && answer->status == 200 ? json::parse(answer->body)["active_project_id"] : json();
    };
    restart();
    ASSERT_TRUE(poll_until([&] { return active_project() == "P"; }, 20s)) << app_->stderr_text();
    ASSERT_TRUE(poll_until([&] { return watchers_started() == 1; }, 20s)) << app_->stderr_text();
    repo_.write("src/after_restart.py", "print('live')\n");
    EXPECT_TRUE(wait_count("file_path = 'src/after_restart.py' AND source = 'file_watch'", 1, 5s))
        << joined_lines(rows("SELECT file_path, source FROM change_event"));

    ASSERT_EQ(app_->stop(), 0) << app_->stderr_text();
    const fs::path moved = repo_.dir().string() + "-moved";
    fs::rename(repo_.dir(), moved);
    start();
    ASSERT_TRUE(poll_until([&] { return app_->stderr_text().find("the project active at the last stop is not activated again") !=
                                        std::string::npos; }, 20s))
        << app_->stderr_text();
    EXPECT_NE(app_->stderr_text().find("is not reachable"), std::string::npos) << app_->stderr_text();
    EXPECT_TRUE(active_project().is_null());
    fs::rename(moved, repo_.dir());
}

// Stopped, the developer commits one file and edits another without committing; the next start's
// activation records both.
TEST_F(AttributionE2eTest, ActivationRecordsCommittedAndUncommittedWorkDoneWhileStopped) {
    ASSERT_EQ(app_->stop(), 0) << app_->stderr_text();

    repo_.write("src/app.py", "print('committed')\n");
    repo_.git("add src/app.py");
    repo_.git("commit -q -m 'change the app'");
    const std::string commit = repo_.head();
    repo_.write("examples/flask/app.py", "app = 2\n");
    fs::remove(repo_.dir() / "examples/celery/part7.py");
    repo_.write("notes.txt", "new and untracked\n");
    start();
    activate();

    ASSERT_TRUE(wait_count("source = 'manual_sync'", 3)) << joined_lines(rows("SELECT file_path, source FROM change_event"));
    // The committed file is the commit's change; the rest is the working tree's, as nobody's.
    EXPECT_EQ(rows("SELECT file_path, change_type, source, provenance_class FROM change_event ORDER BY source, file_path"),
              (std::vector<std::string>{"src/app.py|file_modify|git_commit|unverified",
                                        "examples/celery/part7.py|file_delete|manual_sync|human_unknown",
                                        "examples/flask/app.py|file_modify|manual_sync|human_unknown",
                                        "notes.txt|file_add|manual_sync|human_unknown"}));
    EXPECT_EQ(rows("SELECT DISTINCT git_commit_hash FROM change_event WHERE source = 'git_commit'"),
              std::vector<std::string>{commit});

    // Recorded once: the next start finds nothing new.
    restart();
    activate();
    ASSERT_NO_FATAL_FAILURE(wait_until_changes_before_are_stored("after-second-start.txt"));
    EXPECT_EQ(count("file_path <> 'after-second-start.txt'"), 4u);
}

// An agent works on while nothing watches its folder (the developer signed out, which clears the
// selection, or deleted the selected project): its `sed -i` is reported through the installed hook,
// and the catch-up at the next activation, finding the file changed long after that report, gives
// the change to the session that reported it, with its ticket.
TEST_F(AttributionE2eTest, AShellEditReportedWhileNothingWatchedIsTheSessionsAtTheCatchUp) {
    start_session("s-away", "T");
    const std::size_t stopped = stopping_watchers();
    auto cleared = app_->ipc("clear_active_project");
    ASSERT_TRUE(cleared && cleared->status == 200);
    ASSERT_TRUE(poll_until([&] { return stopping_watchers() > stopped; }, 10s)) << app_->stderr_text();

    const std::string command = "sed -i 's/old/new/' docs/design.rst";
    run_hooks("UserPromptSubmit", {{"session_id", "s-away"}, {"prompt", "reword the design page"}});
    run_command(command);
    report_command("s-away", command, 1);
    // The developer comes back later than a live change is ever seen after its command's report
    // (half a second): the catch-up finds the change well after the report, as after any real absence.
    const auto reported = std::chrono::system_clock::now();
    ASSERT_TRUE(poll_until([&] { return std::chrono::system_clock::now() - reported > kAwayLongerThanAWatchedChange; }, 10s));
    activate();

    ASSERT_TRUE(wait_count("file_path = 'docs/design.rst'", 1)) << joined_lines(rows("SELECT file_path, source FROM change_event"));
    EXPECT_EQ(rows("SELECT source, provenance_class, session_id, matched_task_id FROM change_event "
                   "WHERE file_path = 'docs/design.rst'"),
              std::vector<std::string>{"manual_sync|agent_shell|s-away|T"});
}

// A file the agent moved while nothing watched its folder is one rename at the catch-up, as the
// watcher would have told it, and the session's: not a delete and an add of nobody's.
TEST_F(AttributionE2eTest, ARenameReportedWhileNothingWatchedIsOneRenameOfTheSessionAtTheCatchUp) {
    start_session("s-mv", "T");
    const std::size_t stopped = stopping_watchers();
    auto cleared = app_->ipc("clear_active_project");
    ASSERT_TRUE(cleared && cleared->status == 200);
    ASSERT_TRUE(poll_until([&] { return stopping_watchers() > stopped; }, 10s)) << app_->stderr_text();

    const std::string commands[] = {"mv docs/design.rst docs/layout.rst", "git mv CHANGES.rst HISTORY.rst"};
    int call = 0;
    for (const auto& command : commands) {
        run_command(command);
        report_command("s-mv", command, ++call);
    }
    const auto reported = std::chrono::system_clock::now();
    ASSERT_TRUE(poll_until([&] { return std::chrono::system_clock::now() - reported > kAwayLongerThanAWatchedChange; }, 10s));
    activate();

    const std::string renamed = "file_path IN ('docs/layout.rst', 'HISTORY.rst', 'docs/design.rst', 'CHANGES.rst')";
    ASSERT_TRUE(wait_count(renamed, 2)) << joined_lines(rows("SELECT file_path, change_type FROM change_event"));
    EXPECT_EQ(rows("SELECT change_type, old_file_path, file_path, provenance_class, session_id, matched_task_id "
                   "FROM change_event WHERE " + renamed + " ORDER BY file_path"),
              (std::vector<std::string>{"file_rename|CHANGES.rst|HISTORY.rst|agent_shell|s-mv|T",
                                        "file_rename|docs/design.rst|docs/layout.rst|agent_shell|s-mv|T"}));
}

// A rewrite that leaves a file's bytes as they were (`sed -i` whose pattern matched nothing) is no
// change, right after an Edit of another file, alone, or on a file whose earlier change is
// recorded; it is not on the ticket's receipt, while the real edits are.
TEST_F(AttributionE2eTest, ARewriteThatLeavesTheBytesAsTheyWereIsNoChange) {
    start_session("s-noop", "T");
    struct Case {
        std::string name;
        std::string path;
        std::string real_edit;  // written and reported through Write before the rewrite; none: none
        bool edit_elsewhere_first;
    };
    const Case cases[] = {
        {"just after an Edit of another file", "docs/design.rst", "", true},
        {"alone", "docs/guide.rst", "", false},
        {"after the file's own recorded change", "CHANGES.rst", "0.2\n", false},
    };
    int call = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.edit_elsewhere_first) {
            write_file("src/app.py", "print('edited')\n");
            report_edit("s-noop", "src/app.py", ++call);
        }
        if (!c.real_edit.empty()) {
            write_file(c.path, c.real_edit);
            report_write("s-noop", c.path, c.real_edit, ++call);
            ASSERT_TRUE(wait_count("file_path = '" + c.path + "'", 1));
        }
        const std::string command = "sed -i 's/nothing-matches-this/x/' " + c.path;
        run_command(command);
        report_command("s-noop", command, ++call);
        ASSERT_NO_FATAL_FAILURE(wait_until_changes_before_are_stored("marker-" + std::to_string(call) + ".txt"));
        EXPECT_EQ(count("file_path = '" + c.path + "'"), c.real_edit.empty() ? 0u : 1u)
            << joined_lines(rows("SELECT file_path, provenance_class FROM change_event"));
    }
    const json receipt = built_receipt("T");
    ASSERT_TRUE(receipt.is_object());
    EXPECT_EQ(sorted_this_ticket(receipt), (std::vector<std::string>{"CHANGES.rst", "src/app.py"})) << receipt.dump();
}

// The agent's committed work keeps its patch: a Claude Code Edit, a `sed -i` through its Bash and
// a Codex `python3 -c` write, each answered with its patch before the commit and after it, when
// both sides are in git's objects (the content in the commit, the old one in its parent).
TEST_F(AttributionE2eTest, EveryWatchedChangeOfCommittedWorkKeepsItsPatch) {
    install_codex();
    start_session("s-ed", "T");
    start_codex_session("s-cx", "T");
    struct Case {
        std::string path;
        std::string removed, added;  // a line of each side
    };
    const Case cases[] = {{"src/app.py", "-print('app')", "+print('edited')"},
                          {"docs/design.rst", "-old words", "+new words"},
                          {"NOTES.rst", "-0.1", "+0.2"}};
    write_file("src/app.py", "print('edited')\n");
    report_edit("s-ed", "src/app.py", 1);
    run_command("sed -i 's/old/new/' docs/design.rst");
    report_command("s-ed", "sed -i 's/old/new/' docs/design.rst", 2);
    const std::string python = "python3 -c \"open('NOTES.rst','w').write('0.2\\n')\"";
    run_command(python);
    report_codex_command("s-cx", python, 3);
    for (const auto& c : cases) {
        ASSERT_TRUE(poll_until([&] { return !credits(c.path).empty() && credits(c.path).back().starts_with("agent"); }, 10s))
            << c.path << ": " << joined_lines(credits(c.path));
    }
    const auto patch_of = [&](const Case& c) {
        const auto id = rows("SELECT id FROM change_event WHERE file_path = '" + c.path +
                             "' AND git_commit_hash IS NULL ORDER BY rowid DESC LIMIT 1");
        return id.empty() ? json() : change_diff(id.at(0));
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + ", before the commit");
        const json diff = patch_of(c);
        ASSERT_EQ(diff.value("known", false), true) << diff.dump();
    }

    repo_.git("add -A -- src docs NOTES.rst");
    repo_.git("commit -q -m 'Edit the app and the notes' -m 'Kestrune-Ticket: T'");
    ASSERT_TRUE(wait_count("git_commit_hash = '" + repo_.head() + "'", 3))
        << joined_lines(rows("SELECT file_path, git_commit_hash FROM change_event"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + ", after the commit");
        const json diff = patch_of(c);
        ASSERT_EQ(diff.value("known", false), true) << diff.dump();
        const std::string patch = diff.value("patch", "");
        EXPECT_NE(patch.find(c.removed), std::string::npos) << patch;
        EXPECT_NE(patch.find(c.added), std::string::npos) << patch;
    }
}

// An Edit the agent then undid with `git checkout --`: the receipt says the file holds its base
// content again; the file it really changed is not named so.
TEST_F(AttributionE2eTest, AnEditTheAgentRevertedIsSaidToBeRevertedOnTheReceipt) {
    start_session("s-rv", "T");
    write_file("src/app.py", "print('edited')\n");
    report_edit("s-rv", "src/app.py", 1);
    write_file("CHANGES.rst", "0.2\n");
    report_write("s-rv", "CHANGES.rst", "0.2\n", 2);
    ASSERT_TRUE(wait_count("file_path = 'src/app.py' AND provenance_class = 'agent'", 1));
    run_command("git checkout -- src/app.py");
    report_command("s-rv", "git checkout -- src/app.py", 3);
    ASSERT_TRUE(wait_count("file_path = 'src/app.py'", 2)) << joined_lines(credits("src/app.py"));
    ASSERT_TRUE(wait_count("file_path = 'CHANGES.rst' AND provenance_class = 'agent'", 1));

    const json receipt = built_receipt("T");
    ASSERT_TRUE(receipt.is_object());
    EXPECT_EQ(fact_evidence(receipt, "work reverted: the file holds what the base commit holds"),
              json::array({"src/app.py"}))
        << receipt.dump();
    EXPECT_EQ(receipt["proposal"], "review") << receipt.dump();
}

// The developer's uncommitted edit, swept into the agent's `git add -A` commit with the ticket's
// trailer, stays the developer's change: the commit's file is not credited to the ticket through
// the trailer, and the receipt names it as committed with the ticket but not written by its
// sessions, for review; the agent's own file of the commit stays its work.
TEST_F(AttributionE2eTest, TheDevelopersEditSweptIntoTheAgentsCommitIsNotTheTicketsWork) {
    start_session("s-cm", "T");
    write_file("src/app.py", "print('by hand')\n");  // the developer's edit
    ASSERT_TRUE(wait_count("file_path = 'src/app.py'", 1));
    ASSERT_EQ(credits("src/app.py"), std::vector<std::string>{"human_unknown|-|-"});
    write_file("CHANGES.rst", "0.2\n");
    report_write("s-cm", "CHANGES.rst", "0.2\n", 1);
    ASSERT_TRUE(wait_count("file_path = 'CHANGES.rst' AND provenance_class = 'agent'", 1));

    // Every change of the work tree but the program's own (its agent files are another matter).
    run_command("git add -A -- src CHANGES.rst");
    repo_.git("commit -q -m 'Note the release' -m 'Kestrune-Ticket: T'");
    const std::string commit = repo_.head();
    ASSERT_TRUE(wait_count("git_commit_hash = '" + commit + "'", 2))
        << joined_lines(rows("SELECT file_path, git_commit_hash FROM change_event"));
    EXPECT_EQ(rows("SELECT file_path, provenance_class, matched_task_id FROM change_event WHERE git_commit_hash = '" +
                   commit + "' ORDER BY file_path"),
              (std::vector<std::string>{"CHANGES.rst|agent|T", "src/app.py|human_unknown|T"}));

    const json receipt = built_receipt("T");
    ASSERT_TRUE(receipt.is_object());
    EXPECT_EQ(fact_evidence(receipt, "committed with this ticket, not written by its sessions"),
              json::array({"src/app.py"}))
        << receipt.dump();
    EXPECT_EQ(receipt["proposal"], "review") << receipt.dump();
    EXPECT_EQ(sorted_this_ticket(receipt), std::vector<std::string>{"CHANGES.rst"}) << receipt.dump();
}

// The agent's `git rm` of a test file through its shell: the deletion is the session's, not git's,
// whether it was stored before the report or the report first, and the receipt lists the file.
TEST_F(AttributionE2eTest, ATestFileTheAgentRemovedWithGitIsItsDeletion) {
    repo_.write("tests/test_first.py", "def test_first(): pass\n");
    repo_.write("tests/test_second.py", "def test_second(): pass\n");
    // The tests were there, heard and committed, before the session: a file made and removed
    // within one of the watcher's quiet periods would leave nothing to record.
    ASSERT_TRUE(wait_count("file_path LIKE 'tests/%' AND git_commit_hash IS NULL", 2));
    const std::string tests_commit = repo_.commit_all("tests");
    ASSERT_TRUE(wait_count("file_path LIKE 'tests/%' AND git_commit_hash = '" + tests_commit + "'", 2));
    start_session("s-gr", "T");
    struct Case {
        std::string path;
        bool report_first;  // the report is stored while the deletion waits in the consumer's queue
    };
    const Case cases[] = {{"tests/test_first.py", false}, {"tests/test_second.py", true}};
    int call = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        const std::string deleted = "file_path = '" + c.path + "' AND change_type = 'file_delete'";
        const std::string command = "git rm -q " + c.path;
        if (c.report_first) hold("queued");
        run_command(command);
        if (c.report_first) ASSERT_TRUE(wait_held("queued"));
        else ASSERT_TRUE(wait_count(deleted, 1));
        report_command("s-gr", command, ++call);
        if (c.report_first) release("queued");
        EXPECT_TRUE(poll_until([&] { return count(deleted + " AND provenance_class = 'agent_shell'") == 1; }, 20s))
            << joined_lines(rows("SELECT file_path, change_type, provenance_class FROM change_event WHERE " + deleted));
    }
    const json receipt = built_receipt("T");
    ASSERT_TRUE(receipt.is_object());
    EXPECT_EQ(sorted_this_ticket(receipt), (std::vector<std::string>{"tests/test_first.py", "tests/test_second.py"}))
        << receipt.dump();
}

// One actor's command meeting another actor's work, through the installed hooks: each row is who
// ran what over whose change, and what the record and the ticket's receipt must then say. Rows run
// in order on one repository, each leaving the work tree committed for the next.
TEST_F(AttributionE2eTest, EachActorsCommandIsItsOwnActOnTheRecordAndTheReceipt) {
    install_codex();
    start_session("s-a", "T");
    start_codex_session("s-cx", "T2");  // another agent session, on another ticket
    enum class Before { Nothing, DeveloperEdit, AgentWrite, OtherSessionCommand };
    enum class After { Nothing, DeveloperCommits, AgentCommitsUnrecorded, AgentCommitsAll };
    const std::string reverted = "work reverted: the file holds what the base commit holds";
    const std::string discarded = "the developer's uncommitted change was discarded by this ticket's command";
    const std::string others = "trailer contradicts provenance: commits name T, the write ledger names T2";
    const std::string discarded_session =
        "another session's uncommitted change was discarded by this ticket's command (ticket T2)";
    struct Row {
        std::string name;
        std::string session;  // whose Bash command it is: s-a (Claude Code on T) or s-cx (Codex on T2)
        std::string path;     // the file the row is about (a rename's new path)
        Before before;
        std::string command;
        After after;
        std::string credit;     // the path's last working-tree row: class|session|ticket
        std::string committed;  // the path's commit row, when the row commits: class|session|ticket
        bool listed;            // among T's own files on its receipt
        std::string in_fact;    // the one fact of T's receipt that names the path; empty: none
    };
    const std::string python_notes = "python3 -c \"open('NOTES.rst','w').write('0.2\\n')\"";
    const std::string python_part = "python3 -c \"open('examples/celery/part1.py','w').write('step = 10\\n')\"";
    const Row table[] = {
        {"sed -i, the developer commits it without a ticket line", "s-a", "docs/design.rst", Before::Nothing,
         "sed -i 's/old/new/' docs/design.rst", After::DeveloperCommits, "agent_shell|s-a|T", "", true, ""},
        {"python3 -c, the agent commits with its ticket line, reviewed before the commit is recorded", "s-a",
         "NOTES.rst", Before::Nothing, python_notes, After::AgentCommitsUnrecorded, "agent_shell|s-a|T", "", true, ""},
        {"Write, then git checkout -- of the file", "s-a", "src/app.py", Before::AgentWrite,
         "git checkout -- src/app.py", After::Nothing, "agent_shell|s-a|T", "", true, reverted},
        {"the developer's edit, then git checkout -- .", "s-a", "CHANGES.rst", Before::DeveloperEdit,
         "git checkout -- .", After::Nothing, "agent_shell|s-a|T", "", true, discarded},
        {"the developer's edit, then git restore of the file", "s-a", "docs/old/usage.md", Before::DeveloperEdit,
         "git restore docs/old/usage.md", After::Nothing, "agent_shell|s-a|T", "", true, discarded},
        {"the developer's edit, then git checkout -- of the file", "s-a", "examples/celery/part5.py",
         Before::DeveloperEdit, "git checkout -- examples/celery/part5.py", After::Nothing, "agent_shell|s-a|T", "", true,
         discarded},
        {"the developer's edit, then git stash", "s-a", "examples/flask/app.py", Before::DeveloperEdit, "git stash -q",
         After::Nothing, "agent_shell|s-a|T", "", true, discarded},
        {"the developer's edit, then git reset --hard", "s-a", "README.md", Before::DeveloperEdit, "git reset -q --hard",
         After::Nothing, "agent_shell|s-a|T", "", true, discarded},
        {"another session's python3 -c, then git checkout -- of the file", "s-a", "examples/celery/part4.py",
         Before::OtherSessionCommand, "git checkout -- examples/celery/part4.py", After::Nothing, "agent_shell|s-a|T", "",
         true, discarded_session},
        {"Write of a new file, then git clean -f", "s-a", "src/scratch.py", Before::AgentWrite, "git clean -q -f",
         After::Nothing, "agent_shell|s-a|T", "", true, ""},
        {"the developer's new file, then git clean -f", "s-a", "notes.txt", Before::DeveloperEdit, "git clean -q -f",
         After::Nothing, "agent_shell|s-a|T", "", true, discarded},
        {"git mv", "s-a", "docs/guidance.rst", Before::Nothing, "git mv docs/guide.rst docs/guidance.rst",
         After::DeveloperCommits, "agent_shell|s-a|T", "", true, ""},
        {"git rm", "s-a", "examples/celery/part0.py", Before::Nothing, "git rm -q examples/celery/part0.py",
         After::DeveloperCommits, "agent_shell|s-a|T", "", true, ""},
        {"mv", "s-a", "docs/old/start.md", Before::Nothing, "mv docs/old/intro.md docs/old/start.md",
         After::DeveloperCommits, "agent_shell|s-a|T", "", true, ""},
        {"another session's python3 -c, swept into the agent's git add -A commit with its ticket line", "s-cx",
         "examples/celery/part1.py", Before::Nothing, python_part, After::AgentCommitsAll, "agent_shell|s-cx|T2",
         "agent_shell|s-cx|T2", false, others},
    };
    int call = 0;
    std::vector<std::pair<const Row*, json>> early_receipts;
    // The rows' commits with the path's last working-tree change before each: the git poll stores
    // them while the next rows run, and they are checked once the last is stored.
    struct Committed {
        const Row* row;
        std::string commit;
        std::string change_id;
    };
    std::vector<Committed> committed;
    for (const auto& row : table) {
        SCOPED_TRACE(row.name);
        const std::string where = "file_path = '" + row.path + "' AND git_commit_hash IS NULL";
        const std::size_t rows_before = count(where);
        if (row.before == Before::DeveloperEdit) {
            write_file(row.path, "by hand\n");
            ASSERT_TRUE(wait_count(where + " AND provenance_class = 'human_unknown'", rows_before + 1));
        } else if (row.before == Before::OtherSessionCommand) {
            const std::string command = "python3 -c \"open('" + row.path + "','w').write('step = 40\\n')\"";
            run_command(command);
            report_codex_command("s-cx", command, ++call);
            ASSERT_TRUE(wait_count(where + " AND provenance_class = 'agent_shell' AND session_id = 's-cx'", 1));
        } else if (row.before == Before::AgentWrite) {
            write_file(row.path, "print('written')\n");
            report_write(row.session, row.path, "print('written')\n", ++call);
            ASSERT_TRUE(wait_count(where + " AND provenance_class = 'agent'", 1));
        }
        const std::size_t stored = count(where);
        run_command(row.command);
        if (row.session == "s-cx") report_codex_command(row.session, row.command, ++call);
        else report_command(row.session, row.command, ++call);
        ASSERT_TRUE(poll_until([&] {
            const auto credited = credits(row.path);
            return credited.size() > stored && credited.back() == row.credit;
        }, 20s)) << joined_lines(credits(row.path));
        const auto last = rows("SELECT id FROM change_event WHERE " + where + " ORDER BY rowid DESC LIMIT 1");
        if (row.after == After::DeveloperCommits) {
            repo_.git("add -A");
            repo_.git("commit -q -m 'Take the agent work'");
        } else if (row.after == After::AgentCommitsUnrecorded) {
            hold("queued");
            repo_.git("add -A");
            repo_.git("commit -q -m 'Write the notes' -m 'Kestrune-Ticket: T'");
            ASSERT_TRUE(wait_held("queued"));
            early_receipts.emplace_back(&row, built_receipt("T"));
            release("queued");
        } else if (row.after == After::AgentCommitsAll) {
            // The agent commits its own file and everything else the work tree holds.
            const std::string own = "src/own" + std::to_string(++call) + ".py";
            write_file(own, "own = 1\n");
            report_write("s-a", own, "own = 1\n", call);
            ASSERT_TRUE(wait_count("file_path = '" + own + "' AND provenance_class = 'agent'", 1));
            run_command("git add -A");
            repo_.git("commit -q -m 'Finish the ticket' -m 'Kestrune-Ticket: T'");
        }
        if (row.after != After::Nothing) {
            ASSERT_EQ(last.size(), 1u);
            committed.push_back({&row, repo_.head(), last.at(0)});
        }
    }
    ASSERT_FALSE(committed.empty());
    ASSERT_TRUE(wait_count("git_commit_hash = '" + committed.back().commit + "'", 1));
    for (const auto& [row, commit, change_id] : committed) {
        SCOPED_TRACE(row->name);
        ASSERT_TRUE(wait_count("git_commit_hash = '" + commit + "'", 1));
        // The change keeps its patch once committed: both sides are in git's objects.
        const json diff = change_diff(change_id);
        EXPECT_EQ(diff.value("known", false), true) << diff.dump();
        if (!row->committed.empty()) {
            EXPECT_EQ(rows("SELECT provenance_class, session_id, matched_task_id FROM change_event WHERE file_path = '" +
                           row->path + "' AND git_commit_hash = '" + commit + "'"),
                      std::vector<std::string>{row->committed});
        }
    }
    const json receipt = built_receipt("T");
    ASSERT_TRUE(receipt.is_object());
    early_receipts.emplace_back(nullptr, receipt);
    for (const auto& [held_row, built] : early_receipts) {
        SCOPED_TRACE(held_row ? "built before the commit was recorded" : "built at the end");
        const auto this_ticket = sorted_this_ticket(built);
        for (const auto& row : table) {
            if (held_row && &row > held_row) break;
            // A later row of the same file speaks for it at the end.
            if (!held_row && std::any_of(&row + 1, std::end(table), [&](const Row& later) { return later.path == row.path; })) {
                continue;
            }
            SCOPED_TRACE(row.name);
            EXPECT_EQ(std::binary_search(this_ticket.begin(), this_ticket.end(), row.path), row.listed) << built.dump();
            for (const std::string& fact : {reverted, discarded, others, discarded_session}) {
                const json evidence = fact_evidence(built, fact);
                const bool named = evidence.is_array() && std::find(evidence.begin(), evidence.end(), row.path) != evidence.end();
                EXPECT_EQ(named, fact == row.in_fact) << fact << ": " << built.dump();
            }
        }
    }

    // Across a restart: six files rewritten with their own bytes (a `dos2unix` with nothing to
    // convert), three of them never changed before and three whose last change is recorded, and
    // the .gitignore entries Codex's connect wrote are no change after it either; nor are those of
    // Cursor's connect, made while another project was watched, so that no watcher saw them.
    const std::string rewrite_own_bytes =
        "for f in examples/celery/part2.py examples/celery/part3.py docs/old/faq.md NOTES.rst src/app.py README.md; do "
        "python3 -c \"import sys; p = sys.argv[1]; b = open(p, 'rb').read(); open(p, 'wb').write(b)\" $f; done";
    run_command(rewrite_own_bytes);
    report_command("s-a", rewrite_own_bytes, ++call);
    ASSERT_NO_FATAL_FAILURE(wait_until_changes_before_are_stored("before-restart.txt"));
    const std::string last = rows("SELECT MAX(rowid) FROM change_event").at(0);
    GitRepo other(home_.root() / "other");
    other.write("README.md", "# other\n");
    other.commit_all("first");
    ASSERT_TRUE(db_->execute_batch("INSERT INTO project (id, name, goal_statement) VALUES ('P2', 'Other', 'goal');"
                                   "INSERT INTO repo_connection (project_id, path) VALUES ('P2', '" +
                                   other.dir().string() + "');"));
    activate("P2");
    const std::string gitignore = testing::read_text(repo_.dir() / ".gitignore");
    auto cursor = internal("POST", "/agents/cursor/install", R"({"project_id":"P"})");
    ASSERT_TRUE(cursor);
    ASSERT_EQ(cursor->status, 200) << cursor->body;
    ASSERT_NE(testing::read_text(repo_.dir() / ".gitignore"), gitignore);
    restart();
    activate();
    ASSERT_NO_FATAL_FAILURE(wait_until_changes_before_are_stored("after-restart.txt"));
    EXPECT_EQ(rows("SELECT file_path, provenance_class, source FROM change_event WHERE rowid > " + last +
                   " AND file_path <> 'after-restart.txt' ORDER BY file_path"),
              std::vector<std::string>{});
}

// A private key base64-wrapped as the `base64` tool prints it (76 or 64 columns, LF or CRLF),
// pasted by an agent into a prompt, a shell command, its stop message and a decision it logs:
// no 16-character block of the key is kept in any file the program writes (its databases and
// their write-ahead logs as raw bytes, its exports, its logs).
TEST_F(AttributionE2eTest, AWrappedPrivateKeyIsKeptNowhereWhateverRoadItCameBy) {
    const std::string pem = testing::rsa_key_pem();
    const std::vector<std::string> wrapped = {testing::wrapped_base64(pem, 76), testing::wrapped_base64(pem, 64),
                                              testing::wrapped_base64(pem, 76, "\r\n"),
                                              testing::wrapped_base64(pem, 64, "\r\n")};
    const std::vector<std::string> blocks = testing::rsa_key_blocks();
    start_session("s-key", "T");
    int call = 0;
    for (const std::string& key : wrapped) {
        ++call;
        run_hooks("UserPromptSubmit", {{"session_id", "s-key"}, {"prompt", "Install this deploy key:\n" + key}});
        report_command("s-key", "echo '" + key + "' | base64 -d > key.pem", call);
        run_hooks("Stop", {{"session_id", "s-key"}, {"last_assistant_message", "Installed the key\n" + key + "as asked."}});
        mcp("POST", "/decision", {{"project_id", "P"}, {"decision", "Deploy with key " + std::to_string(call)}, {"rationale", "the key:\n" + key}});
    }
    // The last of each road is stored (a stored decision and its export follow the same write).
    ASSERT_TRUE(poll_until([&] {
        return rows("SELECT COUNT(*) FROM decision_log WHERE rationale LIKE '%[REDACTED:private_key]%'") ==
               std::vector<std::string>{"4"};
    })) << joined_lines(rows("SELECT rationale FROM decision_log"));
    ASSERT_TRUE(poll_until([&] {
        return rows("SELECT COUNT(*) FROM write_ledger_command WHERE command LIKE '%[REDACTED:private_key]%'") ==
               std::vector<std::string>{"4"};
    })) << joined_lines(rows("SELECT command FROM write_ledger_command"));
    EXPECT_EQ(rows("SELECT last_message_excerpt FROM agent_session WHERE id = 's-key'"),
              std::vector<std::string>{"Installed the key\n[REDACTED:private_key]\r\nas asked."})
        << "the last stop message, the key's CRLF-wrapped form, is one marker";
    EXPECT_EQ(files_holding([&](const std::string& bytes) { return testing::blocks_found(bytes, blocks) > 0; }),
              std::vector<std::string>{});
}

// Ordinary auth code (calls, attribute chains, annotations, references, placeholder words) names a
// password or a token without holding one: reported by the installed hook as a command, and
// written through the MCP routes as a ticket's spec and a decision's rationale, each such line is
// kept as the agent wrote it; a line that holds a credential is still kept without it.
TEST_F(AttributionE2eTest, CodeThatNamesACredentialIsKeptAsWrittenOnEveryRoad) {
    const auto lines = testing::auth_code_lines();
    start_session("s-code", "T");
    int call = 0;
    std::vector<std::string> specs, rationales;
    for (const testing::AuthCodeLine& code : lines) {
        report_command("s-code", code.line, ++call);
        const json task = mcp("POST", "/task", {{"phase_id", "PH"}, {"name", "t" + std::to_string(call)}, {"spec", code.line}});
        specs.push_back(task.value("id", ""));
        mcp("POST", "/decision", {{"project_id", "P"}, {"decision", "d" + std::to_string(call)}, {"rationale", code.line}});
    }
    ASSERT_TRUE(poll_until([&] {
        return rows("SELECT COUNT(*) FROM write_ledger_command") == std::vector<std::string>{std::to_string(call)};
    })) << joined_lines(rows("SELECT command FROM write_ledger_command"));
    const auto commands = rows("SELECT command FROM write_ledger_command");
    for (const testing::AuthCodeLine& code : lines) {
        if (code.secret.empty()) {
            EXPECT_NE(std::ranges::find(commands, code.line), commands.end()) << code.line;
        } else {
            EXPECT_EQ(joined_lines(commands).find(code.secret), std::string::npos) << code.line;
        }
    }
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const testing::AuthCodeLine& code = lines[i];
        SCOPED_TRACE(code.line);
        const std::string kept[] = {
            rows("SELECT spec FROM task WHERE id = '" + specs[i] + "'").at(0),
            rows("SELECT rationale FROM decision_log WHERE decision = 'd" + std::to_string(i + 1) + "'").at(0)};
        for (const std::string& text : kept) {
            if (code.secret.empty()) {
                EXPECT_EQ(text, code.line);
            } else {
                EXPECT_EQ(text.find(code.secret), std::string::npos) << text;
            }
        }
    }
}

// Shell commands reported by the installed PostToolUse hook, holding a credential only the masks
// know in each of its encodings, and an AWS id written as an assignment beside its secret key: no
// command is kept with either in the clear, nor any file the program writes.
TEST_F(AttributionE2eTest, AShellCommandKeepsNoMaskedCredentialInAnyEncoding) {
    std::vector<testing::SecretSample> samples = testing::mask_class_secrets();
    const std::string id = std::string("AKIA") + "Q7RT2WX9ZB4KM6NP";
    const std::string secret = std::string("Ob8zXUtnFEMI/K7MDENG/") + "bPxRfiCYz9Kq3Tm+Vs1";
    start_session("s-mask", "T");
    int call = 0;
    for (const testing::SecretSample& sample : samples) {
        report_command("s-mask", "echo '" + sample.line + "' | base64 -d > cfg.txt", ++call);
    }
    report_command("s-mask", "AWS_KEY=" + id + " deploy --secret " + secret, ++call);
    samples.push_back({"aws id", id, testing::lower_ascii(id)});
    samples.push_back({"aws secret", secret, testing::lower_ascii(secret)});
    ASSERT_TRUE(poll_until([&] {
        return rows("SELECT COUNT(*) FROM write_ledger_command") == std::vector<std::string>{std::to_string(call)};
    })) << joined_lines(rows("SELECT command FROM write_ledger_command"));
    const auto commands = rows("SELECT command FROM write_ledger_command");
    EXPECT_EQ(testing::secrets_found(joined_lines(commands), samples), std::vector<std::string>{}) << joined_lines(commands);
    EXPECT_EQ(files_holding([&](const std::string& bytes) { return !testing::secrets_found(bytes, samples).empty(); }),
              std::vector<std::string>{});
}

// An AWS key pair written in prose, the secret key a line after its id, in a stop message and in a
// decision's rationale: neither half is stored, in the session, the decision log or its export.
TEST_F(AttributionE2eTest, AnAwsKeyPairInProseIsKeptNowhere) {
    const std::string id = std::string("AKIA") + "Q7RT2WX9ZB4KM6NP";
    const std::string secret = std::string("wJalrXUtnFEMI/K7MDENG/") + "bPxRfiCYz9Kq3Tm+Vs";
    const std::string prose = "Deploy with key " + id + " /\nrationale: secret " + secret;
    start_session("s-aws", "T");
    run_hooks("Stop", {{"session_id", "s-aws"}, {"last_assistant_message", prose}});
    mcp("POST", "/decision", {{"project_id", "P"}, {"decision", "Deploy to the bucket"}, {"rationale", prose}});
    const std::string redacted = "Deploy with key [REDACTED:aws_access_key] /\nrationale: secret [REDACTED:aws_access_key]";
    EXPECT_EQ(rows("SELECT rationale FROM decision_log"), std::vector<std::string>{redacted});
    EXPECT_EQ(rows("SELECT last_message_excerpt FROM agent_session WHERE id = 's-aws'"), std::vector<std::string>{redacted});
    const fs::path exported = repo_.dir() / ".kestrune" / "decisions.md";
    ASSERT_TRUE(poll_until([&] { return testing::read_text(exported).find("Deploy to the bucket") != std::string::npos; }));
    EXPECT_EQ(files_holding([&](const std::string& bytes) {
                  return bytes.find(secret) != std::string::npos || bytes.find(id) != std::string::npos;
              }),
              std::vector<std::string>{});
}


// A project folder renamed outside the program while its agents are connected there, then linked
// again where it is now: from the page (its folder dialog's desktop command, then its activation)
// and through the local-path route. The agents' installed SessionStart and prompt hooks, run from
// the renamed folder, hand them the project's context and their session id at once, and their
// work there is theirs.
class RenamedFolderE2eTest : public e2e::hook_road::HookRoadE2eTest {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_on({{"README.md", "# readme\n"}})); }

    // What the agent's installed hooks of `event` print for it, run in `folder`.
    std::string printed(const fs::path& folder, const std::string& settings_file, const std::string& event,
                        const std::string& session) {
        std::string out;
        e2e::hook_road::run_installed_hooks(folder, home_.home(), settings_file, event,
                                            {{"session_id", session}, {"source", "startup"}, {"prompt", "go on"}}, "",
                                            &out);
        return out;
    }
    void expect_context_in(const fs::path& folder, const std::string& session) {
        for (const char* agent : {e2e::hook_road::kClaude, e2e::hook_road::kCodex}) {
            SCOPED_TRACE(agent);
            const std::string started = printed(folder, agent, "SessionStart", session);
            EXPECT_NE(started.find("Kestrune Project Ground Truth"), std::string::npos) << started;
            EXPECT_NE(started.find("Your Kestrune agent session id is " + session), std::string::npos) << started;
            EXPECT_FALSE(printed(folder, agent, "UserPromptSubmit", session).empty());
        }
    }
    // The folder linked again as the page does it (its folder dialog's command, then activation),
    // or through the local-path route; either way once the watchers are up there.
    void link_from_the_page(const fs::path& folder) {
        auto linked = app_->ipc("set_project_path", json{{"projectId", "P"}, {"path", folder.string()}}.dump());
        ASSERT_TRUE(linked);
        ASSERT_EQ(linked->status, 200) << linked->body;
        const std::size_t before = watchers_started();
        auto answer = testing::activate_as_page(*app_, "P");
        ASSERT_TRUE(answer && answer->status == 200);
        ASSERT_TRUE(poll_until([&] { return watchers_started() > before; }, 20s)) << app_->stderr_text();
    }
    void link_through_the_route(const fs::path& folder) {
        const std::size_t before = watchers_started();
        auto linked = internal("PUT", "/project/P/local-path", json{{"local_path", folder.string()}}.dump());
        ASSERT_TRUE(linked);
        ASSERT_EQ(linked->status, 200) << linked->body;
        ASSERT_TRUE(poll_until([&] { return watchers_started() > before; }, 20s)) << app_->stderr_text();
    }
    // Claude Code's Write in `folder`, reported by its installed hook there; the session's once stored.
    void expect_write_credited(const fs::path& folder, const std::string& session, const std::string& path) {
        mcp("PUT", "/project/active-ticket", {{"task_id", "T1"}, {"agent_session_hint", session}});
        const std::string absolute = (folder / path).string();
        {
            std::ofstream(folder / path) << "value = 1\n";
        }
        e2e::hook_road::run_installed_hooks(
            folder, home_.home(), e2e::hook_road::kClaude, "PostToolUse",
            {{"session_id", session},
             {"tool_name", "Write"},
             {"tool_input", {{"file_path", absolute}, {"content", "value = 1\n"}}},
             {"tool_response", {{"type", "create"}, {"filePath", absolute}, {"content", "value = 1\n"}}},
             {"tool_use_id", "toolu_" + session}},
            "Write");
        const std::string where = "file_path = '" + path + "'";
        ASSERT_TRUE(poll_until([&] { return count(where + " AND provenance_class = 'agent'") == 1; }, 20s))
            << joined_lines(credits(path));
        EXPECT_EQ(credits(path), std::vector<std::string>{"agent|" + session + "|T1"});
    }
};

TEST_F(RenamedFolderE2eTest, LinkedAgainWhereItIsNowTheAgentsHooksReadTheProjectFromThere) {
    expect_context_in(repo_.dir(), "s-before");

    const fs::path two = home_.root() / "repo-two";
    fs::rename(repo_.dir(), two);
    {
        SCOPED_TRACE("linked again from the page");
        ASSERT_NO_FATAL_FAILURE(link_from_the_page(two));
        expect_context_in(two, "s-two");
        expect_write_credited(two, "s-two", "src_two.py");
    }

    const fs::path three = home_.root() / "repo-three";
    fs::rename(two, three);
    {
        SCOPED_TRACE("linked again through the local-path route");
        ASSERT_NO_FATAL_FAILURE(link_through_the_route(three));
        expect_context_in(three, "s-three");
        expect_write_credited(three, "s-three", "src_three.py");
    }
}


// Every agent connected, the folder renamed and linked again by the page's road and then by the
// route: no file of the folder names a folder it stood in before (OpenCode's instruction entry kept
// the old folder's context file beside the new one, so a project later linked at the old path fed
// this project's OpenCode its own plan).
TEST_F(RenamedFolderE2eTest, AfterARelinkNoAgentFileNamesAnEarlierFolder) {
    for (const char* agent : {"cursor", "gemini", "copilot", "antigravity", "opencode"}) {
        auto installed = internal("POST", std::string("/agents/") + agent + "/install", R"({"project_id":"P"})");
        ASSERT_TRUE(installed);
        ASSERT_EQ(installed->status, 200) << agent << ": " << installed->body;
    }
    const auto files_naming = [](const fs::path& folder, const std::vector<fs::path>& earlier) {
        std::vector<std::string> found;
        for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
            if (it->path().filename() == ".git") {
                it.disable_recursion_pending();
                continue;
            }
            if (!it->is_regular_file()) continue;
            const std::string bytes = testing::read_text(it->path());
            for (const fs::path& old : earlier) {
                if (bytes.find(old.string() + "/") != std::string::npos) {
                    found.push_back(fs::relative(it->path(), folder).string() + " names " + old.string());
                }
            }
        }
        return found;
    };
    const fs::path one = repo_.dir();
    const fs::path two = home_.root() / "repo-two";
    fs::rename(one, two);
    {
        SCOPED_TRACE("linked again from the page");
        ASSERT_NO_FATAL_FAILURE(link_from_the_page(two));
        EXPECT_EQ(files_naming(two, {one}), std::vector<std::string>{});
        EXPECT_NE(testing::read_text(two / ".opencode" / "opencode.json").find(two.string() + "/.kestrune/"),
                  std::string::npos);
    }
    const fs::path three = home_.root() / "repo-three";
    fs::rename(two, three);
    {
        SCOPED_TRACE("linked again through the local-path route");
        ASSERT_NO_FATAL_FAILURE(link_through_the_route(three));
        EXPECT_EQ(files_naming(three, {one, two}), std::vector<std::string>{});
    }
}


// The agents work on in the renamed folder before it is linked again (a Write and a `sed -i` of
// Claude Code's, reported by its installed hook there): once the page links it, the catch-up
// credits both changes to the session that made them, not to nobody.
TEST_F(RenamedFolderE2eTest, WorkInTheRenamedFolderBeforeItIsLinkedIsTheSessionsAtTheCatchUp) {
    run_hooks("SessionStart", {{"session_id", "s-gap"}, {"source", "startup"}});
    mcp("PUT", "/project/active-ticket", {{"task_id", "T1"}, {"agent_session_hint", "s-gap"}});
    const fs::path two = home_.root() / "repo-two";
    fs::rename(repo_.dir(), two);

    const std::string written = (two / "notes.py").string();
    { std::ofstream(written) << "notes = 1\n"; }
    e2e::hook_road::run_installed_hooks(
        two, home_.home(), e2e::hook_road::kClaude, "PostToolUse",
        {{"session_id", "s-gap"},
         {"tool_name", "Write"},
         {"tool_input", {{"file_path", written}, {"content", "notes = 1\n"}}},
         {"tool_response", {{"type", "create"}, {"filePath", written}, {"content", "notes = 1\n"}}},
         {"tool_use_id", "toolu_gap_w"}},
        "Write");
    const std::string command = "sed -i 's/readme/read me/' README.md";
    ASSERT_EQ(testing::run_shell("cd '" + two.string() + "' && " + command, "", home_.home()).exit_code, 0);
    e2e::hook_road::run_installed_hooks(
        two, home_.home(), e2e::hook_road::kClaude, "PostToolUse",
        {{"session_id", "s-gap"},
         {"tool_name", "Bash"},
         {"tool_input", {{"command", command}}},
         {"tool_response", {{"stdout", ""}, {"stderr", ""}, {"interrupted", false}, {"isImage", false}}},
         {"tool_use_id", "toolu_gap_b"}},
        "Bash");

    auto linked = app_->ipc("set_project_path", json{{"projectId", "P"}, {"path", two.string()}}.dump());
    ASSERT_TRUE(linked);
    ASSERT_EQ(linked->status, 200) << linked->body;
    auto answer = testing::activate_as_page(*app_, "P");
    ASSERT_TRUE(answer && answer->status == 200);
    const std::string caught = "file_path IN ('notes.py', 'README.md')";
    ASSERT_TRUE(wait_count(caught, 2)) << joined_lines(rows("SELECT file_path, source FROM change_event"));
    EXPECT_EQ(rows("SELECT file_path, provenance_class, session_id, matched_task_id FROM change_event WHERE " + caught +
                   " ORDER BY file_path"),
              (std::vector<std::string>{"README.md|agent_shell|s-gap|T1", "notes.py|agent|s-gap|T1"}));
}

}  // namespace
}  // namespace kestrune
