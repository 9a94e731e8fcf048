// Who made a watched change, from the write ledger: an agent's file write of the same content, or
// the nearest shell command that named the path; then the stamping that writes the row's session
// and ticket from that ledger row, and the commit files matched to the agent write behind them.
#include <chrono>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/queries/change_events.hpp"
#include "db/stored_values.hpp"
#include "services/changes/change_stamping.hpp"
#include "services/changes/provenance_rules.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::changes {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

constexpr const char* kLedgerBlob = "1111111111111111111111111111111111111111";

class LedgerProvenanceTest : public ::testing::Test {
protected:
    LedgerProvenanceTest() : conn_(kestrune::testing::migrated_main_db(folder_ / "kestrune.db")) {
        run("INSERT INTO project (id, name, goal_statement) VALUES ('p1', 'One', '');"
            "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('ph1', 'p1', 'Phase', 1);"
            "INSERT INTO task (id, phase_id, name) VALUES ('t1', 'ph1', 'Login'), ('t2', 'ph1', 'Signup');"
            "INSERT INTO agent_session (id, project_id, agent, first_seen, last_seen) VALUES "
            "('s1', 'p1', 'claude', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z'), "
            "('s2', 'p1', 'codex', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z');");
    }

    void run(const std::string& sql) {
        auto done = conn_.execute_batch(sql);
        ASSERT_TRUE(done) << done.error().to_string() << "\n" << sql;
    }
    static std::string ts(Clock::duration offset) { return db::canonical_timestamp(now_ + offset); }
    static std::string quoted(const std::optional<std::string>& v) { return v ? "'" + *v + "'" : "NULL"; }

    struct Row {
        std::string id{};
        std::string kind = "file";
        std::string session = "s1";
        std::string path = "src/a.ts";
        std::optional<std::string> blob{};
        std::optional<std::string> ticket{};
        std::optional<std::string> tool_use{};
        std::optional<std::int64_t> duration_ms{};
        Clock::duration offset{};
        bool touch = false;  // a shell touch of src/a.ts at the row's time
    };
    void ledger(const Row& r) {
        run("INSERT INTO write_ledger (id, project_id, session_id, task_id_at_call, tool_use_id, tool, path, blob_oid, "
            "kind, duration_ms, ts) VALUES ('" + r.id + "', 'p1', '" + r.session + "', " + quoted(r.ticket) + ", " +
            quoted(r.tool_use) + ", '" + (r.kind == "shell" ? "Bash" : "Write") + "', '" + r.path + "', " +
            quoted(r.blob) + ", '" + r.kind + "', " + (r.duration_ms ? std::to_string(*r.duration_ms) : "NULL") +
            ", '" + ts(r.offset) + "');");
        if (r.touch) {
            run("INSERT INTO session_touch (id, session_id, project_id, path, tool, ts) VALUES ('touch-" + r.id +
                "', '" + r.session + "', 'p1', 'src/a.ts', 'Bash', '" + ts(r.offset) + "');");
        }
    }

    static monitor::WatchedChange change(std::optional<std::string> blob = std::nullopt) {
        monitor::WatchedChange c;
        c.project_id = "p1";
        c.source = std::string(monitor::kSourceFileWatch);
        c.file_path = "src\\a.ts";
        c.abs_path = "/nowhere/repo/src/a.ts";
        c.detected_at = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now_.time_since_epoch()).count());
        c.blob_oid = std::move(blob);
        return c;
    }

    ProvenanceVerdict verdict(const monitor::WatchedChange& c) {
        auto got = apply_provenance_rules(conn_, c, nullptr, nullptr);
        EXPECT_TRUE(got) << got.error().to_string();
        return got.value_or(ProvenanceVerdict{});
    }

    static inline const Clock::time_point now_ = Clock::now() - 1h;
    kestrune::testing::TempFolder folder_{"ledger-provenance"};
    db::Connection conn_;
};

TEST_F(LedgerProvenanceTest, AnAgentWriteOfTheSameContentExplainsTheChangeWhateverItsTime) {
    ledger({.id = "w-other", .blob = "2222222222222222222222222222222222222222"});
    ledger({.id = "w1", .blob = kLedgerBlob, .ticket = "t1"});
    const auto found = verdict(change(kLedgerBlob));
    EXPECT_EQ(found.cls, ProvenanceClass::Agent);
    EXPECT_EQ(found.provenance_ref, "w1");
    EXPECT_EQ(found.session_id, "s1");
    EXPECT_EQ(found.task_id, "t1");

    auto untimed = change(kLedgerBlob);
    untimed.detected_at = "abc";
    EXPECT_EQ(verdict(untimed).provenance_ref, "w1");
    // Other content, and no content at all, is not that write.
    EXPECT_EQ(verdict(change("3333333333333333333333333333333333333333")).cls, ProvenanceClass::HumanUnknown);
    EXPECT_EQ(verdict(change()).cls, ProvenanceClass::HumanUnknown);
}

// An old write stops explaining its content once the path left it: a revert, then the same edit
// again, is someone's new work (a later session's redo is credited by its own report). What counts
// is when a change was heard, not when a busy consumer stored it.
TEST_F(LedgerProvenanceTest, AnAgentWriteExplainsItsContentOnlyWhileThePathKeptIt) {
    struct Later {
        std::string change_type = "file_modify";
        std::optional<std::string> blob{};
        std::optional<std::string> commit{};
        Clock::duration offset = 1s;  // stored this long after the write
        std::optional<Clock::duration> heard{};  // heard this long after the write; none: not kept
    };
    struct Case {
        std::string name;
        std::vector<Later> later;
        std::optional<std::string> ref;
    };
    const Case cases[] = {
        {"nothing since", {}, "w1"},
        {"the write's own change since", {{.blob = kLedgerBlob}}, "w1"},
        {"reverted since", {{.blob = "2222222222222222222222222222222222222222"}}, std::nullopt},
        {"reverted, then the same edit again", {{.blob = "2222222222222222222222222222222222222222"}, {.blob = kLedgerBlob, .offset = 2s}},
         std::nullopt},
        {"deleted since", {{.change_type = "file_delete"}}, std::nullopt},
        {"content unknown since", {{}}, "w1"},
        {"a commit of other content since", {{.blob = "2222222222222222222222222222222222222222", .commit = "c0ffee"}}, "w1"},
        {"reverted before the write", {{.blob = "2222222222222222222222222222222222222222", .offset = -1s}}, "w1"},
        {"changed before the write, stored after it",
         {{.blob = "2222222222222222222222222222222222222222", .offset = 8ms, .heard = -300ms}}, "w1"},
        {"changed after the write, stored later still",
         {{.blob = "2222222222222222222222222222222222222222", .offset = 2s, .heard = 300ms}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run("DELETE FROM write_ledger; DELETE FROM change_event;");
        ledger({.id = "w1", .blob = kLedgerBlob});
        for (const auto& l : c.later) {
            run("INSERT INTO change_event (project_id, timestamp, heard_at, source, change_type, file_path, "
                "provenance_class, blob_oid, git_commit_hash) VALUES ('p1', '" + ts(l.offset) + "', " +
                quoted(l.heard ? std::optional(ts(*l.heard)) : std::nullopt) + ", '" +
                (l.commit ? "git_commit" : "file_watch") + "', '" + l.change_type + "', 'src/a.ts', 'human_unknown', " +
                quoted(l.blob) + ", " + quoted(l.commit) + ");");
        }
        const auto found = verdict(change(kLedgerBlob));
        EXPECT_EQ(found.provenance_ref, c.ref);
        EXPECT_EQ(found.cls, c.ref ? ProvenanceClass::Agent : ProvenanceClass::HumanUnknown);
    }
}

TEST_F(LedgerProvenanceTest, TheNearestShellCommandOfOneSessionThatNamedThePath) {
    struct Case {
        std::string name;
        std::vector<Row> rows;
        std::optional<std::string> ref;  // none: no shell verdict
        std::optional<Clock::duration> intent_at{};  // s1 declared an intent then
        // Found by a walk long after, dated by its file's stamp, which the kernel's coarse clock
        // sets up to a few ticks behind the clock that stamps the reports.
        bool walked = false;
    };
    const Case cases[] = {
        {"running when the file changed", {{.id = "r", .kind = "shell", .duration_ms = 10'000, .offset = 2s, .touch = true}}, "r"},
        {"ended before the change", {{.id = "r", .kind = "shell", .offset = 2s, .touch = true}}, std::nullopt},
        {"just before", {{.id = "r", .kind = "shell", .offset = -400ms, .touch = true}}, "r"},
        {"too long before", {{.id = "r", .kind = "shell", .offset = -600ms, .touch = true}}, std::nullopt},
        {"no touch of the path", {{.id = "r", .kind = "shell", .offset = -100ms}}, std::nullopt},
        {"the same call wrote the path",
         {{.id = "r", .kind = "shell", .tool_use = "call-1", .offset = -100ms},
          {.id = "f", .tool_use = "call-1", .offset = -100ms}},
         "r"},
        {"nearest wins",
         {{.id = "far", .kind = "shell", .duration_ms = 2000, .offset = 1200ms, .touch = true},
          {.id = "near", .kind = "shell", .offset = -300ms, .touch = true}},
         "near"},
        {"equal distance: the earlier",
         {{.id = "early", .kind = "shell", .offset = -300ms, .touch = true},
          {.id = "late", .kind = "shell", .duration_ms = 1000, .offset = 300ms, .touch = true}},
         "early"},
        // No duration reported (Claude Code's Bash): the command ran after the session's previous report.
        {"reported after the change, declared before it",
         {{.id = "r", .kind = "shell", .offset = 2s, .touch = true}}, "r", -3s},
        {"reported after the change, which came before the session's previous call",
         {{.id = "prev", .path = "src/b.ts", .offset = 1s}, {.id = "r", .kind = "shell", .offset = 2s, .touch = true}},
         std::nullopt, -3s},
        {"reported after the change, declared longer than the window before",
         {{.id = "r", .kind = "shell", .offset = 2s, .touch = true}}, std::nullopt, -6min},
        {"walked, stamped just before the session's previous report it followed",
         {{.id = "r", .kind = "shell", .offset = 2s, .touch = true}}, "r", 3ms, true},
        {"walked, stamped just before the reported start of its call",
         {{.id = "r", .kind = "shell", .duration_ms = 1000, .offset = 1003ms, .touch = true}}, "r", std::nullopt, true},
        {"walked, stamped well before the session's previous report",
         {{.id = "r", .kind = "shell", .offset = 2s, .touch = true}}, std::nullopt, 1s, true},
        {"two sessions: nobody",
         {{.id = "a", .kind = "shell", .offset = -100ms, .touch = true},
          {.id = "b", .kind = "shell", .session = "s2", .offset = -200ms, .touch = true}},
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run("DELETE FROM write_ledger; DELETE FROM session_touch; DELETE FROM work_intent;");
        for (const auto& r : c.rows) ledger(r);
        if (c.intent_at) {
            run("INSERT INTO work_intent (id, project_id, session_id, intent_text, source, declared_at) VALUES "
                "('i1', 'p1', 's1', 'trim the docs', 'declare_intent', '" + ts(*c.intent_at) + "');");
        }
        auto changed = change();
        if (c.walked) {
            changed.written_at = changed.detected_at;
            changed.detected_at = std::to_string(
                std::chrono::duration_cast<std::chrono::milliseconds>((now_ + 10min).time_since_epoch()).count());
        }
        const auto found = verdict(changed);
        EXPECT_EQ(found.provenance_ref, c.ref);
        EXPECT_EQ(found.cls, c.ref ? ProvenanceClass::AgentShell : ProvenanceClass::HumanUnknown);
        EXPECT_EQ(found.session_id.has_value(), c.ref.has_value());
    }
}

class ChangeStampingTest : public LedgerProvenanceTest {
protected:
    std::string stored(const monitor::WatchedChange& c) {
        db::queries::NewChangeEvent row;
        row.project_id = "p1";
        row.source = c.source;
        row.change_type = "file_modify";
        row.file_path = "src/a.ts";
        row.git_commit_hash = c.git_commit_hash;
        row.commit_message = c.commit_message;
        row.provenance_class = "human_unknown";
        auto id = db::queries::insert_change_event(conn_, row);
        EXPECT_TRUE(id) << id.error().to_string();
        return id.value_or("");
    }
    std::string columns(const std::string& id) {
        auto statement = conn_.prepare("SELECT coalesce(session_id, '-') || '|' || coalesce(matched_task_id, '-') || '|' || "
                                       "provenance_class || '|' || coalesce(provenance_ref, '-') FROM change_event WHERE id = ?1");
        statement->bind_all(id);
        auto row = statement->step();
        return row && *row ? statement->column_text(0) : "<none>";
    }
    StampingCache cache_;
};

TEST_F(ChangeStampingTest, AWatchedChangeTakesTheSessionAndTicketOfItsLedgerRow) {
    ledger({.id = "w1", .blob = kLedgerBlob, .ticket = "t1"});
    struct Case {
        std::string provenance;
        std::string blob;
        std::string expected;
    };
    const Case cases[] = {
        {"agent", kLedgerBlob, "s1|t1|agent|w1"},
        {"agent_shell", "2222222222222222222222222222222222222222", "s1|t1|agent_shell|w1"},
        // A file write that left this very content explains it before a shell command does.
        {"agent_shell", kLedgerBlob, "s1|t1|agent|w1"},
        // A reference without an agent class names nobody.
        {"human_unknown", kLedgerBlob, "-|-|human_unknown|w1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.provenance + " " + c.blob);
        auto watched = change(c.blob);
        watched.provenance_override = c.provenance;
        watched.provenance_ref = "w1";
        const auto id = stored(watched);
        ASSERT_TRUE(apply_change_stamp(conn_, id, watched, cache_));
        EXPECT_EQ(columns(id), c.expected);
    }
}

// Changes of one run get their verdicts before any of them is stored: a revert stored ahead of a
// redo in the same run is seen only when the redo is inserted, and takes the old write's credit.
TEST_F(ChangeStampingTest, ARevertStoredBeforeTheInsertTakesAnOldWritesCreditAway) {
    ledger({.id = "w1", .blob = kLedgerBlob, .ticket = "t1"});
    auto judged = change(kLedgerBlob);
    judged.provenance_override = "agent";
    judged.provenance_ref = "w1";
    const auto first = stored(judged);
    ASSERT_TRUE(apply_change_stamp(conn_, first, judged, cache_));
    EXPECT_EQ(columns(first), "s1|t1|agent|w1");

    run("INSERT INTO change_event (project_id, source, change_type, file_path, provenance_class, blob_oid) VALUES "
        "('p1', 'file_watch', 'file_modify', 'src/a.ts', 'human_unknown', '2222222222222222222222222222222222222222');");
    const auto redo = stored(judged);
    ASSERT_TRUE(apply_change_stamp(conn_, redo, judged, cache_));
    EXPECT_EQ(columns(redo), "-|-|human_unknown|-");
}

TEST_F(ChangeStampingTest, ACommitFileIsTheAgentWriteThatLeftItsContent) {
    ledger({.id = "w1", .blob = kLedgerBlob});
    auto committed = change();
    committed.source = std::string(monitor::kSourceGitCommit);
    committed.git_commit_hash = "c0ffee";
    committed.crlf_blob_oid = kLedgerBlob;  // only the checked-out form matches the agent's bytes
    committed.commit_message = "Login form\n\nKestrune-Ticket: t1";
    committed.detected_at = "1700000000000";
    const auto id = stored(committed);
    ASSERT_TRUE(apply_change_stamp(conn_, id, committed, cache_));
    EXPECT_EQ(columns(id), "s1|t1|agent|w1");
    // The trailer binds the unticketed write to the ticket it names.
    EXPECT_EQ(conn_.query_value("SELECT task_id_at_call FROM write_ledger WHERE id = 'w1'").value().value(),
              db::Value(std::string("t1")));

    // A file no agent wrote keeps the trailer's ticket alone.
    committed.crlf_blob_oid.reset();
    committed.git_commit_hash = "beef";
    const auto other = stored(committed);
    ASSERT_TRUE(apply_change_stamp(conn_, other, committed, cache_));
    EXPECT_EQ(columns(other), "-|t1|trailer|t1");
}

// Commits are stored a poll late, after the changes made since them: the change a commit takes is
// the one that left its content, not the path's newest change when that one left other content
// and came after the commit (the agent's next edit, the developer typing on): heard after the
// commit's second, or in it after the report of the call that left the commit's content and
// committed it. A newer change heard in the commit's second otherwise may be older than the
// commit, whose own change may not be stored yet: such a commit keeps what the newest one says.
TEST_F(ChangeStampingTest, ACommitTakesTheChangeThatLeftItsContentNotOneHeardAfterIt) {
    constexpr const char* kLater = "3333333333333333333333333333333333333333";
    const auto committed = std::chrono::floor<std::chrono::seconds>(now_ - 10s);
    const std::string edit = "printf Login >> src/a.ts";
    const std::string edit_and_commit = edit + " && git commit -q -am Login";
    struct Change {
        std::string cls = "human_unknown";
        std::optional<std::string> session{}, ticket{}, ledger_row{};
    };
    const Change developer{};
    const Change own_session{"agent_shell", "s1", "t1", "w1"};
    const Change other_session{"agent_shell", "s2", "t2", "w2"};
    struct Case {
        std::string name;
        bool ticket_line;     // the commit names t1
        Change leaving;       // the change that left the commit's content, heard before the commit
        Change newer;         // the path's newest change, of other content
        Clock::duration newer_heard;  // after the commit's second began
        std::string expected;  // session|ticket|class|reference of the commit's row
        std::string command = "";  // the calls' commands; empty: not stored
        Clock::duration reported = -1s;  // when the calls were reported, from the commit's second
    };
    const Case cases[] = {
        {"t1's own shell edit, the developer typing on", true, own_session, developer, 2s, "-|t1|trailer|t1"},
        {"the developer's line, t1's next edit", true, developer, own_session, 2s, "-|t1|human_unknown|-"},
        {"another ticket's shell edit, the developer typing on", true, other_session, developer, 2s,
         "s2|t2|agent_shell|w2"},
        {"a shell edit committed by the developer, who typed on", false, own_session, developer, 2s,
         "s1|t1|agent_shell|w1"},
        {"t1's edit and commit in one call, the developer typing in the commit's second after its report", true,
         own_session, developer, 600ms, "-|t1|trailer|t1", edit_and_commit, 300ms},
        {"t1's own shell edit, a change in the commit's second", true, own_session, developer, 400ms,
         "-|t1|human_unknown|-", edit},
        {"a shell edit committed by the developer, a change in the commit's second", false, own_session, developer,
         400ms, "-|-|unverified|-", edit},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run("DELETE FROM change_event; DELETE FROM write_ledger_command; DELETE FROM write_ledger;");
        for (const auto& [id, session] : {std::pair{"w1", "s1"}, std::pair{"w2", "s2"}}) {
            ledger({.id = id, .kind = "shell", .session = session, .offset = committed + c.reported - now_});
            if (!c.command.empty()) {
                run("INSERT INTO write_ledger_command (ledger_row_id, command) VALUES ('" + std::string(id) + "', '" +
                    c.command + "');");
            }
        }
        const auto worktree = [&](const Change& made, const std::string& blob, Clock::duration heard) {
            const std::string at = "'" + db::canonical_timestamp(committed + heard) + "'";
            run("INSERT INTO change_event (project_id, source, change_type, file_path, provenance_class, provenance_ref, "
                "session_id, matched_task_id, blob_oid, timestamp, heard_at) VALUES ('p1', 'file_watch', 'file_modify', "
                "'src/a.ts', '" + made.cls + "', " + quoted(made.ledger_row) + ", " + quoted(made.session) + ", " +
                quoted(made.ticket) + ", '" + blob + "', " + at + ", " + at + ");");
        };
        worktree(c.leaving, kLedgerBlob, -2s);
        worktree(c.newer, kLater, c.newer_heard);
        auto commit = change(kLedgerBlob);
        commit.source = std::string(monitor::kSourceGitCommit);
        commit.git_commit_hash = "c0ffee" + std::to_string(++n);
        commit.commit_message = c.ticket_line ? "Login form\n\nKestrune-Ticket: t1" : "Login form";
        commit.detected_at = std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(committed.time_since_epoch()).count());
        const auto id = stored(commit);
        ASSERT_TRUE(apply_change_stamp(conn_, id, commit, cache_));
        EXPECT_EQ(columns(id), c.expected);
    }
}

// `sed -i` writes a temporary file and renames it onto the file; a watcher behind the command hears
// the two in two batches and stores the temporary file as a change of its own before the rename.
// Once the rename is credited to the command, so is the temporary file's change: one write. A
// nobody's change of another file, or of the renamed-away path before the call began (the
// developer's file the command moved), stays nobody's.
TEST_F(ChangeStampingTest, ATemporaryFileRenamedOntoTheFileIsCreditedAsTheRenameIs) {
    // The call ran from 1.5 s before the rename to 0.5 s after it.
    ledger({.id = "w1", .kind = "shell", .ticket = "t1", .duration_ms = 2000, .offset = 500ms});
    const auto stored_as_nobodys = [&](const std::string& id, const std::string& path, Clock::duration heard) {
        run("INSERT INTO change_event (id, project_id, source, change_type, file_path, provenance_class, blob_oid, "
            "timestamp, heard_at) VALUES ('" + id + "', 'p1', 'file_watch', 'file_add', '" + path + "', 'human_unknown', '" +
            kLedgerBlob + "', '" + ts(heard) + "', '" + ts(heard) + "');");
    };
    const auto renamed_onto_a = [&](const std::string& id, const std::string& from) {
        run("INSERT INTO change_event (id, project_id, source, change_type, file_path, old_file_path, provenance_class, "
            "blob_oid, timestamp, heard_at) VALUES ('" + id + "', 'p1', 'file_watch', 'file_rename', 'src/a.ts', '" + from +
            "', 'human_unknown', '" + std::string(kLedgerBlob) + "', '" + ts(0s) + "', '" + ts(0s) + "');");
        auto renamed = change(kLedgerBlob);
        renamed.change_type = monitor::ChangeType::FileRename;
        renamed.old_file_path = from;
        renamed.provenance_override = "agent_shell";
        renamed.provenance_ref = "w1";
        ASSERT_TRUE(apply_change_stamp(conn_, id, renamed, cache_));
        EXPECT_EQ(columns(id), "s1|t1|agent_shell|w1");
    };
    stored_as_nobodys("tmp", "src/sedX1b2C3", -1s);
    stored_as_nobodys("other", "src/b.ts", -1s);
    renamed_onto_a("renamed", "src/sedX1b2C3");
    EXPECT_EQ(columns("tmp"), "s1|t1|agent_shell|w1");
    EXPECT_EQ(columns("other"), "-|-|human_unknown|-");

    stored_as_nobodys("typed", "src/notes.ts", -3s);
    renamed_onto_a("moved", "src/notes.ts");
    EXPECT_EQ(columns("typed"), "-|-|human_unknown|-");
}

// The commits of one git poll are stored after the changes made between them: the developer's
// commit of another file's version, made before a session's shell write and stored after it,
// leaves that write looking older than the path's last commit. Another ticket's commit of the
// write's very content still takes the session's work, not the ticket line's alone; of other
// content it takes nobody's.
TEST_F(ChangeStampingTest, ACommitOfAWriteStoredBeforeTheDevelopersEarlierCommitIsStillTheWritersWork) {
    ledger({.id = "sh1", .kind = "shell", .ticket = "t1", .offset = -2s, .touch = true});
    run("INSERT INTO change_event (project_id, source, change_type, file_path, provenance_class, session_id, "
        "matched_task_id, provenance_ref, blob_oid) VALUES ('p1', 'file_watch', 'file_modify', 'src/a.ts', "
        "'agent_shell', 's1', 't1', 'sh1', '" + std::string(kLedgerBlob) + "');"
        "INSERT INTO change_event (project_id, source, change_type, file_path, provenance_class, git_commit_hash, "
        "blob_oid) VALUES ('p1', 'git_commit', 'file_modify', 'src/a.ts', 'unverified', 'dev1', "
        "'3333333333333333333333333333333333333333');");
    struct Case {
        std::string commit;
        std::string blob;
        std::string expected;
    };
    const Case cases[] = {
        {"t2-commit", kLedgerBlob, "s1|t1|agent_shell|sh1"},
        {"t2-other", "4444444444444444444444444444444444444444", "-|t2|trailer|t2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.commit);
        auto committed = change(c.blob);
        committed.source = std::string(monitor::kSourceGitCommit);
        committed.git_commit_hash = c.commit;
        committed.commit_message = "Tidy the docs\n\nKestrune-Ticket: t2";
        committed.detected_at = std::to_string(
            std::chrono::duration_cast<std::chrono::milliseconds>(now_.time_since_epoch()).count());
        const auto id = stored(committed);
        ASSERT_TRUE(apply_change_stamp(conn_, id, committed, cache_));
        EXPECT_EQ(columns(id), c.expected);
    }
}

}  // namespace
}  // namespace kestrune::services::changes
