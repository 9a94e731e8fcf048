// Change tracking of the real program: a project activated on a temporary git repository, its
// files edited and its history changed the way a developer would, and the change_event rows the
// program stores for what its watchers saw.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "integrations/recorder/hook_harness.hpp"
#include "services/vcs/blob_ids.hpp"
#include "support/git_repo.hpp"
#include "support/program_seed.hpp"
#include "support/running_program.hpp"

namespace kestrune {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::GitRepo;
using testing::poll_until;
using testing::ProgramHome;
using testing::ProgramOptions;
using testing::RunningProgram;
using testing::run_shell;

class ChangeTrackingE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        repo_.write(".gitignore", "*.log\nlogs/\n");
        repo_.write("README.md", "# readme\n");
        repo_.write("src/app.c", "int main(void) { return 0; }\n");
        repo_.commit_all("first");
        ASSERT_TRUE(app_.wait_booted()) << app_.stderr_text();
        auto conn = db::Connection::open(home_.home() / ".local/share/dev.kestrune.desktop/.kestrune/kestrune.db");
        ASSERT_TRUE(conn) << conn.error().to_string();
        db_ = std::make_unique<db::Connection>(std::move(*conn));
        auto seeded = db_->execute_batch(
            "INSERT INTO project (id, name, goal_statement) VALUES ('p1', 'One', ''), ('p2', 'Two', '');"
            "INSERT INTO repo_connection (project_id, path) VALUES ('p1', '" + repo_.dir().string() + "'), ('p2', '" +
            other_.dir().string() + "');"
            "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('ph1', 'p1', 'Build', 1);"
            "INSERT INTO task (id, phase_id, name) VALUES ('task-7', 'ph1', 'T7 Login page');");
        ASSERT_TRUE(seeded) << seeded.error().to_string();
    }

    // Returns once the program's log says the project's watchers are up: an edit from then on is
    // the file watcher's to record.
    void activate(const std::string& project) {
        const std::size_t before = watchers_started();
        auto answer = testing::activate_as_page(app_, project);
        ASSERT_TRUE(answer);
        ASSERT_EQ(answer->status, 200) << answer->body;
        ASSERT_TRUE(poll_until([&] { return watchers_started() > before; }, 20s)) << app_.stderr_text();
    }
    std::size_t watchers_started() const { return home_.log_records_with_message("watcher manager started").size(); }

    // Column values joined by '|', one text per row (NULL reads as "").
    std::vector<std::string> rows(const std::string& sql) {
        std::vector<std::string> out;
        auto statement = db_->prepare(sql);
        EXPECT_TRUE(statement) << sql;
        if (!statement) return out;
        while (true) {
            auto row = statement->step();
            if (!row || !*row) break;
            std::string line;
            for (int i = 0; i < statement->column_count(); ++i) {
                if (i) line += '|';
                if (!statement->column_is_null(i)) line += statement->column_text(i);
            }
            out.push_back(line);
        }
        return out;
    }
    std::size_t count(const std::string& where) {
        return std::stoul(rows("SELECT COUNT(*) FROM change_event WHERE " + where).at(0));
    }
    bool wait_count(const std::string& where, std::size_t n, std::chrono::milliseconds timeout = 20s) {
        return poll_until([&] { return count(where) >= n; }, timeout);
    }
    // Once the watcher has stored the change of a file written now, every change it heard of before
    // is stored too: the watcher and the consumer keep the order of arrival. The marker is removed
    // again so that later commits and checkouts do not carry it; queries name their own paths.
    void wait_until_changes_before_are_stored() {
        const std::string marker = "marker-" + std::to_string(++markers_) + ".txt";
        repo_.write(marker, "marker\n");
        ASSERT_TRUE(wait_count("file_path = '" + marker + "'", 1)) << count("1");
        fs::remove(repo_.dir() / marker);
    }

    ProgramHome home_{kestrune::testing::HomeDatabase::Migrated};
    GitRepo repo_{home_.root() / "repo"};
    GitRepo other_{home_.root() / "other"};
    RunningProgram app_{home_};
    std::unique_ptr<db::Connection> db_;
    int markers_ = 0;
};

TEST_F(ChangeTrackingE2eTest, EditsBecomeFileWatchRowsAndIgnoredPathsDoNot) {
    activate("p1");
    for (int i = 0; i < 50; ++i) repo_.write("burst/f" + std::to_string(i) + ".txt", "x" + std::to_string(i));
    ASSERT_TRUE(wait_count("file_path LIKE 'burst/%'", 50)) << count("file_path LIKE 'burst/%'");
    ASSERT_NO_FATAL_FAILURE(wait_until_changes_before_are_stored());
    // One row per file, although the OS reports a new file's creation and its first write apart.
    EXPECT_EQ(rows("SELECT COUNT(*), COUNT(DISTINCT file_path) FROM change_event WHERE file_path LIKE 'burst/%' AND "
                   "source = 'file_watch' AND change_type = 'file_add' AND provenance_class = 'human_unknown'"),
              std::vector<std::string>{"50|50"});
    EXPECT_EQ(count("file_path LIKE 'burst/%'"), 50u);

    for (const auto* ignored : {"a.LOG", "logs/x.txt", "node_modules/y.js", ".claude/tasks/t.json"}) repo_.write(ignored, "z");
    repo_.write(".claude/CLAUDE.md", "notes");
    repo_.write("src/m.c", "int m;");
    ASSERT_TRUE(wait_count("file_path IN ('.claude/CLAUDE.md', 'src/m.c')", 2));
    ASSERT_NO_FATAL_FAILURE(wait_until_changes_before_are_stored());
    EXPECT_EQ(count("file_path IN ('a.LOG', 'logs/x.txt', 'node_modules/y.js', '.claude/tasks/t.json')"), 0u);

    // A file moved out of the tree is gone from it.
    fs::rename(repo_.dir() / "README.md", home_.root() / "README.moved");
    ASSERT_TRUE(wait_count("file_path = 'README.md' AND change_type = 'file_delete'", 1));
    // The snapshot follows the stored file changes.
    EXPECT_EQ(rows("SELECT size FROM fs_snapshot WHERE project_id = 'p1' AND relative_path = 'src/m.c'"),
              std::vector<std::string>{"6"});
    EXPECT_TRUE(rows("SELECT 1 FROM fs_snapshot WHERE relative_path = 'README.md'").empty());
}

TEST_F(ChangeTrackingE2eTest, AnAgentsWriteIsStampedWithItsLedgerRowSessionAndTicket) {
    // The session's earlier write named the ticket; its later writes carry it on.
    auto seeded = db_->execute_batch(
        "INSERT INTO write_ledger (id, project_id, session_id, task_id_at_call, agent_id, tool, path, kind, ts) "
        "VALUES ('earlier', 'p1', 's-agent', 'task-7', 'a1', 'Write', 'plan.md', 'file', '2025-01-01T00:00:00.000Z');");
    ASSERT_TRUE(seeded) << seeded.error().to_string();
    activate("p1");

    const std::string content = "int agent(void) { return 7; }\n";
    const nlohmann::json hook = {
        {"project_id", "p1"},
        {"agent", "claude"},
        {"payload",
         {{"session_id", "s-agent"},
          {"agent_id", "a1"},
          {"cwd", repo_.dir().string()},
          {"tool_name", "Write"},
          {"tool_use_id", "call-1"},
          {"tool_input", {{"file_path", (repo_.dir() / "src/agent.c").string()}, {"content", content}}},
          {"blob_oid", services::vcs::git_blob_id(content)}}}};
    auto answer = app_.request("POST", "/api/v1/internal/hook/tool-use", {{"X-Kestrune-Local-Token", app_.api_token()}},
                               hook.dump());
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200) << answer->body;
    const auto ledger_row = rows("SELECT id FROM write_ledger WHERE path = 'src/agent.c' AND session_id = 's-agent'");
    ASSERT_EQ(ledger_row.size(), 1u);

    repo_.write("src/agent.c", content);
    repo_.write("src/app.c", "int main(void) { return 3; }\n");  // nobody's edit
    ASSERT_TRUE(wait_count("file_path IN ('src/agent.c', 'src/app.c') AND source = 'file_watch'", 2));
    ASSERT_NO_FATAL_FAILURE(wait_until_changes_before_are_stored());
    EXPECT_EQ(rows("SELECT DISTINCT file_path, provenance_class, provenance_ref, session_id, matched_task_id FROM "
                   "change_event WHERE file_path IN ('src/agent.c', 'src/app.c') ORDER BY file_path"),
              (std::vector<std::string>{"src/agent.c|agent|" + ledger_row[0] + "|s-agent|task-7",
                                        "src/app.c|human_unknown|||"}));
}

// What Claude Code does for every file it writes: the file first, then, once the tool call is
// done, the PostToolUse hook command installed in .claude/settings.json with the call on stdin.
class ClaudeCodeLiveEditsE2eTest : public ChangeTrackingE2eTest {
protected:
    void SetUp() override {
        ChangeTrackingE2eTest::SetUp();
        if (HasFatalFailure()) return;
        const std::string capability = testing::fetch_ui_capability(app_);
        ASSERT_FALSE(capability.empty());
        const auto installed =
            app_.request("POST", "/api/v1/internal/agents/claude-code/install",
                         testing::page_request_headers(app_, {.capability = capability, .json_body = true}),
                         R"({"project_id":"p1"})");
        ASSERT_TRUE(installed);
        ASSERT_EQ(installed->status, 200) << installed->body;
        std::ifstream in(repo_.dir() / ".claude/settings.json");
        const auto settings = nlohmann::json::parse(in);
        recorder_ = settings["hooks"]["PostToolUse"][0]["hooks"][0]["command"];
        // The session works on ticket task-7.
        auto seeded = db_->execute_batch(
            "INSERT INTO work_intent (id, project_id, task_id, session_id, intent_text, source, declared_at) VALUES "
            "('i1', 'p1', 'task-7', 's-live', 'login page', 'set_active_ticket', '2026-01-01T00:00:00.000Z');");
        ASSERT_TRUE(seeded) << seeded.error().to_string();
        activate("p1");
    }

    // The Write tool's PostToolUse input, as Claude Code passes it.
    nlohmann::json write_call(const std::string& path, const std::string& content, int call) const {
        const std::string absolute = (repo_.dir() / path).string();
        return {{"session_id", "s-live"},
                {"transcript_path", (home_.home() / ".claude/projects/repo/s-live.jsonl").string()},
                {"cwd", repo_.dir().string()},
                {"permission_mode", "acceptEdits"},
                {"hook_event_name", "PostToolUse"},
                {"tool_name", "Write"},
                {"tool_input", {{"file_path", absolute}, {"content", content}}},
                {"tool_response", {{"type", "create"}, {"filePath", absolute}, {"content", content}}},
                {"tool_use_id", "toolu_" + std::to_string(call)}};
    }
    void report(const nlohmann::json& call) {
        const auto run = run_shell(recorder_, call.dump(), home_.home());
        ASSERT_EQ(run.exit_code, 0) << run.err;
    }

    std::string recorder_;
};

TEST_F(ClaudeCodeLiveEditsE2eTest, FiveWritesReportedByTheInstalledHookAreTheAgents) {
    const auto active = app_.request("GET", "/api/v1/internal/active-project", {{"X-Kestrune-Local-Token", app_.api_token()}});
    ASSERT_TRUE(active);
    EXPECT_EQ(active->body, R"({"active_project_id":"p1","root_reachable":true})");
    for (int i = 0; i < 5; ++i) {
        const std::string path = "src/live" + std::to_string(i) + ".c";
        const std::string content = "int live" + std::to_string(i) + "(void) { return " + std::to_string(i) + "; }\n";
        repo_.write(path, content);
        // The hook runs once the tool call is done, by when the watcher has stored the write as
        // nobody's: each report credits a stored change.
        ASSERT_TRUE(wait_count("file_path = '" + path + "' AND source = 'file_watch'", 1));
        report(write_call(path, content, i));
    }
    const std::string live = "file_path LIKE 'src/live%' AND source = 'file_watch'";
    ASSERT_TRUE(wait_count(live, 5));
    ASSERT_TRUE(poll_until([&] { return count(live + " AND provenance_class = 'agent'") == 5; }, 10s))
        << ::testing::PrintToString(rows("SELECT file_path, provenance_class FROM change_event WHERE " + live));
    ASSERT_NO_FATAL_FAILURE(wait_until_changes_before_are_stored());
    // Each change is its own write's: that ledger row, its session and the session's ticket.
    EXPECT_EQ(rows("SELECT c.file_path FROM change_event c JOIN write_ledger w ON w.id = c.provenance_ref WHERE " +
                   std::string("c.") + live + " AND w.path = c.file_path AND w.blob_oid = c.blob_oid AND "
                   "c.session_id = 's-live' AND w.session_id = 's-live' AND c.matched_task_id = 'task-7' AND "
                   "w.task_id_at_call = 'task-7' ORDER BY c.file_path"),
              (std::vector<std::string>{"src/live0.c", "src/live1.c", "src/live2.c", "src/live3.c", "src/live4.c"}));
    EXPECT_EQ(count(live), 5u);
}

TEST_F(ClaudeCodeLiveEditsE2eTest, AReportCreditsTheStoredChangeOfItsContentOnly) {
    // Stored as nobody's before the report arrives.
    repo_.write("src/late.c", "int late;\n");
    ASSERT_TRUE(wait_count("file_path = 'src/late.c'", 1));
    EXPECT_EQ(rows("SELECT provenance_class FROM change_event WHERE file_path = 'src/late.c'"),
              std::vector<std::string>{"human_unknown"});
    report(write_call("src/late.c", "int late;\n", 1));
    EXPECT_EQ(rows("SELECT provenance_class, session_id, matched_task_id FROM change_event WHERE file_path = 'src/late.c'"),
              std::vector<std::string>{"agent|s-live|task-7"});

    // The developer saved the file, then the agent wrote other content over it: its report names
    // the content the hook finds, so the change stored for the developer's content stays nobody's.
    repo_.write("src/other.c", "int first;\n");
    ASSERT_TRUE(wait_count("file_path = 'src/other.c'", 1));
    repo_.write("src/other.c", "int second;\n");
    report(write_call("src/other.c", "int second;\n", 2));
    ASSERT_TRUE(wait_count("file_path = 'src/other.c'", 2));
    ASSERT_NO_FATAL_FAILURE(wait_until_changes_before_are_stored());
    EXPECT_EQ(rows("SELECT blob_oid, provenance_class FROM change_event WHERE file_path = 'src/other.c' ORDER BY rowid"),
              (std::vector<std::string>{services::vcs::git_blob_id("int first;\n") + "|human_unknown",
                                        services::vcs::git_blob_id("int second;\n") + "|agent"}));
}

TEST_F(ChangeTrackingE2eTest, CommitsAreStoredPerFileWithTheirTicket) {
    activate("p1");
    repo_.write("a.c", "a\n");
    repo_.write("b.c", "b\nb\n");
    repo_.write("src/app.c", "int main(void) { return 1; }\n");
    const auto commit = repo_.commit_all("Add a and b\n\nKestrune-Ticket: task-7");
    // A commit without a ticket stays unverified; one poll stores both.
    repo_.write("c.c", "c\n");
    const auto plain = repo_.commit_all("Add c");
    ASSERT_TRUE(wait_count("git_commit_hash = '" + plain + "'", 1));
    ASSERT_TRUE(wait_count("git_commit_hash = '" + commit + "'", 3));
    ASSERT_NO_FATAL_FAILURE(wait_until_changes_before_are_stored());
    const auto stored = rows("SELECT file_path, blob_oid, source, matched_task_id, provenance_class, "
                             "diff_insertions IS NOT NULL FROM change_event WHERE git_commit_hash = '" + commit +
                             "' ORDER BY file_path");
    // The developer's files committed at once are the developer's typing: the commit carries the
    // ticket's line, not a session's work, whichever of the commit and the files' changes was
    // stored first.
    EXPECT_EQ(stored, (std::vector<std::string>{
                          "a.c|" + repo_.blob(commit, "a.c") + "|git_commit|task-7|human_unknown|1",
                          "b.c|" + repo_.blob(commit, "b.c") + "|git_commit|task-7|human_unknown|1",
                          "src/app.c|" + repo_.blob(commit, "src/app.c") + "|git_commit|task-7|human_unknown|1",
                      }));
    // The repository mark follows the stored commits.
    EXPECT_EQ(rows("SELECT last_observed_head FROM repo_connection WHERE project_id = 'p1'"),
              std::vector<std::string>{plain});
    EXPECT_EQ(rows("SELECT provenance_class, matched_task_id FROM change_event WHERE git_commit_hash = '" + plain + "'"),
              std::vector<std::string>{"unverified|"});
}

TEST_F(ChangeTrackingE2eTest, AFileWhoseNameIsNotUtf8IsRecordedByItsLossyNameWithItsBytesKept) {
    activate("p1");
    const std::string raw = "src/bad\xff\xfeutf8.py";
    std::ofstream(repo_.dir() / raw) << "x = 1\n";
    const std::string lossy = "src/bad\xEF\xBF\xBD\xEF\xBF\xBDutf8.py";
    const std::string where = "file_path = '" + lossy + "' AND hex(file_path_raw) = '" +
                              "7372632F626164FFFE757466382E7079" + "'";
    ASSERT_TRUE(wait_count(where + " AND source = 'file_watch'", 1)) << count("1");
    // Its diff reads the file by its real name: the working file before the commit (git holds no
    // copy yet), the commit's own patch after it.
    const auto expect_diff = [&](const std::string& which) {
        const auto id = rows("SELECT id FROM change_event WHERE " + where + " AND " + which);
        ASSERT_EQ(id.size(), 1u) << which;
        auto diff = app_.request("GET", "/api/v1/internal/changes/" + id[0] + "/diff",
                                 {{"X-Kestrune-Local-Token", app_.api_token()}});
        ASSERT_TRUE(diff);
        ASSERT_EQ(diff->status, 200) << diff->body;
        const auto shown = nlohmann::json::parse(diff->body);
        EXPECT_EQ(shown["known"], true) << which << ": " << diff->body;
        EXPECT_NE(shown.value("patch", "").find("+x = 1"), std::string::npos) << which << ": " << diff->body;
    };
    expect_diff("source = 'file_watch'");
    const auto commit = repo_.commit_all("Add the file");
    ASSERT_TRUE(wait_count(where + " AND git_commit_hash = '" + commit + "'", 1));
    expect_diff("git_commit_hash = '" + commit + "'");
    // The page's list reads every row back (a name stored as it was would not read as text).
    auto listed = app_.request("GET", "/api/v1/internal/changes?project_id=p1", {{"X-Kestrune-Local-Token", app_.api_token()}});
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->status, 200) << listed->body;
    const auto changes = nlohmann::json::parse(listed->body);
    std::size_t named = 0;
    for (const auto& change : changes) named += change["file_path"] == lossy ? 1 : 0;
    EXPECT_EQ(named, 2u) << listed->body;
}

TEST_F(ChangeTrackingE2eTest, MergesCherryPicksAndLinkedWorktrees) {
    repo_.git("checkout -q -b feature");
    repo_.write("shared.txt", "feature side\n");
    repo_.commit_all("feature edit");
    repo_.git("checkout -q main");
    repo_.write("shared.txt", "main side\n");
    repo_.write("upstream.txt", "from main\n");
    repo_.commit_all("main edit");
    repo_.write("picked.txt", "picked\n");
    const auto on_main = repo_.commit_all("to pick");
    repo_.git("checkout -q feature");
    activate("p1");

    repo_.git("cherry-pick " + on_main);
    const auto picked = repo_.head();

    // A merge that resolved one conflict: only the resolved file is the merge's own change.
    try {
        repo_.git("merge -q main");
    } catch (const std::runtime_error&) {
    }
    repo_.write("shared.txt", "resolved\n");
    const auto merge = repo_.commit_all("merge main");

    // A commit in a linked worktree arrives with a later poll: the poll that stores the pick and
    // the merge seeds a linked worktree at its HEAD the first time it sees it, the commit comes after.
    auto linked = repo_.add_worktree(home_.root() / "linked", "side");
    ASSERT_TRUE(wait_count("git_commit_hash = '" + merge + "'", 1));
    ASSERT_TRUE(wait_count("git_commit_hash = '" + picked + "'", 1));
    ASSERT_NO_FATAL_FAILURE(wait_until_changes_before_are_stored());
    EXPECT_EQ(rows("SELECT file_path, provenance_class FROM change_event WHERE git_commit_hash = '" + picked + "'"),
              std::vector<std::string>{"picked.txt|upstream"});
    EXPECT_EQ(rows("SELECT file_path FROM change_event WHERE git_commit_hash = '" + merge + "'"),
              std::vector<std::string>{"shared.txt"});
    const std::string seen = "linked worktree seen; its commits from its current HEAD on are recorded";
    ASSERT_TRUE(poll_until([&] {
        for (const auto& record : home_.log_records_with_message(seen)) {
            const auto fields = record.value("fields", nlohmann::json::object());
            if (fields.value("worktree", "") == fs::weakly_canonical(linked.dir()).string()) return true;
        }
        return false;
    })) << app_.stderr_text();
    linked.write("side.txt", "side\n");
    const auto side = linked.commit_all("side work");
    ASSERT_TRUE(wait_count("git_commit_hash = '" + side + "'", 1)) << app_.stderr_text();
}

TEST_F(ChangeTrackingE2eTest, ACheckoutIsGitsOwnChange) {
    repo_.git("checkout -q -b other");
    repo_.write("src/app.c", "int main(void) { return 2; }\n");
    repo_.commit_all("other");
    repo_.git("checkout -q main");
    activate("p1");
    repo_.git("checkout -q other");
    ASSERT_TRUE(wait_count("file_path = 'src/app.c' AND source = 'file_watch'", 1));
    ASSERT_NO_FATAL_FAILURE(wait_until_changes_before_are_stored());
    const auto classes = rows("SELECT DISTINCT provenance_class FROM change_event WHERE file_path = 'src/app.c' "
                              "AND source = 'file_watch'");
    EXPECT_EQ(classes, std::vector<std::string>{"vcs"});
}

TEST_F(ChangeTrackingE2eTest, EveryFileOfAFiveThousandFileCheckoutIsGitsOwnChange) {
    constexpr int kFiles = 5000;
    auto many = [](int i) { return "many/d" + std::to_string(i / 100) + "/f" + std::to_string(i) + ".txt"; };
    for (int i = 0; i < kFiles; ++i) repo_.write(many(i), "main " + std::to_string(i) + "\n");
    repo_.commit_all("many files");
    repo_.git("checkout -q -b other");
    for (int i = 0; i < kFiles; ++i) repo_.write(many(i), "other " + std::to_string(i) + "\n");
    repo_.commit_all("many files changed");
    repo_.git("checkout -q main");
    activate("p1");

    repo_.git("checkout -q other");
    const std::string checkout_rows = "file_path LIKE 'many/%' AND source = 'file_watch'";
    ASSERT_TRUE(poll_until([&] { return rows("SELECT COUNT(DISTINCT file_path) FROM change_event WHERE " + checkout_rows) ==
                                        std::vector<std::string>{std::to_string(kFiles)}; },
                           180s))
        << count(checkout_rows);
    ASSERT_NO_FATAL_FAILURE(wait_until_changes_before_are_stored());
    EXPECT_EQ(rows("SELECT provenance_class, COUNT(DISTINCT file_path) FROM change_event WHERE " + checkout_rows +
                   " GROUP BY 1"),
              std::vector<std::string>{"vcs|" + std::to_string(kFiles)});
}

TEST_F(ChangeTrackingE2eTest, ActivatingAnotherProjectStopsThePreviousWatchers) {
    activate("p1");
    activate("p2");
    ASSERT_TRUE(poll_until([&] { return !home_.log_records_with_message("stopping previous watcher").empty(); }));
    EXPECT_EQ(home_.log_records_with_message("stopping previous watcher").back()["fields"]["prev_project"], "p1");
    // p1's file watcher, the first started, says when it has ended: it records nothing after that.
    const auto started = home_.log_records_with_message("file watcher started");
    ASSERT_FALSE(started.empty());
    const auto p1_root = started.front()["fields"]["root_path"];
    ASSERT_TRUE(poll_until([&] {
        for (const auto& stopped : home_.log_records_with_message("file watcher stopped")) {
            if (stopped["fields"]["root_path"] == p1_root) return true;
        }
        return false;
    })) << app_.stderr_text();
    repo_.write("after.txt", "no longer watched");
    other_.write("seen.txt", "watched");
    ASSERT_TRUE(wait_count("project_id = 'p2' AND file_path = 'seen.txt'", 1));
    EXPECT_EQ(count("project_id = 'p1' AND file_path = 'after.txt'"), 0u);
}

}  // namespace
}  // namespace kestrune
