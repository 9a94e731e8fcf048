// Every fact a receipt states must hold against what the actors did and against git's own history:
// scenes of several agent sessions and the developer on one repository, driven through the
// installed Claude Code and Codex hook commands, each checked against `git log` and the files.
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <thread>

#include "e2e/hook_road_fixture.hpp"
#include "services/monitor/watched_change.hpp"
#include "support/file_bytes.hpp"

namespace kestrune::e2e::hook_road {
namespace {

// How long a scene keeps the consumer behind its writes: longer than a commit a command makes is
// ever younger than the files it wrote for it, as on a busy machine. The hold orders the steps;
// this is the lag itself, which only time makes.
constexpr auto kFarBehind = std::chrono::seconds(4);

// How far the coarse clock git reads its commit time from may lag the exact one: past a whole
// second by this much, a commit is stamped with the new second.
constexpr auto kCoarseClockLag = std::chrono::milliseconds(50);

const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"README.md", "# flask\n"},
    {"docs/api.rst", "API\n===\n\nThe app object.\n"},
    {"docs/cli.rst", "CLI\n===\n\nRun it.\n"},
    {"docs/notes.rst", "Notes\n"},
    {"docs/tutorial.rst", "Tutorial\n========\n\nStart here.\n"},
    {"src/flask/helpers.py", "def helper():\n    return 1\n"},
    {"src/flask/ctx.py", "class Ctx:\n    pass\n"},
    {"src/flask/app.py", "app = 1\n"},
    {"src/flask/json.py", "def dumps():\n    return ''\n"},
    {"src/flask/views.py", "class View:\n    pass\n"},
};

constexpr std::string_view kCommitFacts[] = {"committed with this ticket, not written by its sessions",
                                             "trailer contradicts provenance", "trailer unsupported"};

// The developer's batch of more files than the change channel holds, with room for the changes
// already in it: the watcher waits for room, and reads what comes after it seconds late.
std::string fills_the_change_channel() {
    return "mkdir -p scratch && for i in $(seq 1 " + std::to_string(services::monitor::kChangeChannelCapacity + 200) +
           "); do echo $i > scratch/n$i.txt; done";
}

class ReceiptFactsE2eTest : public HookRoadE2eTest {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_on(kFiles)); }

    // The commits `git log` finds whose message carries the ticket's line.
    std::string commits_naming(const std::string& ticket) {
        return repo_.git("log --format=%h --grep='Kestrune-Ticket: " + ticket + "'");
    }

    // T1's agent applies ../why.mbox with `git am`, git's hook before the commit waiting until
    // am's write (a change `where` beyond the `before` it had) is stored and `then` has run: am's
    // commit, stored.
    std::string am_committing_once_its_write_is_stored(const std::string& where, std::size_t before,
                                                       const std::function<void()>& then) {
        const fs::path go = repo_.dir().parent_path() / "commit-go";
        const fs::path hook = repo_.dir() / ".git/hooks/pre-applypatch";
        std::ofstream(hook) << "#!/bin/sh\nuntil [ -e '" << go.string() << "' ]; do sleep 0.05; done\n";
        fs::permissions(hook, fs::perms::owner_all);
        std::thread judged([&] {
            EXPECT_TRUE(wait_count(where, before + 1));
            then();
            std::ofstream{go};
        });
        std::string commit;
        agent_call("s-t1", "git am -q ../why.mbox", kClaude, {}, [&] {
            judged.join();
            commit = repo_.head();
            ASSERT_TRUE(wait_count("git_commit_hash = '" + commit + "'", 1, 30s));
        });
        if (judged.joinable()) judged.join();
        return commit;
    }
};

// Four sessions' work (Claude Code Edits on T1 and T5, a Codex shell edit on T6, a session on no
// ticket) and the developer's own edit, all committed by the developer's `git add -A && git
// commit` with no ticket line: no commit names any of the tickets, so no receipt states a commit
// fact; the shell-edited file's commit row keeps its session as the Edit-tool files do.
TEST_F(ReceiptFactsE2eTest, TheDevelopersBatchCommitWithoutATicketLineIsNoTicketsCommit) {
    start_session("s-t1", "T1", kClaude);
    start_session("s-t5", "T5", kClaude);
    start_session("s-t6", "T6", kCodex);
    run_hooks("SessionStart", {{"session_id", "s-none"}, {"source", "startup"}}, "", kClaude);
    agent_edit("s-t1", "src/flask/helpers.py", "def helper():\n    return 2\n");
    agent_edit("s-t5", "docs/api.rst", "API\n===\n\nThe app object, documented.\n");
    agent_command("s-t6", "printf 'More notes.\\n' >> docs/notes.rst", kCodex);
    agent_edit("s-none", "src/flask/app.py", "app = 2\n");
    repo_.write("README.md", "# flask, by hand\n");
    for (const auto& [path, session] : std::vector<std::pair<std::string, std::string>>{
             {"src/flask/helpers.py", "s-t1"}, {"docs/api.rst", "s-t5"}, {"docs/notes.rst", "s-t6"}, {"src/flask/app.py", "s-none"}}) {
        ASSERT_TRUE(wait_count("file_path = '" + path + "' AND session_id = '" + session + "'", 1)) << joined_lines(credits(path));
    }
    ASSERT_TRUE(wait_count("file_path = 'README.md'", 1));

    run_command("git add -A -- README.md docs src && git commit -q -m 'Batch of the week'");
    const std::string commit = repo_.head();
    ASSERT_TRUE(wait_count("git_commit_hash = '" + commit + "'", 5))
        << joined_lines(rows("SELECT file_path, git_commit_hash FROM change_event"));
    // The agent's shell-edited work keeps its session in the developer's commit, like its Edits.
    EXPECT_EQ(rows("SELECT file_path, provenance_class, session_id FROM change_event WHERE git_commit_hash = '" + commit +
                   "' AND file_path IN ('docs/notes.rst', 'src/flask/helpers.py') ORDER BY file_path"),
              (std::vector<std::string>{"docs/notes.rst|agent_shell|s-t6", "src/flask/helpers.py|agent|s-t1"}));

    for (const std::string ticket : {"T1", "T5", "T6"}) {
        SCOPED_TRACE(ticket);
        ASSERT_EQ(commits_naming(ticket), "");
        const json receipt = built_receipt(ticket);
        ASSERT_TRUE(receipt.is_object());
        for (const auto& fact : fact_texts(receipt)) {
            for (const auto prefix : kCommitFacts) EXPECT_FALSE(fact.starts_with(prefix)) << receipt.dump();
            EXPECT_EQ(fact.find("commits name"), std::string::npos) << receipt.dump();
        }
    }
}

// A shell edit (`sed -i`, `python3 -c`, `printf >>`) of a file beside another actor's uncommitted
// change (the developer's, another session's Edit) leaves both on disk: nothing was discarded. The
// ticket's `git checkout --` of such a file does throw the change away, and says so, also once the
// developer has typed the line again and committed it (with more) later: a commit made after the
// command is no history it put back. The developer's own `git checkout --` in their terminal while
// T5's agent waits in a shell call that runs no git (`sleep 1`) is theirs: no discard of T5's.
TEST_F(ReceiptFactsE2eTest, DiscardedMeansTheOtherActorsContentIsGoneFromTheFile) {
    start_session("s-t5", "T5", kClaude);
    start_session("s-t6", "T6", kCodex);
    const std::string developers = "the developer's uncommitted change was discarded by this ticket's command";
    const std::string sessions = "another session's uncommitted change was discarded by this ticket's command";
    struct Scene {
        std::string path;
        bool developer;  // whose uncommitted change is there first: the developer's, else T5's Edit
        std::string command;  // T6's, through Codex's shell
        bool gone;            // the command threw that change away
    };
    const Scene scenes[] = {
        {"docs/api.rst", false, "python3 -c \"open('docs/api.rst','a').write('Appended.\\n')\"", false},
        {"docs/cli.rst", false, "sed -i 's/Run it./Run it twice./' docs/cli.rst", false},
        {"docs/tutorial.rst", false, "printf 'More.\\n' >> docs/tutorial.rst", false},
        {"src/flask/ctx.py", true, "sed -i 's/pass/x = 1/' src/flask/ctx.py", false},
        {"src/flask/json.py", true, "python3 -c \"open('src/flask/json.py','a').write('# end\\n')\"", false},
        {"docs/notes.rst", true, "printf 'More.\\n' >> docs/notes.rst", false},
        {"src/flask/views.py", true, "git checkout -- src/flask/views.py", true},
        {"src/flask/helpers.py", false, "git checkout -- src/flask/helpers.py", true},
    };
    for (const auto& scene : scenes) {
        SCOPED_TRACE(scene.command);
        const std::string first = scene.developer ? "first line by hand\n" : "first line by T5\n";
        const std::string prior = testing::read_text(repo_.dir() / scene.path);
        if (scene.developer) repo_.write(scene.path, first + prior);
        else agent_edit("s-t5", scene.path, first + prior);
        const std::string where = "file_path = '" + scene.path + "' AND git_commit_hash IS NULL";
        ASSERT_TRUE(wait_count(where, 1));
        agent_command("s-t6", scene.command, kCodex);
        ASSERT_TRUE(poll_until([&] { return credits(scene.path).size() == 2 && credits(scene.path).back() == "agent_shell|s-t6|T6"; }, 20s))
            << joined_lines(credits(scene.path));
        EXPECT_EQ(testing::read_text(repo_.dir() / scene.path).find(first) == std::string::npos, scene.gone);
    }

    // The developer's line in app.py, then their own checkout of it while T5's call runs.
    const std::string app = "src/flask/app.py";
    repo_.write(app, "app = 1\nby hand = 2\n");
    ASSERT_TRUE(wait_count("file_path = '" + app + "'", 1));
    agent_call("s-t5", "sleep 1", kClaude, [&] {
        run_command("git checkout -- " + app);
        ASSERT_TRUE(wait_count("file_path = '" + app + "'", 2)) << joined_lines(credits(app));
    });
    wait_until_changes_before_are_stored("docs/marker-sleep.txt");
    EXPECT_EQ(fact_evidence(built_receipt("T5"), developers), nullptr);

    // T6's checkout throws away the developer's two lines, typed one after the other; they type
    // them again and commit them with more, in a later second of git's clock: git stamps whole
    // seconds from the coarse clock, which lags the exact one by up to a tick.
    const std::string readme = "README.md";
    repo_.write(readme, "# flask\nintro\n");
    ASSERT_TRUE(wait_count("file_path = '" + readme + "'", 1));
    repo_.write(readme, "# flask\nintro\nby hand\n");
    ASSERT_TRUE(wait_count("file_path = '" + readme + "' AND git_commit_hash IS NULL", 2)) << joined_lines(credits(readme));
    agent_command("s-t6", "git checkout -- " + readme, kCodex);
    ASSERT_TRUE(poll_until([&] { return credits(readme).back() == "agent_shell|s-t6|T6"; }, 20s)) << joined_lines(credits(readme));
    std::this_thread::sleep_until(std::chrono::ceil<std::chrono::seconds>(std::chrono::system_clock::now()) +
                                  kCoarseClockLag);
    repo_.write(readme, "# flask\nintro\nby hand\nmore\n");
    run_command("git commit -q -am 'Typed again'");
    const json receipt = built_receipt("T6");
    ASSERT_TRUE(receipt.is_object());
    std::vector<std::string> gone_by_hand{readme}, gone_of_t5;
    for (const auto& scene : scenes) {
        if (scene.gone) (scene.developer ? gone_by_hand : gone_of_t5).push_back(scene.path);
    }
    EXPECT_EQ(fact_evidence(receipt, developers), json(gone_by_hand)) << receipt.dump();
    EXPECT_EQ(fact_evidence(receipt, sessions), json(gone_of_t5)) << receipt.dump();
}

// T5's agent commits its own work, then once more with its ticket line and `git add -A`, sweeping
// in T6's uncommitted work only, and moves T5 to review before that commit is recorded: once it is,
// T5's receipt says whose work the swept file is, without waiting for another review.
TEST_F(ReceiptFactsE2eTest, ATrailerCommitRecordedAfterTheMoveToReviewIsOnTheReceiptWithinSeconds) {
    start_session("s-t5", "T5", kClaude);
    start_session("s-t6", "T6", kCodex);
    agent_edit("s-t5", "docs/api.rst", "API\n===\n\nThe app object, documented.\n");
    ASSERT_TRUE(wait_count("file_path = 'docs/api.rst' AND session_id = 's-t5'", 1));
    // The git poll stores this commit before the next or with it, held as the next is.
    agent_command("s-t5", "git add docs/api.rst && git commit -q -m 'Document the app' -m 'Kestrune-Ticket: T5'", kClaude);
    const std::string own = repo_.head();
    agent_command("s-t6", "printf 'More notes.\\n' >> docs/notes.rst", kCodex);
    ASSERT_TRUE(wait_count("file_path = 'docs/notes.rst' AND session_id = 's-t6'", 1));

    hold("queued");
    agent_command("s-t5", "git add -A -- docs && git commit -q -m 'Tidy the docs' -m 'Kestrune-Ticket: T5'", kClaude);
    const std::string commit = repo_.head();
    ASSERT_TRUE(wait_held("queued"));
    move_to_review("s-t5", "T5");
    ASSERT_TRUE(poll_until([&] { return !stored_receipts("T5").empty(); }, 30s));
    release("queued");
    ASSERT_TRUE(wait_count("git_commit_hash = '" + commit + "'", 1));
    EXPECT_EQ(rows("SELECT file_path, matched_task_id FROM change_event WHERE git_commit_hash = '" + own + "'"),
              std::vector<std::string>{"docs/api.rst|T5"});

    const std::string swept = "trailer contradicts provenance: commits name T5, the write ledger names T6";
    json latest;
    EXPECT_TRUE(poll_until([&] {
        const json receipts = stored_receipts("T5");
        if (receipts.empty()) return false;
        latest = receipts[0];
        return fact_evidence(latest, swept) == json::array({"docs/notes.rst"});
    }, 15s)) << latest.dump();
}

// A test run makes its cache folder the way pytest does (its files in a temporary folder of the
// project, with a ".gitignore" of "*", renamed into place, then the run's own cache files): the
// folder's own .gitignore keeps all of it out of the record.
TEST_F(ReceiptFactsE2eTest, ACacheFolderIgnoredByItsOwnGitignoreIsNotRecorded) {
    const std::string make_cache =
        "python3 -c \"import os, tempfile, pathlib\n"
        "with tempfile.TemporaryDirectory(prefix='pytest-cache-files-', dir='.') as new:\n"
        "    p = pathlib.Path(new)\n"
        "    (p / 'README.md').write_text('# pytest cache directory #\\n')\n"
        "    (p / '.gitignore').write_text('# Created by pytest automatically.\\n*\\n')\n"
        "    (p / 'CACHEDIR.TAG').write_text('Signature: 8a477f597d28d172789f06886806bc55\\n')\n"
        "    p.rename('.pytest_cache')\n"
        "    p.mkdir()\n"
        "for name in ('nodeids', 'lastfailed', 'stepwise'):\n"
        "    f = pathlib.Path('.pytest_cache/v/cache') / name\n"
        "    f.parent.mkdir(parents=True, exist_ok=True)\n"
        "    f.write_text('[]')\"";
    run_command(make_cache);
    ASSERT_TRUE(fs::exists(repo_.dir() / ".pytest_cache/v/cache/nodeids"));
    ASSERT_EQ(repo_.git("status --porcelain --untracked-files=all").find("pytest"), std::string::npos) << "git ignores it";
    ASSERT_NO_FATAL_FAILURE(wait_until_changes_before_are_stored("after-tests.txt"));
    EXPECT_EQ(rows("SELECT file_path FROM change_event WHERE file_path <> 'after-tests.txt'"), std::vector<std::string>{});
}

// Files rewritten with their own bytes (a formatter with nothing to do) and then a git command in
// the same breath: nothing changed, so nothing is recorded of them, whatever git touched meanwhile;
// the file `git rm` removes is its one change.
TEST_F(ReceiptFactsE2eTest, ANoOpRewriteFollowedByAGitCommandIsNoChange) {
    struct Scene {
        std::string command;
        std::vector<std::string> rewritten;
        std::string removed;  // the file the command deletes; empty: none
    };
    const Scene scenes[] = {
        {"git status --porcelain >/dev/null", {"docs/api.rst", "docs/cli.rst"}, ""},
        {"git diff --stat >/dev/null", {"docs/notes.rst", "docs/tutorial.rst"}, ""},
        {"git add -A", {"src/flask/helpers.py", "src/flask/ctx.py"}, ""},
        {"git rm -q src/flask/views.py", {"src/flask/app.py", "src/flask/json.py"}, "src/flask/views.py"},
    };
    int marker = 0;
    for (const auto& scene : scenes) {
        SCOPED_TRACE(scene.command);
        std::string rewrite;
        for (const auto& path : scene.rewritten) {
            rewrite += "python3 -c \"import sys; p = sys.argv[1]; b = open(p, 'rb').read(); open(p, 'wb').write(b)\" " +
                       path + " && ";
        }
        run_command(rewrite + scene.command);
        ASSERT_NO_FATAL_FAILURE(wait_until_changes_before_are_stored("marker-" + std::to_string(++marker) + ".txt"));
        for (const auto& path : scene.rewritten) {
            EXPECT_EQ(rows("SELECT change_type, provenance_class FROM change_event WHERE file_path = '" + path + "'"),
                      std::vector<std::string>{})
                << path;
        }
        if (!scene.removed.empty()) {
            EXPECT_TRUE(wait_count("file_path = '" + scene.removed + "' AND change_type = 'file_delete'", 1))
                << joined_lines(rows("SELECT file_path, change_type FROM change_event"));
        }
    }
}

// The scenes whose commit stays younger than one shipped git poll for seconds: files rewritten with
// their own bytes and a `git status` in that time hold what they held before the commit too, so
// they are no change (HEAD's newer commit alone did not tell that).
using ReceiptFactsShippedPollE2eTest = ReceiptFactsE2eTest;

// Commits another clone made (another author, no ticket line) that the agent's pull or fetch and
// rebase bring in are not the session's commits: its command wrote their files from history, it
// did not make them, also when the 5 s poll stores the commit after the command's change.
TEST_F(ReceiptFactsShippedPollE2eTest, AnUpstreamCommitThatThePullOrRebaseBringsInIsNotTheSessionsCommit) {
    start_session("s-t1", "T1", kClaude);
    const fs::path upstream_dir = repo_.dir().parent_path() / "upstream-clone";
    repo_.git("clone -q . '" + upstream_dir.string() + "'");
    auto upstream = testing::GitRepo::existing(upstream_dir);
    struct Scene {
        std::string command;
        std::string file;
    };
    const Scene scenes[] = {
        {"git pull -q --no-rebase --ff-only '" + upstream_dir.string() + "' main", "docs/pulled.rst"},
        {"git fetch -q '" + upstream_dir.string() + "' main && git rebase -q FETCH_HEAD", "docs/rebased.rst"},
    };
    for (const auto& scene : scenes) {
        SCOPED_TRACE(scene.command);
        upstream.write(scene.file, "Written upstream.\n");
        upstream.git("add " + scene.file);
        upstream.git("commit -q -m 'Upstream work'", "GIT_AUTHOR_NAME='Up Stream' GIT_AUTHOR_EMAIL=up@example.com");
        const std::string commit = upstream.head();
        agent_command("s-t1", scene.command, kClaude);
        ASSERT_EQ(repo_.head(), commit);
        ASSERT_TRUE(wait_count("git_commit_hash = '" + commit + "'", 1, 30s))
            << joined_lines(rows("SELECT file_path, git_commit_hash FROM change_event"));
        EXPECT_EQ(rows("SELECT file_path, session_id, matched_task_id FROM change_event WHERE git_commit_hash = '" +
                       commit + "'"),
                  std::vector<std::string>{scene.file + "|-|-"});
    }
    const json receipt = built_receipt("T1");
    ASSERT_TRUE(receipt.is_object());
    EXPECT_EQ(sorted_this_ticket(receipt), std::vector<std::string>{}) << receipt.dump();
}

// One ticket's session writes a file from its shell on a branch of its own, commits it without a
// ticket line and writes on; another ticket's session puts the commit's content back (`git
// checkout <commit> -- file`) before the 5 s poll stores the commit. The checkout wrote the file
// from the commit, it made no commit: the commit is still the first session's, with its ticket.
TEST_F(ReceiptFactsShippedPollE2eTest, AnotherTicketsCommitCheckedOutBeforeThePollIsStillItsSessions) {
    start_session("s-t5", "T5", kClaude);
    start_session("s-t1", "T1", kClaude);
    agent_command("s-t5", "git switch -q -c side", kClaude);
    agent_command("s-t5", "printf 'Then read the API.\\n' >> docs/tutorial.rst", kClaude);
    agent_command("s-t5", "git commit -q -am 'Point to the API'", kClaude);
    const std::string commit = repo_.head();
    agent_command("s-t5", "printf 'And the CLI.\\n' >> docs/tutorial.rst", kClaude);
    agent_command("s-t1", "git checkout " + commit + " -- docs/tutorial.rst", kClaude);
    ASSERT_EQ(repo_.git("status --porcelain -- docs/tutorial.rst"), "");
    ASSERT_TRUE(wait_count("git_commit_hash = '" + commit + "'", 1, 30s))
        << joined_lines(rows("SELECT file_path, git_commit_hash FROM change_event"));
    EXPECT_EQ(rows("SELECT session_id, matched_task_id FROM change_event WHERE git_commit_hash = '" + commit + "'"),
              std::vector<std::string>{"s-t5|T5"})
        << joined_lines(rows("SELECT file_path, git_commit_hash, session_id, provenance_class, rowid FROM change_event"));
}

// The agent's shell edit, the developer's commit of it with no ticket line, and only then the
// agent's report of the edit: the commit stored before the report credited its change carries the
// session all the same, as it does when the report comes first.
TEST_F(ReceiptFactsShippedPollE2eTest, ACommitStoredBeforeTheReportOfTheChangeItTakesCarriesTheSession) {
    start_session("s-t1", "T1", kClaude);
    const std::string command = "printf 'Late.\\n' >> docs/notes.rst";
    run_command(command);
    ASSERT_TRUE(wait_count("file_path = 'docs/notes.rst'", 1));
    run_command("git commit -q -am 'Notes'");
    const std::string commit = repo_.head();
    ASSERT_TRUE(wait_count("git_commit_hash = '" + commit + "'", 1, 30s));
    run_hooks("PostToolUse",
              {{"session_id", "s-t1"},
               {"tool_name", "Bash"},
               {"tool_input", {{"command", command}}},
               {"tool_response", {{"stdout", ""}, {"stderr", ""}, {"interrupted", false}, {"isImage", false}}},
               {"tool_use_id", "call_late"}},
              "Bash", kClaude);
    EXPECT_EQ(credits("docs/notes.rst"), std::vector<std::string>{"agent_shell|s-t1|T1"});
    EXPECT_EQ(rows("SELECT session_id, matched_task_id FROM change_event WHERE git_commit_hash = '" + commit + "'"),
              std::vector<std::string>{"s-t1|T1"});
}

// T5's agent commits, sweeping in T6's uncommitted work, and moves T5 to review while the change
// consumer still holds the commit records the monitor's own tick sent: the poll the move asks for
// finds the commit known and sends nothing, and the version at the review move still waits for
// those records and names whose work the swept file is.
TEST_F(ReceiptFactsShippedPollE2eTest, TheReviewMovesVersionWaitsForTheCommitATickSentJustBefore) {
    start_session("s-t5", "T5", kClaude);
    start_session("s-t6", "T6", kCodex);
    agent_command("s-t6", "printf 'More notes.\\n' >> docs/notes.rst", kCodex);
    ASSERT_TRUE(wait_count("file_path = 'docs/notes.rst' AND session_id = 's-t6'", 1));
    ASSERT_NO_FATAL_FAILURE(wait_until_changes_before_are_stored("before.txt"));

    const std::size_t ticks_sent = times_logged("new commits detected");
    hold("queued");
    agent_command("s-t5", "git add -A -- docs && git commit -q -m 'Tidy the docs' -m 'Kestrune-Ticket: T5'", kClaude);
    const std::string commit = repo_.head();
    ASSERT_TRUE(poll_until([&] { return times_logged("new commits detected") > ticks_sent; }, 20s));
    ASSERT_TRUE(wait_held("queued"));
    move_to_review("s-t5", "T5");
    EXPECT_TRUE(poll_until([&] {
        return times_logged("receipt build waits for the change consumer to store polled commits") > 0;
    }, 10s));
    release("queued");
    ASSERT_TRUE(poll_until([&] { return !stored_receipts("T5").empty(); }, 30s));
    const json at_review = stored_receipts("T5").back();
    EXPECT_EQ(fact_evidence(at_review, "trailer contradicts provenance: commits name T5, the write ledger names T6"),
              json::array({"docs/notes.rst"}))
        << at_review.dump();
    EXPECT_EQ(count("git_commit_hash = '" + commit + "'"), 1u);
}

// T5's agent commits its work with its ticket line; at once, before the 5 s poll stores that
// commit, T1's agent reverts it and moves T1 to review. The version a reviewer sees at the review
// move names the revert of T5's work, and not T1's own work as undone.
TEST_F(ReceiptFactsShippedPollE2eTest, TheReviewMovesVersionNamesARevertOfACommitYoungerThanOnePoll) {
    start_session("s-t5", "T5", kClaude);
    start_session("s-t1", "T1", kClaude);
    agent_command("s-t5", "printf 'Then read the API.\\n' >> docs/tutorial.rst && "
                          "git commit -q -am 'Point to the API' -m 'Kestrune-Ticket: T5'", kClaude);
    const std::string reverted = repo_.head();
    agent_command("s-t1", "git revert --no-edit HEAD", kClaude);
    // The watcher's batch of the revert's write may still be on its way when the agent's report
    // is in; a review move before it is stored gets its fact from the late rebuild instead.
    ASSERT_NO_FATAL_FAILURE(wait_until_changes_before_are_stored("after-revert.txt"));
    move_to_review("s-t1", "T1");
    ASSERT_TRUE(poll_until([&] { return !stored_receipts("T1").empty(); }, 30s));
    const json at_review = stored_receipts("T1").back();
    const auto facts = fact_texts(at_review);
    const std::string revert_fact = "this ticket's command reverted another ticket's committed work (ticket T5, commit " +
                                    reverted.substr(0, 12) + ")";
    EXPECT_NE(std::find(facts.begin(), facts.end(), revert_fact), facts.end()) << at_review.dump();
    EXPECT_EQ(std::find(facts.begin(), facts.end(), "work reverted: the file holds what the base commit holds"),
              facts.end())
        << at_review.dump();
}

// The same with the change consumer far behind the writes: the watcher's batch of T5's write is
// read only once T1's command has written the file again (putting back what T5's commit replaced,
// or bringing in T5's commit from its branch). That batch did not make the content it finds, so
// T1's command's commit and its fact are still T1's. Also when the watcher cannot even take T1's
// write in: the developer's batch of more files than the change channel holds, written between
// the two calls, keeps its loop waiting for room, and the consumer stays behind for seconds more
// (T1's write is stored well after its revert's commit was made, as on a busy machine).
TEST_F(ReceiptFactsShippedPollE2eTest, AWriteReadOnlyAfterALaterCommandsWriteLeavesThatContentToTheLaterCommand) {
    constexpr auto kCallsApart = 700ms;
    struct Scene {
        std::string t5_command;  // T5's write and commit
        std::string t1_command;  // T1's command over it
        std::string verb;
        bool t1_commits;  // T1's command makes a commit that is its own (a revert; a copy is T5's work)
        bool channel_full = false;  // the developer's larger batch fills the change channel between the calls
                                    // and the consumer is released only `kFarBehind` after T1's command
    };
    const std::string kFillsTheChannel = fills_the_change_channel();
    const Scene scenes[] = {
        {"printf 'Then read the API.\\n' >> docs/tutorial.rst && "
         "git commit -q -am 'Point to the API' -m 'Kestrune-Ticket: T5'",
         "git revert --no-edit HEAD", "reverted", true},
        {"git switch -q -c side && printf 'See the CLI.\\n' >> docs/cli.rst && "
         "git commit -q -am 'Point to the CLI' -m 'Kestrune-Ticket: T5' && git switch -q main",
         "git cherry-pick side", "brought in", false},
        {"printf 'Then read the CLI.\\n' >> docs/notes.rst && "
         "git commit -q -am 'Point to the CLI page' -m 'Kestrune-Ticket: T5'",
         "git revert --no-edit HEAD", "reverted", true, true},
    };
    start_session("s-t5", "T5", kClaude);
    start_session("s-t1", "T1", kClaude);
    int marker = 0;
    for (const auto& scene : scenes) {
        SCOPED_TRACE(scene.t1_command);
        ASSERT_NO_FATAL_FAILURE(wait_until_changes_before_are_stored("before-" + std::to_string(++marker) + ".txt"));
        hold("queued");
        const std::string before = repo_.head();
        agent_command("s-t5", scene.t5_command, kClaude);
        const std::string t5_commit = repo_.git("rev-parse " + std::string(scene.verb == "reverted" ? "HEAD" : "side"));
        ASSERT_TRUE(wait_held("queued"));
        if (scene.channel_full) run_command(kFillsTheChannel);
        // Two agents' calls further apart than a shell call's reach before a change: T5's call
        // naming the file is not taken for the writer of T1's.
        std::this_thread::sleep_for(kCallsApart);
        agent_command("s-t1", scene.t1_command, kClaude);
        const std::string t1_commit = repo_.head();
        ASSERT_NE(t1_commit, before);
        if (scene.channel_full) std::this_thread::sleep_for(kFarBehind);
        release("queued");
        ASSERT_TRUE(wait_count("git_commit_hash = '" + t1_commit + "'", 1, 30s))
            << joined_lines(rows("SELECT file_path, git_commit_hash FROM change_event"));
        ASSERT_NO_FATAL_FAILURE(wait_until_changes_before_are_stored("after-" + std::to_string(marker) + ".txt"));
        const auto stored = [&] {
            return joined_lines(rows("SELECT rowid, file_path, change_type, provenance_class, session_id, matched_task_id, "
                                     "git_commit_hash, blob_oid FROM change_event WHERE rowid > 0 ORDER BY rowid"));
        };
        if (scene.t1_commits) {
            EXPECT_EQ(rows("SELECT session_id, matched_task_id FROM change_event WHERE git_commit_hash = '" + t1_commit + "'"),
                      std::vector<std::string>{"s-t1|T1"})
                << stored();
        }
        const json receipt = built_receipt("T1");
        ASSERT_TRUE(receipt.is_object());
        const std::string fact = "this ticket's command " + scene.verb + " another ticket's committed work (ticket T5, commit " +
                                 t5_commit.substr(0, 12) + ")";
        const auto facts = fact_texts(receipt);
        EXPECT_NE(std::find(facts.begin(), facts.end(), fact), facts.end()) << receipt.dump() << "\n" << stored();
    }
}

// A write read behind a backlog after a later act that set the file's times but wrote nothing (a
// `touch`, heard in a later batch): no later change records the content, so the write's own
// change still does.
TEST_F(ReceiptFactsShippedPollE2eTest, AWriteReadAfterALaterTouchOfItsFileIsStillRecorded) {
    start_session("s-t5", "T5", kClaude);
    ASSERT_NO_FATAL_FAILURE(wait_until_changes_before_are_stored("before.txt"));
    hold("queued");
    agent_command("s-t5", "printf 'Then read the API.\\n' >> docs/tutorial.rst", kClaude);
    ASSERT_TRUE(wait_held("queued"));
    run_command("touch docs/tutorial.rst");
    release("queued");
    ASSERT_NO_FATAL_FAILURE(wait_until_changes_before_are_stored("after.txt"));
    EXPECT_EQ(credits("docs/tutorial.rst"), std::vector<std::string>{"agent_shell|s-t5|T5"})
        << joined_lines(rows("SELECT rowid, file_path, change_type, provenance_class, session_id FROM change_event"));
}

// The agent's merge makes content of its own (both branches changed the file), with the consumer
// seconds behind: the merge commit is the command's, so the file it wrote is the ticket's change,
// not one brought in from someone else's older commit.
TEST_F(ReceiptFactsShippedPollE2eTest, AMergeStoredSecondsLateIsStillTheTicketsChange) {
    start_session("s-t1", "T1", kClaude);
    repo_.git("switch -q -c side");
    repo_.write("docs/tutorial.rst", "Tutorial\n========\n\nStart here.\n\nThen read the API.\n");
    repo_.git("commit -q -am 'Point to the API'");
    repo_.git("switch -q main");
    repo_.write("docs/tutorial.rst", "The tutorial\n========\n\nStart here.\n");
    repo_.git("commit -q -am 'Name the tutorial'");
    ASSERT_NO_FATAL_FAILURE(wait_until_changes_before_are_stored("before.txt"));
    hold("queued");
    agent_command("s-t1", "git merge -q --no-edit side", kClaude);
    ASSERT_EQ(testing::read_bytes(repo_.dir() / "docs/tutorial.rst"), "The tutorial\n========\n\nStart here.\n\nThen read the API.\n");
    ASSERT_TRUE(wait_held("queued"));
    std::this_thread::sleep_for(kFarBehind);
    release("queued");
    ASSERT_NO_FATAL_FAILURE(wait_until_changes_before_are_stored("after.txt"));
    const json receipt = built_receipt("T1");
    ASSERT_TRUE(receipt.is_object());
    EXPECT_EQ(sorted_this_ticket(receipt), std::vector<std::string>{"docs/tutorial.rst"})
        << receipt.dump() << "\n"
        << joined_lines(rows("SELECT rowid, file_path, change_type, provenance_class, session_id, matched_task_id, "
                             "git_commit_hash FROM change_event ORDER BY rowid"));
}

// Files rewritten with their own bytes and a `git status` right after a commit of another file are
// no change, also when the consumer is behind (as on a loaded machine): the git poll has sent the
// commit, but it is stored only after the watcher heard the rewrites, just before their changes.
TEST_F(ReceiptFactsShippedPollE2eTest, ANoOpRewriteRightAfterACommitIsNoChange) {
    const std::vector<std::string> rewritten = {"docs/api.rst", "docs/cli.rst", "docs/notes.rst", "src/flask/app.py"};
    std::string rewrite;
    for (const auto& path : rewritten) {
        rewrite += "python3 -c \"import sys; p = sys.argv[1]; b = open(p, 'rb').read(); open(p, 'wb').write(b)\" " +
                   path + " && ";
    }
    rewrite += "git status --porcelain >/dev/null";
    const auto expect_no_change = [&] {
        for (const auto& path : rewritten) {
            EXPECT_EQ(rows("SELECT change_type, provenance_class, created_at FROM change_event WHERE file_path = '" + path + "'"),
                      std::vector<std::string>{})
                << path << "\n"
                << joined_lines(rows("SELECT rowid, file_path, git_commit_hash, heard_at, created_at FROM change_event "
                                     "WHERE git_commit_hash IS NOT NULL ORDER BY rowid DESC LIMIT 3"));
        }
    };
    repo_.write("README.md", "# flask\n\nA micro framework.\n");
    repo_.git("commit -q -am 'Say what it is'");
    run_command(rewrite);
    ASSERT_NO_FATAL_FAILURE(wait_until_changes_before_are_stored("after-rewrite.txt"));
    ASSERT_TRUE(wait_count("git_commit_hash = '" + repo_.head() + "'", 1, 20s));
    expect_no_change();

    hold("queued");
    repo_.write("README.md", "# flask\n\nA micro web framework.\n");
    ASSERT_TRUE(wait_held("queued"));
    const std::size_t polls = times_logged("new commits detected");
    repo_.git("commit -q -am 'Say what kind'");
    const std::string commit = repo_.head();
    ASSERT_TRUE(poll_until([&] { return times_logged("new commits detected") > polls; }, 30s));
    run_command(rewrite);
    release("queued");
    ASSERT_TRUE(wait_count("git_commit_hash = '" + commit + "'", 1, 30s));
    ASSERT_NO_FATAL_FAILURE(wait_until_changes_before_are_stored("after-held-rewrite.txt"));
    expect_no_change();
}

// The agent's git commands that write the index or settle a conflict are its own acts: `git rm
// --cached` then its ticket's commit (the work tree keeps the file; the commit's deletion is the
// session's, not the ticket line's alone), and `git checkout --ours` / `--theirs` after its
// conflicted merge (the session's write of each file).
TEST_F(ReceiptFactsShippedPollE2eTest, TheAgentsIndexAndConflictCommandsAreItsSessions) {
    // Later than a whole-tree command's change is ever read after its report, within the window in
    // which a late report still explains a change.
    constexpr auto kBehind = 2s;
    start_session("s-t1", "T1", kClaude);
    agent_call("s-t1", "git rm -q --cached docs/notes.rst", kClaude);
    agent_call("s-t1", "git commit -q -m 'Stop tracking the notes' -m 'Kestrune-Ticket: T1'", kClaude);
    const std::string untracked = repo_.head();
    ASSERT_TRUE(fs::exists(repo_.dir() / "docs/notes.rst"));
    ASSERT_TRUE(wait_count("git_commit_hash = '" + untracked + "'", 1, 30s));
    EXPECT_EQ(rows("SELECT change_type, provenance_class, session_id, matched_task_id FROM change_event WHERE "
                   "git_commit_hash = '" + untracked + "'"),
              std::vector<std::string>{"file_delete|agent_shell|s-t1|T1"})
        << joined_lines(rows("SELECT rowid, file_path, change_type, provenance_class, session_id, git_commit_hash "
                             "FROM change_event ORDER BY rowid"));

    repo_.git("switch -q -c side");
    repo_.write("docs/api.rst", "API\n===\n\nThe app object, on the side.\n");
    repo_.write("docs/cli.rst", "CLI\n===\n\nRun it on the side.\n");
    repo_.git("commit -q -am 'Side docs'");
    repo_.git("switch -q main");
    repo_.write("docs/api.rst", "API\n===\n\nThe app object, on main.\n");
    repo_.write("docs/cli.rst", "CLI\n===\n\nRun it on main.\n");
    repo_.git("commit -q -am 'Main docs'");
    ASSERT_NO_FATAL_FAILURE(wait_until_changes_before_are_stored("before-merge.txt"));
    agent_call("s-t1", "git merge -q --no-edit side || true", kClaude);
    ASSERT_NE(testing::read_text(repo_.dir() / "docs/api.rst").find("<<<<<<<"), std::string::npos);
    ASSERT_NO_FATAL_FAILURE(wait_until_changes_before_are_stored("after-merge.txt"));
    // The watcher hears the two checkouts seconds after their calls, as on a busy machine.
    hold("queued");
    run_command(fills_the_change_channel());
    ASSERT_TRUE(wait_held("queued"));
    agent_call("s-t1", "git checkout --ours docs/api.rst", kClaude);
    agent_call("s-t1", "git checkout --theirs docs/cli.rst", kClaude);
    ASSERT_EQ(testing::read_text(repo_.dir() / "docs/api.rst"), "API\n===\n\nThe app object, on main.\n");
    ASSERT_EQ(testing::read_text(repo_.dir() / "docs/cli.rst"), "CLI\n===\n\nRun it on the side.\n");
    std::this_thread::sleep_for(kBehind);
    release("queued");
    ASSERT_NO_FATAL_FAILURE(wait_until_changes_before_are_stored("after-resolve.txt"));
    for (const std::string path : {"docs/api.rst", "docs/cli.rst"}) {
        EXPECT_TRUE(poll_until([&] { return !credits(path).empty() && credits(path).back() == "agent_shell|s-t1|T1"; }, 10s))
            << path << "\n" << joined_lines(credits(path));
    }

    const json receipt = built_receipt("T1");
    ASSERT_TRUE(receipt.is_object());
    const json not_written = fact_evidence(receipt, "committed with this ticket, not written by its sessions");
    EXPECT_TRUE(not_written.is_null() || std::find(not_written.begin(), not_written.end(), "docs/notes.rst") == not_written.end())
        << receipt.dump();
}

// T1's agent applies a patch (`git apply`), and T5's agent's `git commit -am` with its ticket line
// takes what the patch wrote, within the same second: git keeps whole seconds, so the commit's
// time is no later than the watcher heard the patch's write, yet it was made after. The apply
// makes no commits, and T5's call that made this one began after T1's was reported: the file stays
// the work of T1's session on both rows; T5's receipt says its line contradicts that, and T1's
// says nothing was brought in.
TEST_F(ReceiptFactsShippedPollE2eTest, AnotherTicketsCommitInTheSecondOfAPatchStaysTheWritersWork) {
    start_session("s-t1", "T1", kClaude);
    start_session("s-t5", "T5", kCodex);
    run_command("printf 'Run it twice.\\n' >> docs/cli.rst && git diff > ../own.patch && git checkout -- docs/cli.rst");
    ASSERT_NO_FATAL_FAILURE(wait_until_changes_before_are_stored("before.txt"));
    const std::size_t before = count("file_path = 'docs/cli.rst'");
    // Both calls in one second of git's clock, as two quick agents make them.
    const auto now = std::chrono::system_clock::now();
    std::this_thread::sleep_until(std::chrono::ceil<std::chrono::seconds>(now));
    agent_call("s-t1", "git apply ../own.patch", kClaude);
    ASSERT_TRUE(wait_count("file_path = 'docs/cli.rst'", before + 1));
    agent_call("s-t5", "git commit -q -am 'Tidy the CLI docs' -m 'Kestrune-Ticket: T5'", kCodex);
    const std::string commit = repo_.head();
    ASSERT_TRUE(wait_count("git_commit_hash = '" + commit + "'", 1, 30s));
    ASSERT_NO_FATAL_FAILURE(wait_until_changes_before_are_stored("after.txt"));
    const auto stored = [&] {
        return joined_lines(rows("SELECT rowid, file_path, provenance_class, session_id, matched_task_id, git_commit_hash, "
                                 "heard_at FROM change_event WHERE file_path = 'docs/cli.rst' ORDER BY rowid")) +
               repo_.git("log -1 --format=%cI");
    };
    EXPECT_TRUE(poll_until([&] { return !credits("docs/cli.rst").empty() && credits("docs/cli.rst").back() == "agent_shell|s-t1|T1"; }, 10s))
        << stored();
    EXPECT_EQ(rows("SELECT session_id, matched_task_id FROM change_event WHERE git_commit_hash = '" + commit + "'"),
              std::vector<std::string>{"s-t1|T1"})
        << stored();
    const json t1 = built_receipt("T1");
    ASSERT_TRUE(t1.is_object());
    for (const auto& fact : fact_texts(t1)) EXPECT_EQ(fact.find(" brought in "), std::string::npos) << t1.dump();
    const json t5 = built_receipt("T5");
    ASSERT_TRUE(t5.is_object());
    EXPECT_EQ(fact_evidence(t5, "trailer contradicts provenance: commits name T5, the write ledger names T1"),
              json::array({"docs/cli.rst"}))
        << t5.dump();
}

// The same sweep with the watcher far behind git's writers: the developer's batch of more files
// than the change channel holds keeps its loop waiting for room while T1's and T6's agents write
// through git (a patch, an older commit's file, a branch's tree read into the work tree, which names
// no path) and T5's `git commit -am` takes all of it, so the writes reach the consumer only after
// the git poll found the commit, when HEAD already holds what each file holds. Each write is still
// its writer's change, not a rewrite that left the file as it was, and the commit's row of it stays
// the writer's too.
TEST_F(ReceiptFactsShippedPollE2eTest, AnotherTicketsCommitOfGitsWritesTheWatcherHearsLateStaysTheWritersWork) {
    struct Writer {
        std::string session;
        std::string ticket;
        const char* agent;
        std::string command;
        std::string path;  // the file it writes
    };
    const Writer writers[] = {
        {"s-t1", "T1", kClaude, "git apply ../own.patch", "docs/cli.rst"},
        {"s-t6", "T6", kCodex, "git restore --source=api docs/api.rst", "docs/api.rst"},
        {"s-t1", "T1", kClaude, "git read-tree -m -u notes", "docs/notes.rst"},
    };
    start_session("s-t1", "T1", kClaude);
    start_session("s-t6", "T6", kCodex);
    start_session("s-t5", "T5", kCodex);
    run_command("printf 'Run it twice.\\n' >> docs/cli.rst && git diff > ../own.patch && git checkout -- docs/cli.rst");
    // Two branches of the developer's, neither of them on a ticket.
    repo_.git("switch -q -c api");
    repo_.write("docs/api.rst", "API\n===\n\nThe application object.\n");
    repo_.git("commit -q -am 'Name the application object'");
    repo_.git("switch -q -c notes main");
    repo_.write("docs/notes.rst", "Notes\n=====\n");
    repo_.git("commit -q -am 'Title the notes'");
    repo_.git("switch -q main");
    ASSERT_NO_FATAL_FAILURE(wait_until_changes_before_are_stored("before.txt"));
    hold("queued");
    run_command(fills_the_change_channel());
    ASSERT_TRUE(wait_held("queued"));
    // The patch first, with no other git command near its write: T5's agent appends a line of its
    // own before git runs again.
    for (const auto& writer : writers) {
        agent_call(writer.session, writer.command, writer.agent);
        if (&writer == &writers[0]) agent_call("s-t5", "printf 'def loads():\\n    return 0\\n' >> src/flask/json.py", kCodex);
    }
    const std::size_t polls = times_logged("new commits detected");
    agent_call("s-t5", "git commit -q -am 'Tidy the docs' -m 'Kestrune-Ticket: T5'", kCodex);
    const std::string commit = repo_.head();
    ASSERT_EQ(repo_.git("show --format= --name-only HEAD"), "docs/api.rst\ndocs/cli.rst\ndocs/notes.rst\nsrc/flask/json.py");
    ASSERT_TRUE(poll_until([&] { return times_logged("new commits detected") > polls; }, 30s));
    release("queued");
    ASSERT_TRUE(wait_count("git_commit_hash = '" + commit + "'", std::size(writers) + 1, 30s));
    ASSERT_NO_FATAL_FAILURE(wait_until_changes_before_are_stored("after.txt"));
    const auto stored = [&] {
        return joined_lines(rows("SELECT rowid, file_path, provenance_class, session_id, matched_task_id, git_commit_hash, "
                                 "heard_at, created_at FROM change_event WHERE file_path LIKE 'docs/%' ORDER BY rowid")) +
               repo_.git("log -1 --format=%cI");
    };
    std::map<std::string, json> contradicted;  // the paths T5's receipt must name, by writer's ticket
    for (const auto& writer : writers) {
        SCOPED_TRACE(writer.command);
        const std::string credit = "agent_shell|" + writer.session + "|" + writer.ticket;
        EXPECT_TRUE(poll_until([&] { return !credits(writer.path).empty() && credits(writer.path).back() == credit; }, 10s))
            << stored();
        EXPECT_EQ(rows("SELECT session_id, matched_task_id FROM change_event WHERE git_commit_hash = '" + commit +
                       "' AND file_path = '" + writer.path + "'"),
                  std::vector<std::string>{writer.session + "|" + writer.ticket})
            << stored();
        contradicted[writer.ticket].push_back(writer.path);
    }
    for (const std::string ticket : {"T1", "T6"}) {
        const json receipt = built_receipt(ticket);
        ASSERT_TRUE(receipt.is_object());
        for (const auto& fact : fact_texts(receipt)) EXPECT_EQ(fact.find(" brought in "), std::string::npos) << receipt.dump();
    }
    const json t5 = built_receipt("T5");
    ASSERT_TRUE(t5.is_object());
    for (auto& [ticket, paths] : contradicted) {
        std::sort(paths.begin(), paths.end());
        EXPECT_EQ(fact_evidence(t5, "trailer contradicts provenance: commits name T5, the write ledger names " + ticket), paths)
            << t5.dump();
    }
}

// T5's commit, T1's revert of it, then T1's `git pull --rebase`, which rewrites both onto another
// clone's commit: the receipt names the revert once, not once per copy of the commit it undid.
TEST_F(ReceiptFactsShippedPollE2eTest, ARevertOfACommitARebaseRewroteIsNamedOnce) {
    start_session("s-t5", "T5", kClaude);
    start_session("s-t1", "T1", kClaude);
    const fs::path upstream_dir = repo_.dir().parent_path() / "upstream-clone";
    repo_.git("clone -q . '" + upstream_dir.string() + "'");
    auto upstream = testing::GitRepo::existing(upstream_dir);
    agent_call("s-t5", "printf 'Then read the API.\\n' >> docs/tutorial.rst && "
                       "git commit -q -am 'Point to the API' -m 'Kestrune-Ticket: T5'", kClaude);
    const std::string reverted = repo_.head();
    ASSERT_TRUE(wait_count("git_commit_hash = '" + reverted + "'", 1, 30s));
    agent_call("s-t1", "git revert --no-edit HEAD", kClaude);
    ASSERT_TRUE(wait_count("git_commit_hash = '" + repo_.head() + "'", 1, 30s));
    upstream.write("docs/pulled.rst", "Written upstream.\n");
    upstream.git("add docs/pulled.rst");
    upstream.git("commit -q -m 'Upstream work'", "GIT_AUTHOR_NAME='Up Stream' GIT_AUTHOR_EMAIL=up@example.com");
    agent_call("s-t1", "git pull -q --rebase '" + upstream_dir.string() + "' main", kClaude);
    const std::string rewritten = repo_.git("rev-parse HEAD~1");
    ASSERT_NE(rewritten, reverted);
    ASSERT_TRUE(wait_count("git_commit_hash = '" + repo_.head() + "'", 1, 30s));
    ASSERT_NO_FATAL_FAILURE(wait_until_changes_before_are_stored("after-rebase.txt"));
    const json receipt = built_receipt("T1");
    ASSERT_TRUE(receipt.is_object());
    std::vector<std::string> reverts;
    for (const auto& fact : fact_texts(receipt))
        if (fact.starts_with("this ticket's command reverted")) reverts.push_back(fact);
    EXPECT_EQ(reverts.size(), 1u) << receipt.dump();
    for (const auto& fact : reverts) {
        EXPECT_TRUE(fact.find(reverted.substr(0, 12)) != std::string::npos ||
                    fact.find(rewritten.substr(0, 12)) != std::string::npos)
            << fact;
    }
}

// T1's agent applies T6's mail with `git am`. The consumer judges am's write while am has written
// the file and the index but not committed yet (git's hook before the commit waits for that), so
// the write is git's for now; the commit is stored too, and only then comes the agent's report (a
// loaded machine runs the hook late). The write becomes T1's session's, but the commit am made of
// T6's mail stays T6's work by its line, as it is when the report comes first.
TEST_F(ReceiptFactsShippedPollE2eTest, AnAmOfAnotherTicketsMailReportedAfterItsCommitWasStoredIsThatTicketsWork) {
    start_session("s-t6", "T6", kCodex);
    start_session("s-t1", "T1", kClaude);
    agent_call("s-t6", "git switch -q -c side && printf 'Say why.\\n' >> docs/notes.rst && "
                       "git commit -q -am 'Say why' -m 'Kestrune-Ticket: T6'", kCodex);
    ASSERT_NO_FATAL_FAILURE(wait_until_changes_before_are_stored("side.txt"));
    agent_call("s-t6", "git format-patch -q -1 --stdout > ../why.mbox && git switch -q main && git branch -q -D side", kCodex);
    ASSERT_NO_FATAL_FAILURE(wait_until_changes_before_are_stored("before.txt"));
    const std::string where = "file_path = 'docs/notes.rst' AND git_commit_hash IS NULL";
    const std::size_t before = count(where);
    // Git's hook waits for the word that am may commit, given once its write is stored (or the
    // wait for it gave up).
    const std::string commit = am_committing_once_its_write_is_stored(where, before, [] {});
    ASSERT_FALSE(commit.empty());
    ASSERT_NO_FATAL_FAILURE(wait_until_changes_before_are_stored("after.txt"));
    const auto stored = [&] {
        return joined_lines(rows("SELECT rowid, provenance_class, session_id, matched_task_id, git_commit_hash, heard_at "
                                 "FROM change_event WHERE file_path = 'docs/notes.rst' ORDER BY rowid"));
    };
    EXPECT_EQ(credits("docs/notes.rst").back(), "agent_shell|s-t1|T1") << stored();
    EXPECT_EQ(rows("SELECT provenance_class, session_id, matched_task_id FROM change_event WHERE git_commit_hash = '" +
                   commit + "'"),
              std::vector<std::string>{"trailer|-|T6"})
        << stored();
}

// T6's agent commits a script's edit on a branch of its own and switches back within one call, so
// that no git poll finds HEAD at the commit; T1's agent switches to the branch a moment later. The
// poll first finds the commit then, and it and the switch's change are stored before the switch's
// report, the change as nobody's (no call names the file). Once the report credits the change to
// T1's switch, which makes no commits and only brought the commit in, the commit stays T6's work,
// stored after the switch as it is, and T1's receipt says its command brought it in.
TEST_F(ReceiptFactsShippedPollE2eTest, AnotherTicketsCommitFirstFoundAfterASwitchToItsBranchStaysThatTicketsWork) {
    constexpr auto kCallsApart = 700ms;
    start_session("s-t6", "T6", kCodex);
    start_session("s-t1", "T1", kClaude);
    const fs::path script = repo_.dir().parent_path() / "say-why.sh";
    std::ofstream(script) << "printf 'Say why.\\n' >> docs/notes.rst\n";
    agent_call("s-t6", "git switch -q -c side && sh ../say-why.sh && "
                       "git commit -q -am 'Say why' -m 'Kestrune-Ticket: T6' && git switch -q main", kCodex);
    const std::string commit = repo_.git("rev-parse side");
    ASSERT_NO_FATAL_FAILURE(wait_until_changes_before_are_stored("before.txt"));
    const std::string where = "file_path = 'docs/notes.rst' AND git_commit_hash IS NULL";
    const std::size_t before = count(where);
    // The two agents take turns further apart than a whole-tree git call's report may lag its
    // writes: T6's switch back is not taken for the writer of T1's switch's change.
    std::this_thread::sleep_for(kCallsApart);
    agent_call("s-t1", "git switch -q side", kClaude, {}, [&] {
        ASSERT_TRUE(wait_count(where, before + 1));
        ASSERT_TRUE(wait_count("git_commit_hash = '" + commit + "'", 1, 30s));
    });
    ASSERT_NO_FATAL_FAILURE(wait_until_changes_before_are_stored("after.txt"));
    const auto stored = [&] {
        return joined_lines(rows("SELECT rowid, provenance_class, session_id, matched_task_id, git_commit_hash, heard_at, "
                                 "timestamp FROM change_event WHERE file_path = 'docs/notes.rst' ORDER BY rowid")) +
               repo_.git("log -1 --format=%cI side") + "\n" +
               joined_lines(rows("SELECT w.ts, w.duration_ms, w.session_id, c.command FROM write_ledger w LEFT JOIN "
                                 "write_ledger_command c ON c.ledger_row_id = w.id ORDER BY w.ts"));
    };
    EXPECT_TRUE(poll_until([&] {
        const auto credited = credits("docs/notes.rst");
        return !credited.empty() && credited.back() == "agent_shell|s-t1|T1";
    }, 10s)) << stored();
    // T6's by its line, or by its session's change, should a poll have found HEAD at the commit after all.
    const auto committed = rows("SELECT COALESCE(session_id, '-') || '|' || COALESCE(matched_task_id, '-') FROM "
                                "change_event WHERE git_commit_hash = '" + commit + "'");
    EXPECT_TRUE(committed == std::vector<std::string>{"-|T6"} || committed == std::vector<std::string>{"s-t6|T6"})
        << joined_lines(committed) << "\n" << stored();
    const json receipt = built_receipt("T1");
    ASSERT_TRUE(receipt.is_object());
    const auto facts = fact_texts(receipt);
    EXPECT_NE(std::find(facts.begin(), facts.end(),
                        "this ticket's command brought in another ticket's committed work (ticket T6, commit " +
                            commit.substr(0, 12) + ")"),
              facts.end())
        << receipt.dump() << "\n" << stored();
}

// T6's call names a file and appends to it; right after its report T1's git command puts HEAD's
// bytes back, heard before T1's report while T6's call lies within the shell rule's reach of the
// change, which credits T6 whenever git's witness does not see the command's index lock (`git
// apply -R` takes none, nor, here, does the write of `git stash push -- f`). T1's report takes
// the put-back: HEAD's bytes, of a file changed after T1's call began, which was after T6's
// ended, whether the command names no path or names the file. T6's append stays T6's. So do the
// bytes a command writes from elsewhere than HEAD: the commit it names (`restore --source`), or
// the index over the developer's staged change (`checkout --`).
TEST_F(ReceiptFactsShippedPollE2eTest, APutBackJustAfterAnotherSessionsCallNamedThePathIsThePutBacks) {
    struct Scene {
        std::string path;
        std::string put_back;  // {f}: the path
        std::string left;      // what the file holds after it; empty: what it held before T6's append
    };
    const std::string first_cli = testing::read_text(repo_.dir() / "docs/cli.rst");
    const Scene scenes[] = {
        {"docs/notes.rst", "git diff | git apply -R", ""},
        {"docs/api.rst", "git checkout -- {f}", ""},
        {"src/flask/ctx.py", "git stash push -q -- {f}", ""},
        {"src/flask/views.py", "git diff {f} | git apply -R", ""},
        {"docs/cli.rst", "git restore --source=HEAD~1 {f}", first_cli},
        {"src/flask/app.py", "git checkout -- {f}", "app = 2\n"},
    };
    // The developer commits a change of docs/cli.rst and stages one of src/flask/app.py.
    repo_.write("docs/cli.rst", "CLI\n===\n\nRun it with flask.\n");
    repo_.git("commit -q -am 'Say how to run it'");
    repo_.write("src/flask/app.py", "app = 2\n");
    repo_.git("add src/flask/app.py");
    ASSERT_NO_FATAL_FAILURE(wait_until_changes_before_are_stored("staged.txt"));
    start_session("s-t6", "T6", kCodex);
    start_session("s-t1", "T1", kClaude);
    for (const Scene& scene : scenes) {
        std::string command = scene.put_back;
        if (const auto at = command.find("{f}"); at != std::string::npos) command.replace(at, 3, scene.path);
        SCOPED_TRACE(command);
        const std::string left = scene.left.empty() ? testing::read_text(repo_.dir() / scene.path) : scene.left;
        const std::string where = "file_path = '" + scene.path + "' AND git_commit_hash IS NULL";
        const std::size_t before = count(where);
        agent_call("s-t6", "printf 'Say why.\\n' >> " + scene.path, kCodex, {},
                   [&] { ASSERT_TRUE(wait_count(where, before + 1)); });
        agent_call("s-t1", command, kClaude, {}, [&] { ASSERT_TRUE(wait_count(where, before + 2)); });
        ASSERT_EQ(testing::read_text(repo_.dir() / scene.path), left);
        const auto stored = [&] {
            return joined_lines(rows("SELECT rowid, provenance_class, session_id, provenance_ref, blob_oid, heard_at FROM "
                                     "change_event WHERE " + where + " ORDER BY rowid")) +
                   joined_lines(rows("SELECT w.id, w.ts, w.duration_ms, w.session_id FROM write_ledger w ORDER BY w.ts"));
        };
        // The developer's own changes before the scene keep their rows, ahead of these two.
        EXPECT_TRUE(poll_until([&] {
            const auto credited = credits(scene.path);
            return credited.size() >= before &&
                   std::vector<std::string>(credited.begin() + static_cast<std::ptrdiff_t>(before), credited.end()) ==
                       std::vector<std::string>{"agent_shell|s-t6|T6", "agent_shell|s-t1|T1"};
        }, 10s)) << stored();
    }
}

// The same mail, with T6's report of its `git switch` back to main run late (a loaded machine): it
// arrives while T1's `git am` runs, after am's write was stored, so the switch's span holds that
// write and its report credits it to T6's session. Git lets one command at a time write the work
// tree, and am began after the switch: T1's report, when it comes, takes the write back.
TEST_F(ReceiptFactsShippedPollE2eTest, AnAmsWriteHeardBeforeTheLateReportOfAnotherSessionsSwitchIsTheAms) {
    start_session("s-t6", "T6", kCodex);
    start_session("s-t1", "T1", kClaude);
    agent_call("s-t6", "git switch -q -c side && printf 'Say why.\\n' >> docs/notes.rst && "
                       "git commit -q -am 'Say why' -m 'Kestrune-Ticket: T6'", kCodex);
    ASSERT_NO_FATAL_FAILURE(wait_until_changes_before_are_stored("side.txt"));
    // T6's call runs now; its report waits.
    const std::string back = "git format-patch -q -1 --stdout > ../why.mbox && git switch -q main && git branch -q -D side";
    run_hooks("PreToolUse", {{"session_id", "s-t6"}, {"tool_name", "Bash"}, {"tool_input", {{"command", back}}},
                             {"tool_use_id", "call_back"}}, "Bash", kCodex);
    run_command(back);
    ASSERT_NO_FATAL_FAILURE(wait_until_changes_before_are_stored("before.txt"));
    const std::string where = "file_path = 'docs/notes.rst' AND git_commit_hash IS NULL";
    const std::size_t before = count(where);
    const auto stored = [&] {
        return joined_lines(rows("SELECT rowid, provenance_class, session_id, matched_task_id, provenance_ref, "
                                 "git_commit_hash, heard_at FROM change_event WHERE file_path = 'docs/notes.rst' "
                                 "ORDER BY rowid")) +
               joined_lines(rows("SELECT id, session_id, duration_ms, ts FROM write_ledger ORDER BY rowid"));
    };
    // Am's write is stored, then T6's report comes, then am may commit.
    const std::string commit = am_committing_once_its_write_is_stored(where, before, [&] {
        report_shell_call("s-t6", back, kCodex, "call_back");
        EXPECT_TRUE(poll_until([&] { return credits("docs/notes.rst").back() == "agent_shell|s-t6|T6"; }, 10s))
            << stored();
    });
    ASSERT_FALSE(commit.empty());
    ASSERT_NO_FATAL_FAILURE(wait_until_changes_before_are_stored("after.txt"));
    EXPECT_EQ(credits("docs/notes.rst").back(), "agent_shell|s-t1|T1") << stored();
    EXPECT_EQ(rows("SELECT provenance_class, session_id, matched_task_id FROM change_event WHERE git_commit_hash = '" +
                   commit + "'"),
              std::vector<std::string>{"trailer|-|T6"})
        << stored();
}

// The developer edits a file and puts its committed content back: the second change's patch is
// not the patch of the older commit that brought that content, which it did not make.
TEST_F(ReceiptFactsE2eTest, AChangesDiffIsNeverAnOlderCommitsPatch) {
    const std::string where = "file_path = 'docs/cli.rst' AND git_commit_hash IS NULL";
    const std::string committed = "CLI\n===\n\nRun it twice.\n";
    const auto stored = [&] {
        return joined_lines(rows("SELECT rowid, timestamp, created_at, git_commit_hash, blob_oid, provenance_class "
                                 "FROM change_event WHERE file_path = 'docs/cli.rst'"));
    };
    // Each write is stored before the next act, so that no row of an earlier one is counted as a
    // later one's when the watcher's batch and the git poll come in either order.
    repo_.write("docs/cli.rst", committed);
    ASSERT_TRUE(wait_count(where, 1)) << stored();
    repo_.git("commit -q -am 'Run it twice'");
    ASSERT_TRUE(wait_count("git_commit_hash = '" + repo_.head() + "'", 1)) << stored();
    const std::size_t before = count(where);
    repo_.write("docs/cli.rst", committed + "Edited.\n");
    ASSERT_TRUE(wait_count(where, before + 1)) << stored();
    repo_.write("docs/cli.rst", committed);
    ASSERT_TRUE(wait_count(where, before + 2)) << stored();
    const auto ids = rows("SELECT id FROM change_event WHERE " + where + " ORDER BY rowid DESC LIMIT 1");
    const json diff = change_diff(ids.at(0));
    if (diff.value("known", false)) {
        EXPECT_EQ(diff.value("patch", "").find("+Run it twice."), std::string::npos) << diff.dump() << "\n" << stored();
    }
}

}  // namespace
}  // namespace kestrune::e2e::hook_road
