// A late hook report corrects an earlier guess: a change stored as nobody's before the agent's write
// was reported is credited to that write once its ledger row is stored; other content, other
// paths, older changes and changes already credited to anyone stay as they are, git's guess yielding
// only for a change made since the session's report before the write, or while a shell call that
// names the path ran. And the other side of the same gap: a report stored between a change's
// verdict and its insert still credits it. A shell call's late report takes the changes heard while
// it ran, not those heard before it began that a busy consumer stored only then.
#include <chrono>
#include <map>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/queries/change_events.hpp"
#include "db/queries/unattributed_changes.hpp"
#include "db/stored_values.hpp"
#include "services/changes/change_stamping.hpp"
#include "services/changes/late_reports.hpp"
#include "support/main_db.hpp"
#include "support/query_rows.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::changes {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

constexpr const char* kBlob = "1111111111111111111111111111111111111111";
constexpr const char* kOtherBlob = "2222222222222222222222222222222222222222";

class LateReportTest : public ::testing::Test {
protected:
    LateReportTest() : conn_(kestrune::testing::migrated_main_db(folder_ / "kestrune.db")) {
        run("INSERT INTO project (id, name, goal_statement) VALUES ('p1', 'One', ''), ('p2', 'Two', '');"
            "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('ph1', 'p1', 'Phase', 1);"
            "INSERT INTO task (id, phase_id, name) VALUES ('t1', 'ph1', 'Login');"
            "INSERT INTO agent_session (id, project_id, agent, first_seen, last_seen) VALUES "
            "('s1', 'p1', 'claude', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z');"
            "INSERT INTO write_ledger (id, project_id, session_id, task_id_at_call, tool, path, blob_oid, kind, ts) "
            "VALUES ('w1', 'p1', 's1', 't1', 'Write', 'src/a.ts', '" + std::string(kBlob) + "', 'file', '" + now_text_ +
            "');");
    }

    void run(const std::string& sql) {
        auto done = conn_.execute_batch(sql);
        ASSERT_TRUE(done) << done.error().to_string() << "\n" << sql;
    }
    std::vector<std::string> rows(const std::string& sql) { return kestrune::testing::query_rows(conn_, sql); }

    // A stored change as the consumer leaves it, `age` before the report.
    struct Stored {
        std::string id;
        std::string project = "p1";
        std::string path = "src/a.ts";
        std::string blob = kBlob;
        std::string cls = "human_unknown";
        Clock::duration age = 2s;
        std::optional<Clock::duration> heard_age{};  // heard this long before the report; none: not kept
    };
    void store(const Stored& s) {
        const std::string heard = s.heard_age ? "'" + db::canonical_timestamp(now_ - *s.heard_age) + "'" : "NULL";
        run("INSERT INTO change_event (id, project_id, timestamp, heard_at, source, change_type, file_path, "
            "provenance_class, blob_oid) VALUES ('" + s.id + "', '" + s.project + "', '" +
            db::canonical_timestamp(now_ - s.age) + "', " + heard + ", 'file_watch', 'file_modify', '" + s.path +
            "', '" + s.cls + "', '" + s.blob + "');");
    }
    // session|ticket|class|reference
    std::string stamp_of(const std::string& id) {
        const auto found = rows("SELECT session_id, matched_task_id, provenance_class, provenance_ref FROM change_event "
                                "WHERE id = '" + id + "'");
        return found.empty() ? "<none>" : found[0];
    }
    Result<std::size_t> report(std::string_view ts) {
        return credit_late_reported_write(conn_, {"w1", "p1", "src/a.ts", kBlob, ts});
    }

    const Clock::time_point now_ = Clock::now();
    const std::string now_text_ = db::canonical_timestamp(now_);
    kestrune::testing::TempFolder folder_{"late-reports"};
    db::Connection conn_;
};

TEST_F(LateReportTest, OnlyTheRecentUncreditedChangesOfThePathAndContentAreCredited) {
    struct Case {
        Stored change;
        std::string after;
    };
    const Case cases[] = {
        {{.id = "stored-before"}, "s1|t1|agent|w1"},
        {{.id = "just-inside", .age = 9s}, "s1|t1|agent|w1"},
        // Stored while the call waited for the lock: after the report's time, still its change.
        {{.id = "after-the-call", .age = -300ms}, "s1|t1|agent|w1"},
        {{.id = "too-old", .age = 11s}, "-|-|human_unknown|-"},
        {{.id = "other-content", .blob = kOtherBlob}, "-|-|human_unknown|-"},
        {{.id = "other-path", .path = "src/b.ts"}, "-|-|human_unknown|-"},
        {{.id = "other-project", .project = "p2"}, "-|-|human_unknown|-"},
        {{.id = "git-made-it", .cls = "vcs"}, "-|-|vcs|-"},
        // A shell command that named the path explains it less well than the write of this content.
        {{.id = "a-shell-named-it", .cls = "agent_shell"}, "s1|t1|agent|w1"},
        {{.id = "a-shell-named-it-too-old", .cls = "agent_shell", .age = 11s}, "-|-|agent_shell|-"},
    };
    for (const auto& c : cases) store(c.change);
    auto credited = report(now_text_);
    ASSERT_TRUE(credited) << credited.error().to_string();
    EXPECT_EQ(*credited, 4u);
    for (const auto& c : cases) EXPECT_EQ(stamp_of(c.change.id), c.after) << c.change.id;

    // A second report of the same content finds nothing left to credit.
    credited = report(now_text_);
    ASSERT_TRUE(credited);
    EXPECT_EQ(*credited, 0u);
}

// Bytes an older write of another session left, heard again after a change undid that write (the
// developer's `git checkout --`), are the later write's once it is reported; a change the older
// write still explains (no undoing change before it), or one heard before the undoing, stays the
// older write's.
TEST_F(LateReportTest, AWriteUndoneOnceNoLongerHoldsTheSameBytesAgainstALaterReport) {
    const std::string older_ts = db::canonical_timestamp(now_ - 8s);
    run("INSERT INTO agent_session (id, project_id, agent, first_seen, last_seen) VALUES "
        "('s0', 'p1', 'claude', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z');"
        "INSERT INTO write_ledger (id, project_id, session_id, task_id_at_call, tool, path, blob_oid, kind, ts) "
        "VALUES ('w0', 'p1', 's0', NULL, 'Edit', 'src/a.ts', '" + std::string(kBlob) + "', 'file', '" + older_ts + "');");
    // The older write's own change, then the undoing, then the redo; and the same on another path.
    store({.id = "written", .cls = "agent", .age = 9s, .heard_age = 9s});
    store({.id = "undone", .blob = kOtherBlob, .age = 5s, .heard_age = 5s});
    store({.id = "redone", .cls = "agent", .age = 2s, .heard_age = 2s});
    run("UPDATE change_event SET session_id = 's0', provenance_ref = 'w0' WHERE id IN ('written', 'redone')");
    auto credited = report(now_text_);
    ASSERT_TRUE(credited) << credited.error().to_string();
    EXPECT_EQ(*credited, 1u);
    EXPECT_EQ(stamp_of("redone"), "s1|t1|agent|w1");
    EXPECT_EQ(stamp_of("written"), "s0|-|agent|w0");
    EXPECT_EQ(stamp_of("undone"), "-|-|human_unknown|-");

    // Never undone: the older write still explains its bytes, whatever a later report says.
    run("DELETE FROM change_event WHERE id IN ('undone', 'redone')");
    store({.id = "kept", .cls = "agent", .age = 1s, .heard_age = 1s});
    run("UPDATE change_event SET session_id = 's0', provenance_ref = 'w0' WHERE id = 'kept'");
    credited = report(now_text_);
    ASSERT_TRUE(credited);
    EXPECT_EQ(*credited, 0u);
    EXPECT_EQ(stamp_of("kept"), "s0|-|agent|w0");
}

// Git's guess yields to the write only for a change after the session's report before it: the
// agent made the call after that report, so git was merely active near its write. A change git
// made before it (the developer's checkout) stays git's; so does every one when the writing
// session is not known.
TEST_F(LateReportTest, GitsGuessYieldsOnlyForAChangeSinceTheSessionsReportBeforeTheWrite) {
    run("INSERT INTO write_ledger (id, project_id, session_id, task_id_at_call, tool, path, blob_oid, kind, ts) "
        "VALUES ('w0', 'p1', 's1', 't1', 'Edit', 'src/b.ts', '" + std::string(kOtherBlob) + "', 'file', '" +
        db::canonical_timestamp(now_ - 3s) + "');");
    store({.id = "git-before-that-report", .cls = "vcs", .age = 5s});
    store({.id = "git-since-that-report", .cls = "vcs", .age = 1s});
    auto credited = credit_late_reported_write(conn_, {"w1", "p1", "src/a.ts", kBlob, now_text_});
    ASSERT_TRUE(credited) << credited.error().to_string();
    EXPECT_EQ(*credited, 0u);
    credited = credit_late_reported_write(conn_, {"w1", "p1", "src/a.ts", kBlob, now_text_, "s1"});
    ASSERT_TRUE(credited) << credited.error().to_string();
    EXPECT_EQ(*credited, 1u);
    EXPECT_EQ(stamp_of("git-before-that-report"), "-|-|vcs|-");
    EXPECT_EQ(stamp_of("git-since-that-report"), "s1|t1|agent|w1");
}

// A shell call reported with its start: git's guess of a change of a path it names, stored while
// the call ran, yields to the call (git merely active near it: a `git status` just before). One
// stored before the call began stays git's (the developer's checkout); so does every one when the
// call's start is not known, for a command that makes no commit.
TEST_F(LateReportTest, GitsGuessYieldsToAShellCallOnlyForAChangeWhileTheCallRan) {
    run("INSERT INTO write_ledger (id, project_id, session_id, task_id_at_call, tool, path, kind, duration_ms, ts) "
        "VALUES ('sh1', 'p1', 's1', 't1', 'Bash', '', 'shell', 2000, '" + now_text_ + "');"
        "INSERT INTO session_touch (id, session_id, project_id, path, tool, ts) VALUES "
        "('st1', 's1', 'p1', 'src/a.ts', 'Bash', '" + now_text_ + "');");
    store({.id = "git-before-the-call", .cls = "vcs", .age = 5s});
    store({.id = "git-while-it-ran", .cls = "vcs", .age = 1s});
    const std::vector<std::string> paths{"src/a.ts"};
    auto credited = credit_late_reported_shell(conn_, {"sh1", "p1", now_text_, paths, false});
    ASSERT_TRUE(credited) << credited.error().to_string();
    EXPECT_EQ(*credited, 0u);
    credited = credit_late_reported_shell(conn_, {"sh1", "p1", now_text_, paths, false, 2000});
    ASSERT_TRUE(credited) << credited.error().to_string();
    EXPECT_EQ(*credited, 1u);
    EXPECT_EQ(stamp_of("git-before-the-call"), "-|-|vcs|-");
    EXPECT_EQ(stamp_of("git-while-it-ran"), "s1|t1|agent_shell|sh1");
}

TEST_F(LateReportTest, AnUnreadableReportTimeTouchesNothing) {
    store({.id = "c1"});
    EXPECT_FALSE(report("yesterday"));
    EXPECT_EQ(stamp_of("c1"), "-|-|human_unknown|-");
}

TEST_F(LateReportTest, TheLookupReadsItsOwnIndex) {
    const auto plan = rows(
        "EXPLAIN QUERY PLAN SELECT id, source, timestamp FROM change_event WHERE project_id = 'p1' AND "
        "file_path = 'src/a.ts' AND blob_oid = 'b' AND provenance_class = 'human_unknown' AND timestamp >= 'x' "
        "ORDER BY timestamp DESC LIMIT 32");
    ASSERT_FALSE(plan.empty());
    EXPECT_NE(plan[0].find("USING INDEX idx_change_event_unattributed"), std::string::npos) << plan[0];
    for (const auto& step : plan) EXPECT_EQ(step.find("TEMP B-TREE"), std::string::npos) << step;
}

// The consumer takes a change's verdict under one hold of the lock and stores it under the next; a
// report stored in between had no row to correct, so the insert's stamping looks once more.
TEST_F(LateReportTest, AShellCallTakesTheChangesHeardWhileItRan) {
    // The call ran for the second before its report and named the path.
    run("INSERT INTO write_ledger (id, project_id, session_id, task_id_at_call, tool, path, kind, duration_ms, ts) "
        "VALUES ('sh1', 'p1', 's1', 't1', 'Bash', 'src/a.ts', 'shell', 1000, '" + now_text_ + "');"
        "INSERT INTO session_touch (id, session_id, project_id, path, tool, ts) VALUES "
        "('touch-sh1', 's1', 'p1', 'src/a.ts', 'Bash', '" + now_text_ + "');");
    store({.id = "typed-before", .blob = kOtherBlob, .age = 500ms, .heard_age = 1300ms});
    store({.id = "heard-while", .age = 400ms, .heard_age = 600ms});
    store({.id = "stored-while", .blob = kOtherBlob, .age = 300ms});
    const std::vector<std::string> paths{"src/a.ts"};
    auto credited = credit_late_reported_shell(conn_, {"sh1", "p1", now_text_, paths});
    ASSERT_TRUE(credited) << credited.error().to_string();
    EXPECT_EQ(*credited, 2u);
    EXPECT_EQ(stamp_of("typed-before"), "-|-|human_unknown|-");
    EXPECT_EQ(stamp_of("heard-while"), "s1|t1|agent_shell|sh1");
    EXPECT_EQ(stamp_of("stored-while"), "s1|t1|agent_shell|sh1") << "a row without its hearing time: its storing time";
}

// A git command that writes the whole work tree from history names no path (`git diff | git apply
// -R` over the developer's edits): its late report takes the changes to HEAD's content that the
// watcher stored as nobody's while it ran, as the stamping of one stored after the report would.
// Not the developer's edit stored before the call began, not other content written while it ran,
// not a change heard after it ended, not a file whose HEAD content the report did not read; and
// nothing at all when the call's start is not known.
TEST_F(LateReportTest, AWholeTreeWritersLateReportTakesTheChangesToHeadsContentHeardWhileItRan) {
    run("INSERT INTO write_ledger (id, project_id, session_id, task_id_at_call, tool, path, kind, duration_ms, ts) "
        "VALUES ('wt1', 'p1', 's1', 't1', 'Bash', '.', 'shell', 1000, '" + now_text_ + "');"
        "INSERT INTO write_ledger_command (ledger_row_id, command) VALUES ('wt1', 'git diff | git apply -R');"
        "INSERT INTO write_ledger_deletion (ledger_row_id, path) VALUES ('wt1', '.');");
    store({.id = "typed-before", .path = "f.txt", .blob = kOtherBlob, .age = 1500ms, .heard_age = 1500ms});
    store({.id = "put-back-before", .path = "e.txt", .age = 1300ms, .heard_age = 1300ms});
    store({.id = "put-back-f", .path = "f.txt", .age = 300ms, .heard_age = 400ms});
    store({.id = "put-back-g", .path = "g.txt", .age = 100ms, .heard_age = 200ms});
    store({.id = "other-content", .path = "h.txt", .blob = kOtherBlob, .age = 300ms, .heard_age = 500ms});
    store({.id = "head-not-read", .path = "k.txt", .age = 300ms, .heard_age = 500ms});
    store({.id = "heard-after-the-end", .path = "late.txt", .age = -600ms, .heard_age = -500ms});
    const std::map<std::string, std::string> head{{"e.txt", kBlob}, {"f.txt", kBlob}, {"g.txt", kBlob},
                                                  {"h.txt", kBlob}, {"late.txt", kBlob}};
    const std::vector<std::string> named;
    auto credited = credit_late_reported_shell(conn_, {"wt1", "p1", now_text_, named, false, std::nullopt, nullptr, &head});
    ASSERT_TRUE(credited) << credited.error().to_string();
    EXPECT_EQ(*credited, 0u) << "a start not known";
    credited = credit_late_reported_shell(conn_, {"wt1", "p1", now_text_, named, false, 1000, nullptr, &head});
    ASSERT_TRUE(credited) << credited.error().to_string();
    EXPECT_EQ(*credited, 2u);
    EXPECT_EQ(stamp_of("put-back-f"), "s1|t1|agent_shell|wt1");
    EXPECT_EQ(stamp_of("put-back-g"), "s1|t1|agent_shell|wt1");
    for (const char* id : {"typed-before", "put-back-before", "other-content", "head-not-read", "heard-after-the-end"}) {
        EXPECT_EQ(stamp_of(id), "-|-|human_unknown|-") << id;
    }
}

// Codex's call named f.txt, wrote it and switched back (its commit on a branch), and ended; then
// Claude's `git switch` to that branch wrote the committed bytes again, and the shell rule, the
// switch not yet reported, gave them to Codex's call. The switch's report takes them back: they
// are HEAD's, heard while it ran, and the file changed after it began. Codex's own write that the
// watcher heard only late (the file unchanged since before the switch began), other bytes than
// HEAD's, and a change of a call still running when the switch began stay Codex's; so does all of
// it when the report read no file's change time.
TEST_F(LateReportTest, AWholeTreeWritersReportTakesBackHeadsBytesAnEndedCallOfAnotherSessionWasGiven) {
    run("INSERT INTO agent_session (id, project_id, agent, first_seen, last_seen) VALUES "
        "('s2', 'p1', 'codex', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z');"
        "INSERT INTO write_ledger (id, project_id, session_id, task_id_at_call, tool, path, kind, duration_ms, ts) "
        "VALUES ('named', 'p1', 's2', NULL, 'Bash', '.', 'shell', 1000, '" + db::canonical_timestamp(now_ - 1500ms) + "'), "
        "('running', 'p1', 's2', NULL, 'Bash', '.', 'shell', 1000, '" + db::canonical_timestamp(now_ - 800ms) + "'), "
        "('wt1', 'p1', 's1', 't1', 'Bash', '.', 'shell', 1000, '" + now_text_ + "');"
        "INSERT INTO write_ledger_command (ledger_row_id, command) VALUES ('wt1', 'git switch -q side');"
        "INSERT INTO write_ledger_deletion (ledger_row_id, path) VALUES ('wt1', '.');");
    // A change credited to `call`, heard `heard_age` before the report.
    const auto credited_to = [&](const std::string& id, const std::string& path, const std::string& blob,
                                 const std::string& call, Clock::duration heard_age) {
        run("INSERT INTO change_event (id, project_id, timestamp, heard_at, source, change_type, file_path, "
            "provenance_class, blob_oid, session_id, provenance_ref) VALUES ('" + id + "', 'p1', '" +
            db::canonical_timestamp(now_ - heard_age + 50ms) + "', '" + db::canonical_timestamp(now_ - heard_age) +
            "', 'file_watch', 'file_modify', '" + path + "', 'agent_shell', '" + blob + "', 's2', '" + call + "');");
    };
    constexpr const char* kThird = "3333333333333333333333333333333333333333";
    credited_to("codex-wrote", "f.txt", kBlob, "named", 2200ms);
    credited_to("codex-put-back", "f.txt", kOtherBlob, "named", 1700ms);
    credited_to("switch-wrote", "f.txt", kBlob, "named", 500ms);
    credited_to("heard-late", "g.txt", kBlob, "named", 500ms);
    credited_to("codex-put-back-h", "h.txt", kOtherBlob, "named", 1700ms);
    credited_to("not-heads", "h.txt", kThird, "named", 500ms);
    credited_to("running-put-back", "k.txt", kOtherBlob, "running", 1700ms);
    credited_to("while-both-ran", "k.txt", kBlob, "running", 500ms);
    const std::map<std::string, std::string> head{{"f.txt", kBlob}, {"g.txt", kBlob}, {"h.txt", kBlob}, {"k.txt", kBlob}};
    // The switch began a second before its report.
    const std::map<std::string, Clock::time_point> changed_at{
        {"f.txt", now_ - 600ms}, {"g.txt", now_ - 1020ms}, {"h.txt", now_ - 600ms}, {"k.txt", now_ - 600ms}};
    const std::vector<std::string> named;
    auto credited = credit_late_reported_shell(conn_, {"wt1", "p1", now_text_, named, false, 1000, nullptr, &head});
    ASSERT_TRUE(credited) << credited.error().to_string();
    EXPECT_EQ(*credited, 0u) << "no change time read";
    EXPECT_EQ(stamp_of("switch-wrote"), "s2|-|agent_shell|named");
    credited = credit_late_reported_shell(conn_, {"wt1", "p1", now_text_, named, false, 1000, nullptr, &head, &changed_at});
    ASSERT_TRUE(credited) << credited.error().to_string();
    EXPECT_EQ(*credited, 1u);
    EXPECT_EQ(stamp_of("switch-wrote"), "s1|t1|agent_shell|wt1");
    EXPECT_EQ(stamp_of("codex-wrote"), "s2|-|agent_shell|named");
    EXPECT_EQ(stamp_of("codex-put-back"), "s2|-|agent_shell|named");
    EXPECT_EQ(stamp_of("heard-late"), "s2|-|agent_shell|named");
    EXPECT_EQ(stamp_of("not-heads"), "s2|-|agent_shell|named");
    EXPECT_EQ(stamp_of("while-both-ran"), "s2|-|agent_shell|running");

    // Under the hook call's hold of the lock: a short range of the time index, no sort.
    std::string plan;
    for (const auto& step : rows("EXPLAIN QUERY PLAN " + std::string(db::queries::kOtherSessionsContentsHeardAfterTheirCall))) {
        plan += step + "\n";
    }
    EXPECT_NE(plan.find("USING INDEX idx_change_event_timestamp (timestamp>?)"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("SCAN c"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
}

// The same for a git command that names the paths it writes over (`git checkout -- f.txt`), by
// HEAD's blobs of those paths alone: its put-back of f.txt, given to Codex's ended call, is the
// checkout's; Codex's own later bytes heard while the checkout ran (not HEAD's), and HEAD's bytes
// of a file the checkout did not name, stay Codex's.
TEST_F(LateReportTest, ANamedPutBacksReportTakesBackHeadsBytesOfItsPathsAnEndedCallOfAnotherSessionWasGiven) {
    run("INSERT INTO agent_session (id, project_id, agent, first_seen, last_seen) VALUES "
        "('s2', 'p1', 'codex', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z');"
        "INSERT INTO write_ledger (id, project_id, session_id, task_id_at_call, tool, path, kind, duration_ms, ts) "
        "VALUES ('named', 'p1', 's2', NULL, 'Bash', '.', 'shell', 1000, '" + db::canonical_timestamp(now_ - 1500ms) + "'), "
        "('co1', 'p1', 's1', 't1', 'Bash', '.', 'shell', 1000, '" + now_text_ + "');"
        "INSERT INTO write_ledger_command (ledger_row_id, command) VALUES ('co1', 'git checkout -- f.txt');"
        "INSERT INTO write_ledger_deletion (ledger_row_id, path) VALUES ('co1', 'f.txt');");
    const auto credited_to_codex = [&](const std::string& id, const std::string& path, const std::string& blob) {
        run("INSERT INTO change_event (id, project_id, timestamp, heard_at, source, change_type, file_path, "
            "provenance_class, blob_oid, session_id, provenance_ref) VALUES ('" + id + "', 'p1', '" +
            db::canonical_timestamp(now_ - 450ms) + "', '" + db::canonical_timestamp(now_ - 500ms) +
            "', 'file_watch', 'file_modify', '" + path + "', 'agent_shell', '" + blob + "', 's2', 'named');");
    };
    credited_to_codex("checkout-wrote", "f.txt", kBlob);
    credited_to_codex("codex-late-bytes", "f.txt", kOtherBlob);
    credited_to_codex("not-named", "g.txt", kBlob);
    const std::map<std::string, std::string> put_back{{"f.txt", kBlob}};
    const std::map<std::string, Clock::time_point> changed_at{{"f.txt", now_ - 600ms}, {"g.txt", now_ - 600ms}};
    const std::vector<std::string> named;
    const std::vector<std::string> while_running{"f.txt"};
    auto credited = credit_late_reported_shell(
        conn_, {"co1", "p1", now_text_, named, false, 1000, &while_running, nullptr, &changed_at, &put_back});
    ASSERT_TRUE(credited) << credited.error().to_string();
    EXPECT_EQ(*credited, 1u);
    EXPECT_EQ(stamp_of("checkout-wrote"), "s1|t1|agent_shell|co1");
    EXPECT_EQ(stamp_of("codex-late-bytes"), "s2|-|agent_shell|named");
    EXPECT_EQ(stamp_of("not-named"), "s2|-|agent_shell|named");
}

TEST_F(LateReportTest, AReportStoredBetweenAVerdictAndItsInsertStillCredits) {
    struct Case {
        std::string name;
        std::optional<std::string> blob;
        std::string expected;
    };
    const Case cases[] = {
        {"the watched change", kBlob, "s1|t1|agent|w1"},
        {"other content", kOtherBlob, "-|-|human_unknown|-"},
        {"no content", std::nullopt, "-|-|human_unknown|-"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        monitor::WatchedChange change;
        change.project_id = "p1";
        change.source = std::string(monitor::kSourceFileWatch);
        change.file_path = "src/a.ts";
        change.abs_path = "/nowhere/repo/src/a.ts";
        change.detected_at = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                now_.time_since_epoch()).count());
        change.blob_oid = c.blob;
        change.provenance_override = "human_unknown";  // the verdict, taken before w1 was stored
        db::queries::NewChangeEvent row;
        row.project_id = "p1";
        row.source = change.source;
        row.change_type = "file_modify";
        row.file_path = "src/a.ts";
        row.provenance_class = "human_unknown";
        row.blob_oid = c.blob;
        auto id = db::queries::insert_change_event(conn_, row);
        ASSERT_TRUE(id) << id.error().to_string();
        StampingCache cache;
        ASSERT_TRUE(apply_change_stamp(conn_, *id, change, cache));
        EXPECT_EQ(stamp_of(*id), c.expected);
    }
}

}  // namespace
}  // namespace kestrune::services::changes
