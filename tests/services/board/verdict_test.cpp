// The verdict operation against a real database: who may give one, which receipt, what it stores
// (verdict, note comment, claim labels, calibration) and what a repeat or a broken receipt leaves.
#include <gtest/gtest.h>

#include "db/queries/claim_labels.hpp"
#include "services/board/verdict.hpp"
#include "services/receipt/receipt_view.hpp"
#include "board_fixture.hpp"

namespace kestrune::services::board {
namespace {

using board_fixture::BoardDb;
using board_fixture::Receipt;

// The defaults form a request that is accepted for r1, so a test spells out only what it varies.
// The actor decides who may judge; the detail ends up as the author detail of the note's comment.
VerdictRequest request(std::string verdict, std::optional<std::string> note = std::nullopt,
                       std::string receipt_id = "r1", std::string actor = "user", std::string detail = "dev1") {
    return VerdictRequest{std::move(receipt_id), std::move(verdict), std::move(note), std::move(actor),
                          std::move(detail)};
}

class VerdictOperationTest : public ::testing::Test {
protected:
    Result<receipt::ReceiptView> give(const VerdictRequest& asked) {
        return set_verdict(db.state().db, *db.state().task_comments, asked);
    }
    void SetUp() override {
        // Two top-level groups, README.md and src/, so a verdict that implies a label writes two
        // label rows.
        db.receipt(Receipt{.id = "r1", .this_ticket = {"src/a.txt", "src/b.txt", "README.md"}});
    }
    // Rows come back with their columns joined by "|" and a null shown as "-". Ordering by rowid
    // gives the order of insertion, which lets a test tell the first verdict from a later one.
    std::vector<std::string> verdicts() { return db.rows("SELECT receipt_id, verdict, note FROM receipt_verdict ORDER BY rowid"); }
    std::vector<std::string> comments() {
        return db.rows("SELECT author_kind, author_detail, body FROM task_comment ORDER BY rowid");
    }
    // Sorted by path, so the expected lists do not depend on the order in which the claims were
    // written; README.md sorts before src/ because capitals come first in byte order.
    std::vector<std::string> labels() {
        return db.rows("SELECT paths_json, label, source, ms_to_tap FROM claim_labels ORDER BY paths_json");
    }
    std::vector<std::string> calibration() { return db.rows("SELECT alpha, beta FROM policy_calibration"); }

    BoardDb db;
};

TEST_F(VerdictOperationTest, RefusedRequestsStoreNothing) {
    struct Case {
        const char* name;
        VerdictRequest asked;
        AppError::Kind kind;
        std::string text;
    };
    // The cases run against one database, one after another, so the emptiness checks after the
    // loop cover them all. The notes "x" and "a\tb" matter there: a request that stored its note
    // before being refused would leave a comment behind.
    const Case cases[] = {
        {"agent", request("on_plan", "x", "r1", "agent", "claude"), AppError::Kind::Forbidden,
         "only the user gives a receipt verdict"},
        {"system", request("on_plan", "x", "r1", "system"), AppError::Kind::Forbidden,
         "only the user gives a receipt verdict"},
        {"unknown word", request("On_plan"), AppError::Kind::Invalid,
         "verdict must be one of on_plan, off_plan, fix_spec, not_mine"},
        {"refused note", request("on_plan", "a\tb"), AppError::Kind::Invalid,
         "note must not contain control, line-separator or bidi characters"},
        {"unknown receipt", request("on_plan", "x", "nope"), AppError::Kind::NotFound, "receipt nope not found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answered = give(c.asked);
        ASSERT_FALSE(answered);
        EXPECT_EQ(answered.error().kind(), c.kind);
        EXPECT_EQ(answered.error().to_string(), c.text);
    }
    EXPECT_TRUE(verdicts().empty());
    EXPECT_TRUE(comments().empty());
}

TEST_F(VerdictOperationTest, OnlyTheNewestReceiptOfATicketIsJudged) {
    // Built at 11:00, r2 takes the place of r1 as the newest receipt of t1. The request below is
    // otherwise valid, so the conflict can come only from r1's age, and it has to be found before
    // anything is written.
    db.receipt(Receipt{.id = "r2", .built_at = "2026-03-01T11:00:00.000Z", .this_ticket = {"src/a.txt"}});
    auto answered = give(request("on_plan", "fine"));
    ASSERT_FALSE(answered);
    EXPECT_EQ(answered.error().kind(), AppError::Kind::Conflict);
    EXPECT_EQ(answered.error().to_string(), "receipt r1 is superseded by a newer receipt for this ticket");
    EXPECT_TRUE(verdicts().empty());
    EXPECT_TRUE(comments().empty());
    EXPECT_TRUE(labels().empty());
}

TEST_F(VerdictOperationTest, OnPlanStoresVerdictCommentLabelsAndOneCalibrationAnswer) {
    // The note is trimmed once for all its uses: the answer, the verdict row and the comment all
    // hold "fine" without the spaces.
    auto answered = give(request("on_plan", "  fine  "));
    ASSERT_TRUE(answered) << answered.error().to_string();
    ASSERT_TRUE(answered->verdict);
    EXPECT_EQ(answered->verdict->verdict, "on_plan");
    EXPECT_EQ(answered->verdict->note, "fine");
    EXPECT_EQ(verdicts(), (std::vector<std::string>{"r1|on_plan|fine"}));
    EXPECT_EQ(comments(), (std::vector<std::string>{"human|dev1|Receipt verdict: On plan \u2014 fine"}));
    // One claim per top-level group: README.md alone, src/ with both files.
    EXPECT_EQ(labels(), (std::vector<std::string>{R"(["README.md"]|expected|verdict|-)",
                                                  R"(["src/a.txt","src/b.txt"]|expected|verdict|-)"}));
    // Two claims were labelled, but the receipt counts as one answer. An off_plan on the same
    // receipt gives 2.0|19.0 in the next test, one more in alpha and one less in beta, so each
    // verdict moves its own column.
    EXPECT_EQ(calibration(), (std::vector<std::string>{"1.0|20.0"}));
}

TEST_F(VerdictOperationTest, ARepeatStoresNothingTwiceAndALaterVerdictLeavesLabelsAlone) {
    ASSERT_TRUE(give(request("off_plan", "moved")));
    // The same request again (an answer that never reached the page): nothing new.
    auto repeated = give(request("off_plan", "moved"));
    ASSERT_TRUE(repeated) << repeated.error().to_string();
    EXPECT_EQ(repeated->verdict->verdict, "off_plan");
    EXPECT_EQ(verdicts().size(), 1u);
    EXPECT_EQ(comments().size(), 1u);

    // A changed verdict is a new row and comment; the claims keep their first labels and the
    // calibration counts the receipt once.
    auto changed = give(request("on_plan", std::nullopt));
    ASSERT_TRUE(changed) << changed.error().to_string();
    EXPECT_EQ(changed->verdict->verdict, "on_plan");
    EXPECT_EQ(verdicts(), (std::vector<std::string>{"r1|off_plan|moved", "r1|on_plan|-"}));
    EXPECT_EQ(comments(), (std::vector<std::string>{"human|dev1|Receipt verdict: Off plan \u2192 ticket \u2014 moved"}));
    EXPECT_EQ(labels(), (std::vector<std::string>{R"(["README.md"]|not_expected|verdict|-)",
                                                  R"(["src/a.txt","src/b.txt"]|not_expected|verdict|-)"}));
    // Still the count of the first verdict: had the later on_plan been counted as well, beta would
    // have grown too.
    EXPECT_EQ(calibration(), (std::vector<std::string>{"2.0|19.0"}));
}

TEST_F(VerdictOperationTest, FixSpecAndABlankNoteWriteNoLabelNoCommentNoCount) {
    // The three spaces trim to nothing, so the verdict is stored with a null note and no comment.
    // As fix_spec implies no label, no claim is labelled and no calibration row is even created.
    // An empty author detail is accepted.
    auto answered = give(request("fix_spec", "   ", "r1", "user", ""));
    ASSERT_TRUE(answered) << answered.error().to_string();
    EXPECT_EQ(verdicts(), (std::vector<std::string>{"r1|fix_spec|-"}));
    EXPECT_TRUE(comments().empty());
    EXPECT_TRUE(labels().empty());
    EXPECT_TRUE(calibration().empty());
}

TEST_F(VerdictOperationTest, UnreadableSectionsKeepTheVerdictWithoutLabels) {
    // r2 must be newer than the r1 of SetUp, or the verdict would be refused as superseded before
    // its sections mattered. The verdict itself needs only the receipt; the claims come from the
    // sections, so broken JSON costs the labels and not the user's answer.
    db.receipt(Receipt{.id = "r2", .built_at = "2026-03-01T11:00:00.000Z", .sections = "not json"});
    auto answered = give(request("not_mine", std::nullopt, "r2"));
    ASSERT_TRUE(answered) << answered.error().to_string();
    EXPECT_EQ(answered->verdict->verdict, "not_mine");
    EXPECT_EQ(verdicts(), (std::vector<std::string>{"r2|not_mine|-"}));
    EXPECT_TRUE(labels().empty());
    EXPECT_TRUE(calibration().empty());
}

TEST_F(VerdictOperationTest, AGroupWhoseFlaggedFilesWereAnsweredOnTheSheetGetsNoVerdictLabel) {
    db.check("r1", R"({"src/a.txt":0.9})");
    // The hash covers only the flagged src/a.txt, not the whole src/ group, and uses the same
    // ticket and provenance class as the row inserted below. With other paths the sheet's answer
    // would not be recognised as one for this group.
    const std::string sheet_key = db::queries::claim_hash("t1", {"src/a.txt"}, "unverified");
    db.run("INSERT INTO claim_labels (claim_hash, project_id, ticket_id, receipt_id, paths_json, label, "
           "provenance_class, created_at, source) VALUES (?1, 'P', 't1', 'r1', '[\"src/a.txt\"]', 'not_expected', "
           "'unverified', '2026-03-01T10:10:00.000Z', 'sheet')",
           sheet_key);
    // The verdict says expected, the sheet said not_expected for src/. The sheet's more specific
    // answer stays, and no second row for src/a.txt with src/b.txt appears; README.md, which
    // nobody answered, still takes its label from the verdict.
    ASSERT_TRUE(give(request("on_plan")));
    EXPECT_EQ(labels(), (std::vector<std::string>{R"(["README.md"]|expected|verdict|-)",
                                                  R"(["src/a.txt"]|not_expected|sheet|-)"}));
}

}  // namespace
}  // namespace kestrune::services::board
