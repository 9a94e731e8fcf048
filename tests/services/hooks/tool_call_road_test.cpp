// The recorder's road for tool calls and turn ends: which sessions, touches and write-ledger rows
// one call leaves, on a real database and repository.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>

#include "core/worker.hpp"
#include "hook_intake_fixture.hpp"
#include "logging/log.hpp"
#include "support/git_repo.hpp"
#include "util/time.hpp"

namespace kestrune::services::hooks {
namespace {

using nlohmann::json;
using ToolCallRoadTest = testing::HookIntakeTest;

const std::string kBlob = std::string(20, 'a') + std::string(20, '0');

TEST_F(ToolCallRoadTest, WriteLeavesSessionTouchAndLedgerRow) {
    const auto call = body(payload({{"tool_name", "Write"}, {"tool_input", {{"file_path", "src/a.ts"}}},
                                    {"blob_oid", kBlob}, {"tool_use_id", "tu-1"}}));
    ASSERT_EQ(intake_.record_tool_call(call, false), HookAnswer::Accepted);
    EXPECT_EQ(rows("SELECT id, project_id, agent, cwd FROM agent_session"), std::vector<std::string>{"s1|p1|claude|" + root()});
    EXPECT_EQ(rows("SELECT path, tool FROM session_touch"), std::vector<std::string>{"src/a.ts|Write"});
    EXPECT_EQ(rows("SELECT path, path_raw, blob_oid, kind, worktree_root, tool, tool_use_id, task_id_at_call FROM write_ledger"),
              std::vector<std::string>{"src/a.ts|src/a.ts|" + kBlob + "|file|" + root() + "|Write|tu-1|-"});
    // Every row of the call carries the call's one canonical time.
    const auto times = rows("SELECT ts FROM session_touch UNION SELECT ts FROM write_ledger UNION SELECT last_seen FROM agent_session");
    ASSERT_EQ(times.size(), 1u);
    EXPECT_EQ(times[0].size(), 24u);
    EXPECT_TRUE(times[0].ends_with("Z") && times[0][19] == '.') << times[0];
}

// The watcher stored the agent's edit before its hook reported it: the report credits the stored
// change to the agent (session and ticket of the ledger row) and tells the page; a change of other
// content stays nobody's, and a report that credits nothing tells the page nothing.
TEST_F(ToolCallRoadTest, ALateReportCreditsTheStoredChangeAndTellsThePage) {
    using namespace std::chrono_literals;
    core::WorkerSet workers;
    std::mutex mutex;
    std::vector<std::string> page;
    sync::spawn_entities_changed_worker(workers, *events_, [&](std::string_view event, std::string payload) {
        std::lock_guard lock(mutex);
        page.push_back(std::string(event) + " " + payload);
    }, 5ms);
    const auto page_events = [&] {
        std::this_thread::sleep_for(100ms);  // past the worker's window
        std::lock_guard lock(mutex);
        return std::exchange(page, {});
    };
    const std::string other = std::string(40, 'b');
    run("INSERT INTO work_intent (id, project_id, task_id, session_id, intent_text, source, declared_at) VALUES "
        "('i1', 'p1', 't1', 's1', 'login', 'set_active_ticket', '2026-01-01T00:00:00.000Z');"
        "INSERT INTO change_event (id, project_id, source, change_type, file_path, provenance_class, blob_oid) VALUES "
        "('seen', 'p1', 'file_watch', 'file_modify', 'src/a.ts', 'human_unknown', '" + kBlob + "'),"
        "('edited-again', 'p1', 'file_watch', 'file_modify', 'src/a.ts', 'human_unknown', '" + other + "');");
    const auto write = [&](const std::string& path) {
        return body(payload({{"tool_name", "Write"}, {"tool_input", {{"file_path", path}}}, {"blob_oid", kBlob}}));
    };

    ASSERT_EQ(intake_.record_tool_call(write("src/a.ts"), false), HookAnswer::Accepted);
    const auto ledger = rows("SELECT id FROM write_ledger");
    ASSERT_EQ(ledger.size(), 1u);
    EXPECT_EQ(rows("SELECT id, provenance_class, provenance_ref, session_id, matched_task_id FROM change_event ORDER BY id"),
              (std::vector<std::string>{"edited-again|human_unknown|-|-|-", "seen|agent|" + ledger[0] + "|s1|t1"}));
    EXPECT_EQ(page_events(), std::vector<std::string>{R"(entities-changed {"project_id":"p1","entities":["change_event"]})"});

    ASSERT_EQ(intake_.record_tool_call(write("src/app.ts"), false), HookAnswer::Accepted);
    EXPECT_TRUE(page_events().empty());
    workers.stop_all(2s);
}

TEST_F(ToolCallRoadTest, BlobIdsCountOnlyWhenExactAndNotMarkedUnhashed) {
    struct Case {
        json extra;
        std::string blob;
    };
    const Case cases[] = {
        {{{"blob_oid", kBlob}, {"unhashed", true}}, "-"},
        {{{"blob_oid", std::string(40, 'A')}}, "-"},
        {{{"blob_oid", kBlob + "0"}}, "-"},
        {{{"blob_oid", kBlob}, {"unhashed", "yes"}}, kBlob},
    };
    int n = 0;
    for (const auto& c : cases) {
        json extra = {{"tool_name", "Edit"}, {"tool_input", {{"file_path", "src/app.ts"}}}};
        extra.update(c.extra);
        ASSERT_EQ(intake_.record_tool_call(body(payload(extra, "s" + std::to_string(++n))), false), HookAnswer::Accepted);
        EXPECT_EQ(rows("SELECT blob_oid FROM write_ledger WHERE session_id = 's" + std::to_string(n) + "'"),
                  std::vector<std::string>{c.blob})
            << c.extra.dump();
    }
}

TEST_F(ToolCallRoadTest, ShellCallTouchesExistingFilesAndRecordsTheShellWrite) {
    const auto call = body(payload({{"tool_name", "Bash"}, {"tool_input", {{"command", "rm -rf build && cat README.md"}}},
                                    {"duration_ms", 41.6}}));
    ASSERT_EQ(intake_.record_tool_call(call, false), HookAnswer::Accepted);
    EXPECT_EQ(rows("SELECT path, tool FROM session_touch"), std::vector<std::string>{"README.md|Bash"});
    EXPECT_EQ(rows("SELECT path, path_raw, kind, duration_ms, blob_oid FROM write_ledger"),
              std::vector<std::string>{".|.|shell|42|-"});
}

// The rules read git's line as git runs it: an alias expanded (the typed command kept for the
// activity view), pathspec patterns as the files they match.
TEST_F(ToolCallRoadTest, GitsLineIsReadAsGitRunsIt) {
    std::ofstream(repo_.path() / ".git" / "config", std::ios::app)
        << "[alias]\n\tpushf = push --force\n\tundo = checkout --\n";
    const auto bash = [&](const std::string& command) {
        run("DELETE FROM write_ledger;");
        return intake_.record_tool_call(body(payload({{"tool_name", "Bash"}, {"tool_input", {{"command", command}}}})), false);
    };
    ASSERT_EQ(bash("git pushf origin main"), HookAnswer::Accepted);
    EXPECT_EQ(rows("SELECT command, git_reading FROM write_ledger_command"),
              std::vector<std::string>{"git pushf origin main|git push --force origin main"});
    EXPECT_EQ(rows("SELECT class, span FROM session_utterance"),
              std::vector<std::string>{"risk_action|git push --force origin main"});
    ASSERT_EQ(bash("cd src && git undo app.ts"), HookAnswer::Accepted);
    EXPECT_EQ(rows("SELECT path FROM write_ledger_deletion"), std::vector<std::string>{"src/app.ts"});
    ASSERT_EQ(bash("cd src && git checkout -- ':/*.md' ':(icase)*.TS'"), HookAnswer::Accepted);
    EXPECT_EQ(rows("SELECT path FROM write_ledger_deletion ORDER BY path"),
              (std::vector<std::string>{"README.md", "src/app.ts"}));
    ASSERT_EQ(bash("git status"), HookAnswer::Accepted);
    EXPECT_EQ(rows("SELECT command, git_reading FROM write_ledger_command"), std::vector<std::string>{"git status|-"});
}

TEST_F(ToolCallRoadTest, ChangedFilesAreCappedAndDeduplicated) {
    json changed = json::array();
    changed.push_back("src/app.ts");
    changed.push_back("src/app.ts");
    changed.push_back(json{{"path", "src/b.ts"}, {"blob_oid", kBlob}});
    changed.push_back(json{{"path", "src/c.ts"}, {"blob_oid", kBlob}, {"deleted", true}});
    changed.push_back(42);
    for (int i = 0; i < 55; ++i) changed.push_back("gen/f" + std::to_string(i) + ".ts");
    ASSERT_EQ(intake_.record_tool_call(body(payload({{"tool_name", "Bash"}, {"tool_input", {{"command", "make"}}},
                                                     {"changed_files", changed}})),
                                       false),
              HookAnswer::Accepted);
    const auto written = rows("SELECT path, kind, blob_oid FROM write_ledger ORDER BY rowid");
    ASSERT_EQ(written.size(), 21u);
    EXPECT_EQ(written[0], ".|shell|-");
    EXPECT_EQ(written[1], "src/app.ts|file|-");
    EXPECT_EQ(written[2], "src/b.ts|file|" + kBlob);
    EXPECT_EQ(written[3], "src/c.ts|file|-");
    EXPECT_EQ(written[20], "gen/f16.ts|file|-");
}

TEST_F(ToolCallRoadTest, PatchTakesTheLastUsableBlobOfEachPath) {
    const std::string patch = "*** Begin Patch\n*** Update File: src/app.ts\n*** Add File: src/new.ts\n*** End Patch\n";
    const json blobs = {{{"path", "src/app.ts"}, {"blob_oid", std::string(40, '1')}},
                        {{"path", "src/app.ts"}, {"blob_oid", std::string(40, '2')}},
                        {{"path", "src/new.ts"}, {"blob_oid", std::string(40, '3')}, {"deleted", true}},
                        {{"path", "../outside.ts"}, {"blob_oid", std::string(40, '4')}}};
    ASSERT_EQ(intake_.record_tool_call(body(payload({{"tool_name", "apply_patch"}, {"tool_input", {{"command", patch}}},
                                                     {"patch_blobs", blobs}}),
                                            "codex"),
                                       false),
              HookAnswer::Accepted);
    EXPECT_EQ(rows("SELECT path, blob_oid FROM write_ledger ORDER BY rowid"),
              (std::vector<std::string>{"src/app.ts|" + std::string(40, '2'), "src/new.ts|-"}));
    EXPECT_EQ(rows("SELECT path FROM session_touch ORDER BY rowid"), (std::vector<std::string>{"src/app.ts", "src/new.ts"}));
}

TEST_F(ToolCallRoadTest, GeminiShellOutsideTheRootKeepsOnlyTheShellWrite) {
    const json call = {{"tool_name", "run_shell_command"}, {"tool_input", {{"command", "cat README.md"}}},
                       {"shell_dir", folder_.path().string()}, {"changed_files", {"src/app.ts"}}};
    ASSERT_EQ(intake_.record_tool_call(body(payload(call), "gemini"), false), HookAnswer::Accepted);
    EXPECT_TRUE(rows("SELECT path FROM session_touch").empty());
    EXPECT_EQ(rows("SELECT path, kind FROM write_ledger"), std::vector<std::string>{".|shell"});

    // Inside the root, the shell's own folder is where relative paths start.
    const json inside = {{"tool_name", "run_shell_command"}, {"tool_input", {{"command", "cat app.ts"}}},
                         {"shell_dir", root() + "/src"}};
    ASSERT_EQ(intake_.record_tool_call(body(payload(inside, "s2"), "gemini"), false), HookAnswer::Accepted);
    EXPECT_EQ(rows("SELECT path FROM session_touch WHERE session_id = 's2'"), std::vector<std::string>{"src/app.ts"});
    EXPECT_EQ(rows("SELECT path FROM write_ledger WHERE session_id = 's2'"), std::vector<std::string>{"src"});
}

TEST_F(ToolCallRoadTest, OverlongToolNameOrNoSessionRecordsNoFiles) {
    const json long_tool = {{"tool_name", std::string(65, 'W')}, {"tool_input", {{"file_path", "src/app.ts"}}}};
    ASSERT_EQ(intake_.record_tool_call(body(payload(long_tool)), false), HookAnswer::Accepted);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM agent_session"), std::vector<std::string>{"1"});
    EXPECT_TRUE(rows("SELECT path FROM session_touch UNION SELECT path FROM write_ledger").empty());

    const json no_session = {{"cwd", root()}, {"tool_name", "Write"}, {"tool_input", {{"file_path", "src/a.ts"}}}};
    ASSERT_EQ(intake_.record_tool_call(body(no_session), false), HookAnswer::Accepted);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM agent_session"), std::vector<std::string>{"1"});
}

TEST_F(ToolCallRoadTest, TurnEndStoresTheRedactedExcerptAndEndsTheApproval) {
    run("INSERT INTO agent_session (id, project_id, agent, first_seen, last_seen) VALUES "
        "('s1', 'p1', 'claude', '2026-01-01T00:00:00.000Z', '2026-01-01T00:00:00.000Z');"
        "INSERT INTO session_utterance (id, project_id, session_id, task_id_at_call, source, class, span, ts) VALUES "
        "('u1', 'p1', 's1', 't1', 'prompt', 'prompt_scope', 'npm publish', strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));");
    const std::string token = "ghp_" + std::string(36, 'A');
    std::string message = "done; token " + token + " ";
    while (message.size() < 5000) message += "\xC3\xA9";
    ASSERT_EQ(intake_.record_tool_call(body(payload({{"last_assistant_message", message}})), true), HookAnswer::Accepted);
    const std::string excerpt = rows("SELECT last_message_excerpt FROM agent_session").at(0);
    EXPECT_LE(excerpt.size(), 4000u);
    EXPECT_GE(excerpt.size(), 3999u);
    EXPECT_EQ(excerpt.find(token), std::string::npos) << excerpt.substr(0, 80);
    EXPECT_NE(excerpt.find("[REDACTED:"), std::string::npos) << excerpt.substr(0, 80);
    EXPECT_EQ(rows("SELECT span, task_id_at_call FROM session_utterance ORDER BY rowid"),
              (std::vector<std::string>{"npm publish|t1", "[boundary]|t1"}));
}

TEST_F(ToolCallRoadTest, CopilotSubagentsAndClaudeCopies) {
    const json edit = {{"tool_name", "Edit"}, {"tool_input", {{"file_path", "src/app.ts"}}}};
    json with_agent = edit;
    with_agent["agent_id"] = "sub-1";
    ASSERT_EQ(intake_.record_tool_call(body(payload(with_agent), "copilot"), false), HookAnswer::Accepted);
    EXPECT_EQ(rows("SELECT id, agent FROM agent_session ORDER BY id"), (std::vector<std::string>{"s1|copilot", "sub-1|copilot"}));
    // Claude Code's copy of the Copilot session is dropped whole.
    logging::Capture capture;
    ASSERT_EQ(intake_.record_tool_call(body(payload(edit), "claude"), false), HookAnswer::Accepted);
    EXPECT_EQ(capture.find("hook recorder: claude copy of a copilot row dropped").size(), 1u);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM session_touch"), std::vector<std::string>{"1"});
    // The same agent id as the session: no second session.
    json same = edit;
    same["agent_id"] = "s9";
    ASSERT_EQ(intake_.record_tool_call(body(payload(same, "s9"), "copilot"), false), HookAnswer::Accepted);
    EXPECT_EQ(rows("SELECT COUNT(*) FROM agent_session"), std::vector<std::string>{"3"});
}

TEST_F(ToolCallRoadTest, WritesInALinkedWorktreeAreRelativeToIt) {
    repo_.add_worktree("feature", repo_.path() / "wt" / "feature");
    const std::string tree = root() + "/wt/feature";
    const json edit = {{"tool_name", "Edit"}, {"tool_input", {{"file_path", "src/app.ts"}}}, {"cwd", tree}};
    ASSERT_EQ(intake_.record_tool_call(body(payload(edit)), false), HookAnswer::Accepted);
    EXPECT_EQ(rows("SELECT path, path_raw, worktree_root FROM write_ledger"),
              std::vector<std::string>{"src/app.ts|wt/feature/src/app.ts|" + tree});
    EXPECT_EQ(rows("SELECT path FROM session_touch"), std::vector<std::string>{"wt/feature/src/app.ts"});
}

TEST_F(ToolCallRoadTest, TheSessionsOwnTicketedWritesBindLaterOnes) {
    const json first = {{"tool_name", "Edit"}, {"tool_input", {{"file_path", "src/app.ts"}}}, {"agent_id", "a1"}};
    ASSERT_EQ(intake_.record_tool_call(body(payload(first)), false), HookAnswer::Accepted);
    run("UPDATE write_ledger SET task_id_at_call = 't1'");
    ASSERT_EQ(intake_.record_tool_call(body(payload(first)), false), HookAnswer::Accepted);
    json other_agent = first;
    other_agent["agent_id"] = "a2";
    ASSERT_EQ(intake_.record_tool_call(body(payload(other_agent)), false), HookAnswer::Accepted);
    EXPECT_EQ(rows("SELECT agent_id, task_id_at_call FROM write_ledger ORDER BY rowid"),
              (std::vector<std::string>{"a1|t1", "a1|t1", "a2|-"}));
}

TEST_F(ToolCallRoadTest, AFailedLedgerRowLeavesTheRestOfTheCall) {
    // A trigger refuses ledger rows of one path only, as a full disk or a damaged index might.
    run("CREATE TRIGGER refuse_b BEFORE INSERT ON write_ledger WHEN NEW.path = 'src/b.ts' "
        "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    logging::Capture capture;
    ASSERT_EQ(intake_.record_tool_call(body(payload({{"tool_name", "Bash"}, {"tool_input", {{"command", "make"}}},
                                                     {"changed_files", {"src/a.ts", "src/b.ts", "src/c.ts"}}})),
                                       false),
              HookAnswer::Accepted);
    EXPECT_EQ(rows("SELECT path FROM write_ledger ORDER BY rowid"), (std::vector<std::string>{".", "src/a.ts", "src/c.ts"}));
    EXPECT_EQ(capture.find("hook recorder: ledger row dropped").size(), 1u);
}

// The same for a git command that writes the named file from elsewhere than HEAD: from the commit
// or tree it names (`restore --source`, `checkout <commit> --`), or from the index over a staged
// change (`checkout --`, `restore`). Real git runs each; what it left is the source's content, and
// the put-back the shell rule gave Codex's ended call is the command's. A source that names nothing
// by the report (a branch the line deleted after using it) takes nothing back: which bytes the
// command wrote is unknown then. Codex's own append, and a file no command named, stay Codex's.
TEST_F(ToolCallRoadTest, APutBackFromAnotherSourceThanHeadTakesBackTheSourcesBytes) {
    using namespace std::chrono_literals;
    auto git = kestrune::testing::GitRepo::existing(repo_.path());
    const std::string committed = "export const v = 1;\n";
    const std::string head = "export const v = 2;\n";
    const std::string staged = "export const v = 3;\n";
    for (const char* file : {"a", "b", "c", "d", "e", "f", "g", "h"}) git.write(std::string("lib/") + file + ".ts", committed);
    git.commit_all("one");
    git.git("tag -a -m one v1");
    for (const char* file : {"a", "b", "c", "d", "e", "f", "g", "h"}) git.write(std::string("lib/") + file + ".ts", head);
    git.commit_all("two");
    for (const char* file : {"d", "e"}) {
        git.write(std::string("lib/") + file + ".ts", staged);
        git.git(std::string("add lib/") + file + ".ts");
    }
    struct Scene {
        std::string path;
        std::string command;               // as the agent ran it
        std::vector<std::string> git_runs;  // what git ran of it, in order
        std::string left;                   // what the file holds after it
        bool taken_back;
    };
    const Scene scenes[] = {
        {"lib/a.ts", "git restore --source=HEAD~1 lib/a.ts", {"restore --source=HEAD~1 lib/a.ts"}, committed, true},
        {"lib/b.ts", "git restore -s HEAD~1 lib/b.ts", {"restore -s HEAD~1 lib/b.ts"}, committed, true},
        {"lib/c.ts", "git checkout HEAD~1 -- lib/c.ts", {"checkout HEAD~1 -- lib/c.ts"}, committed, true},
        {"lib/d.ts", "git checkout -- lib/d.ts", {"checkout -- lib/d.ts"}, staged, true},
        {"lib/e.ts", "git restore lib/e.ts", {"restore lib/e.ts"}, staged, true},
        {"lib/f.ts", "git checkout v1 -- lib/f.ts", {"checkout v1 -- lib/f.ts"}, committed, true},
        {"lib/h.ts", "git checkout v1 lib/h.ts", {"checkout v1 lib/h.ts"}, committed, true},
        {"lib/g.ts", "git checkout tmp -- lib/g.ts && git branch -q -D tmp",
         {"branch -q tmp HEAD~1", "checkout tmp -- lib/g.ts", "branch -q -D tmp"}, committed, false},
    };
    run("INSERT INTO agent_session (id, project_id, agent, first_seen, last_seen) VALUES "
        "('s2', 'p1', 'codex', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z');");
    const auto on_disk = [&](const std::string& path) {
        std::ifstream in(repo_.path() / path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    int n = 0;
    for (const Scene& scene : scenes) {
        SCOPED_TRACE(scene.command);
        const std::string id = std::to_string(++n);
        const auto now = std::chrono::system_clock::now();
        const auto at = [&](std::chrono::milliseconds before) { return util::time::format_rfc3339_millis(now - before); };
        run("INSERT INTO write_ledger (id, project_id, session_id, tool, path, kind, duration_ms, ts) VALUES "
            "('codex-" + id + "', 'p1', 's2', 'Bash', '.', 'shell', 300, '" + at(700ms) + "');");
        const auto credited_to_codex = [&](const std::string& row, const std::string& path, const std::string& content,
                                           std::chrono::milliseconds heard) {
            run("INSERT INTO change_event (id, project_id, timestamp, heard_at, source, change_type, file_path, "
                "provenance_class, blob_oid, session_id, provenance_ref) VALUES ('" + row + "-" + id + "', 'p1', '" +
                at(heard - 20ms) + "', '" + at(heard) + "', 'file_watch', 'file_modify', '" + path + "', 'agent_shell', '" +
                kestrune::testing::LibgitRepo::blob_id(content) + "', 's2', 'codex-" + id + "');");
        };
        const std::string appended = on_disk(scene.path) + "// why\n";
        git.write(scene.path, appended);
        credited_to_codex("codex-append", scene.path, appended, 800ms);
        credited_to_codex("put-back", scene.path, scene.left, 300ms);
        credited_to_codex("not-named", "README.md", "# readme\n", 300ms);
        for (const std::string& args : scene.git_runs) git.git(args);
        ASSERT_EQ(on_disk(scene.path), scene.left);
        const auto started = std::chrono::duration_cast<std::chrono::milliseconds>((now - 600ms).time_since_epoch()).count();
        const auto call = body(payload({{"tool_name", "Bash"}, {"tool_input", {{"command", scene.command}}},
                                        {"tool_use_id", "put-back-" + id}, {"call_start_ms", started}}));
        ASSERT_EQ(intake_.record_tool_call(call, false), HookAnswer::Accepted);
        const auto own = rows("SELECT id FROM write_ledger WHERE tool_use_id = 'put-back-" + id + "'");
        ASSERT_EQ(own.size(), 1u);
        const std::string codex = "agent_shell|s2|codex-" + id;
        EXPECT_EQ(rows("SELECT id, provenance_class, session_id, provenance_ref FROM change_event WHERE id LIKE '%-" + id +
                       "' ORDER BY id"),
                  (std::vector<std::string>{"codex-append-" + id + "|" + codex, "not-named-" + id + "|" + codex,
                                            "put-back-" + id + "|" + (scene.taken_back ? "agent_shell|s1|" + own[0] : codex)}));
    }
}

}  // namespace
}  // namespace kestrune::services::hooks

namespace kestrune::services::hooks {
namespace {

// A shell call's report may carry the start its start recorder left (`call_start_ms`), for a start
// the program never heard: it bounds the call like a heard one. It comes from the agent's side, so
// a start after the report, one over a day old or one that is no count of milliseconds is none.
TEST_F(ToolCallRoadTest, AShellCallsCarriedStartBoundsItWhenItCanBeOne) {
    const auto ms_now = [] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    struct Case {
        std::string name;
        std::function<json()> start;
        std::optional<std::int64_t> at_least;  // none: the call has no duration
    };
    const std::vector<Case> cases = {
        {"a second and a half before", [&] { return json(ms_now() - 1500); }, 1500},
        {"23 hours before", [&] { return json(ms_now() - 23 * 3'600'000LL); }, 23 * 3'600'000LL},
        {"a minute after the report", [&] { return json(ms_now() + 60'000); }, std::nullopt},
        {"25 hours before", [&] { return json(ms_now() - 25 * 3'600'000LL); }, std::nullopt},
        {"negative", [] { return json(-5); }, std::nullopt},
        {"text", [&] { return json(std::to_string(ms_now() - 1500)); }, std::nullopt},
        {"past the clock's range", [] { return json(std::numeric_limits<std::uint64_t>::max()); }, std::nullopt},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const std::string id = "call-" + std::to_string(i);
        const auto call = body(payload({{"tool_name", "Bash"}, {"tool_input", {{"command", "ls"}}}, {"tool_use_id", id},
                                        {"call_start_ms", cases[i].start()}}));
        ASSERT_EQ(intake_.record_tool_call(call, false), HookAnswer::Accepted);
        const auto stored = rows("SELECT duration_ms FROM write_ledger WHERE tool_use_id = '" + id + "'");
        ASSERT_EQ(stored.size(), 1u);
        if (!cases[i].at_least) {
            EXPECT_EQ(stored[0], "-");
            continue;
        }
        ASSERT_NE(stored[0], "-") << "the call has no duration";
        const std::int64_t duration = std::stoll(stored[0]);
        EXPECT_GE(duration, *cases[i].at_least);
        EXPECT_LT(duration, *cases[i].at_least + 60'000);
    }

    // Heard after the call began (a program slow to answer its start), the carried start, taken
    // earlier, is the call's.
    const json start = {{"session_id", "s1"}, {"cwd", root()}, {"tool_name", "Bash"}, {"tool_input", {{"command", "ls"}}},
                        {"tool_use_id", "call-heard"}};
    ASSERT_EQ(intake_.note_call_start(body(start)), HookAnswer::Accepted);
    json report = start;
    report["call_start_ms"] = ms_now() - 3000;
    ASSERT_EQ(intake_.record_tool_call(body(report), false), HookAnswer::Accepted);
    const auto heard = rows("SELECT duration_ms FROM write_ledger WHERE tool_use_id = 'call-heard'");
    ASSERT_EQ(heard.size(), 1u);
    ASSERT_NE(heard[0], "-") << "the call has no duration";
    EXPECT_GE(std::stoll(heard[0]), 3000);
}

// Codex's call named src/app.ts, appended to it and ended; then s1's `git checkout --` of the file,
// begun after that, put HEAD's bytes back, and the watcher, ahead of the checkout's report on a
// loaded machine, stored them as Codex's (the shell rule's nearest call naming the path). The
// checkout's report reads the file changed since it began, and takes the put-back. Codex's own
// append, and HEAD's bytes of a file the checkout did not name, stay Codex's.
TEST_F(ToolCallRoadTest, ANamedPutBackTakesBackHeadsBytesTheShellRuleGaveAnEndedCallOfAnotherSession) {
    using namespace std::chrono_literals;
    const auto now = std::chrono::system_clock::now();
    const auto at = [&](std::chrono::milliseconds before) { return util::time::format_rfc3339_millis(now - before); };
    const std::string head = kestrune::testing::LibgitRepo::blob_id("export {};\n");
    const std::string readme = kestrune::testing::LibgitRepo::blob_id("# readme\n");
    const std::string appended = kestrune::testing::LibgitRepo::blob_id("export {};\n// why\n");
    run("INSERT INTO agent_session (id, project_id, agent, first_seen, last_seen) VALUES "
        "('s2', 'p1', 'codex', '" + at(2s) + "', '" + at(700ms) + "');"
        "INSERT INTO write_ledger (id, project_id, session_id, tool, path, kind, duration_ms, ts) VALUES "
        "('codex-call', 'p1', 's2', 'Bash', '.', 'shell', 300, '" + at(700ms) + "');");
    const auto credited_to_codex = [&](const std::string& id, const std::string& path, const std::string& blob,
                                       std::chrono::milliseconds heard) {
        run("INSERT INTO change_event (id, project_id, timestamp, heard_at, source, change_type, file_path, "
            "provenance_class, blob_oid, session_id, provenance_ref) VALUES ('" + id + "', 'p1', '" + at(heard - 20ms) +
            "', '" + at(heard) + "', 'file_watch', 'file_modify', '" + path + "', 'agent_shell', '" + blob +
            "', 's2', 'codex-call');");
    };
    credited_to_codex("codex-append", "src/app.ts", appended, 800ms);
    credited_to_codex("put-back", "src/app.ts", head, 300ms);
    credited_to_codex("not-named", "README.md", readme, 300ms);
    repo_.write("src/app.ts", "export {};\n");
    repo_.write("README.md", "# readme\n");
    const auto started = std::chrono::duration_cast<std::chrono::milliseconds>((now - 600ms).time_since_epoch()).count();
    const auto call = body(payload({{"tool_name", "Bash"}, {"tool_input", {{"command", "git checkout -- src/app.ts"}}},
                                    {"tool_use_id", "checkout"}, {"call_start_ms", started}}));
    ASSERT_EQ(intake_.record_tool_call(call, false), HookAnswer::Accepted);
    const auto own = rows("SELECT id FROM write_ledger WHERE tool_use_id = 'checkout'");
    ASSERT_EQ(own.size(), 1u);
    EXPECT_EQ(rows("SELECT id, provenance_class, session_id, provenance_ref FROM change_event ORDER BY id"),
              (std::vector<std::string>{"codex-append|agent_shell|s2|codex-call", "not-named|agent_shell|s2|codex-call",
                                        "put-back|agent_shell|s1|" + own[0]}));
}

}  // namespace
}  // namespace kestrune::services::hooks
