// What a ticket's shell commands threw away of the developer's uncommitted work: a change heard
// while one of its calls ran counts whoever it is credited to when no session's call explains it
// (a `make clean` that names no path) and the call may run git, but not when another session's
// call does (that session's own `rm` while this ticket's tests ran), nor when the call runs no git
// at all (the developer's own `git checkout --` while the agent's `sleep` ran). The developer's
// lines are judged against the commits made by the command's time, never a later HEAD; and what
// the candidates' bound leaves unjudged is counted on the receipt.
#include <chrono>
#include <cstdio>
#include <ostream>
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

// Found by argument lookup, so in the record's own namespace.
inline void PrintTo(const WrittenUnderOtherTicket& work, std::ostream* os) { *os << work.path << " (" << work.task_id << ")"; }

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

// Several actors' uncommitted changes of one file, one over another, and the ticket's command
// that puts the file back (or a target of its call that runs git naming no path): every actor
// whose lines the file lost with the command is named, however deep its change lies; an actor
// whose lines were gone before the command, or that a later change brought back, is not.
class DiscardedLayersTest : public ::testing::Test {
protected:
    static constexpr const char* kFile = "app.py";
    static constexpr const char* kBase = "one\n";

    enum class Who {
        Developer,   // typed in a terminal: nobody's
        Codex,       // session S2 on t2
        Ticketless,  // session S3, no ticket
        Own,         // the ticket's own session S, its Edit tool
        Checkout,    // S's `git checkout -- app.py`
        Make,        // S's `make -s reset`: the change credited to no session, heard while the call ran
        Stash,       // S's `git stash -q`
        Pop,         // S's `git stash pop -q`
    };
    struct Step {
        Who who;
        const char* content = kBase;
    };

    DiscardedLayersTest() {
        repo_.write(kFile, kBase);
        const std::string head = repo_.commit_all("first");
        db_.task("t2", "T8 Signup");
        db_.session("S2");
        db_.session("S3");
        db_.change(Change().path(kFile).task(std::nullopt).provenance("vcs").source("git_commit").commit(head)
                       .ts(at(-100)).blob(repo_.blob(head, kFile)));
    }

    std::string blob_of(const char* content) {
        repo_.write(kFile, content);
        return repo_.git(std::string("hash-object -w ") + kFile);
    }
    void call(const std::string& id, int duration_ms, double seconds, const std::string& command) {
        db_.run("INSERT INTO write_ledger (id, project_id, session_id, task_id_at_call, tool, path, kind, duration_ms, ts) "
                "VALUES (?1, 'P', 'S', 't1', 'Bash', '', 'shell', ?2, ?3)",
                id, duration_ms, at(seconds));
        ASSERT_TRUE(db::queries::insert_ledger_command(db_.conn(), id, command, false));
    }
    void run(const std::vector<Step>& steps) {
        double seconds = 0;
        int calls = 0;
        for (const Step& step : steps) {
            seconds += 10;
            const std::string blob = blob_of(step.content);
            const std::string id = "w" + std::to_string(++calls);
            Change change = Change().path(kFile).ts(at(seconds)).blob(blob);
            switch (step.who) {
                case Who::Developer: change.task(std::nullopt).provenance("human_unknown"); break;
                case Who::Codex: change.task("t2").session("S2").provenance("agent_shell").provenance_ref("c" + id); break;
                case Who::Ticketless: change.task(std::nullopt).session("S3").provenance("agent"); break;
                case Who::Own: change.session("S").provenance("agent"); break;
                case Who::Checkout: call(id, 500, seconds, std::string("git checkout -- ") + kFile); break;
                case Who::Stash: call(id, 500, seconds, "git stash -q"); break;
                case Who::Pop: call(id, 500, seconds, "git stash pop -q"); break;
                case Who::Make:
                    call(id, 60000, seconds + 5, "make -s reset");
                    change.task(std::nullopt).provenance("human_unknown");
                    break;
            }
            if (step.who == Who::Checkout || step.who == Who::Stash || step.who == Who::Pop) {
                change.session("S").provenance("agent_shell").provenance_ref(id);
            }
            db_.change(change);
        }
    }
    ReceiptInputDb db_;
    testing::TempFolder folder_{"discarded-layers"};
    testing::GitRepo repo_{folder_.path() / "repo"};
};

TEST_F(DiscardedLayersTest, EveryActorWhoseLinesThePutBackTookOutIsNamedAtEveryDepth) {
    using W = Who;
    const std::vector<WrittenUnderOtherTicket> none;
    const std::vector<WrittenUnderOtherTicket> codex{{kFile, "t2"}};
    const std::vector<std::string> developer{kFile};
    const struct {
        const char* name;
        std::vector<Step> steps;
        std::vector<std::string> of_the_developer;
        std::vector<WrittenUnderOtherTicket> of_other_sessions;
    } cases[] = {
        {"the developer's line, Codex's above it, the developer's again",
         {{W::Developer, "one\nmine\n"}, {W::Codex, "one\nmine\nt2\n"}, {W::Developer, "one\nmine\nt2\nmine 2\n"},
          {W::Checkout}},
         developer, codex},
        {"Codex's line beneath the developer's",
         {{W::Codex, "one\nt2\n"}, {W::Developer, "one\nt2\nmine\n"}, {W::Checkout}}, developer, codex},
        {"the developer's line beneath two of Codex's changes",
         {{W::Developer, "one\nmine\n"}, {W::Codex, "one\nmine\nt2\n"}, {W::Codex, "one\nmine\nt2\nt2 2\n"},
          {W::Checkout}},
         developer, codex},
        {"the developer's line beneath the ticket's own edit",
         {{W::Developer, "one\nmine\n"}, {W::Own, "one\nmine\nown\n"}, {W::Checkout}}, developer, none},
        {"the developer's line beneath a ticketless session's and Codex's",
         {{W::Developer, "one\nmine\n"}, {W::Ticketless, "one\nmine\nthree\n"}, {W::Codex, "one\nmine\nthree\nt2\n"},
          {W::Checkout}},
         developer, {{kFile, ""}, {kFile, "t2"}}},
        {"a make target over the developer's line and Codex's above it",
         {{W::Developer, "one\nmine\n"}, {W::Codex, "one\nmine\nt2\n"}, {W::Make}}, developer, codex},
        {"a make target over Codex's line", {{W::Codex, "one\nt2\n"}, {W::Make}}, {}, codex},
        {"a make target over the developer's line beneath the ticket's own edit",
         {{W::Developer, "one\nmine\n"}, {W::Own, "one\nmine\nown\n"}, {W::Make}}, developer, none},
        // Codex's change took the developer's line out before the command: Codex discarded it.
        {"the developer's line Codex replaced before the put-back",
         {{W::Developer, "one\nmine\n"}, {W::Codex, "one\nt2\n"}, {W::Codex, "one\nt2\nt2 2\n"}, {W::Checkout}}, {},
         codex},
        // An edit beside them all keeps every line.
        {"the ticket's edit beside the developer's and Codex's lines",
         {{W::Developer, "one\nmine\n"}, {W::Codex, "one\nmine\nt2\n"}, {W::Own, "one\nmine\nt2\nown\n"}}, {}, none},
        // The stash put back brings every layer back.
        {"the ticket's git stash and stash pop over the developer's and Codex's lines",
         {{W::Developer, "one\nmine\n"}, {W::Codex, "one\nmine\nt2\n"}, {W::Stash}, {W::Pop, "one\nmine\nt2\n"}}, {},
         none},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        db_.run("DELETE FROM change_event WHERE git_commit_hash IS NULL");
        db_.run("DELETE FROM write_ledger_command");
        db_.run("DELETE FROM write_ledger");
        run(c.steps);
        auto found = discarded_work(db_.conn(), "P", "t1", at(0), repo_.dir().string());
        ASSERT_TRUE(found) << found.error().to_string();
        EXPECT_EQ(found->of_the_developer, c.of_the_developer);
        EXPECT_EQ(found->of_other_sessions, c.of_other_sessions);
    }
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
