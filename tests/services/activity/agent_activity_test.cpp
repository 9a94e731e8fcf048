// When the agents of a project last showed signs of life: the MCP client's report and each agent's
// newest session, against the real schema.
#include "services/activity/agent_activity.hpp"

#include <stdexcept>

#include <gtest/gtest.h>

#include "db/lock_guard.hpp"
#include "services/mcp/mcp_activity.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::activity {
namespace {

using namespace std::chrono;

// Runs `agent_activity` on a migrated database file in a temporary folder, with two projects so
// that a test can check that one does not see the other's sessions.
class AgentActivityTest : public ::testing::Test {
protected:
    AgentActivityTest() : db_(kestrune::testing::migrated_main_db(folder_ / "kestrune.db")) {
        run("INSERT INTO project (id, name, goal_statement) VALUES ('p1', 'One', ''), ('p2', 'Two', '')");
    }

    // The lock is released when this returns, so the code under test can take it afterwards.
    void run(const std::string& sql) {
        auto held = db::lock_db(db_, "test::run");
        ASSERT_TRUE(held);
        auto done = (*held)->execute_batch(sql);
        ASSERT_TRUE(done) << done.error().to_string();
    }
    // One session whose first and last times are the same. The values are pasted into the SQL, so
    // they must not contain a single quote.
    void session(const std::string& id, const std::string& project, const std::string& agent, const std::string& seen) {
        run("INSERT INTO agent_session (id, project_id, agent, first_seen, last_seen) VALUES ('" + id + "', '" + project +
            "', '" + agent + "', '" + seen + "', '" + seen + "')");
    }

    // Must stay ahead of `db_`: members are built in this order, and the database path comes from
    // the folder. In reverse order at the end, the database closes before the folder goes.
    kestrune::testing::TempFolder folder_;
    db::DbMutex db_;
    mcp::McpActivityService mcp_;
};

// The only session belongs to p2, so an empty answer for p1 also shows that sessions are filtered
// by project.
TEST_F(AgentActivityTest, NothingKnownAnswersNoMcpAndNoHooks) {
    session("s1", "p2", "claude", "2026-01-01T00:00:00.000Z");
    auto activity = agent_activity(mcp_, db_, "p1");
    ASSERT_TRUE(activity) << activity.error();
    EXPECT_EQ(activity->mcp, std::nullopt);
    EXPECT_TRUE(activity->hooks.empty());
}

// The sessions of `claude` and `cursor` share one time and are inserted with `cursor` first, so
// the expected order can only come from the name. The session in p2 is the newest of all and must
// not appear.
TEST_F(AgentActivityTest, HooksNewestFirstOneEntryPerAgentTiesByName) {
    session("s1", "p1", "codex", "2026-01-01T00:00:00.000Z");
    session("s2", "p1", "codex", "2026-01-03T00:00:00.000Z");  // the newer of codex's two sessions
    session("s3", "p1", "cursor", "2026-01-02T00:00:00.000Z");
    session("s4", "p1", "claude", "2026-01-02T00:00:00.000Z");
    session("s5", "p2", "gemini", "2026-01-09T00:00:00.000Z");
    auto activity = agent_activity(mcp_, db_, "p1");
    ASSERT_TRUE(activity) << activity.error();
    std::vector<std::pair<std::string, std::string>> seen;
    for (const auto& hook : activity->hooks) seen.emplace_back(hook.agent, hook.last_seen);
    const std::vector<std::pair<std::string, std::string>> expected{
        {"codex", "2026-01-03T00:00:00.000Z"},
        {"claude", "2026-01-02T00:00:00.000Z"},
        {"cursor", "2026-01-02T00:00:00.000Z"},
    };
    EXPECT_EQ(seen, expected);
}

// Digits past the milliseconds are cut, not rounded: 2 s + 347 ms + 999 us reads as 02.347, not
// 02.348. A whole second still gets its `.000`.
TEST_F(AgentActivityTest, McpTimeHasThreeFractionDigitsAndAMissingNameIsNone) {
    struct Case {
        system_clock::time_point at;
        std::optional<std::string> name;
        const char* expected;
    };
    const auto base = sys_days{2026y / 3 / 1} + 9h + 15min + 2s;
    const Case cases[] = {
        {base + 347ms + 999us, "claude-code", "2026-03-01T09:15:02.347Z"},
        {base, std::nullopt, "2026-03-01T09:15:02.000Z"},
    };
    for (const auto& c : cases) {
        // A new service for each case, so that the record of the one before cannot stand in for a
        // missing one.
        mcp::McpActivityService mcp;
        mcp.record("p1", time_point_cast<system_clock::duration>(c.at), {true, c.name, "1.0"});
        auto activity = agent_activity(mcp, db_, "p1");
        ASSERT_TRUE(activity) << activity.error();
        ASSERT_TRUE(activity->mcp);
        EXPECT_EQ(activity->mcp->last_seen, c.expected);
        EXPECT_EQ(activity->mcp->client_name, c.name);
    }
}

// The MCP part alone could be answered here, yet the call must fail as a whole instead of
// returning half an answer.
TEST_F(AgentActivityTest, APoisonedDatabaseLockFailsEvenWithAnMcpRecord) {
    mcp_.record("p1", system_clock::now(), {true, "claude-code", std::nullopt});
    try {
        // The guard has to be a named variable: it is then still held at the throw and destroyed
        // while the exception unwinds, which is what poisons the lock.
        auto taken = db::db_lock_guard(db_, "test::failing");
        throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    auto activity = agent_activity(mcp_, db_, "p1");
    ASSERT_FALSE(activity);
    EXPECT_EQ(activity.error().to_string(), "db lock poisoned: " + std::string(core::kPoisonedLockText));
}

}  // namespace
}  // namespace kestrune::services::activity
