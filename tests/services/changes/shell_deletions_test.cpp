// Files an agent deleted with a shell command: a deletion of a path the command names, or of a
// file under a folder it names, stored within the late-report window of the call's report, is
// that call's whichever reaches the database first; other folders, other kinds of change, older
// deletions, commits and deletions already credited to anyone are left as they are, and calls of
// two sessions naming the same path credit nobody.
#include <chrono>
#include <optional>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/queries/change_events.hpp"
#include "db/queries/ledger_deletions.hpp"
#include "db/queries/unattributed_changes.hpp"
#include "db/stored_values.hpp"
#include "services/changes/change_stamping.hpp"
#include "services/changes/shell_deletions.hpp"
#include "support/main_db.hpp"
#include "support/query_rows.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::changes {
namespace {

using namespace std::chrono_literals;

TEST(DeletionCoverage, APathIsCoveredByItselfAndByTheFoldersAboveIt) {
    struct Case {
        std::string target;
        std::string path;
        bool covered;
    };
    const Case cases[] = {
        {"examples/celery", "examples/celery", true},
        {"examples/celery", "examples/celery/tasks.py", true},
        {"examples/celery", "examples/celery/deep/er/tasks.py", true},
        {"examples/celery", "examples/celery2/tasks.py", false},
        {"examples/celery", "examples/celery.py", false},
        {"examples/celery", "examples", false},
        {"", "examples/celery/tasks.py", false},
    };
    for (const auto& c : cases) EXPECT_EQ(deletion_covers(c.target, c.path), c.covered) << c.target << " / " << c.path;
}

class ShellDeletionTest : public ::testing::Test {
protected:
    ShellDeletionTest() : conn_(kestrune::testing::migrated_main_db(folder_ / "kestrune.db")) {
        run("INSERT INTO project (id, name, goal_statement) VALUES ('p1', 'One', '');"
            "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('ph1', 'p1', 'Phase', 1);"
            "INSERT INTO task (id, phase_id, name) VALUES ('t1', 'ph1', 'Trim');"
            "INSERT INTO agent_session (id, project_id, agent, first_seen, last_seen) VALUES "
            "('s1', 'p1', 'claude', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z'), "
            "('s2', 'p1', 'codex', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z');");
    }

    void run(const std::string& sql) {
        auto done = conn_.execute_batch(sql);
        ASSERT_TRUE(done) << done.error().to_string() << "\n" << sql;
    }
    std::string at(std::chrono::system_clock::duration offset) const { return db::canonical_timestamp(report_time_ + offset); }

    // A shell call's ledger row, `offset` after the report time.
    void shell_call(const std::string& id, const std::string& session, std::chrono::system_clock::duration offset = {}) {
        run("INSERT INTO write_ledger (id, project_id, session_id, task_id_at_call, tool, path, kind, ts) VALUES ('" + id +
            "', 'p1', '" + session + "', " + (session == "s1" ? "'t1'" : "NULL") + ", 'Bash', '.', 'shell', '" +
            at(offset) + "');");
    }
    Result<std::size_t> report(const std::string& id, const std::vector<std::string>& paths,
                               std::chrono::system_clock::duration offset = {}) {
        const std::string ts = at(offset);
        return record_shell_deletions(conn_, {id, "p1", ts, paths});
    }

    struct Stored {
        std::string id;
        std::string path;
        std::chrono::system_clock::duration age = 2s;  // before the report
        std::string change_type = "file_delete";
        std::string cls = "human_unknown";
        std::string commit = "NULL";
        std::string blob = "NULL";     // the content left, quoted
        std::string session = "NULL";  // the credit, quoted
        std::string ref = "NULL";
    };
    void store(const Stored& s) {
        run("INSERT INTO change_event (id, project_id, timestamp, source, change_type, file_path, provenance_class, "
            "git_commit_hash, blob_oid, session_id, provenance_ref) VALUES ('" + s.id + "', 'p1', '" + at(-s.age) + "', '" +
            (s.commit == "NULL" ? "file_watch" : "git_commit") + "', '" + s.change_type + "', '" + s.path + "', '" +
            s.cls + "', " + s.commit + ", " + s.blob + ", " + s.session + ", " + s.ref + ");");
    }
    // session|ticket|class|reference
    std::string stamp_of(const std::string& id) {
        const auto found = kestrune::testing::query_rows(
            conn_, "SELECT session_id, matched_task_id, provenance_class, provenance_ref FROM change_event WHERE id = '" +
                       id + "'");
        return found.empty() ? "<none>" : found[0];
    }

    // A deletion the watcher stores after the reports, observed `offset` after the report time; or,
    // with `blob`, a write that left it. `cls` is the watcher's verdict.
    std::string stored_later(const std::string& path, std::chrono::system_clock::duration offset,
                             const std::optional<std::string>& blob = std::nullopt,
                             const std::string& cls = "human_unknown") {
        monitor::WatchedChange change;
        change.project_id = "p1";
        change.source = std::string(monitor::kSourceFileWatch);
        change.change_type = blob ? monitor::ChangeType::FileModify : monitor::ChangeType::FileDelete;
        change.file_path = path;
        change.blob_oid = blob;
        change.detected_at = std::to_string(
            std::chrono::duration_cast<std::chrono::milliseconds>((report_time_ + offset).time_since_epoch()).count());
        change.provenance_override = cls;
        db::queries::NewChangeEvent row;
        row.project_id = "p1";
        row.source = change.source;
        row.change_type = blob ? "file_modify" : "file_delete";
        row.file_path = path;
        row.blob_oid = blob;
        row.provenance_class = cls;
        auto id = db::queries::insert_change_event(conn_, row);
        EXPECT_TRUE(id) << id.error().to_string();
        StampingCache cache;
        EXPECT_TRUE(apply_change_stamp(conn_, *id, change, cache));
        return *id;
    }

    const std::chrono::system_clock::time_point report_time_ = std::chrono::system_clock::now();
    kestrune::testing::TempFolder folder_{"shell-deletions"};
    db::Connection conn_;
};

TEST_F(ShellDeletionTest, AReportCreditsTheDeletionsOfItsPathsStoredJustBeforeIt) {
    const Stored cases[] = {
        {.id = "under-the-folder", .path = "examples/celery/tasks.py"},
        {.id = "deeper", .path = "examples/celery/sub/app.py", .age = 9s},
        {.id = "the-named-file", .path = "docs/old.md"},
        {.id = "too-old", .path = "examples/celery/early.py", .age = 11s},
        {.id = "other-folder", .path = "examples/celery2/tasks.py"},
        {.id = "an-edit", .path = "examples/celery/kept.py", .change_type = "file_modify"},
        {.id = "git-deleted-it", .path = "examples/celery/git.py", .cls = "vcs"},
        {.id = "a-commit", .path = "examples/celery/committed.py", .commit = "'c0ffee'"},
        {.id = "elsewhere", .path = "README.md"},
    };
    for (const auto& c : cases) store(c);
    shell_call("rm1", "s1");
    auto credited = report("rm1", {"examples/celery", "docs/old.md"});
    ASSERT_TRUE(credited) << credited.error().to_string();
    EXPECT_EQ(*credited, 3u);
    for (const char* id : {"under-the-folder", "deeper", "the-named-file"}) EXPECT_EQ(stamp_of(id), "s1|t1|agent_shell|rm1") << id;
    EXPECT_EQ(stamp_of("too-old"), "-|-|human_unknown|-");
    EXPECT_EQ(stamp_of("other-folder"), "-|-|human_unknown|-");
    EXPECT_EQ(stamp_of("an-edit"), "-|-|human_unknown|-");
    EXPECT_EQ(stamp_of("git-deleted-it"), "-|-|vcs|-");
    EXPECT_EQ(stamp_of("a-commit"), "-|-|human_unknown|-");
    EXPECT_EQ(stamp_of("elsewhere"), "-|-|human_unknown|-");
    EXPECT_EQ(kestrune::testing::query_rows(conn_, "SELECT ledger_row_id, path FROM write_ledger_deletion ORDER BY path"),
              (std::vector<std::string>{"rm1|docs/old.md", "rm1|examples/celery"}));

    // A report that cannot be read keeps and credits nothing.
    store({.id = "later", .path = "examples/celery/later.py", .age = 0s});
    shell_call("rm2", "s1");
    const std::vector<std::string> folder{"examples/celery"};
    EXPECT_FALSE(record_shell_deletions(conn_, {"rm2", "p1", "yesterday", folder}));
    EXPECT_EQ(stamp_of("later"), "-|-|human_unknown|-");
    EXPECT_EQ(kestrune::testing::query_rows(conn_, "SELECT COUNT(*) FROM write_ledger_deletion WHERE ledger_row_id = 'rm2'"),
              std::vector<std::string>{"0"});
}

TEST_F(ShellDeletionTest, ADeletionStoredAfterTheReportFindsTheCallWhenItIsStamped) {
    shell_call("rm1", "s1");
    ASSERT_TRUE(report("rm1", {"examples/celery"}));
    EXPECT_EQ(stamp_of(stored_later("examples/celery/tasks.py", 3s)), "s1|t1|agent_shell|rm1");
    EXPECT_EQ(stamp_of(stored_later("examples/celery/late.py", 11s)), "-|-|human_unknown|-");
    EXPECT_EQ(stamp_of(stored_later("examples/flask/app.py", 1s)), "-|-|human_unknown|-");

    // Of one session's calls the nearest; calls of two sessions: nobody.
    shell_call("rm2", "s1", 8s);
    ASSERT_TRUE(report("rm2", {"examples"}, 8s));
    EXPECT_EQ(stamp_of(stored_later("examples/celery/near-rm2.py", 7s)), "s1|t1|agent_shell|rm2");
    EXPECT_EQ(stamp_of(stored_later("examples/celery/near-rm1.py", 2s)), "s1|t1|agent_shell|rm1");
    shell_call("other", "s2", 1s);
    ASSERT_TRUE(report("other", {"examples/celery"}, 1s));
    EXPECT_EQ(stamp_of(stored_later("examples/celery/both.py", 2s)), "-|-|human_unknown|-");
}

// `git rm --cached f && git commit` in one call: the commit was stored, and its deletion of the file
// the work tree keeps stamped as nobody's known act, before the call's report came. The report
// makes it the call's session's work; a commit's deletion of a file the work tree lost too (whose
// change says who deleted it), one of a path the call does not name, and one older than the
// report's window are left as they are.
TEST_F(ShellDeletionTest, AReportOfAnIndexDeletionCreditsTheCommitOfItStoredBeforeIt) {
    const Stored cases[] = {
        {.id = "untracked", .path = "docs/notes.rst", .commit = "'c0ffee'"},
        {.id = "gone-from-the-tree", .path = "docs/gone.rst", .commit = "'c0ffee'"},
        {.id = "not-named", .path = "docs/other.rst", .commit = "'c0ffee'"},
        {.id = "too-old", .path = "docs/notes.rst", .age = 11s, .commit = "'bead'"},
    };
    for (const auto& c : cases) store(c);
    run("INSERT INTO change_event (id, project_id, timestamp, source, change_type, file_path, provenance_class, blob_oid) "
        "VALUES ('kept', 'p1', '" + at(-30s) + "', 'file_watch', 'file_modify', 'docs/notes.rst', 'human_unknown', "
        "'" + std::string(40, 'a') + "'), ('deleted', 'p1', '" + at(-3s) + "', 'file_watch', 'file_delete', "
        "'docs/gone.rst', 'human_unknown', NULL);"
        "INSERT INTO write_ledger (id, project_id, session_id, task_id_at_call, tool, path, kind, ts) VALUES "
        "('rmc', 'p1', 's1', 't1', 'Bash', '.', 'shell', '" + at(0s) + "');"
        "INSERT INTO write_ledger_command (ledger_row_id, command) VALUES ('rmc', "
        "'git rm -q --cached docs/notes.rst docs/gone.rst && git commit -q -m x');");
    const std::vector<std::string> paths{"docs/notes.rst", "docs/gone.rst"};
    auto credited = record_shell_deletions(conn_, {"rmc", "p1", at(0s), paths, true});
    ASSERT_TRUE(credited) << credited.error().to_string();
    EXPECT_EQ(stamp_of("untracked"), "s1|t1|agent_shell|rmc");
    EXPECT_EQ(stamp_of("gone-from-the-tree"), "-|-|human_unknown|-");
    EXPECT_EQ(stamp_of("not-named"), "-|-|human_unknown|-");
    EXPECT_EQ(stamp_of("too-old"), "-|-|human_unknown|-");
}

// A git command that writes the whole work tree from history names no path: a change git's rule
// left to nobody is its call's only when the call's reported start and end enclose the moment it
// was heard (give or take the reader's lag after the report), and then only for one session.
TEST_F(ShellDeletionTest, AWholeTreeGitWriterExplainsOnlyWhatWasHeardWhileItRan) {
    // A call reported at `offset`, `duration` after it began (none: a report without one).
    const auto call = [&](const std::string& id, const std::string& session, const std::string& command,
                          std::chrono::system_clock::duration offset, std::optional<int> duration_ms) {
        run("INSERT INTO write_ledger (id, project_id, session_id, task_id_at_call, tool, path, kind, ts, duration_ms) "
            "VALUES ('" + id + "', 'p1', '" + session + "', " + (session == "s1" ? "'t1'" : "NULL") +
            ", 'Bash', '.', 'shell', '" + at(offset) + "', " + (duration_ms ? std::to_string(*duration_ms) : "NULL") + ");"
            "INSERT INTO write_ledger_command (ledger_row_id, command) VALUES ('" + id + "', '" + command + "');");
        ASSERT_TRUE(report(id, {"."}, offset));
    };
    const auto heard = [&](std::chrono::system_clock::duration offset) -> std::string {
        auto verdict = whole_tree_writer_verdict(conn_, "p1", "docs/notes.rst",
                                                 std::chrono::time_point_cast<std::chrono::milliseconds>(report_time_ + offset));
        EXPECT_TRUE(verdict) << verdict.error().to_string();
        if (!verdict || !*verdict) return "nobody";
        return (*verdict)->provenance_ref.value_or("-");
    };
    call("read-tree", "s1", "git read-tree -m -u notes", 0s, 500);
    EXPECT_EQ(heard(-200ms), "read-tree");
    EXPECT_EQ(heard(100ms), "read-tree") << "read a little after the report";
    EXPECT_EQ(heard(-800ms), "nobody") << "before the call began";
    EXPECT_EQ(heard(2s), "nobody") << "well after the report";

    call("unmeasured", "s1", "git merge --no-edit side", 10s, std::nullopt);
    EXPECT_EQ(heard(10s - 100ms), "nobody") << "a call without a duration has no known start";
    call("stash", "s1", "git stash -q", 20s, 500);
    EXPECT_EQ(heard(20s - 100ms), "nobody") << "a stash takes work away; it writes nothing from history";

    call("apply", "s1", "git apply ../fix.patch", 30s, 500);
    call("other-session", "s2", "git read-tree -m -u side", 30s + 100ms, 500);
    EXPECT_EQ(heard(30s - 100ms), "nobody") << "two sessions' writers ran then";
}

// A ticketless session's `sed -i` left bytes, the developer's `git checkout --` put the file back
// (git with no command known, as a stash reads), and Claude's `git revert` wrote the same bytes
// again while it ran: the revert's write, and its commit's, whichever of the change and the call's
// report is stored first. A `git stash pop` bringing the bytes back instead stays their maker's.
TEST_F(ShellDeletionTest, AGitWriteOfBytesAnUndoneWriteLeftIsTheCallsNotTheOlderWrites) {
    constexpr const char* kRedone = "1111111111111111111111111111111111111111";
    constexpr const char* kPutBack = "2222222222222222222222222222222222222222";
    struct Case {
        std::string command;
        bool report_first;
        std::string expected;
    };
    const Case cases[] = {
        {"git revert --no-edit HEAD", false, "s1|t1|agent_shell|call"},
        {"git revert --no-edit HEAD", true, "s1|t1|agent_shell|call"},
        {"git stash pop", false, "s2|-|agent_shell|sed"},
        {"git stash pop", true, "s2|-|agent_shell|sed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command + (c.report_first ? ", reported first" : ", stored first"));
        run("DELETE FROM change_event; DELETE FROM write_ledger_deletion; DELETE FROM write_ledger_command; "
            "DELETE FROM write_ledger;");
        shell_call("sed", "s2", -8s);
        shell_call("previous", "s1", -1s);  // Claude's call before: the revert began after it
        store({.id = "sed-left", .path = "f.txt", .age = 8s - 100ms, .change_type = "file_modify", .cls = "agent_shell",
               .blob = std::string("'") + kRedone + "'", .session = "'s2'", .ref = "'sed'"});
        store({.id = "put-back", .path = "f.txt", .age = 5s, .change_type = "file_modify", .cls = "vcs",
               .blob = std::string("'") + kPutBack + "'"});
        const auto report_call = [&] {
            shell_call("call", "s1");
            run("INSERT INTO write_ledger_command (ledger_row_id, command) VALUES ('call', '" + c.command + "');");
            const std::vector<std::string> whole{"."};
            ASSERT_TRUE(record_shell_deletions(conn_, {"call", "p1", at(0s), whole, true}));
        };
        if (c.report_first) report_call();
        // Git's write while the call ran, as the watcher judged it.
        const std::string id = stored_later("f.txt", -200ms, kRedone, "vcs");
        // The revert's commit, stored by the next poll of git, takes the change's credit as it stands.
        run("INSERT INTO change_event (id, project_id, timestamp, source, change_type, file_path, blob_oid, "
            "git_commit_hash, provenance_class, session_id, matched_task_id, provenance_ref) SELECT 'commit', 'p1', '" +
            at(0s) + "', 'git_commit', 'file_modify', 'f.txt', blob_oid, 'c0ffee', provenance_class, session_id, "
            "matched_task_id, provenance_ref FROM change_event WHERE id = '" + id + "';");
        if (!c.report_first) report_call();
        EXPECT_EQ(stamp_of(id), c.expected);
        EXPECT_EQ(stamp_of("commit"), c.expected) << "the commit follows the change's correction";
        EXPECT_EQ(stamp_of("sed-left"), "s2|-|agent_shell|sed");
        EXPECT_EQ(stamp_of("put-back"), "-|-|vcs|-");
    }
}

// Git's write heard while two sessions' whole-tree git calls both seemed to run: Codex's `git
// switch`, reported late, and Claude's `git am`. Git lets one command at a time write the work
// tree, so the call that began last wrote it, whichever report is stored first.
TEST_F(ShellDeletionTest, OfTwoSessionsWholeTreeGitCallsTheOneThatBeganLastWroteWhatBoth) {
    struct Case {
        int am_ran_ms;  // how long before its report Claude's am began
        bool am_reported_first;
        std::string expected;
    };
    // The switch ran for one second up to its report; am is reported three seconds later.
    const Case cases[] = {
        {3300, false, "s1|t1|agent_shell|am"},
        {3300, true, "s1|t1|agent_shell|am"},
        {4500, false, "s2|-|agent_shell|switch"},
        {4500, true, "s2|-|agent_shell|switch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.am_ran_ms) + (c.am_reported_first ? " ms, am reported first" : " ms"));
        run("DELETE FROM change_event; DELETE FROM write_ledger_deletion; DELETE FROM write_ledger_command; "
            "DELETE FROM write_ledger;");
        const std::string id = stored_later("f.txt", -200ms, "1111111111111111111111111111111111111111", "vcs");
        const auto report_call = [&](const std::string& call, const std::string& session, const std::string& command,
                                     std::chrono::system_clock::duration offset, int ran_ms) {
            run("INSERT INTO write_ledger (id, project_id, session_id, task_id_at_call, tool, path, kind, ts, "
                "duration_ms) VALUES ('" + call + "', 'p1', '" + session + "', " + (session == "s1" ? "'t1'" : "NULL") +
                ", 'Bash', '.', 'shell', '" + at(offset) + "', " + std::to_string(ran_ms) + ");"
                "INSERT INTO write_ledger_command (ledger_row_id, command) VALUES ('" + call + "', '" + command + "');");
            const std::vector<std::string> whole{"."};
            ASSERT_TRUE(record_shell_deletions(conn_, {call, "p1", at(offset), whole, true}));
        };
        const auto am = [&] { report_call("am", "s1", "git am -q ../why.mbox", 3s, c.am_ran_ms); };
        if (c.am_reported_first) am();
        report_call("switch", "s2", "git switch -q main", 0s, 1000);
        if (!c.am_reported_first) am();
        EXPECT_EQ(stamp_of(id), c.expected);
    }
}

// The lookups run under the hook call's or the consumer's hold of the lock: they read a short
// range of an index, not the project's every uncredited edit or ledger row.
TEST_F(ShellDeletionTest, TheLookupsReadShortIndexRanges) {
    const auto plan_of = [&](const std::string& sql) {
        std::string plan;
        for (const auto& step : kestrune::testing::query_rows(conn_, "EXPLAIN QUERY PLAN " + sql)) plan += step + "\n";
        return plan;
    };
    const auto deletions = plan_of(std::string(db::queries::kUnattributedDeletionsSince));
    EXPECT_NE(deletions.find("USING INDEX idx_change_event_timestamp (timestamp>?)"), std::string::npos) << deletions;
    EXPECT_EQ(deletions.find("TEMP B-TREE"), std::string::npos) << deletions;
    const auto redone = plan_of(std::string(db::queries::kProjectCreditedToUndoneWrite));
    EXPECT_NE(redone.find("USING INDEX idx_change_event_timestamp (timestamp>?)"), std::string::npos) << redone;
    EXPECT_EQ(redone.find("TEMP B-TREE"), std::string::npos) << redone;
    const auto others = plan_of(std::string(db::queries::kCreditedToOtherWholeTreeCalls));
    EXPECT_NE(others.find("USING INDEX idx_change_event_timestamp (timestamp>?)"), std::string::npos) << others;
    EXPECT_EQ(others.find("TEMP B-TREE"), std::string::npos) << others;
    const auto commits = plan_of(std::string(db::queries::kUncreditedCommitDeletionsSince));
    EXPECT_NE(commits.find("USING INDEX idx_change_event_timestamp (timestamp>?)"), std::string::npos) << commits;
    EXPECT_EQ(commits.find("TEMP B-TREE"), std::string::npos) << commits;
    const auto calls = plan_of(std::string(db::queries::kLedgerDeletionsBetween));
    EXPECT_NE(calls.find("write_ledger_project_ts_idx (project_id=? AND ts>? AND ts<?)"), std::string::npos) << calls;
    EXPECT_EQ(calls.find("SCAN"), std::string::npos) << calls;
}

}  // namespace
}  // namespace kestrune::services::changes
