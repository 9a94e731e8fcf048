// A stored receipt's alert state as the views read it: the check and the policy's stored decision
// from the database, the developer's verdict quietening an alert, the digest taking its stored
// reason, and whether the receipt still waits for the developer.
#include <gtest/gtest.h>

#include "db/queries/receipt_verdicts.hpp"
#include "db/queries/receipts.hpp"
#include "db/queries/zerk_checks.hpp"
#include "services/judgement/alert_state.hpp"
#include "support/main_db.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::services::judgement::receipt_alert_state_test {
namespace {

// Each test starts from one stored receipt with neither check, policy decision nor verdict, and
// adds the rows it needs. The state is then worked out from the database, so the order of rows
// added between two reads matters.
class ReceiptAlertStateTest : public ::testing::Test {
protected:
    ReceiptAlertStateTest() : conn_(kestrune::testing::migrated_main_db(folder_ / "kestrune.db")) {
        auto seeded = conn_.execute_batch(
            "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g');"
            "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'one', 1);"
            "INSERT INTO task (id, phase_id, name) VALUES ('T1', 'PH', 'one');");
        // Failures here are EXPECT checks, because the ASSERT macros return from the function and
        // cannot be used in a constructor.
        EXPECT_TRUE(seeded) << seeded.error();
        db::queries::NewReceipt row;
        row.task_id = "T1";
        row.project_id = "P";
        row.trigger = "review";
        row.built_at = "2025-01-01T00:00:00Z";
        row.judge = "deterministic-v1";
        row.content_hash = "h";
        row.touched_json = R"(["src/a.rs"])";
        row.unexplained_json = R"(["src/a.rs"])";
        row.explained_json = row.facts_json = row.detector_json = "[]";
        row.sources_json = R"({"sessions":1})";
        row.proposal = "review";
        row.sections_json = "{}";
        auto id = db::queries::insert_receipt(conn_, row);
        EXPECT_TRUE(id) << id.error();
        // The receipt is read back so that receipt_ carries the id given on insert, which the
        // helpers below use as their key.
        auto found = db::queries::find_receipt(conn_, id.value_or(""));
        EXPECT_TRUE(found && *found);
        if (found && *found) receipt_ = **found;
    }

    // Stores a finished check, as if the model had replied. A database error and a write that
    // reports false both fail the assertion, though that ends only this helper and not the calling
    // test.
    void answer(const std::string& verdict) {
        db::queries::ZerkCheck check;
        check.receipt_id = receipt_.id;
        check.verdict = verdict;
        check.confidence = 0.9;
        check.p_off_plan = 0.8;
        check.files_json = R"({"src/a.rs":0.8})";
        ASSERT_TRUE(db::queries::write_zerk_check(conn_, check).value_or(false));
    }

    // Writes the ledger row directly, so a test can pair any rung with any check without running
    // the policy that would normally choose it.
    void decide(const std::string& rung, const std::string& justification = "{}") {
        ASSERT_TRUE(conn_.execute(
            "INSERT INTO policy_ledger (receipt_id, project_id, posterior, rung, spent, week_start, decided_at, "
            "justification_json) VALUES (?1, 'P', 0.9, ?2, 0, '2024-12-30T00:00:00.000Z', "
            "'2025-01-01T00:00:01.000Z', ?3)",
            receipt_.id, rung, justification));
    }

    // Looks up the latest verdict on every call, so a verdict inserted between two calls shows in
    // the second. On an error it records a failure and returns empty fields.
    AlertStateFields fields() {
        auto verdict = db::queries::latest_verdict_for_receipt(conn_, receipt_.id);
        EXPECT_TRUE(verdict) << verdict.error();
        auto state = receipt_alert_state(conn_, receipt_, verdict.value_or(std::nullopt));
        EXPECT_TRUE(state) << state.error();
        return state ? alert_state_fields(*state) : AlertStateFields{};
    }

    bool waits() {
        auto waits = receipt_awaits_user(conn_, receipt_);
        EXPECT_TRUE(waits) << waits.error();
        return waits.value_or(false);
    }

    // Must stay declared before conn_: members are built in this order, so the folder exists when
    // the database is opened, and the connection closes before the folder object is destroyed.
    kestrune::testing::TempFolder folder_{"receipt-alert-state"};
    db::Connection conn_;
    db::queries::TicketReceipt receipt_;
};

// No check row and a queued one give the same state with different reasons, "no_check" and then
// "pending".
TEST_F(ReceiptAlertStateTest, AnUncheckedReceiptWaitsForTheDeveloper) {
    EXPECT_EQ(fields(), (AlertStateFields{"not_checked", "no_check", std::nullopt}));
    EXPECT_TRUE(waits());
    ASSERT_TRUE(db::queries::queue_zerk_check(conn_, receipt_.id));
    EXPECT_EQ(fields(), (AlertStateFields{"not_checked", "pending", std::nullopt}));
}

// The check and the ledger row stay as they were; the developer's on_plan verdict alone turns
// alert_scope into quiet and ends the wait.
TEST_F(ReceiptAlertStateTest, TheStoredAlertRungRaisesScopeDriftUntilAVerdict) {
    answer("off_plan");
    decide("alert");
    EXPECT_EQ(fields(), (AlertStateFields{"alert_scope", std::nullopt, std::nullopt}));
    EXPECT_TRUE(waits());
    ASSERT_TRUE(db::queries::insert_receipt_verdict(conn_, receipt_.id, "on_plan", std::nullopt,
                                                    "2025-01-02T00:00:00Z"));
    EXPECT_EQ(fields(), (AlertStateFields{"quiet", std::nullopt, "human_verdict"}));
    EXPECT_FALSE(waits());
}

// The third field comes from the reason in justification_json, and a digest does not keep the
// receipt waiting.
TEST_F(ReceiptAlertStateTest, AStoredDigestShowsItsReason) {
    answer("on_plan");
    decide("digest", R"({"reason":"risk_sanctioned"})");
    EXPECT_EQ(fields(), (AlertStateFields{"quiet", std::nullopt, "risk_sanctioned"}));
    EXPECT_FALSE(waits());
}

// The ledger still says alert, yet the check's own fix_spec answer wins over the rung.
TEST_F(ReceiptAlertStateTest, AFixSpecVerdictQuietensTheAlertAsSpecOutOfDate) {
    answer("fix_spec");
    decide("alert");
    EXPECT_EQ(fields(), (AlertStateFields{"quiet", std::nullopt, "spec_out_of_date"}));
}

// The stored code is appended to "error:", giving "error:HTTP_502". A failed check settles
// nothing, so the receipt goes on waiting for the developer.
TEST_F(ReceiptAlertStateTest, ARefusedCheckIsNotCheckedWithItsCode) {
    ASSERT_TRUE(db::queries::store_zerk_error(conn_, receipt_.id, "HTTP_502", 0));
    EXPECT_EQ(fields(), (AlertStateFields{"not_checked", "error:HTTP_502", std::nullopt}));
    EXPECT_TRUE(waits());
}

}  // namespace
}  // namespace kestrune::services::judgement::receipt_alert_state_test
