// Recording one flag answer: the claim label and calibration count of the first answer only, the
// refusal of a move without a target, the verdict implied once every item is answered, and the
// name check of a split-out ticket.
#include "services/receipt/flag_answer.hpp"
#include "services/receipt/flag_answer_steps.hpp"

#include <gtest/gtest.h>

#include "services/receipt/claims_sheet_db.hpp"

namespace kestrune::services::receipt::flag_answer_test {

using claims_fixture::ClaimsSheetDb;
using K = FlagActionKind;

// The hash and the key of an item differ, so a stored value shows which of the two was written:
// item("a") has "hash-a" and "a", and the label row below carries "a". The one file is
// src/<key>.rs, which for "a" and "b" matches the paths touched by receipt R1.
FlagAnswerItem item(const std::string& key, std::optional<K> latest = std::nullopt, bool open = false) {
    return FlagAnswerItem{"hash-" + key, key, {{"src/" + key + ".rs", 0.9}}, "agent", latest, open};
}

// Googletest builds a new fixture object for each test, so every test starts with its own database
// holding ticket U as a move target and receipt R1 of ticket T.
class FlagAnswerTest : public ::testing::Test {
protected:
    void SetUp() override {
        db.task("U", "in_progress");
        db.receipt("R1", "T", "2026-03-02T00:00:00.000Z", {"src/a.rs", "src/b.rs"});
    }
    // The answered item is passed apart from the full list, and callers must put it in that list
    // too, because the verdict depends on the state of all items. Without a fourth argument the
    // answer has no move target.
    FlagAnswer answer(const FlagAnswerItem& answered, std::vector<FlagAnswerItem> items, K action,
                      std::optional<std::string> to = std::nullopt) {
        return FlagAnswer{"P", "T", "R1", answered, std::move(items), "2026-03-03T00:00:00.000Z", std::move(to), 900,
                          action};
    }
    std::vector<std::string> rows(const std::string& sql) { return db.rows(sql); }

    ClaimsSheetDb db;
};

TEST_F(FlagAnswerTest, OnlyTheFirstAnswerLabelsAndCounts) {
    const FlagAnswerItem a = item("a");
    ASSERT_TRUE(record_flag_answer(db.conn(), answer(a, {a}, K::Keep)));
    EXPECT_EQ(rows("SELECT claim_hash || ' ' || label || ' ' || source FROM claim_labels"),
              std::vector<std::string>{"a expected sheet"});
    EXPECT_EQ(rows("SELECT alpha || ' ' || beta FROM policy_calibration"), std::vector<std::string>{"1.0 20.0"});

    // Asked under the item's hash, which the first answer's label does not carry here: a label
    // stored under that hash means "already labelled".
    db.label("hash-a", "expected", 900, "2026-03-02T12:00:00.000Z");
    // The item now carries its earlier Keep and is open again. The different action, SendBack,
    // must be logged as a second flag_action row without changing the label or the calibration
    // left by the first answer.
    ASSERT_TRUE(record_flag_answer(db.conn(), answer(item("a", K::Keep, true), {item("a", K::Keep, true)}, K::SendBack)));
    EXPECT_EQ(rows("SELECT count(*) FROM flag_action"), std::vector<std::string>{"2"});
    // The filter leaves out the row added by hand under "hash-a"; without it the count would be 2
    // even when the second answer stored nothing.
    EXPECT_EQ(rows("SELECT count(*) FROM claim_labels WHERE claim_hash = 'a'"), std::vector<std::string>{"1"});
    EXPECT_EQ(rows("SELECT alpha || ' ' || beta FROM policy_calibration"), std::vector<std::string>{"1.0 20.0"});
}

TEST_F(FlagAnswerTest, MoveWithoutTargetOrWithNothingToMoveWritesNothing) {
    const FlagAnswerItem a = item("a");
    // A missing target is an error, while a valid target with nothing to move is a success with
    // nothing_moved set. Callers have to tell these two results apart.
    auto refused = record_flag_answer(db.conn(), answer(a, {a}, K::MoveNew));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), AppError::Kind::Invalid);

    // No change event has been added for src/a.rs, so there is nothing to hand to U. The verdict
    // test below adds one with agent_change before it moves.
    auto nothing = record_flag_answer(db.conn(), answer(a, {a}, K::MoveExisting, "U"));
    ASSERT_TRUE(nothing) << nothing.error();
    EXPECT_TRUE(nothing->nothing_moved);
    // The counts are read after both calls, so a row left by either of them fails the check,
    // including one written before the refusal.
    for (const char* table : {"flag_action", "claim_labels", "receipt_verdict", "policy_calibration"}) {
        EXPECT_EQ(rows(std::string("SELECT count(*) FROM ") + table), std::vector<std::string>{"0"}) << table;
    }
}

TEST_F(FlagAnswerTest, VerdictOnceEveryItemIsAnswered) {
    struct Case {
        std::optional<K> other;  // the other item's latest answer
        bool other_open;
        K action;
        std::optional<std::string> verdict;
    };
    // Each row combines the state of item b with the action now given to item a. One SendBack or
    // MoveNew among the answers is enough for off_plan, Keep on both gives on_plan, and
    // MoveExisting on both gives not_mine.
    const Case cases[] = {
        {std::nullopt, false, K::Keep, std::nullopt},  // the other item waits
        {K::Keep, true, K::Keep, std::nullopt},        // sent back and open again
        {K::Keep, false, K::SendBack, "off_plan"},
        {K::MoveNew, false, K::Keep, "off_plan"},
        {K::Keep, false, K::Keep, "on_plan"},
        {K::MoveExisting, false, K::MoveExisting, "not_mine"},
    };
    for (const Case& c : cases) {
        // All cases share one database. A verdict left by an earlier case would spoil the row
        // count at the end of the loop, and earlier labels or moves would make the next answer to
        // item a no longer the first.
        db.exec("DELETE FROM flag_action; DELETE FROM receipt_verdict; DELETE FROM claim_labels;"
                "DELETE FROM change_event; DELETE FROM pending_move;");
        // This gives the MoveExisting case something to move; without it the call would end as
        // nothing_moved and imply no verdict.
        db.agent_change("src/a.rs");
        const FlagAnswerItem a = item("a");
        // Only the action on item a needs a target. MoveNew occurs in the table just as the
        // earlier answer of b, so no target is passed for it.
        auto recorded = record_flag_answer(
            db.conn(), answer(a, {a, item("b", c.other, c.other_open)}, c.action,
                              c.action == K::MoveExisting ? std::optional<std::string>("U") : std::nullopt));
        ASSERT_TRUE(recorded) << recorded.error();
        EXPECT_EQ(recorded->verdict, c.verdict);
        // The returned verdict and the stored row must agree: one row when a verdict is implied,
        // none while an item still waits.
        EXPECT_EQ(rows("SELECT count(*) FROM receipt_verdict"),
                  std::vector<std::string>{c.verdict ? "1" : "0"});
    }
}

TEST_F(FlagAnswerTest, DevelopersOwnVerdictWaitsForItsAnswer) {
    db.exec("INSERT INTO receipt_verdict (id, receipt_id, verdict, created_at) VALUES "
            "('v1', 'R1', 'fix_spec', '2026-03-02T01:00:00.000Z')");
    EXPECT_EQ(verdict_unanswered(db.conn(), "R1"), true);
    const FlagAnswerItem a = item("a");
    // The only item is answered with Keep, which would otherwise imply on_plan. The developer's
    // own verdict v1 stands, so no verdict is returned.
    auto recorded = record_flag_answer(db.conn(), answer(a, {a}, K::Keep));
    ASSERT_TRUE(recorded);
    EXPECT_EQ(recorded->verdict, std::nullopt);
    // A carried verdict does not wait.
    db.exec("INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, touched_json,"
            " explained_json, unexplained_json, facts_json, detector_json, sources_json, proposal, sections_json) "
            "SELECT 'R2', task_id, project_id, trigger, '2026-03-04T00:00:00.000Z', judge, content_hash, touched_json, "
            "explained_json, unexplained_json, facts_json, detector_json, sources_json, proposal, sections_json "
            "FROM ticket_receipt WHERE id = 'R1';"
            "INSERT INTO receipt_verdict (id, receipt_id, verdict, created_at, carried_from) VALUES "
            "('v2', 'R2', 'fix_spec', '2026-03-02T01:00:00.000Z', 'R1')");
    EXPECT_EQ(verdict_unanswered(db.conn(), "R2"), false);
    // R9 has neither a receipt nor a verdict, and the answer is false rather than an error.
    EXPECT_EQ(verdict_unanswered(db.conn(), "R9"), false);
}

TEST(NewTicketName, TrimmedAndChecked) {
    struct Case {
        std::optional<std::string> name;
        std::optional<std::string> accepted;
        std::string refusal;
    };
    const std::string max(255, 'n');
    // The limit counts bytes and is inclusive: 255 pass, 256 do not. Trimming covers Unicode
    // spaces such as U+3000 and comes before the other checks, so " \t " is refused as missing and
    // not for its tab. DEL is not trimmed and counts as a control character.
    const Case cases[] = {
        {" Split\u3000", "Split", ""},
        {max, max, ""},
        {max + "n", std::nullopt, "new_ticket_name exceeds maximum size of 255 bytes"},
        {std::nullopt, std::nullopt, "new_ticket_name is required"},
        {" \t ", std::nullopt, "new_ticket_name is required"},
        {"evil\u202Ename", std::nullopt, "new_ticket_name must not contain control, line-separator or bidi characters"},
        {"a\x7f", std::nullopt, "new_ticket_name must not contain control, line-separator or bidi characters"},
    };
    for (const Case& c : cases) {
        auto checked = validate_new_ticket_name(c.name);
        if (c.accepted) {
            ASSERT_TRUE(checked) << checked.error();
            EXPECT_EQ(*checked, *c.accepted);
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().to_string(), c.refusal);
        }
    }
}

}  // namespace kestrune::services::receipt::flag_answer_test
