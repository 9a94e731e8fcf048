// The start-up sweep of kept judgement packets in the running program: packets unused for more
// than 90 days and cited by nothing are gone after a restart, in batches, and the sweep says how
// many it deleted; a recent packet stays.
#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "support/running_program.hpp"

namespace kestrune::e2e::judgement_packet_sweep_e2e {
namespace {

using namespace kestrune::testing;

TEST(JudgementPacketSweepE2e, RestartDeletesStaleUncitedPackets) {
    ProgramHome home;
    {
        RunningProgram first(home);
        ASSERT_TRUE(first.wait_booted()) << first.stderr_text();
        ASSERT_EQ(first.stop(), 0) << first.stderr_text();
    }
    {
        auto conn = db::Connection::open(home.data_dir() / "kestrune.db");
        ASSERT_TRUE(conn) << conn.error();
        auto seeded = conn->execute_batch(
            "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Project', 'goal');"
            "WITH RECURSIVE k(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM k WHERE i < 450) "
            "INSERT INTO zerk_packet (project_id, packet_hash, body, bytes, last_used_at) "
            "SELECT 'P', printf('%064x', i), CAST('{}' AS BLOB), 2, "
            "strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-91 days') FROM k;"
            "INSERT INTO zerk_packet (project_id, packet_hash, body, bytes, last_used_at) "
            "VALUES ('P', 'recent', CAST('{}' AS BLOB), 2, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'));");
        ASSERT_TRUE(seeded) << seeded.error();
    }
    RunningProgram second(home);
    ASSERT_TRUE(second.wait_booted()) << second.stderr_text();
    // The first start swept an empty store (deleted 0) into the same log.
    auto swept = [&] {
        for (const auto& record : home.log_records_with_message("zerk packet sweep at start done")) {
            if (record["fields"].value("deleted", -1) != 0) return record;
        }
        return nlohmann::json();
    };
    ASSERT_TRUE(poll_until([&] { return !swept().is_null(); })) << second.stderr_text();
    EXPECT_EQ(swept()["fields"].value("deleted", -1), 450);
    EXPECT_EQ(swept()["target"], "kestrune_lib::services::receipt::zerk::packet_store");
    ASSERT_EQ(second.stop(), 0) << second.stderr_text();

    auto conn = db::Connection::open(home.data_dir() / "kestrune.db");
    ASSERT_TRUE(conn) << conn.error();
    auto left = conn->query_value("SELECT group_concat(packet_hash) FROM zerk_packet");
    ASSERT_TRUE(left && *left);
    EXPECT_EQ(std::get<std::string>(**left), "recent");
}

}  // namespace
}  // namespace kestrune::e2e::judgement_packet_sweep_e2e
