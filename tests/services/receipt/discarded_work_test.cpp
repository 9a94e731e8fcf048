// What a ticket's shell commands threw away of the developer's uncommitted work: a change heard
// while one of its calls ran counts whoever it is credited to when no session's call explains it
// (a `make clean` that names no path) and the call may run git, but not when another session's
// call does (that session's own `rm` while this ticket's tests ran), nor when the call runs no git
// at all (the developer's own `git checkout --` while the agent's `sleep` ran). The developer's
// lines are judged against the commits made by the command's time, never a later HEAD; and what
// the candidates' bound leaves unjudged is counted on the receipt.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/queries/ledger_commands.hpp"
#include "services/receipt/compute.hpp"
#include "services/receipt/discarded_work.hpp"
#include "services/receipt/input.hpp"
#include "services/receipt/receipt_input_db.hpp"
#include "support/git_repo.hpp"

namespace kestrune::services::receipt {
namespace {

using input_fixture::at;
using input_fixture::Change;
using input_fixture::ReceiptInputDb;

class DiscardedWorkTest : public ::testing::Test {
protected:
    DiscardedWorkTest() {
        db_.task("t2", "T8 Signup");
        db_.session("S2");
        // t1's long call (its tests) ran from 60 s to 120 s; t2's call at 90 s.
        ledger("w1", "S", "t1", 60000, at(120));
        ledger("w2", "S2", "t2", 500, at(90));
        // The developer's new file, not committed.
        db_.change(Change().path("notes.txt").task(std::nullopt).provenance("human_unknown").ts(at(30))
                       .change_type("file_add").blob("1111111111111111111111111111111111111111"));
    }
    void ledger(const std::string& id, const std::string& session, const std::string& task, int duration_ms,
                const std::string& ts, const std::optional<std::string>& command = std::nullopt, bool cut = false) {
        db_.run("INSERT INTO write_ledger (id, project_id, session_id, task_id_at_call, tool, path, kind, duration_ms, ts) "
                "VALUES (?1, 'P', ?2, ?3, 'Bash', '', 'shell', ?4, ?5)",
                id, session, task, duration_ms, ts);
        if (command) {
            ASSERT_TRUE(db::queries::insert_ledger_command(db_.conn(), id, *command, cut));
        }
    }
    std::vector<std::string> of_the_developer(const std::string& task) {
        auto found = discarded_work(db_.conn(), "P", task, at(0), "");
        EXPECT_TRUE(found) << found.error().to_string();
        return found ? found->of_the_developer : std::vector<std::string>{"<error>"};
    }
    ReceiptInputDb db_;
};

TEST_F(DiscardedWorkTest, AChangeAnotherSessionsCallExplainsIsNotThisTicketsDiscard) {
    db_.change(Change().path("notes.txt").task("t2").session("S2").provenance("agent_shell").provenance_ref("w2")
                   .ts(at(90)).change_type("file_delete"));
    EXPECT_EQ(of_the_developer("t1"), std::vector<std::string>{});
    EXPECT_EQ(of_the_developer("t2"), std::vector<std::string>{"notes.txt"});
}

TEST_F(DiscardedWorkTest, AChangeNoSessionExplainsWhileTheTicketsCallRanIsItsDiscard) {
    db_.change(Change().path("notes.txt").task(std::nullopt).provenance("human_unknown").ts(at(100))
                   .change_type("file_delete"));
    EXPECT_EQ(of_the_developer("t1"), std::vector<std::string>{"notes.txt"});
    EXPECT_EQ(of_the_developer("t2"), std::vector<std::string>{});
}

// The developer's own deletion heard while t1's long call ran, credited to no session: the call's
// discard only when its command may have run git (a make or npm run target, a script file, an
// interpreter, git itself, or what the recorder cut short), not when it plainly ran none (a wait,
// a reader, the project's tests).
TEST_F(DiscardedWorkTest, AChangeNoSessionExplainsIsTheCallsDiscardOnlyWhenItsCommandMayRunGit) {
    db_.change(Change().path("notes.txt").task(std::nullopt).provenance("human_unknown").ts(at(200))
                   .change_type("file_delete"));
    const struct {
        const char* command;
        bool discards;
        bool cut = false;
    } calls[] = {
        {"sleep 30", false},
        {"npm test", false},
        {"cd src && ls -la && git status", false},
        {"pytest -q tests", false},
        {"bash -lc 'sleep 30'", false},
        {"make -s reset", true},
        {"npm run reset", true},
        {"yarn wipe", true},
        {"./scripts/reset.sh", true},
        {"sh scripts/wipe.sh", true},
        {"python3 tools/reset.py", true},
        {"sh -c 'git checkout -- .'", true},
        {"git checkout -- .", true},
        {"sleep 1; $(cat reset.cmd)", true},
        {"find . -name '*.txt' -exec git checkout -- {} +", true},
        {"sleep 30 && ls", true, true},
    };
    int n = 0;
    for (const auto& call : calls) {
        SCOPED_TRACE(call.command);
        const std::string id = "call" + std::to_string(++n);
        // Each call spans the deletion, one after the other; only the newest is still running.
        db_.run("DELETE FROM write_ledger WHERE id LIKE 'call%'");
        ledger(id, "S", "t1", 60000, at(230), call.command, call.cut);
        EXPECT_EQ(of_the_developer("t1"), call.discards ? std::vector<std::string>{"notes.txt"} : std::vector<std::string>{});
    }
}

// A repository whose file the developer adds a line to, and the ticket's `git checkout --` of it,
// stored as the record stores them; a commit holding the developer's line (with a line of the
// agent's beside it) is made at a time a case chooses.
class DiscardedLinesTest : public ::testing::Test {
protected:
    static constexpr const char* kFile = "app.py";

    DiscardedLinesTest() {
        repo_.write(kFile, "one\n");
        base_ = repo_.blob(repo_.commit_all("first"), kFile);
        repo_.write(kFile, "one\nmine\n");
        theirs_ = repo_.git(std::string("hash-object -w ") + kFile);
        db_.run("INSERT INTO write_ledger (id, project_id, session_id, task_id_at_call, tool, path, kind, duration_ms, ts) "
                "VALUES ('w3', 'P', 'S', 't1', 'Bash', '', 'shell', 500, ?1)",
                at(60));
        EXPECT_TRUE(db::queries::insert_ledger_command(db_.conn(), "w3", std::string("git checkout -- ") + kFile, false));
        db_.change(Change().path(kFile).task(std::nullopt).provenance("vcs").source("git_commit").commit(repo_.head())
                       .ts(at(-100)).blob(base_));
        db_.change(Change().path(kFile).task(std::nullopt).provenance("human_unknown").ts(at(30)).blob(theirs_));
        db_.change(Change().path(kFile).session("S").provenance("agent_shell").provenance_ref("w3").ts(at(60))
                       .blob(base_));
    }
    // Commits the developer's line and one more on `branch`, committed at kT plus `seconds`.
    void commit_line_at(double seconds, const std::string& branch) {
        const auto when = std::chrono::duration_cast<std::chrono::seconds>(
                              util::time::parse_rfc3339(at(seconds))->time_since_epoch()).count();
        const std::string date = "@" + std::to_string(when) + " +0000";
        if (branch != "main") repo_.git("switch -q -c " + branch);
        repo_.write(kFile, "one\nmine\nown\n");
        repo_.git("commit -q -am 'mine and own'", "GIT_AUTHOR_DATE='" + date + "' GIT_COMMITTER_DATE='" + date + "'");
    }
    std::vector<std::string> of_the_developer() {
        auto found = discarded_work(db_.conn(), "P", "t1", at(0), repo_.dir().string());
        EXPECT_TRUE(found) << found.error().to_string();
        return found ? found->of_the_developer : std::vector<std::string>{"<error>"};
    }
    ReceiptInputDb db_;
    testing::TempFolder folder_{"discarded-lines"};
    testing::GitRepo repo_{folder_.path() / "repo"};
    std::string base_;
    std::string theirs_;
};

// The same lines typed and committed again after the checkout are no history the checkout put
// back: the developer's line was thrown away when it ran, whatever HEAD holds now.
TEST_F(DiscardedLinesTest, ALaterCommitOfTheSameLinesLeavesTheDiscardNamed) {
    commit_line_at(90, "main");
    EXPECT_EQ(of_the_developer(), std::vector<std::string>{kFile});
}

// The line went into a commit before the command took it out of the work tree (`commit -am` on a
// branch, the switch back, the branch merged): history, not work thrown away.
TEST_F(DiscardedLinesTest, LinesCommittedBeforeTheCommandAndMergedBackAreHistory) {
    commit_line_at(45, "feat");
    repo_.git("switch -q main");
    repo_.git("merge -q --no-ff --no-edit feat", "GIT_COMMITTER_DATE='@1900000000 +0000'");
    EXPECT_EQ(of_the_developer(), std::vector<std::string>{});
}

// A command that discards more files than the check judges: the receipt names those it judged and
// says how many more there are, rather than leaving them out unsaid.
TEST(DiscardedWorkBound, TheFilesPastTheCheckedBoundAreCountedOnTheReceipt) {
    ReceiptInputDb db;
    db.run("INSERT INTO write_ledger (id, project_id, session_id, task_id_at_call, tool, path, kind, duration_ms, ts) "
           "VALUES ('w9', 'P', 'S', 't1', 'Bash', '', 'shell', 500, ?1)",
           at(60));
    constexpr int kFiles = 503;
    db.exec("BEGIN");
    for (int i = 0; i < kFiles; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "notes/n%03d.txt", i);
        db.change(Change().path(name).task(std::nullopt).provenance("human_unknown").ts(at(10)).change_type("file_add")
                      .blob("1111111111111111111111111111111111111111"));
        db.change(Change().path(name).session("S").provenance("agent_shell").provenance_ref("w9").ts(at(60))
                      .change_type("file_delete"));
    }
    db.exec("COMMIT");
    auto inputs = gather_receipt_inputs(db.conn(), "t1", {});
    ASSERT_TRUE(inputs) << inputs.error().to_string();
    const ComputedReceipt receipt = compute_receipt(*inputs, DeterministicJudge{});
    std::size_t named = 0;
    std::vector<std::string> unchecked;
    for (const auto& fact : receipt.body.facts) {
        if (fact.fact == "the developer's uncommitted change was discarded by this ticket's command") {
            named = fact.evidence.size();
        } else if (fact.fact.starts_with("the developer's uncommitted change may also have been discarded")) {
            unchecked.push_back(fact.fact);
        }
    }
    EXPECT_EQ(named, 500u);
    EXPECT_EQ(unchecked, std::vector<std::string>{"the developer's uncommitted change may also have been discarded by "
                                                  "this ticket's command in 3 more files, not checked"});
}

}  // namespace
}  // namespace kestrune::services::receipt
