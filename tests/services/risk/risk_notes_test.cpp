// Risk-scan notes and ticket-less notices against the real schema: limits, stored forms, the
// 90-day pruning and its savepoint, and the 24-hour notice budget.
#include "services/risk/risk_notes.hpp"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "db/queries/risk_notes.hpp"
#include "services/risk/alert_notifier.hpp"
#include "services/risk/ticketless_notices.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::risk {
namespace {

using util::time::Clock;

// Dereferences the parse result without a check, so it is meant for literals known to be valid RFC
// 3339.
Clock::time_point at(std::string_view rfc3339) { return *util::time::parse_rfc3339(rfc3339); }

class RiskNotesTest : public ::testing::Test {
protected:
    // Project P gets a phase and the task `T`; Q exists so that tests can show one project leaving
    // another alone. The member initialisers have finished by now, so the connection is ready for
    // use.
    RiskNotesTest() {
        run("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g'), ('Q', 'Q', 'g');"
            "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('ph', 'P', 'phase', 1);"
            "INSERT INTO task (id, phase_id, name) VALUES ('T', 'ph', 'task');");
    }

    // A function of its own because ASSERT macros return from the function they stand in, which
    // must return void. A failure ends this helper and is recorded, but the calling test runs on.
    void run(const std::string& sql) {
        auto done = conn_.execute_batch(sql);
        ASSERT_TRUE(done) << done.error().to_string();
    }

    // Returns the first column of the result rows as text, with SQL NULL given as the word NULL.
    std::vector<std::string> column(const std::string& sql) {
        std::vector<std::string> values;
        auto statement = conn_.prepare(sql);
        EXPECT_TRUE(statement);
        // The check above does not stop the function, so the loop tests the statement again before
        // it steps. A step that fails ends the list just as the last row does.
        while (statement && statement->step().value_or(false)) {
            values.push_back(statement->column_is_null(0) ? "NULL" : statement->column_text(0));
        }
        return values;
    }

    // Fixes the session, the reason and the current time, so a test names just what it varies.
    // Leaving out the task stores no task.
    Result<std::string> insert(std::string_view project, std::string_view ts, std::string_view span = "echo x",
                               std::optional<std::string_view> task = std::nullopt) {
        return insert_risk_scan_note(conn_, {project, "S", ts, task}, RiskNoteReason::ReadOnly, span, now_);
    }

    testing::TempFolder folder_{"risk-notes"};
    // Must stay below folder_: members are initialised in the order of declaration, and the
    // database path is built from the folder.
    db::Connection conn_ = testing::migrated_main_db(folder_ / "kestrune.db");
    // A fixed current time keeps the pruning cut-off the same on any day the tests run.
    Clock::time_point now_ = at("2025-06-01T12:00:00Z");
};

// The limit itself is allowed: 200 bytes are stored and 201 are refused. A long span is turned
// down with its size in the message, not cut short.
TEST_F(RiskNotesTest, SpanLimitIsCountedInBytes) {
    const std::vector<std::pair<std::string, std::string>> refused = {
        {std::string(201, 'a'), "risk scan note span is 201 bytes; the limit is 200"},
        // 200 characters, 400 bytes.
        {[] {
             std::string s;
             for (int i = 0; i < 200; ++i) s += "\xC3\xA9";
             return s;
         }(),
         "risk scan note span is 400 bytes; the limit is 200"},
    };
    for (const auto& [span, message] : refused) {
        auto stored = insert("P", "2025-06-01T11:00:00Z", span);
        ASSERT_FALSE(stored);
        EXPECT_EQ(stored.error().to_string(), message);
    }
    EXPECT_TRUE(column("SELECT id FROM risk_scan_note").empty());
    ASSERT_TRUE(insert("P", "2025-06-01T11:00:00Z", std::string(200, 'a')));
    // SQLite's length() counts characters for text, which equals bytes here because the span is
    // all ASCII.
    EXPECT_EQ(column("SELECT length(span) FROM risk_scan_note"), std::vector<std::string>{"200"});
}

TEST_F(RiskNotesTest, StoresTheRowInItsStoredForms) {
    // The timestamp goes in with an offset and microseconds and is stored in UTC with
    // milliseconds: 10:00:00.123456+02:00 becomes 08:00:00.123Z. One fixed form lets timestamps be
    // compared as text.
    auto id = insert_risk_scan_note(conn_, {"P", "S", "2025-06-01T10:00:00.123456+02:00", "T"}, RiskNoteReason::InsideWorktree,
                                    "rm -rf build", now_);
    ASSERT_TRUE(id) << id.error().to_string();
    EXPECT_EQ(id->size(), 32u);
    // Joining with `||` gives NULL as soon as one part is NULL, so a single missing column would
    // turn the whole row into the word NULL.
    EXPECT_EQ(column("SELECT id || '|' || project_id || '|' || session_id || '|' || task_id_at_call || '|' || reason || '|' || "
                     "span || '|' || ts FROM risk_scan_note"),
              std::vector<std::string>{*id + "|P|S|T|inside_worktree|rm -rf build|2025-06-01T08:00:00.123Z"});
}

// The two refusals come from different places: the timestamp fails on parsing, and the unknown
// project carries a database error. Neither leaves a row behind.
TEST_F(RiskNotesTest, RefusesWhatItCannotStore) {
    auto bad_ts = insert("P", "yesterday");
    ASSERT_FALSE(bad_ts);
    // Compares the start alone, because the parser's own reason follows it.
    EXPECT_TRUE(bad_ts.error().to_string().starts_with("risk_scan_note.ts is not an RFC 3339 timestamp (yesterday): "))
        << bad_ts.error().to_string();
    auto unknown_project = insert("nope", "2025-06-01T11:00:00Z");
    ASSERT_FALSE(unknown_project);
    EXPECT_NE(unknown_project.error().database(), nullptr);
    EXPECT_TRUE(column("SELECT id FROM risk_scan_note").empty());
}

// A task that does not exist costs the note its task but not its place in the table, unlike an
// unknown project. The timestamps are a second apart to give ORDER BY a fixed order.
TEST_F(RiskNotesTest, AnUnknownTaskIsStoredAsNull) {
    ASSERT_TRUE(insert("P", "2025-06-01T11:00:00Z", "a", "T"));
    ASSERT_TRUE(insert("P", "2025-06-01T11:00:01Z", "b", "gone"));
    EXPECT_EQ(column("SELECT COALESCE(task_id_at_call, 'NULL') FROM risk_scan_note ORDER BY ts"),
              (std::vector<std::string>{"T", "NULL"}));
}

// The cut-off is exclusive: `edge-p` lies exactly on it and stays, while `old-p` is one
// millisecond older and goes. `old-q` is older still but belongs to the other project, and the
// insert for P must not touch it.
TEST_F(RiskNotesTest, PrunesOnlyTheProjectsNotesOlderThanNinetyDaysFromNow) {
    // now_ - 90 days = 2025-03-03T12:00:00Z.
    run("INSERT INTO risk_scan_note (id, project_id, session_id, reason, span, ts) VALUES "
        "('old-q', 'Q', 'S', 'read_only', 'x', '2025-01-01T00:00:00.000Z'),"
        "('edge-p', 'P', 'S', 'read_only', 'x', '2025-03-03T12:00:00.000Z'),"
        "('old-p', 'P', 'S', 'read_only', 'x', '2025-03-03T11:59:59.999Z');");
    // A note already past the cut-off is written and removed by its own pruning.
    auto stale = insert("P", "2025-03-01T00:00:00Z");
    // The insert succeeds and returns an id even though the row is already gone, so an id is no
    // proof that the note is still stored.
    ASSERT_TRUE(stale) << stale.error().to_string();
    EXPECT_EQ(column("SELECT id FROM risk_scan_note WHERE id = '" + *stale + "'"), std::vector<std::string>{});
    // The extra brackets keep the macro from taking the comma in the braced list as a break
    // between its arguments.
    EXPECT_EQ(column("SELECT id FROM risk_scan_note WHERE id IN ('old-q', 'edge-p', 'old-p') ORDER BY id"),
              (std::vector<std::string>{"edge-p", "old-q"}));
}

// Insert and pruning stand or fall together. The trigger makes the pruning delete fail after the
// new row has gone in, and afterwards just the old row may be left.
TEST_F(RiskNotesTest, APruneFailureTakesTheInsertBackWithIt) {
    run("INSERT INTO risk_scan_note (id, project_id, session_id, reason, span, ts) VALUES "
        "('old', 'P', 'S', 'read_only', 'x', '2024-01-01T00:00:00.000Z');"
        "CREATE TEMP TRIGGER refuse_prune BEFORE DELETE ON risk_scan_note BEGIN SELECT RAISE(ABORT, 'prune refused'); END;");
    // A fresh row plus one from 2024 makes sure that pruning has something to delete, since the
    // trigger fires per deleted row.
    auto failed = insert("P", "2025-06-01T11:00:00Z", "first try");
    ASSERT_FALSE(failed);
    EXPECT_EQ(column("SELECT id FROM risk_scan_note"), std::vector<std::string>{"old"});

    run("DROP TRIGGER refuse_prune;");
    // The same insert now works on the same connection, so the failure left no open savepoint in
    // its way. It also prunes `old`, which leaves one row.
    ASSERT_TRUE(insert("P", "2025-06-01T11:00:00Z", "first try"));
    EXPECT_EQ(column("SELECT span FROM risk_scan_note"), std::vector<std::string>{"first try"});
}

// Of five texts, a, b and c are shown one by one, while d and e share a single summary.
TEST_F(RiskNotesTest, TicketlessNoticesShowThreeThenOneSummaryPerWindow) {
    Clock::time_point clock = at("2025-06-01T12:00:00Z");
    // Moves the clock on by a minute per call and captures it by reference, so the jump made
    // further down is seen by later calls.
    const auto tick = [&] {
        clock += std::chrono::minutes(1);
        return clock;
    };
    const auto notes = record_ticketless_notices(conn_, "P", {"a", "b", "c", "d", "e"}, tick);
    const Notification summary{std::string(kTicketlessSummaryTitle), std::string(kTicketlessSummaryBody)};
    const auto shown = [](std::string body) { return Notification{std::string(kTicketlessTitle), std::move(body)}; };
    EXPECT_EQ(notes, (std::vector<Notification>{shown("a"), shown("b"), shown("c"), summary}));
    // The totals add up to the five texts: three shown and two held back.
    EXPECT_EQ(db::queries::ticketless_notice_totals_since(conn_, "P", "2025-06-01T00:00:00.000Z").value(),
              (db::queries::TicketlessTotals{3, 2}));
    EXPECT_EQ(db::queries::count_ticketless_notices(conn_, "P").value(), 3);
    EXPECT_EQ(db::queries::summary_notice_recorded(conn_, "P", "2025-06-01T00:00:00.000Z").value(), true);

    // A day later the oldest shown notice has left the window.
    clock += std::chrono::hours(24) - std::chrono::minutes(3);
    // The window moves with the clock, so there is room again and `f` is shown in its own right,
    // with no summary.
    EXPECT_EQ(record_ticketless_notices(conn_, "P", {"f"}, tick), std::vector<Notification>{shown("f")});
    // The budget is kept per project: Q has no totals even over a far longer span.
    EXPECT_EQ(db::queries::ticketless_notice_totals_since(conn_, "Q", "2025-01-01T00:00:00.000Z").value(),
              (db::queries::TicketlessTotals{0, 0}));
}

// The summary is a month older than the shown notice. Counting it would keep the present window
// from getting a summary of its own.
TEST_F(RiskNotesTest, SummaryStateIgnoresSummariesOlderThanTheWindowsFirstShownNotice) {
    run("INSERT INTO ticketless_risk_notice (id, project_id, raised_at, shown, summary) VALUES "
        "('s', 'P', '2025-05-01T00:00:00.000Z', 0, 1),"
        "('n', 'P', '2025-06-01T00:00:00.000Z', 1, 0);");
    // From 31 May the window holds the shown notice alone, and the summary came before it. From 2
    // June it holds neither row, and the answer is still false, not an error.
    EXPECT_FALSE(db::queries::summary_notice_recorded(conn_, "P", "2025-05-31T00:00:00.000Z").value());
    EXPECT_FALSE(db::queries::summary_notice_recorded(conn_, "P", "2025-06-02T00:00:00.000Z").value());
}

// With the table gone, the budget can't be read or recorded. The notice is shown all the same, so
// a database failure does not silence a warning.
TEST_F(RiskNotesTest, AnUnreadableWindowStillNotifies) {
    run("DROP TABLE ticketless_risk_notice;");
    EXPECT_EQ(record_ticketless_notices(conn_, "P", {"a"}),
              (std::vector<Notification>{{std::string(kTicketlessTitle), "a"}}));
}

// Keeps a copy of what it is shown, in order, so the test can compare it after the notifier has
// been removed.
struct RecordingNotifier : AlertNotifier {
    std::vector<Notification> seen;
    void show(const Notification& n) override { seen.push_back(n); }
};

// Notices shown after the notifier is removed must go nowhere near it: two calls are made with two
// notices each, and `seen` holds two.
TEST(AlertNotifierTest, HandsNotificationsToTheInstalledNotifierInOrder) {
    auto notifier = std::make_shared<RecordingNotifier>();
    install_alert_notifier(notifier);
    const std::vector<Notification> notes = {{"t1", "b1"}, {"t2", "b2"}};
    show_notifications(notes);
    // The installed notifier outlasts this test body unless it is taken out. The test's own
    // shared_ptr keeps the object alive for the last check.
    install_alert_notifier(nullptr);
    show_notifications(notes);
    EXPECT_EQ(notifier->seen, notes);
}

}  // namespace
}  // namespace kestrune::services::risk
