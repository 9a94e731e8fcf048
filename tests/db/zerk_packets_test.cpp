// Kept judgement packets: one row per project and hash keeping its first body, the time of use
// only moving forward and stored canonical, bodies read back as UTF-8 text, and deletes in
// batches.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/queries/zerk_packets.hpp"
#include "support/main_db.hpp"
#include "support/query_rows.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::db::queries::zerk_packets_test {
namespace {

// Each test gets a freshly migrated database in its own temporary folder, with projects P and Q
// already there so that packets can be stored under either. Results are checked through plain SQL
// where the stored form matters, and through the reading function where its own answer is the
// subject.
class ZerkPacketStoreTest : public ::testing::Test {
protected:
    ZerkPacketStoreTest() : conn_(kestrune::testing::migrated_main_db(folder_ / "kestrune.db")) {
        auto seeded = conn_.execute_batch(
            "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g'), ('Q', 'Q', 'g');");
        // This expects rather than asserts because an ASSERT returns from its function, which a
        // constructor cannot do.
        EXPECT_TRUE(seeded) << seeded.error();
    }

    std::string row(const std::string& hash) {
        const auto rows = kestrune::testing::query_rows(
            conn_, "SELECT CAST(body AS TEXT) || '|' || bytes || '|' || last_used_at FROM zerk_packet "
                   "WHERE project_id = 'P' AND packet_hash = '" + hash + "'");
        return rows.empty() ? "<none>" : rows.front();
    }

    // Declared before conn_, whose initializer needs the folder's path; it is also destroyed after
    // the connection.
    kestrune::testing::TempFolder folder_{"zerk-packets"};
    Connection conn_;
};

TEST_F(ZerkPacketStoreTest, StoringAgainKeepsTheFirstBodyAndTheLaterTime) {
    ASSERT_TRUE(insert_zerk_packet(conn_, "P", "h1", R"({"a":1})", "2025-01-02T01:00:00+01:00"));
    // One o'clock at offset +01:00 is midnight UTC, hence the stored 00:00.
    EXPECT_EQ(row("h1"), R"({"a":1}|7|2025-01-02T00:00:00.000Z)");
    ASSERT_TRUE(insert_zerk_packet(conn_, "P", "h1", R"({"b":22})", "2025-01-03T00:00:00Z"));
    EXPECT_EQ(row("h1"), R"({"a":1}|7|2025-01-03T00:00:00.000Z)");
    ASSERT_TRUE(insert_zerk_packet(conn_, "P", "h1", R"({"c":3})", "2025-01-01T00:00:00Z"));
    // The earlier time is accepted by the call but moves nothing back.
    EXPECT_EQ(row("h1"), R"({"a":1}|7|2025-01-03T00:00:00.000Z)");
    // The same hash under another project is another packet.
    ASSERT_TRUE(insert_zerk_packet(conn_, "Q", "h1", "{}", "2025-01-01T00:00:00Z"));
    EXPECT_EQ(kestrune::testing::query_rows(conn_, "SELECT COUNT(*) FROM zerk_packet").front(), "2");
}

TEST_F(ZerkPacketStoreTest, RefusesATimeThatIsNotRfc3339AndWritesNothing) {
    auto refused = insert_zerk_packet(conn_, "P", "h1", "{}", "yesterday");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().to_string().starts_with("zerk_packet.last_used_at is not an RFC 3339 timestamp (yesterday): "))
        << refused.error();
    EXPECT_EQ(row("h1"), "<none>");
}

TEST_F(ZerkPacketStoreTest, ReadsBodiesBackAsText) {
    ASSERT_TRUE(insert_zerk_packet(conn_, "P", "good", R"({"t":"é"})", "2025-01-01T00:00:00Z"));
    // The byte 0xff cannot occur in UTF-8. Storing takes it all the same, and the refusal comes on
    // reading.
    ASSERT_TRUE(insert_zerk_packet(conn_, "P", "bad", std::string("{\xff}"), "2025-01-01T00:00:00Z"));
    EXPECT_EQ(zerk_packet_body(conn_, "P", "good").value_or(std::nullopt), R"({"t":"é"})");
    // The fallback "x" differs from the expected nullopt, so a failed read cannot pass for an
    // absent packet.
    EXPECT_EQ(zerk_packet_body(conn_, "P", "missing").value_or("x"), std::nullopt);
    EXPECT_EQ(zerk_packet_body(conn_, "Q", "good").value_or("x"), std::nullopt);
    auto bad = zerk_packet_body(conn_, "P", "bad");
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().to_string().starts_with("zerk packet bad is not UTF-8: ")) << bad.error();
}

TEST_F(ZerkPacketStoreTest, DeletesAnyNumberOfHashesOfOneProjectOnly) {
    std::vector<std::string> hashes;
    for (int i = 0; i < 450; ++i) {
        hashes.push_back(fmt::format("h{}", i));
        ASSERT_TRUE(insert_zerk_packet(conn_, "P", hashes.back(), "{}", "2025-01-01T00:00:00Z"));
    }
    ASSERT_TRUE(insert_zerk_packet(conn_, "P", "keep", "{}", "2025-01-01T00:00:00Z"));
    ASSERT_TRUE(insert_zerk_packet(conn_, "Q", "h0", "{}", "2025-01-01T00:00:00Z"));
    // One call takes the whole list and returns the total deleted. P's unlisted `keep` and Q's row
    // with the same hash h0 must survive.
    EXPECT_EQ(delete_zerk_packets(conn_, "P", hashes).value_or(-1), 450);
    EXPECT_EQ(kestrune::testing::query_rows(conn_, "SELECT project_id || ':' || packet_hash FROM zerk_packet ORDER BY 1"),
              (std::vector<std::string>{"P:keep", "Q:h0"}));
    // An empty list deletes nothing, and -1 would show a failed call.
    EXPECT_EQ(delete_zerk_packets(conn_, "P", {}).value_or(-1), 0);
    EXPECT_EQ(projects_with_packets(conn_).value_or(std::vector<std::string>{}).size(), 2u);
}

}  // namespace
}  // namespace kestrune::db::queries::zerk_packets_test
