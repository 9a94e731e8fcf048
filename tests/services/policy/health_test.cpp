// Policy health figures: the interval goldens, which interruptions count this week and which in
// the 30-day dismissal window (both window ends, a clock that went back, an unreadable time,
// carried verdicts), this week's re-ask credits, and the prior and freeze as stored.
#include "services/policy/health.hpp"

#include <gtest/gtest.h>

#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "logging/log.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::policy {
namespace {

// A Wednesday: its policy week starts Monday 2025-03-03, its 30-day window 2025-02-03T12:00.
constexpr const char* kNow = "2025-03-05T12:00:00.000Z";
constexpr const char* kWeek = "2025-03-03T00:00:00.000Z";

TEST(PolicyHealthIntervals, WilsonGoldens) {
    struct Case {
        std::int64_t k, n;
        RateInterval expected;
    };
    const std::vector<Case> cases = {
        {0, 0, {0, 0, 0.0, 1.0}},
        {3, -2, {3, 0, 0.0, 1.0}},
        {0, 10, {0, 10, 0.0, 0.2775401687666166}},
        {3, 10, {3, 10, 0.10778928748621183, 0.6032267800204347}},
        {10, 10, {10, 10, 0.7224598312333834, 1.0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.k) + "/" + std::to_string(c.n));
        EXPECT_EQ(wilson_interval(c.k, c.n), c.expected);
    }
}

TEST(PolicyHealthIntervals, BetaGoldens) {
    EXPECT_EQ(beta_interval(1.0, 19.0), std::make_pair(0.0, 0.1432165936587115));
    EXPECT_EQ(beta_interval(3.0, 7.0), std::make_pair(0.02918708235455908, 0.5708129176454408));
}

class PolicyHealthTest : public ::testing::Test {
protected:
    PolicyHealthTest() : db_(kestrune::testing::migrated_main_db(folder_ / "kestrune.db")) {
        exec("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', ''), ('Q', 'Q', '');"
             "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'one', 1), ('QH', 'Q', 'q', 1);"
             "INSERT INTO task (id, phase_id, name, status, created_at) VALUES "
             "('T', 'PH', 't', 'review', '2025-01-01T00:00:00.000Z'), ('U', 'QH', 'u', 'review', "
             "'2025-01-01T00:00:00.000Z');");
    }

    void exec(const std::string& sql) {
        auto done = db_.execute_batch(sql);
        ASSERT_TRUE(done) << done.error().to_string() << "\n" << sql;
    }
    void decision(const std::string& receipt, const char* rung, const char* week, const char* decided,
                  const std::string& justification = "{}", const char* project = "P") {
        auto done = db_.execute(
            "INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, touched_json, "
            "explained_json, unexplained_json, facts_json, detector_json, sources_json, proposal) VALUES (?1, ?2, ?3, "
            "'review', '2025-02-01T00:00:00.000Z', 'j', 'h', '[]', '{}', '[]', '[]', '[]', '{}', 'review');"
            "",
            receipt, std::string(project) == "P" ? "T" : "U", project);
        ASSERT_TRUE(done) << done.error().to_string();
        done = db_.execute(
            "INSERT INTO policy_ledger (receipt_id, project_id, posterior, rung, spent, week_start, decided_at, "
            "justification_json) VALUES (?1, ?2, 0.5, ?3, 0, ?4, ?5, ?6)",
            receipt, project, rung, week, decided, justification);
        ASSERT_TRUE(done) << done.error().to_string();
    }
    Result<PolicyHealth> health(const char* now = kNow) { return build_policy_health(db_, "P", now); }

    kestrune::testing::TempFolder folder_;
    db::Connection db_;
};

TEST_F(PolicyHealthTest, CountsInterruptionsOfTheWeekAndDismissalsOfTheWindow) {
    decision("dismissed", "alert", kWeek, "2025-03-04T00:00:00.000Z");
    decision("judged_on_plan", "bypass_alert", kWeek, "2025-03-05T11:00:00+01:00");
    decision("carried", "alert", "2025-02-03T00:00:00.000Z", "2025-02-03T12:00:00.000Z");  // window start, inclusive
    decision("too_old", "alert", "2025-02-03T00:00:00.000Z", "2025-02-03T11:59:59.999Z");
    decision("future", "alert", kWeek, "2025-03-06T00:00:00.000Z");  // a clock that went back
    decision("unreadable", "alert", kWeek, "yesterday");
    decision("digest", "digest", kWeek, "2025-03-04T00:00:00.000Z");
    decision("elsewhere", "alert", kWeek, "2025-03-04T00:00:00.000Z", "{}", "Q");
    exec("INSERT INTO receipt_dismissal (receipt_id, created_at) VALUES "
         "('dismissed', '2025-03-04T01:00:00.000Z'), ('digest', '2025-03-04T01:00:00.000Z');"
         "INSERT INTO receipt_verdict (id, receipt_id, verdict, created_at, carried_from) VALUES "
         "('v1', 'judged_on_plan', 'on_plan', '2025-03-05T11:30:00.000Z', NULL),"
         "('v2', 'carried', 'on_plan', '2025-03-01T00:00:00.000Z', 'dismissed'),"
         "('v3', 'too_old', 'on_plan', '2025-03-01T00:00:00.000Z', NULL);");

    logging::Capture capture;
    auto figures = health();
    ASSERT_TRUE(figures) << figures.error().to_string();
    const auto skipped = capture.find("policy health: skipping a malformed decided_at");
    ASSERT_EQ(skipped.size(), 1u);
    EXPECT_EQ(*logging::find_field(skipped[0], "receipt_id"), logging::FieldValue(std::string("unreadable")));
    EXPECT_EQ(figures->alerts_week, 4);  // dismissed, judged_on_plan, future, unreadable
    EXPECT_EQ(figures->dismissals, wilson_interval(2, 3));  // dismissed and judged_on_plan of three
}

TEST_F(PolicyHealthTest, AnUnreadableNowFailsWithItsText) {
    auto figures = health("soon");
    ASSERT_FALSE(figures);
    EXPECT_NE(figures.error().to_string().find("now is not an RFC 3339 timestamp (\"soon\")"), std::string::npos)
        << figures.error().to_string();
}

TEST_F(PolicyHealthTest, ReaskCreditsSumTheAnswersAskedThisWeek) {
    // One answer per path: the credits and the asking time sit in each path's entry.
    auto files = [](const std::string& members) {
        return R"({"justification":{"files":{"src/a.rs":{)" + members + "}}}}";
    };
    decision("a", "alert", kWeek, "2025-03-04T00:00:00.000Z", files(R"("asked_at":"2025-03-04T10:00:00Z","credits":1.5)"));
    decision("b", "digest", kWeek, "2025-03-04T00:00:00.000Z", files(R"("asked_at":"2025-03-09T23:59:59.999Z","credits":2)"));
    decision("c", "digest", kWeek, "2025-03-04T00:00:00.000Z", files(R"("asked_at":"2025-03-02T23:59:59.999Z","credits":4)"));
    decision("d", "digest", kWeek, "2025-03-04T00:00:00.000Z", files(R"("asked_at":"2025-03-04T10:00:00Z","credits":"8")"));
    decision("e", "digest", kWeek, "2025-03-04T00:00:00.000Z", files(R"("asked_at":"later","credits":16)"));
    decision("f", "digest", kWeek, "2025-03-04T00:00:00.000Z", R"({"justification":{"files":[]}})");
    decision("g", "digest", kWeek, "2025-03-04T00:00:00.000Z", "not json");
    decision("h", "digest", kWeek, "2025-03-04T00:00:00.000Z", files(R"("asked_at":"2025-03-04T10:00:00Z","credits":32)"), "Q");

    auto figures = health();
    ASSERT_TRUE(figures) << figures.error().to_string();
    EXPECT_DOUBLE_EQ(figures->reask_credits_week, 3.5);
}

TEST_F(PolicyHealthTest, ReadsThePriorAndTheFreeze) {
    exec("INSERT INTO policy_calibration (project_id, alpha, beta, frozen, updated_at, frozen_reason, frozen_at) "
         "VALUES ('P', 3.0, 7.0, 1, '2025-03-01T00:00:00.000Z', 'recall', '2025-03-01T00:00:00.000Z');");
    auto figures = policy_health_for(std::make_shared<db::DbMutex>(std::move(db_)), "test", "P", kNow);
    ASSERT_TRUE(figures) << figures.error().to_string();
    EXPECT_DOUBLE_EQ(figures->prior_mean, 0.3);
    EXPECT_EQ(std::make_pair(figures->prior_lo, figures->prior_hi), beta_interval(3.0, 7.0));
    EXPECT_TRUE(figures->frozen);
    EXPECT_EQ(figures->frozen_reason, db::queries::FreezeReason::Recall);
    EXPECT_EQ(figures->frozen_at, "2025-03-01T00:00:00.000Z");
}

TEST_F(PolicyHealthTest, CanaryFiguresReadTheJudgedCanariesAtTheProjectThreshold) {
    decision("r", "annotate", kWeek, "2025-03-04T00:00:00.000Z");
    // The default cost ratio 2 gives the threshold 2/3, which 0.6 does not reach.
    exec("INSERT INTO canary (id, project_id, receipt_id, kind, zerk_p, process_hit, created_at) VALUES "
         "('c1', 'P', 'r', 'positive', 0.6, 0, '2025-03-01T00:00:00.000Z'),"
         "('c2', 'P', 'r', 'positive', 0.9, 0, '2025-03-02T00:00:00.000Z'),"
         "('c3', 'P', 'r', 'negative', NULL, 1, '2025-03-02T00:00:00.000Z');");
    auto at_default = health();
    ASSERT_TRUE(at_default) << at_default.error().to_string();
    EXPECT_EQ(at_default->canary.rows, 2u);  // the unjudged canary is not in the window
    EXPECT_DOUBLE_EQ(at_default->canary.recall, 0.5);
}

}  // namespace
}  // namespace kestrune::services::policy
