// The board of a project: one ticket per task with a receipt, newest receipt first, each with the
// colour and reason its newest receipt and the rows around it give.
#include <gtest/gtest.h>

#include "services/board/board_state.hpp"
#include "board_fixture.hpp"

namespace kestrune::services::board {
namespace {

using board_fixture::BoardDb;
using board_fixture::Receipt;

// Joins both texts into one comparable word, for example orange/awaiting_verdict.
std::string pair_text(const BoardTicket& ticket) {
    return std::string(receipt::board_color_text(ticket.state)) + "/" +
           std::string(receipt::board_reason_text(ticket.reason));
}

// Keeps the order in which the tickets are returned, so comparing the whole vector also checks the
// sorting. An error is thrown, because an empty list would look like a board without tickets;
// tests that expect an error call list_board_state themselves.
std::vector<std::string> board_of(BoardDb& db, std::string_view project = "P") {
    auto tickets = list_board_state(*db.state().db, project);
    if (!tickets) throw std::runtime_error(tickets.error().to_string());
    std::vector<std::string> out;
    for (const auto& ticket : *tickets) out.push_back(ticket.task_id + " " + pair_text(ticket));
    return out;
}

// Every count is zero, which the case below combines with an unattributed proposal and expects to
// be grey, the same as a clean receipt without a check.
constexpr const char* kEmptySources = R"({"sessions":0,"touches":0,"change_events":0,"commits":0,"claims":false})";

TEST(BoardStateTest, NotCheckedAndRuledTickets) {
    struct Case {
        const char* name;
        Receipt receipt;
        // Adds the rows around the receipt. It runs after the receipt is inserted, because those
        // rows refer to r1.
        std::function<void(BoardDb&)> rows;
        std::string expected;
    };
    const auto none = [](BoardDb&) {};
    // The three failed checks differ only in their error text, which alone selects credits,
    // refused or skipped. In the last rows a verdict outranks the proposal: a review receipt is
    // orange on its own, but on_plan turns it green and not_mine blue.
    const Case cases[] = {
        {"clean, no check", Receipt{.id = "r1", .proposal = "clean"}, none, "grey/no_check"},
        {"review, no check", Receipt{.id = "r1"}, none, "orange/awaiting_verdict"},
        {"empty unattributed", Receipt{.id = "r1", .proposal = "unattributed", .sources = kEmptySources}, none,
         "grey/no_check"},
        {"clean, check pending", Receipt{.id = "r1", .proposal = "clean"},
         [](BoardDb& db) { db.check("r1", std::nullopt, std::nullopt); }, "grey/queued"},
        {"clean, out of credits", Receipt{.id = "r1", .proposal = "clean"},
         [](BoardDb& db) { db.check("r1", std::nullopt, std::string("2026-03-01T10:05:00.000Z"), "BUDGET_EXCEEDED"); },
         "grey/credits"},
        {"clean, refused", Receipt{.id = "r1", .proposal = "clean"},
         [](BoardDb& db) { db.check("r1", std::nullopt, std::string("2026-03-01T10:05:00.000Z"), "HTTP_502"); },
         "grey/refused"},
        {"clean, skipped", Receipt{.id = "r1", .proposal = "clean"},
         [](BoardDb& db) { db.check("r1", std::nullopt, std::string("2026-03-01T10:05:00.000Z"), "SUPERSEDED"); },
         "grey/skipped"},
        {"fix_spec", Receipt{.id = "r1", .proposal = "clean"},
         [](BoardDb& db) { db.verdict("v1", "r1", "fix_spec", "2026-03-01T10:20:00.000Z"); }, "blue/ruled_fix_spec"},
        {"not_mine", Receipt{.id = "r1"},
         [](BoardDb& db) { db.verdict("v1", "r1", "not_mine", "2026-03-01T10:20:00.000Z"); }, "blue/ruled_not_mine"},
        {"on_plan", Receipt{.id = "r1"},
         [](BoardDb& db) { db.verdict("v1", "r1", "on_plan", "2026-03-01T10:20:00.000Z"); }, "green/ruled_on_plan"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new database for each case, since all of them use the id r1 and would see each other's
        // rows.
        BoardDb db;
        db.receipt(c.receipt);
        c.rows(db);
        // The single entry also shows that t2, which has no receipt, stays off the board.
        EXPECT_EQ(board_of(db), (std::vector<std::string>{"t1 " + c.expected}));
    }
}

// t1 has receipts at 10:00 and 12:00, t3 has one at 11:00. Taking the newest puts t1 first and
// makes it orange; taking a1 instead would put t1 second and make it grey.
TEST(BoardStateTest, OneTicketPerTaskFromItsNewestReceiptNewestFirst) {
    BoardDb db;
    db.task("t3", "review");
    db.receipt(Receipt{.id = "a1", .task = "t1", .built_at = "2026-03-01T10:00:00.000Z", .proposal = "clean"});
    db.receipt(Receipt{.id = "b1", .task = "t3", .built_at = "2026-03-01T11:00:00.000Z", .proposal = "clean"});
    db.receipt(Receipt{.id = "a2", .task = "t1", .built_at = "2026-03-01T12:00:00.000Z"});
    EXPECT_EQ(board_of(db), (std::vector<std::string>{"t1 orange/awaiting_verdict", "t3 grey/no_check"}));
}

TEST(BoardStateTest, ASentBackTicketShowsItUntilItIsAnsweredAgain) {
    BoardDb db;
    // A clean receipt without a check would be grey by itself, so the orange below comes from the
    // send-back.
    db.receipt(Receipt{.id = "r2", .task = "t2", .proposal = "clean"});
    // The send-back at 10:30 is later than the receipt at 10:00, so that receipt does not answer
    // it. The task is given explicitly because the default is t1.
    db.flag_action("w", "r2", std::nullopt, "send_back", {}, "2026-03-01T10:30:00.000Z", std::nullopt, "t2");
    EXPECT_EQ(board_of(db), (std::vector<std::string>{"t2 orange/sent_back"}));
    // Back in review with nothing answered since the send-back: answers are owed.
    db.run("UPDATE task SET status = 'review' WHERE id = 't2'");
    // Only the task status changed between the two expectations, so the status alone moves the
    // reason from sent_back to sent_back_returned.
    EXPECT_EQ(board_of(db), (std::vector<std::string>{"t2 orange/sent_back_returned"}));
}

// An unknown id must be an error and not an empty list, which would be the board of a project
// without receipts.
TEST(BoardStateTest, AnUnknownProjectIsNotFound) {
    BoardDb db;
    auto tickets = list_board_state(*db.state().db, "nope");
    ASSERT_FALSE(tickets);
    EXPECT_EQ(tickets.error().to_string(), "project not found: nope");
}

TEST(BoardStateTest, APoisonedLockIsADatabaseLockError) {
    BoardDb db;
    // Poisoned after the fixture is built, since seeding needs the same lock.
    kestrune::testing::poison_db_lock(*db.state().db);
    auto tickets = list_board_state(*db.state().db, "P");
    ASSERT_FALSE(tickets);
    EXPECT_EQ(tickets.error().to_string(), "database lock: poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace kestrune::services::board
