// A commit met by what a command that makes none wrote (`git apply`) was made after the call began
// when git's whole second of it says so, or, within that very second, when a later call that
// commits began after the call's report: the watcher's late hearing of the write orders nothing.
#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/stored_values.hpp"
#include "services/changes/commit_order.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::changes {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

// A call's row: its start, its duration (none: not reported), its command.
struct OrderCall {
    std::string id;
    std::chrono::milliseconds start;  // from the start of the apply's second
    std::optional<std::int64_t> duration_ms;
    std::string command;
};

struct OrderCase {
    std::string name;
    std::chrono::milliseconds committed;  // the start of the commit's second, from the apply's second
    std::optional<OrderCall> later;            // another session's call
    bool after;
};

class CommitOrderTest : public ::testing::TestWithParam<OrderCase> {
protected:
    CommitOrderTest() : conn_(kestrune::testing::migrated_main_db(folder_ / "kestrune.db")) {
        run("INSERT INTO project (id, name, goal_statement) VALUES ('p1', 'One', '');"
            "INSERT INTO agent_session (id, project_id, agent, first_seen, last_seen) VALUES "
            "('s1', 'p1', 'claude', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z'), "
            "('s2', 'p1', 'codex', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z');");
        call("s1", {"w1", 100ms, 200, "git apply ../own.patch"});
    }
    void run(const std::string& sql) {
        auto done = conn_.execute_batch(sql);
        ASSERT_TRUE(done) << done.error().to_string() << "\n" << sql;
    }
    void call(const std::string& session, const OrderCall& c) {
        const auto reported = second_ + c.start + std::chrono::milliseconds(c.duration_ms.value_or(0));
        run("INSERT INTO write_ledger (id, project_id, session_id, tool_use_id, tool, path, kind, duration_ms, ts) VALUES "
            "('" + c.id + "', 'p1', '" + session + "', 'call_" + c.id + "', 'Bash', '', 'shell', " +
            (c.duration_ms ? std::to_string(*c.duration_ms) : std::string("NULL")) + ", '" +
            db::canonical_timestamp(reported) + "');"
            "INSERT INTO write_ledger_command (ledger_row_id, command) VALUES ('" + c.id + "', '" + c.command + "');");
    }

    // The start of a whole second an hour ago.
    static inline const Clock::time_point second_ = std::chrono::floor<std::chrono::seconds>(Clock::now() - 1h);
    kestrune::testing::TempFolder folder_{"commit-order"};
    db::Connection conn_;
};

void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.name; }

TEST_P(CommitOrderTest, ALaterCommitIsToldByTheCallsOwnTimes) {
    const OrderCase& c = GetParam();
    if (c.later) call("s2", *c.later);
    // The watcher heard the apply's write two seconds late, after the commit.
    const UtcTime heard{second_ + 2s};
    auto after = committed_after_call(conn_, "w1", heard, UtcTime{second_ + c.committed});
    ASSERT_TRUE(after) << after.error().to_string();
    EXPECT_EQ(*after, c.after);
}

const OrderCall kCommitAm{"w2", 600ms, 100, "git commit -q -am x -m \"Kestrune-Ticket: T2\""};

INSTANTIATE_TEST_SUITE_P(
    Cases, CommitOrderTest,
    ::testing::Values(
        OrderCase{"a commit of a later second than the call began", 1s, std::nullopt, true},
        OrderCase{"a commit of an earlier second, brought in", -1s, std::nullopt, false},
        OrderCase{"a commit of the call's own second, no later call known", 0s, std::nullopt, false},
        OrderCase{"a commit of the call's own second by a later call's commit -am", 0s, kCommitAm, true},
        OrderCase{"a later call of that second that makes no commit", 0s, OrderCall{"w2", 600ms, 100, "git status"}, false},
        OrderCase{"a call that began before the apply was reported", 0s,
             OrderCall{"w2", 150ms, 100, "git commit -q -am x"}, false},
        OrderCase{"a later call that began after the commit's second", 0s,
             OrderCall{"w2", 1200ms, 100, "git commit -q -am x"}, false}),
    [](const auto& info) {
        std::string name;
        for (char ch : info.param.name) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

}  // namespace
}  // namespace kestrune::services::changes
