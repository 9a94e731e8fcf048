// Retention of kept packets: cited and recent packets stay, stale ones go whatever the total, the
// oldest of the rest go while over the cap, the over-cap warning comes once until the project is
// within the cap again, the hourly throttle records only passes that succeeded, and the start-up
// sweep prunes every project that has packets, putting off a prune that meets another connection's
// write lock.
#include <chrono>
#include <future>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/queries/receipts.hpp"
#include "db/queries/zerk_packets.hpp"
#include "logging/log.hpp"
#include "services/judgement/packet_store.hpp"
#include "services/judgement/packet_sweep.hpp"
#include "support/eventually.hpp"
#include "support/main_db.hpp"
#include "support/other_writer.hpp"
#include "support/query_rows.hpp"
#include "util/time.hpp"

namespace kestrune::services::judgement::packet_store_test {
namespace {

constexpr std::string_view kNow = "2025-06-01T12:00:00.000Z";

class PacketRetentionTest : public ::testing::Test {
protected:
    PacketRetentionTest() : db_(kestrune::testing::shared_migrated_main_db()) {}

    // A project of its own per call: the throttle and the warning set are process-wide.
    std::string project(const std::string& name) {
        const std::string id = fmt::format("{}-{}", ::testing::UnitTest::GetInstance()->current_test_info()->name(), name);
        auto held = db::db_lock_guard(*db_, "test::project");
        auto added = held.guard->execute("INSERT INTO project (id, name, goal_statement) VALUES (?1, ?1, 'g')", id);
        EXPECT_TRUE(added) << added.error();
        return id;
    }

    void keep(const std::string& project_id, const std::string& hash, std::size_t bytes, const std::string& used_at) {
        auto held = db::db_lock_guard(*db_, "test::keep");
        auto kept = db::queries::insert_zerk_packet(*held.guard, project_id, hash, std::string(bytes, 'x'), used_at);
        EXPECT_TRUE(kept) << kept.error();
    }

    std::vector<std::string> kept(const std::string& project_id) {
        auto held = db::db_lock_guard(*db_, "test::kept");
        return kestrune::testing::query_rows(
            *held.guard, "SELECT packet_hash FROM zerk_packet WHERE project_id = '" + project_id + "' ORDER BY packet_hash");
    }

    Result<std::uint64_t> retain(const std::string& project_id, std::uint64_t cap) {
        auto held = db::db_lock_guard(*db_, "test::retain");
        return run_packet_retention(*held.guard, project_id, kNow, cap);
    }

    Result<std::optional<std::uint64_t>> prune(const std::string& project_id, std::string_view now) {
        auto held = db::db_lock_guard(*db_, "test::prune");
        return prune_zerk_packets(*held.guard, project_id, now);
    }

    void run_sql(const std::string& sql) {
        auto held = db::db_lock_guard(*db_, "test::sql");
        auto done = held.guard->execute_batch(sql);
        EXPECT_TRUE(done) << done.error();
    }

    std::shared_ptr<db::DbMutex> db_;
};

TEST_F(PacketRetentionTest, StaleGoRecentStayAndTheOldestGoWhileOverTheCap) {
    const auto p = project("p");
    keep(p, "a-stale", 10, "2025-03-02T00:00:00.000Z");      // 91 days old
    keep(p, "b-old", 400, "2025-05-01T00:00:00.000Z");
    keep(p, "c-older", 400, "2025-04-01T00:00:00.000Z");
    keep(p, "d-mid", 400, "2025-05-20T00:00:00.000Z");
    keep(p, "e-recent", 5'000, "2025-06-01T11:01:00.000Z");  // 59 minutes ago, far over the cap
    // Total 6,210 with a cap of 5,800: the stale one goes, then c-older (400) brings it to 5,800.
    EXPECT_EQ(retain(p, 5'800).value_or(99), 2u);
    EXPECT_EQ(kept(p), (std::vector<std::string>{"b-old", "d-mid", "e-recent"}));
    // Within the cap: a stale packet goes all the same.
    keep(p, "f-stale", 1, "2025-01-01T00:00:00.000Z");
    EXPECT_EQ(retain(p, 1'000'000).value_or(99), 1u);
    EXPECT_EQ(kept(p), (std::vector<std::string>{"b-old", "d-mid", "e-recent"}));
}

TEST_F(PacketRetentionTest, CitedPacketsStayHoweverOldOrLarge) {
    const auto p = project("p");
    run_sql(fmt::format(
        "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH-{0}', '{0}', 'one', 1);"
        "INSERT INTO task (id, phase_id, name) VALUES ('T-{0}', 'PH-{0}', 'one');",
        p));
    auto receipt = [&](const std::string& built_at) {
        db::queries::NewReceipt row;
        row.task_id = "T-" + p;
        row.project_id = p;
        row.trigger = "review";
        row.built_at = built_at;
        row.judge = "deterministic-v1";
        row.content_hash = "h";
        row.touched_json = row.explained_json = row.unexplained_json = row.facts_json = row.detector_json = "[]";
        row.sources_json = "{}";
        row.proposal = "review";
        row.sections_json = "{}";
        auto held = db::db_lock_guard(*db_, "test::receipt");
        return db::queries::insert_receipt(*held.guard, row).value_or("");
    };
    const auto labelled = receipt("2025-01-01T00:00:00Z");
    const auto judged = receipt("2025-01-02T00:00:00Z");
    run_sql(fmt::format(
        "INSERT INTO claim_labels (claim_hash, project_id, ticket_id, receipt_id, paths_json, label, provenance_class, "
        "created_at, packet_hash) VALUES "
        "('c1-{0}', '{0}', 'T-{0}', NULL, '[]', 'expected', 'agent', '2025-01-01T00:00:00Z', 'by-label'),"
        "('c2-{0}', '{0}', 'T-{0}', '{1}', '[]', 'expected', 'agent', '2025-01-01T00:00:00Z', NULL);"
        "INSERT INTO receipt_zerk_check (receipt_id, packet_hash, checked_at) VALUES ('{1}', 'by-labelled-receipt', "
        "'2025-01-01T00:00:00.000Z'), ('{2}', 'by-verdict', '2025-01-01T00:00:00.000Z');"
        "INSERT INTO receipt_verdict (id, receipt_id, verdict, created_at) VALUES ('v-{0}', '{2}', 'on_plan', "
        "'2025-01-03T00:00:00Z');",
        p, labelled, judged));
    for (const char* hash : {"by-label", "by-labelled-receipt", "by-verdict", "uncited"}) {
        keep(p, hash, 1'000, "2024-01-01T00:00:00.000Z");
    }
    logging::Capture capture;
    EXPECT_EQ(retain(p, 10).value_or(99), 1u);
    EXPECT_EQ(kept(p), (std::vector<std::string>{"by-label", "by-labelled-receipt", "by-verdict"}));
    const auto warned = capture.find(
        "zerk packets that cannot be pruned (referenced or just written) exceed the per-project cap; keeping them");
    ASSERT_EQ(warned.size(), 1u);
    EXPECT_EQ(warned[0].target, "kestrune_lib::db::zerk_packet_prune");
    EXPECT_EQ(*logging::find_field(warned[0], "total"), logging::FieldValue(std::int64_t{3'000}));
    EXPECT_EQ(*logging::find_field(warned[0], "cap"), logging::FieldValue(std::uint64_t{10}));

    // Still over: silent. Within the cap once: a later excess warns again.
    ASSERT_TRUE(retain(p, 10));
    EXPECT_EQ(capture.find(warned[0].message).size(), 1u);
    ASSERT_TRUE(retain(p, 1'000'000));
    ASSERT_TRUE(retain(p, 10));
    EXPECT_EQ(capture.find(warned[0].message).size(), 2u);
}

TEST_F(PacketRetentionTest, ThrottleRecordsOnlyPassesThatSucceeded) {
    const auto p = project("p");
    keep(p, "stale", 1, "2024-01-01T00:00:00.000Z");
    EXPECT_EQ(prune(p, "2025-06-01T12:00:00.000Z").value_or(std::nullopt), std::optional<std::uint64_t>{1});
    keep(p, "stale2", 1, "2024-01-01T00:00:00.000Z");
    EXPECT_EQ(prune(p, "2025-06-01T12:30:00.000Z").value_or(std::optional<std::uint64_t>{99}), std::nullopt);
    EXPECT_EQ(kept(p), std::vector<std::string>{"stale2"});
    EXPECT_EQ(prune(p, "2025-06-01T13:00:00.000Z").value_or(std::nullopt), std::optional<std::uint64_t>{1});

    // A failed pass is not recorded: the next call runs again.
    const auto q = project("q");
    keep(q, "stale", 1, "2024-01-01T00:00:00.000Z");
    run_sql("ALTER TABLE claim_labels RENAME TO claim_labels_away;");
    EXPECT_FALSE(prune(q, "2025-06-01T12:00:00.000Z"));
    run_sql("ALTER TABLE claim_labels_away RENAME TO claim_labels;");
    EXPECT_EQ(prune(q, "2025-06-01T12:01:00.000Z").value_or(std::nullopt), std::optional<std::uint64_t>{1});
    EXPECT_FALSE(prune(q, "not a time"));
}

TEST_F(PacketRetentionTest, StartUpSweepPrunesEveryProjectWithPackets) {
    const auto p = project("p");
    const auto q = project("q");
    const auto old = util::time::format_rfc3339_millis(util::time::Clock::now() - std::chrono::hours(24 * 91));
    for (int i = 0; i < 450; ++i) keep(p, fmt::format("h{:03}", i), 10, old);
    keep(q, "old", 10, old);
    keep(q, "fresh", 10, util::time::now_rfc3339_millis());

    logging::Capture capture;
    EXPECT_EQ(zerk_packet_sweep(*db_, std::stop_token{}), 451u);
    EXPECT_TRUE(kept(p).empty());
    EXPECT_EQ(kept(q), std::vector<std::string>{"fresh"});
    const auto done = capture.find("zerk packet sweep at start done");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(*logging::find_field(done[0], "deleted"), logging::FieldValue(std::uint64_t{451}));
}

TEST_F(PacketRetentionTest, SweepOfAnEmptyStoreAndAStoppedSweep) {
    logging::Capture capture;
    EXPECT_EQ(zerk_packet_sweep(*db_, std::stop_token{}), 0u);
    ASSERT_EQ(capture.find("zerk packet sweep at start done").size(), 1u);

    const auto p = project("p");
    keep(p, "old", 10, "2020-01-01T00:00:00.000Z");
    std::stop_source stop;
    stop.request_stop();
    EXPECT_EQ(zerk_packet_sweep(*db_, stop.get_token()), 0u);
    EXPECT_EQ(kept(p), std::vector<std::string>{"old"});
}

// Another connection (an outside writer, a sync engine's connection) holds the write lock: a prune
// that waited for it in SQLite's busy handler would keep every request queued on the main lock for
// the whole busy timeout, and the sweep runs once a start, so the project would keep its stale
// packets until the next. The prune is put off instead, a request goes in beside it, and the
// project is pruned once the lock is let go.
TEST_F(PacketRetentionTest, APruneThatMeetsAnotherWritersLockIsPutOffBesideRequestsAndDoneOnceTheLockGoes) {
    const auto p = project("p");
    keep(p, "old", 10, "2020-01-01T00:00:00.000Z");
    kestrune::testing::OtherWriter other(*db_);
    ASSERT_TRUE(other.held());
    const auto busy_timeout = other.busy_timeout();

    logging::Capture capture;
    auto sweep = std::async(std::launch::async, [this] { return zerk_packet_sweep(*db_, std::stop_token{}); });
    const bool put_off = kestrune::testing::eventually(
        [&] { return !capture.find("zerk packet sweep at start: prune put off: another connection holds the write lock").empty(); },
        busy_timeout / 4);
    const auto asked = std::chrono::steady_clock::now();
    { auto request = db::db_lock_guard(*db_, "test::request"); }
    const auto waited = std::chrono::steady_clock::now() - asked;
    other.let_go();

    EXPECT_EQ(sweep.get(), 1u) << "the prune put off was never taken up again";
    EXPECT_TRUE(put_off) << "the prune did not give up its turn beside another connection's write lock";
    EXPECT_LT(waited, busy_timeout / 2) << "a request waited behind the sweep for another connection's write lock";
    EXPECT_TRUE(kept(p).empty());
}

TEST_F(PacketRetentionTest, SweepWithAPoisonedLockStillFinishes) {
    const auto p = project("p");
    keep(p, "old", 10, "2020-01-01T00:00:00.000Z");
    kestrune::testing::poison_db_lock(*db_);
    logging::Capture capture;
    EXPECT_EQ(zerk_packet_sweep(*db_, std::stop_token{}), 0u);
    EXPECT_EQ(capture.find("zerk packet sweep at start: projects not listed").size(), 1u);
    EXPECT_EQ(capture.find("zerk packet sweep at start done").size(), 1u);
}

}  // namespace
}  // namespace kestrune::services::judgement::packet_store_test
