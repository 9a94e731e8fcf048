// The canary recall watchdog: nothing decided below 20 judged canaries or 10 positives, a freeze
// (reason recall, logged once) below half the positives caught at the project's threshold, the
// same_dir positives entering the window only once ten of them were judged, and the calibration's
// reset cutting older canaries off.
#include "services/policy/recall.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/queries/policy_calibration.hpp"
#include "logging/log.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::policy {
namespace {

constexpr const char* kFrozenLog = "recall below half over the canary window: calibration frozen";

class CanaryRecallTest : public ::testing::Test {
protected:
    CanaryRecallTest() : db_(kestrune::testing::migrated_main_db(folder_ / "kestrune.db")) {
        exec("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', '');"
             "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'one', 1);"
             "INSERT INTO task (id, phase_id, name, status) VALUES ('T', 'PH', 't', 'review');"
             "INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, "
             "touched_json, explained_json, unexplained_json, facts_json, detector_json, sources_json, proposal) "
             "VALUES ('R', 'T', 'P', 'review', '2025-02-01T00:00:00.000Z', 'j', 'h', '[]', '{}', '[]', '[]', '[]', "
             "'{}', 'review');");
    }

    void exec(const std::string& sql) {
        auto done = db_.execute_batch(sql);
        ASSERT_TRUE(done) << done.error().to_string() << "\n" << sql;
    }
    // `count` judged canaries of one kind and tier, `caught` of them with zerk_p 0.9 and the rest
    // 0.1, made one minute apart from `minute` on.
    void canaries(int count, int caught, const char* kind, const char* tier = "cross", int minute = 0) {
        for (int i = 0; i < count; ++i) {
            const int at = minute + i;
            auto done = db_.execute(
                "INSERT INTO canary (id, project_id, receipt_id, kind, zerk_p, process_hit, created_at, tier) "
                "VALUES (?1, 'P', 'R', ?2, ?3, 0, ?4, ?5)",
                std::string(kind) + tier + std::to_string(at), kind, i < caught ? 0.9 : 0.1,
                fmt_minute(at), tier);
            ASSERT_TRUE(done) << done.error().to_string();
        }
    }
    static std::string fmt_minute(int at) {
        return fmt::format("2025-03-01T{:02}:{:02}:00.000Z", at / 60, at % 60);
    }
    db::queries::FrozenState frozen() {
        auto state = db::queries::frozen_state(db_, "P");
        EXPECT_TRUE(state) << state.error().to_string();
        return state ? *state : db::queries::FrozenState{};
    }
    bool update() {
        auto froze = update_canary_recall(db_, "P");
        EXPECT_TRUE(froze) << froze.error().to_string();
        return froze && *froze;
    }

    kestrune::testing::TempFolder folder_;
    db::Connection db_;
};

TEST_F(CanaryRecallTest, FreezesBelowHalfOfTheWindowsPositivesCaught) {
    struct Case {
        const char* name;
        int positives, caught, negatives;
        bool freezes;
    };
    const std::vector<Case> cases = {
        {"19 rows", 15, 0, 4, false},
        {"9 positives", 9, 0, 11, false},
        {"4 of 10 caught", 10, 4, 10, true},
        {"5 of 10 caught is exactly half", 10, 5, 10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        exec("DELETE FROM canary; DELETE FROM policy_calibration;");
        canaries(c.positives, c.caught, "positive");
        canaries(c.negatives, 0, "negative", "cross", 100);
        logging::Capture capture;
        EXPECT_EQ(update(), c.freezes);
        EXPECT_EQ(frozen().frozen, c.freezes);
        EXPECT_EQ(capture.find(kFrozenLog).size(), c.freezes ? 1u : 0u);
        if (c.freezes) {
            EXPECT_EQ(frozen().reason, db::queries::FreezeReason::Recall);
        }
    }
}

TEST_F(CanaryRecallTest, TheWindowIsTheNewestTwenty) {
    // Twenty old misses fall out of the window behind twenty newer rows that catch every positive.
    canaries(20, 0, "positive", "cross", 0);
    canaries(10, 10, "positive", "cross", 100);
    canaries(10, 0, "negative", "cross", 200);
    EXPECT_FALSE(update());
    EXPECT_FALSE(frozen().frozen);
}

TEST_F(CanaryRecallTest, SameDirPositivesEnterOnceTenWereJudgedSinceTheReset) {
    // Ten uncaught same_dir positives with ten negatives: counted, the window misses them all.
    canaries(10, 0, "positive", "same_dir");
    canaries(10, 0, "negative", "cross", 100);
    EXPECT_TRUE(update());

    // With nine, all of them stay out, however new: the window is ten cross positives, half caught,
    // and ten negatives. Had they entered, five of nineteen positives would have been caught.
    exec("DELETE FROM canary; DELETE FROM policy_calibration;");
    canaries(10, 0, "negative", "cross", 100);
    canaries(10, 5, "positive", "cross", 200);
    canaries(9, 0, "positive", "same_dir", 300);
    EXPECT_FALSE(update());
}

TEST_F(CanaryRecallTest, CanariesUpToTheResetNeverCount) {
    canaries(10, 0, "positive", "cross", 0);
    canaries(10, 0, "negative", "cross", 100);
    // Reset at the minute of the first negative: it and everything before it are out.
    exec("INSERT INTO policy_calibration (project_id, alpha, beta, frozen, updated_at, reset_at) VALUES "
         "('P', 1.0, 19.0, 0, '2025-03-01T01:40:00.000Z', '2025-03-01T02:40:00+01:00');");
    EXPECT_FALSE(update());
    EXPECT_FALSE(frozen().frozen);

    exec("UPDATE policy_calibration SET reset_at = 'last week'");
    auto refused = update_canary_recall(db_, "P");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string().rfind("after is not an RFC 3339 timestamp (\"last week\")", 0), 0u)
        << refused.error().to_string();
}

TEST_F(CanaryRecallTest, JudgesAtTheLockedThresholdWhateverTheStoredRatio) {
    exec("UPDATE project SET zerk_cost_ratio = 1.0");
    // 0.6 would be caught at 0.5 (ratio 1) but not at the fixed 2/3.
    for (int i = 0; i < 10; ++i) {
        auto done = db_.execute(
            "INSERT INTO canary (id, project_id, receipt_id, kind, zerk_p, process_hit, created_at) "
            "VALUES (?1, 'P', 'R', 'positive', 0.6, 0, ?2)",
            "p" + std::to_string(i), fmt_minute(i));
        ASSERT_TRUE(done) << done.error().to_string();
    }
    canaries(10, 0, "negative", "cross", 100);
    EXPECT_TRUE(update());
}

TEST_F(CanaryRecallTest, AnEarlierFreezeKeepsItsReason) {
    exec("INSERT INTO policy_calibration (project_id, alpha, beta, frozen, updated_at, frozen_reason, frozen_at) "
         "VALUES ('P', 1.0, 19.0, 1, '2025-03-01T00:00:00.000Z', 'reflex', '2025-03-01T00:00:00.000Z');");
    canaries(10, 0, "positive");
    canaries(10, 0, "negative", "cross", 100);
    EXPECT_TRUE(update());
    EXPECT_EQ(frozen().reason, db::queries::FreezeReason::Reflex);
    EXPECT_EQ(frozen().frozen_at, "2025-03-01T00:00:00.000Z");
}

}  // namespace
}  // namespace kestrune::services::policy
