// A commit that an agent's git command put on the branch is that session's only if the command made
// it: one of another committer than this clone's identity, from a second before the command began,
// was made elsewhere (fetched with no record of the fetch) and is nobody's work here, whether the
// working-tree change it takes was stored before it or after.
#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/queries/change_events.hpp"
#include "db/stored_values.hpp"
#include "services/changes/change_stamping.hpp"
#include "support/git_repo.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::changes {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

constexpr const char* kRebase = "git fetch -q --no-write-fetch-head ../origin.git main:upstream && git rebase -q upstream";

struct Case {
    std::string name;
    std::string committer;                  // the commit's committer email
    std::chrono::seconds made_before_start;  // how long before the command began it was committed
    std::optional<std::int64_t> duration_ms = 500;  // the command's reported duration
    bool command_stored = true;             // its text is beside its row (a report's file rows come first)
    bool nobodys = true;                    // the commit is nobody's; else the command's session's
    std::string command = kRebase;
};

class BroughtInCommitTest : public ::testing::TestWithParam<Case> {
protected:
    BroughtInCommitTest() : conn_(kestrune::testing::migrated_main_db(folder_ / "kestrune.db")) {
        run("INSERT INTO project (id, name, goal_statement) VALUES ('p1', 'One', '');"
            "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('ph1', 'p1', 'Phase', 1);"
            "INSERT INTO task (id, phase_id, name) VALUES ('t1', 'ph1', 'Login');"
            "INSERT INTO agent_session (id, project_id, agent, first_seen, last_seen) VALUES "
            "('s1', 'p1', 'claude', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z');"
            "INSERT INTO repo_connection (project_id, path) VALUES ('p1', '" + repo_.dir().string() + "');");
        repo_.git("config user.name 'Dev One'");
        repo_.git("config user.email dev@example.com");
        repo_.write("f.txt", "base\n");
        repo_.commit_all("base");
    }

    void run(const std::string& sql) {
        auto done = conn_.execute_batch(sql);
        ASSERT_TRUE(done) << done.error().to_string() << "\n" << sql;
    }
    static std::string at(Clock::duration offset) { return db::canonical_timestamp(began_ + offset); }

    // The commit, made `made_before` the command began by `committer`.
    std::string commit(const std::string& committer, std::chrono::seconds made_before) {
        const auto seconds = std::chrono::floor<std::chrono::seconds>(began_ - made_before).time_since_epoch().count();
        repo_.write("f.txt", "base\nupstream\n");
        repo_.git("add -A");
        repo_.git("commit -q -m 'Upstream'", "GIT_COMMITTER_EMAIL=" + committer + " GIT_COMMITTER_DATE='@" +
                                                 std::to_string(seconds) + " +0000'");
        return repo_.head();
    }

    // The agent's command: its shell row, reported at its end, and its text.
    void command(const Case& c) {
        const auto duration = std::chrono::milliseconds(c.duration_ms.value_or(500));
        run("INSERT INTO write_ledger (id, project_id, session_id, task_id_at_call, tool_use_id, tool, path, kind, "
            "duration_ms, ts) VALUES ('w1', 'p1', 's1', 't1', 'call_1', 'Bash', '', 'shell', " +
            (c.duration_ms ? std::to_string(*c.duration_ms) : std::string("NULL")) + ", '" + at(duration) + "');");
        if (c.command_stored) {
            run("INSERT INTO write_ledger_command (ledger_row_id, command) VALUES ('w1', '" + c.command + "');");
        }
    }

    // The command's working-tree change of f.txt, as the watcher stored it and the shell rule credited it.
    void worktree_change(const std::string& blob) {
        run("INSERT INTO change_event (id, project_id, source, change_type, file_path, provenance_class, provenance_ref, "
            "session_id, matched_task_id, blob_oid, timestamp) VALUES ('c1', 'p1', 'file_watch', 'file_modify', 'f.txt', "
            "'agent_shell', 'w1', 's1', 't1', '" + blob + "', '" + at(300ms) + "');");
    }

    monitor::WatchedChange commit_record(const std::string& hash, const std::string& blob, std::chrono::seconds made_before) {
        monitor::WatchedChange c;
        c.project_id = "p1";
        c.source = std::string(monitor::kSourceGitCommit);
        c.file_path = "f.txt";
        c.abs_path = repo_.dir() / "f.txt";
        c.git_commit_hash = hash;
        c.commit_message = "Upstream";
        c.blob_oid = blob;
        c.detected_at = std::to_string(
            std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::floor<std::chrono::seconds>(began_ - made_before).time_since_epoch())
                .count());
        return c;
    }

    std::string stored_commit(const monitor::WatchedChange& c) {
        db::queries::NewChangeEvent row;
        row.project_id = "p1";
        row.source = c.source;
        row.change_type = "file_modify";
        row.file_path = "f.txt";
        row.git_commit_hash = c.git_commit_hash;
        row.commit_message = c.commit_message;
        row.blob_oid = c.blob_oid;
        row.provenance_class = "unverified";
        auto id = db::queries::insert_change_event(conn_, row);
        EXPECT_TRUE(id) << id.error().to_string();
        return id.value_or("");
    }

    // The working-tree change c1 of f.txt as a late report (or the consumer) stamps it by its id:
    // heard 300 ms into the command, with the verdict it was given.
    static monitor::WatchedChange stamped_c1(const std::string& blob, const std::string& provenance,
                                             std::optional<std::string> ref = std::nullopt) {
        monitor::WatchedChange c;
        c.project_id = "p1";
        c.source = std::string(monitor::kSourceFileWatch);
        c.file_path = "f.txt";
        c.detected_at = at(300ms);
        c.blob_oid = blob;
        c.provenance_override = provenance;
        c.provenance_ref = std::move(ref);
        return c;
    }

    std::string credit(const std::string& id) {
        auto statement = conn_.prepare("SELECT provenance_class || '|' || coalesce(session_id, '-') FROM change_event WHERE id = ?1");
        statement->bind_all(id);
        auto row = statement->step();
        return row && *row ? statement->column_text(0) : "<none>";
    }

    // A tenth of a second into its second: a commit two seconds before is within the slack rule's
    // three, so only the committer tells.
    static inline const Clock::time_point began_ = std::chrono::floor<std::chrono::seconds>(Clock::now() - 1h) + 100ms;
    kestrune::testing::TempFolder folder_{"brought-in-commit"};
    kestrune::testing::GitRepo repo_{folder_ / "repo"};
    db::Connection conn_;
    StampingCache cache_;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

TEST_P(BroughtInCommitTest, TheCommitIsTheCommandsOnlyIfItCouldHaveMadeIt) {
    const Case& c = GetParam();
    const std::string hash = commit(c.committer, c.made_before_start);
    const std::string blob = repo_.blob(hash, "f.txt");
    command(c);
    const auto record = commit_record(hash, blob, c.made_before_start);
    const std::string expected = c.nobodys ? "unverified|-" : "agent_shell|s1";

    // The change stored first, then the commit.
    worktree_change(blob);
    const auto id = stored_commit(record);
    ASSERT_TRUE(apply_change_stamp(conn_, id, record, cache_));
    EXPECT_EQ(credit(id), expected) << "commit stamped after its change";

    // The commit stored first, then the change, credited late (stamped by its id alone).
    run("DELETE FROM change_event;");
    const auto early = stored_commit(record);
    ASSERT_TRUE(apply_change_stamp(conn_, early, record, cache_));
    worktree_change(blob);
    ASSERT_TRUE(apply_change_stamp(conn_, "c1", stamped_c1(blob, "agent_shell", "w1"), cache_));
    EXPECT_EQ(credit(early), expected) << "commit stamped before its change";
}

INSTANTIATE_TEST_SUITE_P(
    Commits, BroughtInCommitTest,
    ::testing::Values(Case{"OtherCloneBeforeTheCommand", "two@example.com", 2s},
                      Case{"OtherCloneBeforeTheCommandWhoseTextIsNotStoredYet", "two@example.com", 2s, 500, false},
                      // Another clone of this identity is left to the slack rule.
                      Case{"ThisIdentityBeforeTheCommand", "dev@example.com", 2s, 500, true, false},
                      // An identity given to the command alone (`git -c user.email=… rebase`) stamps its start.
                      Case{"OtherIdentityInTheCommandsSecond", "two@example.com", 0s, 500, true, false},
                      // Without a duration the command's start is not known.
                      Case{"OtherCloneBeforeACommandOfUnknownStart", "two@example.com", 2s, std::nullopt, true, false},
                      // A merge makes no commit of one parent: this identity's from before it
                      // (the developer's, then the agent's conflicted merge taking its side back)
                      // is one it met, whatever slack the commands that make such commits get.
                      Case{"ThisIdentityBeforeAMerge", "dev@example.com", 2s, 500, true, true,
                           "git merge -q --no-edit side || true"},
                      // A branch switch makes no commit: one of this identity older than its change
                      // (another session's commit on the branch) is one it checked out.
                      Case{"ThisIdentityBeforeABranchSwitch", "dev@example.com", 2s, 500, true, true,
                           "git checkout -q side"}),
    [](const ::testing::TestParamInfo<Case>& info) { return info.param.name; });

// A command that makes no commit (`git restore --source`) putting back what an older commit of
// another ticket holds: a poll later, that commit's row is stored right after the put-back's change.
// When the command's report credits the change, the commit is not carried to its session; while the
// change is stored as nobody's (its report not in yet), the commit is not taken for the developer's
// content either: git made it seconds before the command wrote anything. A commit made in the
// second the change was heard did take it: another ticket's commit of what the command wrote, the
// developer's line committed at once.
class PutBackCommitTest : public BroughtInCommitTest {};

TEST_F(PutBackCommitTest, ACommitGitMadeBeforeTheChangeOfItsContentCameIsNotThatChanges) {
    const struct {
        std::string name;
        std::chrono::seconds made_before_start;
        bool reported;  // the command's report credits the change; else it is nobody's
        std::string expected;
    } cases[] = {
        {"the older commit whose content the command put back", 5s, true, "trailer|-"},
        {"another ticket's commit of what the command wrote", 0s, true, "agent_shell|s1"},
        {"the older commit whose content a nobody's change put back", 5s, false, "trailer|-"},
        {"the commit of the developer's line, made as it was written", 0s, false, "human_unknown|-"},
    };
    run("INSERT INTO task (id, phase_id, name) VALUES ('t2', 'ph1', 'Signup');"
        "INSERT INTO write_ledger (id, project_id, session_id, task_id_at_call, tool_use_id, tool, path, kind, "
        "duration_ms, ts) VALUES ('w1', 'p1', 's1', 't1', 'call_1', 'Bash', '', 'shell', 500, '" + at(500ms) + "');"
        "INSERT INTO write_ledger_command (ledger_row_id, command) VALUES ('w1', 'git restore --source=HEAD~1 f.txt');");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run("DELETE FROM change_event;");
        const std::string hash = commit("dev@example.com", c.made_before_start);
        const std::string blob = repo_.blob(hash, "f.txt");
        // The change, heard while the command ran and stored as git's guess or as nobody's; then the
        // commit's row, with its ticket line alone.
        run("INSERT INTO change_event (id, project_id, source, change_type, file_path, provenance_class, blob_oid, "
            "timestamp, heard_at) VALUES ('c1', 'p1', 'file_watch', 'file_modify', 'f.txt', '" +
            std::string(c.reported ? "vcs" : "human_unknown") + "', '" + blob + "', '" + at(300ms) + "', '" +
            at(300ms) + "');"
            "INSERT INTO change_event (id, project_id, source, change_type, file_path, provenance_class, provenance_ref, "
            "matched_task_id, git_commit_hash, blob_oid, timestamp) VALUES ('k1', 'p1', 'git_commit', 'file_modify', "
            "'f.txt', 'trailer', 't2', 't2', '" + hash + "', '" + blob + "', '" + at(350ms) + "');");
        const auto stamped = c.reported ? stamped_c1(blob, "agent_shell", "w1") : stamped_c1(blob, "human_unknown");
        ASSERT_TRUE(apply_change_stamp(conn_, "c1", stamped, cache_));
        EXPECT_EQ(credit("c1"), c.reported ? "agent_shell|s1" : "human_unknown|-");
        EXPECT_EQ(credit("k1"), c.expected);
        repo_.git("reset -q --hard HEAD~1");
    }
}

// Another ticket's commit on a branch, made before the session's `git switch` to it, and first
// polled once the switch moved HEAD to it: its row is stored after the switch's change was heard,
// either after that change (stored as nobody's before the switch's report, so the commit is taken
// for the developer's content with its ticket beside it) or before it (a poll quicker than the
// watcher's quiet period: the commit carries its ticket's line alone). Once the switch's change is
// credited to the switch, which makes no commits and only brought the commit in, the commit is the
// work of the ticket its line names: also when git stamped it too near the change for its whole
// seconds to tell it from a later commit of what the switch wrote, in the second before the switch
// began, or in that very second by a call reported before the switch.
TEST_F(PutBackCommitTest, AnotherTicketsCommitABranchSwitchBroughtInIsThatTicketsOnceTheSwitchIsReported) {
    const struct {
        std::string name;
        std::chrono::seconds made_before_start;
        bool by_a_call_reported_before = false;  // the other session's commit call, reported in the switch's second
    } cases[] = {
        {"made seconds before the switch", 5s},
        {"made in the second before the switch began", 1s},
        {"made in the switch's second by a call reported before it", 0s, true},
    };
    run("INSERT INTO task (id, phase_id, name) VALUES ('t2', 'ph1', 'Signup');"
        "INSERT INTO agent_session (id, project_id, agent, first_seen, last_seen) VALUES "
        "('s2', 'p1', 'codex', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z');"
        "INSERT INTO write_ledger (id, project_id, session_id, task_id_at_call, tool_use_id, tool, path, kind, "
        "duration_ms, ts) VALUES ('w1', 'p1', 's1', 't1', 'call_1', 'Bash', '', 'shell', 500, '" + at(500ms) + "');"
        "INSERT INTO write_ledger_command (ledger_row_id, command) VALUES ('w1', 'git switch -q side');");
    for (const auto& c : cases) {
        for (const bool commit_stored_first : {false, true}) {
            SCOPED_TRACE(c.name + (commit_stored_first ? ", the commit stored first" : ", the change stored first"));
            run("DELETE FROM change_event; DELETE FROM write_ledger WHERE id = 'w0';");
            if (c.by_a_call_reported_before) {
                run("INSERT INTO write_ledger (id, project_id, session_id, task_id_at_call, tool_use_id, tool, path, "
                    "kind, duration_ms, ts) VALUES ('w0', 'p1', 's2', 't2', 'call_0', 'Bash', '', 'shell', 300, '" +
                    at(-50ms) + "');"
                    "INSERT INTO write_ledger_command (ledger_row_id, command) VALUES ('w0', "
                    "'git switch -q -c side && git commit -q -am Upstream && git switch -q main');");
            }
            const std::string hash = commit("dev@example.com", c.made_before_start);
            const std::string blob = repo_.blob(hash, "f.txt");
            const std::string change =
                "INSERT INTO change_event (id, project_id, source, change_type, file_path, provenance_class, blob_oid, "
                "timestamp, heard_at) VALUES ('c1', 'p1', 'file_watch', 'file_modify', 'f.txt', 'human_unknown', '" +
                blob + "', '" + at(commit_stored_first ? 400ms : 300ms) + "', '" + at(300ms) + "');";
            const std::string commit_row =
                "INSERT INTO change_event (id, project_id, source, change_type, file_path, provenance_class, "
                "provenance_ref, matched_task_id, git_commit_hash, blob_oid, timestamp) VALUES ('k1', 'p1', "
                "'git_commit', 'file_modify', 'f.txt', '" + std::string(commit_stored_first ? "trailer', 't2'" : "human_unknown', NULL") +
                ", 't2', '" + hash + "', '" + blob + "', '" + at(350ms) + "');";
            run(commit_stored_first ? commit_row + change : change + commit_row);
            ASSERT_TRUE(apply_change_stamp(conn_, "c1", stamped_c1(blob, "agent_shell", "w1"), cache_));
            EXPECT_EQ(credit("c1"), "agent_shell|s1");
            EXPECT_EQ(credit("k1"), "trailer|-");
            repo_.git("reset -q --hard HEAD~1");
        }
    }
}

}  // namespace
}  // namespace kestrune::services::changes
