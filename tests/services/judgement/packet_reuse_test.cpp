// Packet identity and reuse: the hash ignores only the two per-send members; an earlier answer is
// reused only from the newest earlier answered check of the task, with the same hash; the reused
// record describes the current packet and costs nothing.
#include <gtest/gtest.h>

#include "db/queries/receipts.hpp"
#include "db/queries/zerk_checks.hpp"
#include "services/judgement/packet.hpp"
#include "services/judgement/packet_hash.hpp"
#include "services/judgement/packet_reuse.hpp"
#include "support/main_db.hpp"
#include "util/sha256.hpp"

namespace kestrune::services::judgement::packet_reuse_test {
namespace {

using db::queries::ZerkCheck;

ZerkPacket sample_packet() {
    ZerkPacket packet;
    packet.turn_id = "zerk-R-1-0";
    packet.receipt_id = "R";
    packet.ticket = {"name", "spec", "- a\n- b", "none"};
    packet.commits = {"first", "second"};
    packet.unexplained = {{"src/a.rs", "touched", CommitChange{"first", "+x"}},
                          {"src/b.rs", "touched", CommitChange{"second", ""}},
                          {"src/c.rs", "touched", std::nullopt}};
    packet.criteria = {{"AC1", "a"}, {"AC2", "b"}};
    return packet;
}

TEST(PacketHash, CanonicalTextEmptiesOnlyTheTwoPerSendMembers) {
    const auto packet = sample_packet();
    auto emptied = packet;
    emptied.turn_id.clear();
    emptied.receipt_id.clear();
    const auto canonical = canonical_packet_json(packet);
    EXPECT_EQ(canonical, receipt::serialize_zerk_packet(emptied));
    EXPECT_TRUE(canonical.starts_with(R"({"turn_id":"","receipt_id":"","ticket":)")) << canonical;
    EXPECT_EQ(compute_packet_hash(packet), util::sha256_hex(canonical));
    EXPECT_EQ(compute_packet_hash(packet)->size(), 64u);

    // Quotes in the per-send members are escaped in the form; the opening is still found.
    auto quoted = packet;
    quoted.turn_id = "t\"\\\n";
    quoted.receipt_id = "r\"";
    EXPECT_EQ(canonical_packet_json(quoted), canonical);
}

TEST(PacketHash, DiffersForAnyChangeTheJudgeWouldSee) {
    const auto base = compute_packet_hash(sample_packet());
    struct Case {
        const char* name;
        void (*change)(ZerkPacket&);
        bool same;
    };
    const Case cases[] = {
        {"turn id", [](ZerkPacket& p) { p.turn_id = "other"; }, true},
        {"receipt id", [](ZerkPacket& p) { p.receipt_id = "R2"; }, true},
        {"withheld count", [](ZerkPacket& p) { p.files_withheld = 3; }, true},
        {"one diff character", [](ZerkPacket& p) { p.unexplained[0].change->diff = "+y"; }, false},
        {"entry order", [](ZerkPacket& p) { std::swap(p.unexplained[0], p.unexplained[1]); }, false},
        {"commits", [](ZerkPacket& p) { p.commits.pop_back(); }, false},
        {"criteria", [](ZerkPacket& p) { p.criteria["AC3"] = "c"; }, false},
    };
    for (const auto& c : cases) {
        auto packet = sample_packet();
        c.change(packet);
        EXPECT_EQ(compute_packet_hash(packet) == base, c.same) << c.name;
    }
}

TEST(PacketHash, DiffedPathsAreTheFirstFortyWithANonEmptyDiff) {
    EXPECT_EQ(packet_diffed_paths(sample_packet()), std::vector<std::string>{"src/a.rs"});
    ZerkPacket many;
    for (int i = 0; i < 45; ++i) many.unexplained.push_back({std::to_string(i), "touched", CommitChange{"m", "+"}});
    const auto paths = packet_diffed_paths(many);
    ASSERT_EQ(paths.size(), 40u);
    EXPECT_EQ(paths.back(), "39");
}

class PacketReuseTest : public ::testing::Test {
protected:
    PacketReuseTest() : db_(kestrune::testing::shared_migrated_main_db()) {
        auto held = db::db_lock_guard(*db_, "test::seed");
        auto seeded = held.guard->execute_batch(
            "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g');"
            "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'one', 1);"
            "INSERT INTO task (id, phase_id, name) VALUES ('T1', 'PH', 'one'), ('T2', 'PH', 'two');");
        EXPECT_TRUE(seeded) << seeded.error();
    }

    std::string receipt(const std::string& task, const std::string& built_at) {
        db::queries::NewReceipt row;
        row.task_id = task;
        row.project_id = "P";
        row.trigger = "review";
        row.built_at = built_at;
        row.judge = "deterministic-v1";
        row.content_hash = "h";
        row.touched_json = row.explained_json = row.unexplained_json = row.facts_json = row.detector_json = "[]";
        row.sources_json = "{}";
        row.proposal = "review";
        row.sections_json = "{}";
        auto held = db::db_lock_guard(*db_, "test::receipt");
        auto id = db::queries::insert_receipt(*held.guard, row);
        EXPECT_TRUE(id) << id.error();
        return id.value_or("");
    }

    // A finished check of `receipt_id` for `packet`'s hash (or another), answered unless `error`.
    void finish(const std::string& receipt_id, std::optional<std::string> hash, std::optional<std::string> error = {},
                std::optional<std::string> verdict = "off_plan") {
        ZerkCheck check;
        check.receipt_id = receipt_id;
        check.verdict = std::move(verdict);
        check.confidence = 0.9;
        check.p_on_plan = 0.1;
        check.p_off_plan = 0.8;
        check.p_fix_spec = 0.1;
        check.files_json = R"({"src/a.rs":0.8})";
        check.criteria_json = R"({"AC1":0.5})";
        check.model = "judge-1";
        check.input_tokens = 900;
        check.credits = 2.5;
        check.diffs_sent = 1;
        check.error = std::move(error);
        check.packet_hash = std::move(hash);
        check.criteria_text_json = R"({"AC1":"old"})";
        check.diffed_paths_json = R"(["old.rs"])";
        auto held = db::db_lock_guard(*db_, "test::finish");
        auto written = db::queries::write_zerk_check(*held.guard, check);
        EXPECT_TRUE(written && *written);
    }

    ZerkPacket packet_for(const std::string& receipt_id) {
        auto packet = sample_packet();
        packet.receipt_id = receipt_id;
        packet.files_withheld = 2;
        return packet;
    }

    std::shared_ptr<db::DbMutex> db_;
};

TEST_F(PacketReuseTest, CopiesTheEarlierAnswerWithTheCurrentPacketsDescription) {
    const auto earlier = receipt("T1", "2025-01-01T00:00:00Z");
    const auto current = receipt("T1", "2025-01-02T00:00:00Z");
    const auto packet = packet_for(current);
    finish(earlier, compute_packet_hash(packet));

    const auto reused = find_reusable_zerk_check(*db_, packet, current);
    ASSERT_TRUE(reused);
    EXPECT_EQ(reused->receipt_id, current);
    EXPECT_EQ(reused->verdict, "off_plan");
    EXPECT_EQ(reused->confidence, 0.9);
    EXPECT_EQ(reused->p_off_plan, 0.8);
    EXPECT_EQ(reused->files_json, R"({"src/a.rs":0.8})");
    EXPECT_EQ(reused->criteria_json, R"({"AC1":0.5})");
    EXPECT_EQ(reused->model, "judge-1");
    EXPECT_EQ(reused->diffs_sent, 1);
    EXPECT_EQ(reused->input_tokens, 0);
    EXPECT_EQ(reused->credits, 0.0);
    EXPECT_EQ(reused->attempts, 0);
    EXPECT_FALSE(reused->error);
    EXPECT_FALSE(reused->checked_at);
    EXPECT_FALSE(reused->outcome);
    EXPECT_EQ(reused->files_withheld, 2);
    EXPECT_EQ(reused->packet_hash, compute_packet_hash(packet));
    EXPECT_EQ(reused->criteria_text_json, R"({"AC1":"a","AC2":"b"})");
    EXPECT_EQ(reused->diffed_paths_json, R"(["src/a.rs"])");

    auto no_criteria = packet;
    no_criteria.criteria.clear();
    finish(receipt("T2", "2025-01-01T00:00:00Z"), compute_packet_hash(no_criteria));
    const auto second = receipt("T2", "2025-01-03T00:00:00Z");
    no_criteria.receipt_id = second;
    const auto plain = find_reusable_zerk_check(*db_, no_criteria, second);
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->criteria_text_json);
}

TEST_F(PacketReuseTest, ReusesOnlyTheNewestEarlierAnsweredCheckWithTheSameHash) {
    struct Case {
        const char* name;
        std::optional<std::string> earlier_hash;  // "same" stands for the packet's own hash
        std::optional<std::string> error;
        std::optional<std::string> verdict;
        bool reused;
    };
    const Case cases[] = {
        {"same hash", "same", std::nullopt, "on_plan", true},
        {"other hash", std::string(64, 'b'), std::nullopt, "on_plan", false},
        {"no hash stored", std::nullopt, std::nullopt, "on_plan", false},
        {"empty hash stored", "", std::nullopt, "on_plan", false},
        {"same hash but an error", "same", "HTTP_502", std::nullopt, false},
        {"same hash without a verdict", "same", std::nullopt, std::nullopt, false},
    };
    int day = 1;
    for (const auto& c : cases) {
        const auto earlier = receipt("T1", fmt::format("2025-02-{:02}T00:00:00Z", day++));
        const auto current = receipt("T1", fmt::format("2025-02-{:02}T00:00:00Z", day++));
        const auto packet = packet_for(current);
        auto hash = c.earlier_hash == "same" ? compute_packet_hash(packet) : c.earlier_hash;
        finish(earlier, hash, c.error, c.verdict);
        EXPECT_EQ(find_reusable_zerk_check(*db_, packet, current).has_value(), c.reused) << c.name;
        // Settle the current one too, so it does not stand between the next case's pair.
        finish(current, std::string(64, 'e'), "SUPERSEDED", std::nullopt);
    }
}

TEST_F(PacketReuseTest, AnOlderMatchBehindANewerAnswerOrALaterReceiptIsNotReused) {
    const auto oldest = receipt("T1", "2025-03-01T00:00:00Z");
    const auto newer = receipt("T1", "2025-03-02T00:00:00Z");
    const auto current = receipt("T1", "2025-03-03T00:00:00Z");
    const auto later = receipt("T1", "2025-03-04T00:00:00Z");
    const auto packet = packet_for(current);
    finish(oldest, compute_packet_hash(packet));
    finish(newer, std::string(64, 'b'));
    finish(later, compute_packet_hash(packet));
    EXPECT_FALSE(find_reusable_zerk_check(*db_, packet, current));
}

TEST_F(PacketReuseTest, FailuresCountAsNothingToReuse) {
    const auto earlier = receipt("T1", "2025-04-01T00:00:00Z");
    finish(earlier, compute_packet_hash(packet_for("unknown")));
    EXPECT_FALSE(find_reusable_zerk_check(*db_, packet_for("unknown"), "unknown"));
    kestrune::testing::poison_db_lock(*db_);
    const auto current = receipt("T1", "2025-04-02T00:00:00Z");
    EXPECT_FALSE(find_reusable_zerk_check(*db_, packet_for(current), current));
}

}  // namespace
}  // namespace kestrune::services::judgement::packet_reuse_test
