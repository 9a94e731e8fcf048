// Agent sessions and their touches: the upsert's rules (first project wins, label only from
// claude to copilot, last_seen only forward, absent texts keep stored ones), byte limits, the
// canonical time form, and the 90-day retention a touch applies.
#include <gtest/gtest.h>

#include "db/queries/sessions.hpp"
#include "db/queries/touches.hpp"
#include "hook_tables_fixture.hpp"
#include "logging/log.hpp"

namespace kestrune::db::queries {
namespace {

using SessionsTest = testing::HookTablesTest;

// Drives the session and touch queries against the fixture's database, then reads the rows back
// through the queries or through plain SQL. Most sessions are made with upsert_agent_session, fed
// by this helper, which leaves both texts absent and uses project p1 unless told otherwise. A
// touch is accepted only for a stored session of the same project, so the touch tests create their
// sessions first. Touches that must be stored are dated relative to now, because storing one also
// prunes by age. The refusal tests compare both the message and the rows left behind.
SessionSighting sighting(std::string_view id, std::string_view agent, std::string_view seen,
                         std::optional<std::string_view> excerpt = std::nullopt,
                         std::optional<std::string_view> cwd = std::nullopt, std::string_view project = "p1") {
    // The project comes second in the struct but last in the helper, where it can have a default.
    return SessionSighting{id, project, agent, seen, excerpt, cwd};
}

// All steps write to the same row, so each one starts from what the former left, and the expected
// values build up. Reordering or dropping a step changes what the later ones must expect.
TEST_F(SessionsTest, RepeatedUpsertsKeepFirstValuesAndMoveOnlyForward) {
    struct Step {
        SessionSighting sighting;
        std::string agent, last_seen;
        std::optional<std::string> excerpt, cwd;
    };
    // Times are stored in UTC with exactly three decimals: 05:04:05+02:00 becomes 03:04:05.000Z,
    // and .123456 is cut to .123.
    const Step steps[] = {
        {sighting("s1", "claude", "2026-01-02T05:04:05+02:00", "hello", "/w"), "claude", "2026-01-02T03:04:05.000Z",
         "hello", "/w"},
        // Older sighting, no texts: last_seen stays, texts stay; codex never relabels.
        {sighting("s1", "codex", "2026-01-01T00:00:00Z"), "claude", "2026-01-02T03:04:05.000Z", "hello", "/w"},
        // Newer sighting with new texts; copilot takes over a claude row.
        {sighting("s1", "copilot", "2026-01-03T00:00:00.123456Z", "bye", "/x"), "copilot", "2026-01-03T00:00:00.123Z",
         "bye", "/x"},
        // claude never takes a copilot row back.
        {sighting("s1", "claude", "2026-01-04T00:00:00Z"), "copilot", "2026-01-04T00:00:00.000Z", "bye", "/x"},
    };
    for (const auto& step : steps) {
        ASSERT_TRUE(upsert_agent_session(conn_, step.sighting));
        auto stored = get_agent_session(conn_, "s1");
        // The outer test is for a query that failed, the inner one for a missing row; both must
        // hold before the double dereference below.
        ASSERT_TRUE(stored && *stored);
        EXPECT_EQ((*stored)->agent, step.agent);
        // The first step fixes first_seen for good. Even the second step, whose sighting is a day
        // older, does not move it back.
        EXPECT_EQ((*stored)->first_seen, "2026-01-02T03:04:05.000Z");
        EXPECT_EQ((*stored)->last_seen, step.last_seen);
        EXPECT_EQ((*stored)->last_message_excerpt, step.excerpt);
        EXPECT_EQ((*stored)->cwd, step.cwd);
    }
}

TEST_F(SessionsTest, RelabelFromClaudeToCopilotIsLoggedOnce) {
    ASSERT_TRUE(upsert_agent_session(conn_, sighting("s1", "claude", "2026-01-01T00:00:00Z")));
    // The capture starts after the row exists as claude, so the three upserts below are the ones
    // under test.
    logging::Capture capture;
    ASSERT_TRUE(upsert_agent_session(conn_, sighting("s1", "copilot", "2026-01-01T00:00:01Z")));
    ASSERT_TRUE(upsert_agent_session(conn_, sighting("s1", "copilot", "2026-01-01T00:00:02Z")));
    // Only the first copilot sighting changes the label. The second finds copilot already stored,
    // and this claude one may not take the row back, so one message is expected from three
    // upserts.
    ASSERT_TRUE(upsert_agent_session(conn_, sighting("s1", "claude", "2026-01-01T00:00:03Z")));
    const auto relabelled = capture.find("agent session relabelled from claude to copilot");
    // This must stop the test on a wrong size, since the next lines read element 0.
    ASSERT_EQ(relabelled.size(), 1u);
    EXPECT_EQ(relabelled[0].level, logging::Level::Info);
    EXPECT_EQ(relabelled[0].target, "kestrune_lib::db::agent_session");
}

TEST_F(SessionsTest, RefusalsWriteNothing) {
    // This row gives the p2 case below something to collide with, and its values show whether a
    // refused upsert wrote anything.
    ASSERT_TRUE(upsert_agent_session(conn_, sighting("s1", "claude", "2026-01-01T00:00:00Z", "kept")));
    const std::string four_thousand(4000, 'a');
    // 2001 two-byte characters: fewer than 4001 characters, 4002 bytes.
    std::string wide;
    for (int i = 0; i < 2001; ++i) wide += "\xC3\xA9";
    struct Case {
        SessionSighting sighting;
        std::string message;
    };
    // The s2 cases would add a second row if they got through. The s1 case carries a newer time
    // and a new text, so a partial write would show in the stored row.
    const Case cases[] = {
        {sighting("s2", "claude", "2026-01-01T00:00:00Z", wide), "agent_session.last_message_excerpt is 4002 bytes; the limit is 4000"},
        {sighting("s2", "claude", "2026-01-01T00:00:00Z", std::nullopt, wide), "agent_session.cwd is 4002 bytes; the limit is 4000"},
        {sighting("s2", "claude", "yesterday"), "agent_session.last_seen is not an RFC 3339 timestamp (yesterday): "},
        {sighting("s1", "claude", "2026-02-01T00:00:00Z", "moved", std::nullopt, "p2"), "agent session s1 belongs to another project"},
    };
    for (const auto& c : cases) {
        auto refused = upsert_agent_session(conn_, c.sighting);
        ASSERT_FALSE(refused);
        // Only the start is compared, because the timestamp message goes on after its colon with
        // the reason for the failure.
        EXPECT_TRUE(refused.error().to_string().starts_with(c.message)) << refused.error().to_string();
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM agent_session"), 1);
    // The three columns are joined into one string, so one comparison covers excerpt, time and
    // project. In SQL a NULL in any of them would make the whole result NULL.
    EXPECT_EQ(text("SELECT last_message_excerpt || last_seen || project_id FROM agent_session"),
              "kept2026-01-01T00:00:00.000Zp1");
    // Exactly 4000 bytes pass in both texts, so the limit itself is still allowed.
    EXPECT_TRUE(upsert_agent_session(conn_, sighting("s3", "claude", "2026-01-01T00:00:00Z", four_thousand, four_thousand)));
}

// Each case breaks one condition and keeps the others valid: an unknown session, a wrong project,
// then an unreadable time. The touch fields are session, project, path, tool and time, in that
// order.
TEST_F(SessionsTest, TouchNeedsItsSessionInItsProject) {
    ASSERT_TRUE(upsert_agent_session(conn_, sighting("s1", "claude", "2026-01-01T00:00:00Z")));
    struct Case {
        NewSessionTouch touch;
        std::string message;
    };
    const Case cases[] = {
        {{"nobody", "p1", "a.ts", "Edit", "2026-01-01T00:00:00Z"}, "unknown agent session nobody"},
        {{"s1", "p2", "a.ts", "Edit", "2026-01-01T00:00:00Z"}, "agent session s1 belongs to project p1, not p2"},
        {{"s1", "p1", "a.ts", "Edit", "soon"}, "session_touch.ts is not an RFC 3339 timestamp (soon): "},
    };
    for (const auto& c : cases) {
        auto refused = insert_session_touch(conn_, c.touch);
        ASSERT_FALSE(refused);
        EXPECT_TRUE(refused.error().to_string().starts_with(c.message)) << refused.error().to_string();
    }
    EXPECT_EQ(count("SELECT COUNT(*) FROM session_touch"), 0);
}

TEST_F(SessionsTest, TouchPrunesTheProjectsOldTouchesAndIdleSessions) {
    // With the limit at 90 days, 100 days is past it and 10 days is inside it. Both are counted
    // from now, so the test does not age.
    const std::string old = days_ago(100), recent = days_ago(10);
    // The rows go in by SQL because insert_session_touch prunes as it writes and would remove old
    // rows during the set-up.
    run("INSERT INTO agent_session (id, project_id, agent, first_seen, last_seen) VALUES "
        "('idle', 'p1', 'claude', '" + old + "', '" + old + "'),"
        "('kept_by_touch', 'p1', 'claude', '" + old + "', '" + old + "'),"
        "('other_project', 'p2', 'claude', '" + old + "', '" + old + "'),"
        "('live', 'p1', 'claude', '" + recent + "', '" + recent + "');"
        "INSERT INTO session_touch (id, session_id, project_id, path, tool, ts) VALUES "
        "('t-old', 'idle', 'p1', 'a', 'Edit', '" + old + "'),"
        "('t-recent', 'kept_by_touch', 'p1', 'b', 'Edit', '" + recent + "'),"
        "('t-other', 'other_project', 'p2', 'c', 'Edit', '" + old + "');");
    // Storing this touch for p1 is what sets off the pruning that the rest of the test checks.
    auto id = insert_session_touch(conn_, {"live", "p1", "d", "Bash", recent});
    ASSERT_TRUE(id) << id.error().to_string();
    EXPECT_EQ(id->size(), 32u);
    // Of the sessions last seen 100 days ago, idle goes because its only touch is old too,
    // kept_by_touch stays for its recent touch, and other_project stays because the new touch
    // belongs to p1. The inner ORDER BY gives the joined list a fixed order.
    EXPECT_EQ(text("SELECT group_concat(id, ',') FROM (SELECT id FROM agent_session ORDER BY id)"),
              "kept_by_touch,live,other_project");
    // Path a was old and in p1, so it is gone; c is just as old but belongs to p2, and d is the
    // new touch.
    EXPECT_EQ(text("SELECT group_concat(path, ',') FROM (SELECT path FROM session_touch ORDER BY path)"), "b,c,d");
}

TEST_F(SessionsTest, ShellTouchMatchesExactPathTimeSessionAndShellTool) {
    ASSERT_TRUE(upsert_agent_session(conn_, sighting("s1", "gemini", "2026-01-01T00:00:00Z")));
    // One value serves both inserts and the lookups, since the match needs the very same time. It
    // is recent enough to survive the pruning that the second insert applies.
    const std::string ts = days_ago(1);
    ASSERT_TRUE(insert_session_touch(conn_, {"s1", "p1", "run.sh", "run_shell_command", ts}));
    // Same session, project and time as the shell touch, so a lookup of a.ts can fail only because
    // Edit is not a shell tool.
    ASSERT_TRUE(insert_session_touch(conn_, {"s1", "p1", "a.ts", "Edit", ts}));
    struct Case {
        std::string_view path, ts, session;
        bool exists;
    };
    const Case cases[] = {
        {"run.sh", ts, "s1", true},  {"a.ts", ts, "s1", false},         {"run.sh", ts, "s2", false},
        {"RUN.sh", ts, "s1", false}, {"run.sh", days_ago(2), "s1", false},
    };
    for (const auto& c : cases) {
        auto found = shell_touch_exists(conn_, "p1", c.session, c.path, c.ts);
        ASSERT_TRUE(found);
        EXPECT_EQ(*found, c.exists) << c.path << " " << c.session;
    }
}

// Two claude sessions must merge into one entry with the newer time, 2 January. That ties with
// codex, and claude comes first by label although codex was inserted earlier.
TEST_F(SessionsTest, LastSeenPerAgentNewestFirstTiesByLabel) {
    ASSERT_TRUE(upsert_agent_session(conn_, sighting("a", "codex", "2026-01-02T00:00:00Z")));
    ASSERT_TRUE(upsert_agent_session(conn_, sighting("b", "claude", "2026-01-02T00:00:00Z")));
    ASSERT_TRUE(upsert_agent_session(conn_, sighting("c", "claude", "2026-01-01T00:00:00Z")));
    ASSERT_TRUE(upsert_agent_session(conn_, sighting("d", "cursor", "2026-01-03T00:00:00Z")));
    auto seen = agent_last_seen(conn_, "p1");
    ASSERT_TRUE(seen);
    const std::vector<std::pair<std::string, std::string>> expected = {{"cursor", "2026-01-03T00:00:00.000Z"},
                                                                       {"claude", "2026-01-02T00:00:00.000Z"},
                                                                       {"codex", "2026-01-02T00:00:00.000Z"}};
    EXPECT_EQ(*seen, expected);
    // A project without sessions gives an empty list, not an error.
    EXPECT_TRUE(agent_last_seen(conn_, "p2")->empty());
}

}  // namespace
}  // namespace kestrune::db::queries
