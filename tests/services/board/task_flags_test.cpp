// The flags view of a ticket: which answer counts for each flagged claim, the moves listed under
// it, whether the whole ticket is asked, and what a send-back can carry.
#include <gtest/gtest.h>

#include "db/queries/claim_labels.hpp"
#include "services/board/task_flags.hpp"
#include "board_fixture.hpp"

namespace kestrune::services::board {
namespace {

using board_fixture::BoardDb;
using board_fixture::Receipt;
using db::queries::FlagActionKind;

// The newest receipt r1 of t1 is judged: src/a.rs and docs/b.md flagged, so two claims (docs/,
// src/); r0 is an older receipt of the same ticket.
class TaskFlagsTest : public ::testing::Test {
protected:
    // The fixed 09:30 build time makes r0 the older receipt, which the tests with answers on r0
    // depend on. t3 is set up only as the target that moves point to.
    void SetUp() override {
        db.task("t3", "review");
        db.receipt(Receipt{.id = "r0", .built_at = "2026-03-01T09:30:00.000Z", .this_ticket = {"src/a.rs"}});
        db.receipt(Receipt{.id = "r1", .this_ticket = {"src/a.rs", "src/c.rs", "docs/b.md"}});
        // The scores decide what is flagged: 0.9 and 0.7 are, 0.1 is not. src/c.rs therefore
        // belongs to the receipt and to the src/ group but to no claim's key, a difference the
        // whole-ticket test uses.
        db.check("r1", R"({"src/a.rs":0.9,"docs/b.md":0.7,"src/c.rs":0.1})");
    }
    // Builds the key under which an answer matches a claim. It must be given the flagged paths
    // alone, so the src/ claim is key({"src/a.rs"}) without src/c.rs. The ticket is fixed to t1,
    // so the key fits no other ticket's claims.
    static std::string key(const std::vector<std::string>& flagged) {
        return db::queries::claim_hash("t1", flagged, "unverified");
    }
    // Loads inside db.held, which hands over the connection, and turns a failed read into an
    // exception, so the test stops with the error text instead of reading a result that has no
    // value.
    std::vector<FlagItem> items() {
        auto loaded = db.held([](db::Connection& c) { return load_flag_items(c, "t1"); });
        if (!loaded) throw std::runtime_error(loaded.error().to_string());
        return std::move(*loaded);
    }
    TaskFlags flags(const std::string& task = "t1") {
        auto loaded = db.held([&](db::Connection& c) { return load_task_flags(c, task); });
        if (!loaded) throw std::runtime_error(loaded.error().to_string());
        return std::move(*loaded);
    }
    // The reference points into the caller's vector, so keep the result of items() in a local
    // first; item(items(), ...) would leave it dangling. A missing group throws, so a lost claim
    // is not mistaken for an unanswered one.
    static const FlagItem& item(const std::vector<FlagItem>& all, std::string_view group) {
        for (const auto& each : all) {
            if (each.claim.group == group) return each;
        }
        throw std::runtime_error("no item for " + std::string(group));
    }

    BoardDb db;
};

// Having no receipt is a normal state and not an error: flags() would throw if the load failed for
// t2.
TEST_F(TaskFlagsTest, ATicketWithoutAReceiptHasTheEmptyView) {
    const TaskFlags empty = flags("t2");
    EXPECT_FALSE(empty.receipt);
    EXPECT_FALSE(empty.verdict);
    EXPECT_TRUE(empty.items.empty());
    EXPECT_TRUE(empty.answers.empty());
    EXPECT_FALSE(empty.whole_ticket_answer);
    EXPECT_FALSE(empty.awaits || empty.asks_whole_ticket || empty.has_subjects);
    EXPECT_FALSE(empty.board_reason);
}

TEST_F(TaskFlagsTest, KeyedAnswersOfAnotherReceiptCountButMovesOfItDoNot) {
    db.flag_action("f1", "r0", key({"src/a.rs"}), "keep", {"src/a.rs"}, "2026-03-01T09:40:00.000Z");
    // The key matches the docs/ claim just as f1's matches src/, so the only things left to rule
    // f2 out are its action and its receipt: a move given on r0 does not settle a claim of r1.
    db.flag_action("f2", "r0", key({"docs/b.md"}), "move_existing", {"docs/b.md"}, "2026-03-01T09:41:00.000Z", "t3");
    const auto all = items();
    ASSERT_EQ(all.size(), 2u);
    ASSERT_TRUE(item(all, "src/").answer);
    EXPECT_EQ(item(all, "src/").answer->id, "f1");
    EXPECT_FALSE(item(all, "docs/").answer);
}

TEST_F(TaskFlagsTest, TheJudgedReceiptsWholeTicketAnswerStandsInForAnswersOfOtherReceipts) {
    db.flag_action("f1", "r0", key({"src/a.rs"}), "keep", {"src/a.rs"}, "2026-03-01T09:40:00.000Z");
    db.flag_action("f2", "r1", key({"docs/b.md"}), "move_existing", {"docs/b.md"}, "2026-03-01T10:20:00.000Z", "t3");
    // A whole-ticket answer has neither key nor paths. It displaces f1, which comes from r0, but
    // not f2, which was given on r1 itself, even though w is ten minutes newer than f2.
    db.flag_action("w", "r1", std::nullopt, "send_back", {}, "2026-03-01T10:30:00.000Z");
    const auto all = items();
    const FlagItem& src = item(all, "src/");
    ASSERT_TRUE(src.answer);
    EXPECT_EQ(src.answer->id, "w");
    EXPECT_EQ(src.answer->label_key, key({"src/a.rs"}));
    EXPECT_EQ(src.answer->paths, (std::vector<std::string>{"src/a.rs", "src/c.rs"}));
    EXPECT_FALSE(src.answer->to_task_id);
    EXPECT_TRUE(src.returned);  // sent back, and t1 is in review again
    // An answer given on the judged receipt always counts, with its target's name.
    const FlagItem& docs = item(all, "docs/");
    ASSERT_TRUE(docs.answer);
    EXPECT_EQ(docs.answer->id, "f2");
    EXPECT_EQ(docs.answer_target_name, "t3");
    EXPECT_FALSE(docs.returned);
}

TEST_F(TaskFlagsTest, AnAnswerOnExactlyTheClaimsPathsCountsWithoutItsKey) {
    // Neither key fits, so only the paths can match. f1 names exactly docs/b.md; f2 is a minute
    // newer, but its extra path x rules it out.
    db.flag_action("f1", "r1", std::string("old-key"), "keep", {"docs/b.md"}, "2026-03-01T10:20:00.000Z");
    db.flag_action("f2", "r1", std::string("other-key"), "keep", {"docs/b.md", "x"}, "2026-03-01T10:21:00.000Z");
    const auto all = items();
    ASSERT_TRUE(item(all, "docs/").answer);
    EXPECT_EQ(item(all, "docs/").answer->id, "f1");
    EXPECT_FALSE(item(all, "src/").answer);
}

TEST_F(TaskFlagsTest, PendingMovesAreListedUnderTheClaimOfTheirPathWhateverItsSlashes) {
    // The stored path is src\a.rs with one backslash, yet it lands under src/. The path of m2 is
    // in neither claim, so that move shows up under neither of them.
    db.pending_move("m1", "r1", "src\\a.rs", "t3", "2026-03-01T10:10:00.000Z");
    db.pending_move("m2", "r1", "elsewhere.rs", "t3", "2026-03-01T10:11:00.000Z");
    const auto all = items();
    const FlagItem& src = item(all, "src/");
    ASSERT_EQ(src.moves.size(), 1u);
    EXPECT_EQ(src.moves[0].move.id, "m1");
    EXPECT_EQ(src.moves[0].target_name, "t3");
    EXPECT_TRUE(item(all, "docs/").moves.empty());
}

TEST_F(TaskFlagsTest, AfterASendBackTheWholeTicketIsAskedWhileAnItemIsNotAnsweredAgain) {
    db.flag_action("w", "r1", std::nullopt, "send_back", {}, "2026-03-01T10:30:00.000Z");
    // Only src/ is answered after the send-back of 10:30. docs/ has nothing newer than w, so the
    // ticket as a whole still owes an answer.
    db.flag_action("f1", "r1", key({"src/a.rs"}), "keep", {"src/a.rs"}, "2026-03-01T10:40:00.000Z");
    TaskFlags owed = flags();
    EXPECT_TRUE(owed.asks_whole_ticket);
    EXPECT_TRUE(owed.board_reason.has_value());
    ASSERT_TRUE(owed.whole_ticket_answer);
    EXPECT_EQ(owed.whole_ticket_answer->action, FlagActionKind::SendBack);

    // With docs/ answered at 10:41, both claims have an answer later than the send-back and the
    // debt is settled.
    db.flag_action("f2", "r1", key({"docs/b.md"}), "keep", {"docs/b.md"}, "2026-03-01T10:41:00.000Z");
    // Both reads and the rule run in one held call on the same connection. The outer result tells
    // whether the reads worked, the inner bool whether answers are still owed, hence the two
    // checks below.
    auto settled = db.held([&](db::Connection& c) -> Result<bool> {
        auto whole = whole_ticket_answer(c, "t1", "r1");
        auto all = load_flag_items(c, "t1");
        if (!whole || !all) return fail(AppError::internal("read failed"));
        return owes_answers_since_send_back(c, *whole, true, *all);
    });
    ASSERT_TRUE(settled);
    EXPECT_FALSE(*settled);
}

TEST_F(TaskFlagsTest, APendingCheckNeverAsksTheWholeTicket) {
    db.task("t4", "review");
    db.receipt(Receipt{.id = "r4", .task = "t4", .this_ticket = {"a.rs"}});
    // A check stored without values is still pending. Even though t4 is in review with a receipt,
    // there is nothing to ask about yet.
    db.check("r4", std::nullopt, std::nullopt);
    const TaskFlags pending = flags("t4");
    EXPECT_FALSE(pending.asks_whole_ticket);
    EXPECT_FALSE(pending.board_reason);
}

TEST(ReceiptFlagSubjectsTest, UnexplainedFilesAndRiskCommands) {
    struct Case {
        const char* unexplained;
        std::vector<std::string> files;
    };
    // The column counts only as a whole: a JSON array of nothing but strings, with trailing white
    // space allowed. In the fourth case the number 1 empties the list, and a.rs is not kept on its
    // own. Malformed text gives an empty list too, not an error.
    const Case cases[] = {
        {"[\"a.rs\",\"b\\\\c.rs\"] \n", {"a.rs", "b\\c.rs"}},
        {"[]", {}},
        {"{\"a.rs\":1}", {}},
        {"[\"a.rs\",1]", {}},
        {"not json", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unexplained);
        db::queries::TicketReceipt receipt;
        receipt.unexplained_json = c.unexplained;
        receipt.facts_json = "[]";
        EXPECT_EQ(receipt_flag_subjects(receipt).files, c.files);
    }
    db::queries::TicketReceipt risky;
    risky.unexplained_json = "[]";
    // The command is what follows the "risk action [command]: " prefix of the fact, so this one
    // yields "rm -rf build".
    risky.facts_json = R"([{"fact":"risk action [command]: rm -rf build","at":"2026-03-01T10:00:00.000Z"}])";
    EXPECT_EQ(receipt_flag_subjects(risky).risk_actions, (std::vector<std::string>{"rm -rf build"}));
}

// The comparison is case-sensitive, so "Review" does not count, and neither does an empty status.
TEST(ReviewOrDoneTest, ExactStatusWords) {
    for (const char* yes : {"review", "done"}) EXPECT_TRUE(is_review_or_done(yes)) << yes;
    for (const char* no : {"in_progress", "backlog", "pending", "Review", ""}) EXPECT_FALSE(is_review_or_done(no)) << no;
}

}  // namespace
}  // namespace kestrune::services::board
