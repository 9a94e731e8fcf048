// Justification credits read back from the policy ledger: per policy week of a decision (what the
// health view shows) and per receipt (what the receipt metrics show), with unreadable entries
// adding nothing rather than failing.
#include "services/policy/justification_credits.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/connection.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::policy {
namespace {

class JustificationCreditsTest : public ::testing::Test {
protected:
    JustificationCreditsTest() : db_(kestrune::testing::migrated_main_db(folder_ / "kestrune.db")) {
        exec("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', ''), ('Q', 'Q', '');"
             "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'one', 1), ('QH', 'Q', 'q', 1);"
             "INSERT INTO task (id, phase_id, name, status) VALUES ('T', 'PH', 't', 'review'), ('U', 'QH', 'u', 'review');");
    }
    void exec(const std::string& sql) {
        auto done = db_.execute_batch(sql);
        ASSERT_TRUE(done) << done.error().to_string() << "\n" << sql;
    }
    // A receipt with its ledger entry holding `justification`.
    void entry(const std::string& receipt, const std::string& justification, const char* project = "P") {
        auto done = db_.execute(
            "INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, touched_json, "
            "explained_json, unexplained_json, facts_json, detector_json, sources_json, proposal) VALUES (?1, ?2, ?3, "
            "'review', '2025-02-01T00:00:00.000Z', 'j', 'h', '[]', '{}', '[]', '[]', '[]', '{}', 'review')",
            receipt, std::string(project) == "P" ? "T" : "U", project);
        ASSERT_TRUE(done) << done.error().to_string();
        done = db_.execute(
            "INSERT INTO policy_ledger (receipt_id, project_id, posterior, rung, spent, week_start, decided_at, "
            "justification_json) VALUES (?1, ?2, 0.5, 'digest', 0, '2025-03-03T00:00:00.000Z', "
            "'2025-03-04T00:00:00.000Z', ?3)",
            receipt, project, justification);
        ASSERT_TRUE(done) << done.error().to_string();
    }
    static std::string files(const std::string& members) {
        return R"({"justification":{"files":{)" + members + "}}}";
    }

    kestrune::testing::TempFolder folder_;
    db::Connection db_;
};

TEST_F(JustificationCreditsTest, SumsPerReceiptAndPerWeekOfTheAsking) {
    // The week of 2025-03-05 runs from Monday 2025-03-03 to Sunday 2025-03-09.
    entry("a", files(R"("x.rs":{"asked_at":"2025-03-04T10:00:00Z","credits":0.25},)"
                     R"("y.rs":{"asked_at":"2025-03-09T23:59:59.999Z","credits":0.5})"));
    entry("b", files(R"("x.rs":{"asked_at":"2025-03-02T23:59:59.999Z","credits":4},)"  // the Sunday before
                     R"("y.rs":{"asked_at":"2025-03-04T00:00:00+01:00","credits":"8"},)"  // a text: nothing
                     R"("z.rs":{"asked_at":"later","credits":16},)"
                     R"("w.rs":{"credits":-2},)"
                     R"("v.rs":"not an object")"));
    entry("c", files(""));
    entry("d", R"({"justification":{"files":[]}})");
    entry("e", "not json");
    entry("f", files(R"("x.rs":{"asked_at":"2025-03-04T10:00:00Z","credits":32})"), "Q");

    auto week = weekly_justification_credits(db_, "P", "2025-03-05T12:00:00+02:00");
    ASSERT_TRUE(week) << week.error().to_string();
    EXPECT_DOUBLE_EQ(*week, 0.75);

    auto by_receipt = justify_credits_by_receipt(db_, "P");
    ASSERT_TRUE(by_receipt) << by_receipt.error().to_string();
    EXPECT_EQ(*by_receipt, (std::map<std::string, double>{{"a", 0.75}, {"b", 18.0}}));

    auto entries = justification_file_entries(db_, "P");
    ASSERT_TRUE(entries) << entries.error().to_string();
    ASSERT_EQ(entries->size(), 7u);
    EXPECT_EQ((*entries)[2].first, "b");
    EXPECT_EQ((*entries)[2].second, "not an object") << "entries of a receipt come in path order (v.rs first)";
}

TEST_F(JustificationCreditsTest, AnUnreadableDecisionTimeFails) {
    auto week = weekly_justification_credits(db_, "P", "soon");
    ASSERT_FALSE(week);
    EXPECT_EQ(week.error().to_string().rfind("decided_at is not an RFC 3339 timestamp (\"soon\")", 0), 0u)
        << week.error().to_string();
    auto none = justify_credits_by_receipt(db_, "P");
    ASSERT_TRUE(none) << none.error().to_string();
    EXPECT_TRUE(none->empty());
}

}  // namespace
}  // namespace kestrune::services::policy
