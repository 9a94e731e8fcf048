// Storing a claim label: once per key (a second answer changes nothing), the path list slashed and
// sorted, the time made canonical or refused with the text quoted, and the evidence snapshot of the
// receipt the label was given on (build time, ledger justification, judgement check).
#include <gtest/gtest.h>

#include "db/queries/claim_labels_evidence.hpp"
#include "support/main_db.hpp"
#include "support/query_rows.hpp"
#include "support/temp_folder.hpp"

namespace kestrune::db::queries::claim_labels_evidence_test {
namespace {

// Each test gets its own folder and a freshly migrated database holding one project, phase, task
// and receipt 'R', the rows that label() names by default. The tests write through
// insert_claim_label and read the stored row back as text, so one string comparison covers each
// column they care about.
class ClaimLabelInsertTest : public ::testing::Test {
protected:
    // Parents are inserted before the rows that refer to them. The receipt's built_at is the value
    // that later shows up in the evidence snapshots.
    ClaimLabelInsertTest() : conn_(kestrune::testing::migrated_main_db(folder_ / "kestrune.db")) {
        seed("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'P', 'g');"
             "INSERT INTO phase (id, project_id, name, phase_order) VALUES ('PH', 'P', 'one', 1);"
             "INSERT INTO task (id, phase_id, name) VALUES ('T', 'PH', 't');"
             "INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, "
             "touched_json, explained_json, unexplained_json, facts_json, detector_json, sources_json, proposal) "
             "VALUES ('R', 'T', 'P', 'review', '2026-01-01T00:00:00.000Z', 'j', 'h', '[]', '{}', '[]', '[]', '[]', "
             "'{}', 'review');");
    }

    // ASSERT_TRUE returns from the function it stands in and so needs one that returns void; it
    // could not stand in the constructor itself. A failure during construction keeps GoogleTest
    // from running the test body.
    void seed(std::string_view sql) {
        auto done = conn_.execute_batch(sql);
        ASSERT_TRUE(done) << done.error();
    }

    // The paths come in unsorted with one backslash, and the time has an offset, so each stored
    // row shows the conversion: the list becomes src/a.rs, src/b.rs and 10:00 at +02:00 becomes
    // 08:00:00.000Z. Pass std::nullopt for a label given on no receipt.
    NewClaimLabel label(std::string hash, std::optional<std::string> receipt = "R") {
        NewClaimLabel row;
        row.claim_hash = std::move(hash);
        row.project_id = "P";
        row.ticket_id = "T";
        row.receipt_id = std::move(receipt);
        row.paths = {"src\\b.rs", "src/a.rs"};
        row.label = ClaimLabelValue::NotExpected;
        row.ms_to_tap = 1500;
        row.provenance_class = "agent";
        row.posterior = 0.25;
        row.created_at = "2026-03-01T10:00:00+02:00";
        return row;
    }

    // Gives one string per row with the columns joined by '|' and NULL shown as '-'; an empty
    // vector means no such label. The hash goes into the SQL text as it is, so it must not hold a
    // quote.
    std::vector<std::string> stored(std::string_view hash) {
        return kestrune::testing::query_rows(
            conn_, "SELECT paths_json, label, ms_to_tap, created_at, source, belongs_to_task_id, "
                   "interrupt_receipt_id, evidence_json, packet_hash FROM claim_labels WHERE claim_hash = '" +
                       std::string(hash) + "'");
    }

    // Must stay above conn_: members are built in declaration order, and the constructor opens the
    // database inside this folder. Destruction runs the other way round, so the connection closes
    // first.
    kestrune::testing::TempFolder folder_{"claim-label-insert"};
    Connection conn_;
};

TEST_F(ClaimLabelInsertTest, ALabelIsStoredOnceWithItsContextAndABareSnapshot) {
    const ClaimLabelContext context{"R", "T", ClaimLabelSource::Sheet};
    auto first = insert_claim_label(conn_, label("h1"), context);
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(*first);
    // One row, written as two adjacent literals. After the time come the context's source, task
    // and interrupt receipt. With no check and no ledger row for 'R' the snapshot still has both
    // keys, set to null, and the packet hash is NULL.
    const std::vector<std::string> expected{
        R"(["src/a.rs","src/b.rs"]|not_expected|1500|2026-03-01T08:00:00.000Z|sheet|T|R|)"
        R"({"built_at":"2026-01-01T00:00:00.000Z","check":null,"justification":null,"receipt_id":"R"}|-)"};
    EXPECT_EQ(stored("h1"), expected);

    // The same key with another label and time: the answer is a successful false, not an error,
    // and the first row stays as it was.
    NewClaimLabel again = label("h1");
    again.label = ClaimLabelValue::Expected;
    again.created_at = "2026-04-01T00:00:00Z";
    auto second = insert_claim_label(conn_, again, ClaimLabelContext{});
    ASSERT_TRUE(second) << second.error();
    EXPECT_FALSE(*second);
    EXPECT_EQ(stored("h1"), expected);
}

TEST_F(ClaimLabelInsertTest, TheSnapshotHoldsTheCheckAndTheJustification) {
    // Of the check row, the snapshot takes the files, the model and the three probabilities, a
    // NULL one staying as null, while packet_hash goes to the label's own column. Of the ledger
    // row, only the justification appears. Both JSON texts are nested as objects, not as quoted
    // strings.
    seed("INSERT INTO receipt_zerk_check (receipt_id, p_on_plan, p_off_plan, p_fix_spec, files_json, model, "
         "checked_at, packet_hash) VALUES ('R', 0.5, 0.25, NULL, '{\"src/a.rs\":0.8}', 'judge-1', "
         "'2026-01-01T00:01:00.000Z', 'PH1');"
         "INSERT INTO policy_ledger (receipt_id, project_id, posterior, rung, week_start, decided_at, "
         "justification_json) VALUES ('R', 'P', 0.4, 'alert', '2025-12-29T00:00:00.000Z', "
         "'2026-01-01T00:02:00.000Z', '{\"reason\":\"x\"}');");
    ASSERT_TRUE(insert_claim_label(conn_, label("h1"), ClaimLabelContext{}).value());
    EXPECT_EQ(stored("h1"),
              (std::vector<std::string>{
                  R"(["src/a.rs","src/b.rs"]|not_expected|1500|2026-03-01T08:00:00.000Z|-|-|-|)"
                  R"({"built_at":"2026-01-01T00:00:00.000Z","check":{"files":{"src/a.rs":0.8},"model":"judge-1",)"
                  R"("p_fix_spec":null,"p_off_plan":0.25,"p_on_plan":0.5},"justification":{"reason":"x"},)"
                  R"("receipt_id":"R"}|PH1)"}));
}

TEST_F(ClaimLabelInsertTest, WithoutAnExistingReceiptThereIsNoSnapshot) {
    ASSERT_TRUE(insert_claim_label(conn_, label("h1", std::nullopt), ClaimLabelContext{}).value());
    // With foreign keys off, a label can name the receipt "gone", which has no row. The result is
    // the same as for a label without a receipt: evidence_json is NULL as a whole, not an object
    // with empty fields.
    seed("PRAGMA foreign_keys = OFF;");
    ASSERT_TRUE(insert_claim_label(conn_, label("h2", "gone"), ClaimLabelContext{}).value());
    for (std::string_view hash : {"h1", "h2"}) {
        EXPECT_EQ(stored(hash), (std::vector<std::string>{
                                    R"(["src/a.rs","src/b.rs"]|not_expected|1500|2026-03-01T08:00:00.000Z|-|-|-|-|-)"}))
            << hash;
    }
}

TEST_F(ClaimLabelInsertTest, ATimeThatIsNotRfc3339IsRefusedBeforeAnythingIsWritten) {
    NewClaimLabel bad = label("h1");
    // A space instead of 'T', no seconds and no offset.
    bad.created_at = "2026-03-01 10:00";
    auto inserted = insert_claim_label(conn_, bad, ClaimLabelContext{});
    ASSERT_FALSE(inserted);
    EXPECT_EQ(inserted.error().kind(), AppError::Kind::Other);
    // rfind with position 0 tests for a prefix. What follows the colon is the reason for the
    // refusal, whose wording is left open.
    EXPECT_EQ(inserted.error().to_string().rfind(
                  R"(claim_labels.created_at is not an RFC 3339 timestamp ("2026-03-01 10:00"): )", 0),
              0u)
        << inserted.error();
    EXPECT_TRUE(stored("h1").empty());
}

}  // namespace
}  // namespace kestrune::db::queries::claim_labels_evidence_test
