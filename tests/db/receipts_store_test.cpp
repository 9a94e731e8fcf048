// The receipt store and the verdict rows: newest first by build time with the later insert winning
// a tie, times stored canonical, claims read from the newest receipt that has them, the closed set
// of list orders, and the limits a verdict is refused by before anything is written.
#include <gtest/gtest.h>

#include "db/queries/receipt_verdicts.hpp"
#include "db/queries/receipts.hpp"
#include "support/main_db.hpp"
#include "support/query_rows.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::db::queries::receipts_store_test {
namespace {

// Runs the receipt and verdict queries on a migrated database file in a temporary folder, seeded
// with one project, P, that owns tasks T1 and T2. Tests add receipts through a helper that fixes
// the other fields it sets, so that task, build time and claims are what vary. They then read back
// through the query functions, or with plain SQL where the stored text or a row count matters.
// GoogleTest builds a new fixture for each test, so counts and insert order start from an empty
// receipt table.
class ReceiptStoreTest : public ::testing::Test {
protected:
    ReceiptStoreTest() : conn_(kestrune::testing::migrated_main_db(folder_ / "kestrune.db")) {
        auto seeded = conn_.execute_batch(
            "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g');"
            "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'one', 1);"
            "INSERT INTO task (id, phase_id, name) VALUES ('T1', 'PH', 'one'), ('T2', 'PH', 'two');");
        EXPECT_TRUE(seeded) << seeded.error();
    }

    // Returns the new id, or an empty string when the insert is refused. The refusal is recorded
    // with EXPECT, so the calling test is marked failed but still runs on.
    std::string insert(std::string task, std::string built_at, std::optional<std::string> claims = std::nullopt) {
        NewReceipt row;
        row.task_id = std::move(task);
        row.project_id = "P";
        row.trigger = "review";
        row.built_at = std::move(built_at);
        row.judge = "deterministic-v1";
        row.content_hash = "h";
        row.touched_json = row.explained_json = row.unexplained_json = row.facts_json = row.detector_json = "[]";
        row.claims_json = std::move(claims);
        row.sources_json = "{}";
        row.proposal = "review";
        row.sections_json = "{}";
        auto id = insert_receipt(conn_, row);
        EXPECT_TRUE(id) << id.error();
        return id.value_or("");
    }

    // Gives the first row, or an empty string when there is none, so a missing row and an empty
    // value look the same to the caller.
    std::string text(const std::string& sql) {
        const auto rows = kestrune::testing::query_rows(conn_, sql);
        return rows.empty() ? std::string() : rows.front();
    }

    // Declared before conn_ because members are built in this order: the constructor opens the
    // database inside folder_. Destruction runs in reverse, so the connection goes first.
    kestrune::testing::TempFolder folder_{"receipt-store"};
    Connection conn_;
};

TEST_F(ReceiptStoreTest, BuildTimesAreStoredInUtcWithMillisecondsAndBadOnesAreRefused) {
    // An offset is worked into UTC (06:06:07.089 at +01:00 becomes 05:06:07.089Z), nine fraction
    // digits come down to three, and a time without a fraction gains .000.
    const std::pair<const char*, const char*> cases[] = {
        {"2025-03-04T06:06:07.089+01:00", "2025-03-04T05:06:07.089Z"},
        {"2025-03-04T05:06:07.123456789Z", "2025-03-04T05:06:07.123Z"},
        {"2025-03-04T05:06:07Z", "2025-03-04T05:06:07.000Z"},
    };
    for (const auto& [given, stored] : cases) {
        const auto id = insert("T1", given);
        EXPECT_EQ(text("SELECT built_at FROM ticket_receipt WHERE id = '" + id + "'"), stored) << given;
    }
    // Other required fields stay unset here, yet the expected error names built_at, so the time
    // must be checked before the table judges the row.
    NewReceipt bad;
    bad.task_id = "T1";
    bad.built_at = "yesterday";
    auto refused = insert_receipt(conn_, bad);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().to_string().find("ticket_receipt.built_at is not an RFC 3339 timestamp (yesterday): ") !=
                std::string::npos)
        << refused.error();
    // Three rows are the three good cases above; the refused receipt added none.
    EXPECT_EQ(text("SELECT count(*) FROM ticket_receipt"), "3");
}

TEST_F(ReceiptStoreTest, TheLaterInsertIsNewestOnATieInEveryNewestFirstRead) {
    const auto older = insert("T1", "2025-01-01T00:00:00Z");
    const auto first = insert("T1", "2025-01-02T00:00:00Z");
    // The same instant as the insert before it, spelled differently. Both are stored as
    // 2025-01-02T00:00:00.000Z, so only insert order can separate them.
    const auto second = insert("T1", "2025-01-02T00:00:00.000+00:00");
    insert("T2", "2024-12-31T00:00:00Z");
    const auto t2_newest = insert("T2", "2025-01-01T12:00:00Z");

    auto latest = latest_receipt_for_task(conn_, "T1");
    ASSERT_TRUE(latest && *latest);
    EXPECT_EQ((*latest)->id, second);
    auto listed = query_receipts(conn_, ReceiptOrder::TaskNewestFirst, "T1");
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 3u);
    EXPECT_EQ((*listed)[0].id, second);
    EXPECT_EQ((*listed)[1].id, first);
    EXPECT_EQ((*listed)[2].id, older);

    // Rows are newest first across tasks as well: T1's receipt of 2 January comes before T2's of 1
    // January at noon.
    auto per_task = query_receipts(conn_, ReceiptOrder::ProjectLatestPerTask, "P");
    ASSERT_TRUE(per_task);
    ASSERT_EQ(per_task->size(), 2u) << "one row per task, its newest";
    EXPECT_EQ((*per_task)[0].id, second);
    EXPECT_EQ((*per_task)[1].id, t2_newest);

    auto oldest_first = query_receipts(conn_, ReceiptOrder::ProjectOldestFirst, "P");
    ASSERT_TRUE(oldest_first);
    ASSERT_EQ(oldest_first->size(), 5u);
    // The tie holds in the opposite direction too: with the oldest first, the later insert of the
    // pair comes last.
    EXPECT_EQ(oldest_first->back().id, second);

    // An unknown task is a successful read that holds no receipt, not an error.
    auto none = latest_receipt_for_task(conn_, "no-such-task");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

TEST_F(ReceiptStoreTest, ClaimsComeFromTheNewestReceiptThatHasThem) {
    auto none = latest_claims_json_for_task(conn_, "T1");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    insert("T1", "2025-01-01T00:00:00Z", std::string(R"({"files_touched":["a"]})"));
    insert("T1", "2025-01-02T00:00:00Z", std::string(R"({"files_touched":["b"]})"));
    // The newest receipt has no claims, so the read has to pass over it and take those of 2
    // January.
    insert("T1", "2025-01-03T00:00:00Z");
    auto claims = latest_claims_json_for_task(conn_, "T1");
    ASSERT_TRUE(claims && *claims);
    EXPECT_EQ(**claims, R"({"files_touched":["b"]})");
}

TEST_F(ReceiptStoreTest, ARowWithANullInARequiredColumnFailsTheWholeList) {
    insert("T1", "2025-01-01T00:00:00Z");
    // The schema forbids NULL here and turns numbers into text, so a blob stands in for a damaged row.
    ASSERT_TRUE(conn_.execute_batch("UPDATE ticket_receipt SET judge = X'41'"));
    // X'41' is the letter A stored as a blob, so the read rejects the type of the value and not
    // its content.
    auto listed = query_receipts(conn_, ReceiptOrder::TaskNewestFirst, "T1");
    EXPECT_FALSE(listed);
}

TEST_F(ReceiptStoreTest, VerdictsAreNewestByTimeThenInsertAndRefusedBeforeAnyWrite) {
    const auto receipt = insert("T1", "2025-01-01T00:00:00Z");
    // Midnight on 5 January at +02:00 is 22:00Z on 4 January, the same instant as the second
    // verdict. Compared as given text, this one would wrongly look newer.
    auto first = insert_receipt_verdict(conn_, receipt, "on_plan", std::nullopt, "2025-01-05T00:00:00+02:00");
    ASSERT_TRUE(first) << first.error();
    // Exactly 4000 bytes is still accepted; the 4001 bytes tried below are the first length
    // refused.
    auto second = insert_receipt_verdict(conn_, receipt, "off_plan", std::string(4000, 'n'), "2025-01-04T22:00:00Z");
    ASSERT_TRUE(second) << second.error();
    auto latest = latest_verdict_for_receipt(conn_, receipt);
    ASSERT_TRUE(latest && *latest);
    EXPECT_EQ((*latest)->id, *second) << "same time: the later insert is the verdict";
    EXPECT_EQ((*latest)->created_at, "2025-01-04T22:00:00.000Z");
    EXPECT_FALSE((*latest)->carried_from);

    auto long_note = insert_receipt_verdict(conn_, receipt, "on_plan", std::string(4001, 'n'), "2025-01-06T00:00:00Z");
    ASSERT_FALSE(long_note);
    EXPECT_EQ(long_note.error().payload_text(), "receipt_verdict.note is 4001 bytes; the limit is 4000");
    auto bad_time = insert_receipt_verdict(conn_, receipt, "on_plan", std::nullopt, "soon");
    ASSERT_FALSE(bad_time);
    auto bad_verdict = insert_receipt_verdict(conn_, receipt, "maybe", std::nullopt, "2025-01-06T00:00:00Z");
    EXPECT_FALSE(bad_verdict) << "the table's check refuses an unknown verdict";
    EXPECT_EQ(text("SELECT count(*) FROM receipt_verdict"), "2");

    const auto newer = insert("T1", "2025-01-07T00:00:00Z");
    // This verdict belongs to the newer receipt and names the older one as its source. All three
    // verdicts share one time, and the carried one, inserted last, is expected at the back.
    ASSERT_TRUE(insert_carried_verdict(conn_, newer, "off_plan", receipt, "2025-01-04T22:00:00Z"));
    auto project = list_project_verdicts(conn_, "P");
    ASSERT_TRUE(project);
    ASSERT_EQ(project->size(), 3u);
    EXPECT_EQ(project->back().carried_from, std::optional<std::string>(receipt)) << "carried rows are listed too";
    EXPECT_FALSE(project->back().note);
}

}  // namespace
}  // namespace kestrune::db::queries::receipts_store_test
