// A project's receipt list against a real database: which flags are accepted, and which of the
// tickets' newest receipts each selection keeps, newest first.
#include <gtest/gtest.h>

#include "services/board/receipt_list.hpp"
#include "services/receipt/receipt_view.hpp"
#include "board_fixture.hpp"

namespace kestrune::services::board::receipt_list_tests {
namespace {

using board_fixture::BoardDb;
using board_fixture::Receipt;

// Every count is 0 and claims is false. Together with the proposal "unattributed" this makes a
// receipt without evidence; the sources alone are only half of the condition.
constexpr const char* kEmptySources = R"({"sessions":0,"touches":0,"change_events":0,"commits":0,"claims":false})";

// Each flag has three states, and an explicit false is not the same as unset. "quiet with awaiting
// false" breaks both rules and must report the first message, which fixes the order of the checks.
// With no flag the selection is Awaiting, and no_evidence wins when it is given along with
// awaiting.
TEST(ReceiptListFlagsTest, FalseIsRefusedBeforeQuietCombinations) {
    struct Case {
        const char* name;
        ReceiptListFlags flags;
        std::optional<ReceiptSelection> selection;  // none: refused with `text`
        std::string text;
    };
    const std::string only_true = "only awaiting=true, no_evidence=true or quiet=true is supported";
    const std::string no_combo = "quiet=true cannot be combined with awaiting or no_evidence";
    const Case cases[] = {
        {"no flag", {}, ReceiptSelection::Awaiting, ""},
        {"awaiting", {.awaiting = true}, ReceiptSelection::Awaiting, ""},
        {"no_evidence", {.no_evidence = true}, ReceiptSelection::NoEvidence, ""},
        {"awaiting and no_evidence", {.awaiting = true, .no_evidence = true}, ReceiptSelection::NoEvidence, ""},
        {"quiet", {.quiet = true}, ReceiptSelection::Quiet, ""},
        {"awaiting false", {.awaiting = false}, std::nullopt, only_true},
        {"no_evidence false", {.no_evidence = false}, std::nullopt, only_true},
        {"quiet false", {.quiet = false}, std::nullopt, only_true},
        {"quiet with awaiting false", {.awaiting = false, .quiet = true}, std::nullopt, only_true},
        {"quiet with awaiting", {.awaiting = true, .quiet = true}, std::nullopt, no_combo},
        {"quiet with no_evidence", {.no_evidence = true, .quiet = true}, std::nullopt, no_combo},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto chosen = choose_receipt_selection(c.flags);
        // The ASSERT lines leave the test at once, so neither the value nor the error is read from
        // a result that holds the other.
        if (c.selection) {
            ASSERT_TRUE(chosen) << chosen.error().to_string();
            EXPECT_EQ(*chosen, *c.selection);
        } else {
            ASSERT_FALSE(chosen);
            EXPECT_EQ(chosen.error().kind(), AppError::Kind::Invalid);
            EXPECT_EQ(chosen.error().to_string(), c.text);
        }
    }
}

// GoogleTest builds a new fixture object for each test, so every test starts with its own BoardDb
// and sees no receipts from another.
class ReceiptListTest : public ::testing::Test {
protected:
    // Flattens each view to one string, such as "waits not_checked awaiting", so that a single
    // comparison covers members, order, state and flag. A failure becomes one "error: ..." entry
    // and therefore cannot pass for an empty list.
    std::vector<std::string> listed(ReceiptSelection selection, const std::string& project = "P") {
        auto views = list_receipts(db.state().db, project, selection);
        if (!views) return {"error: " + views.error().to_string()};
        std::vector<std::string> out;
        for (const auto& view : *views) {
            out.push_back(view.id + " " + view.alert_state + (view.awaiting ? " awaiting" : ""));
        }
        return out;
    }

    BoardDb db;
};

TEST_F(ReceiptListTest, EachSelectionKeepsItsOwnNewestReceipts) {
    for (const char* task : {"t3", "t4", "t5", "t6"}) db.task(task, "review");
    // t1: an older review receipt that would await, and its newest one, which is clean.
    db.receipt(Receipt{.id = "old", .task = "t1", .built_at = "2026-03-01T09:30:00.000Z"});
    // This newest receipt hides "old": t1 appears in no selection, because an older build is not
    // used when the newest one does not fit.
    db.receipt(Receipt{.id = "clean", .task = "t1", .built_at = "2026-03-01T10:00:00.000Z", .proposal = "clean"});
    // t2: review, unchecked, no verdict: awaits the developer.
    db.receipt(Receipt{.id = "waits", .task = "t2", .built_at = "2026-03-01T11:00:00.000Z"});
    // t3: judged by the developer: quiet.
    db.receipt(Receipt{.id = "judged", .task = "t3", .built_at = "2026-03-01T12:00:00.000Z"});
    // The verdict alone turns the state to quiet; no check is stored for this receipt.
    db.verdict("v1", "judged", "on_plan", "2026-03-01T12:30:00.000Z");
    // t4 and t5: empty and unattributed; t5 dismissed already.
    db.receipt(Receipt{.id = "empty", .task = "t4", .built_at = "2026-03-01T13:00:00.000Z",
                       .proposal = "unattributed", .sources = kEmptySources});
    db.receipt(Receipt{.id = "gone", .task = "t5", .built_at = "2026-03-01T14:00:00.000Z",
                       .proposal = "unattributed", .sources = kEmptySources});
    // The dismissal is the only thing that sets "gone" apart from "empty", so it alone explains
    // why "gone" is missing from the NoEvidence list.
    db.run("INSERT INTO receipt_dismissal (receipt_id, created_at) VALUES ('gone', '2026-03-01T14:10:00.000Z')");
    // t6: unattributed but with a session behind it: has evidence, and awaits.
    db.receipt(Receipt{.id = "some", .task = "t6", .built_at = "2026-03-01T15:00:00.000Z",
                       .proposal = "unattributed"});

    // "some" was built at 15:00 and "waits" at 11:00, so newest first puts "some" ahead. "empty"
    // has no verdict either but does not await, as it has no evidence.
    EXPECT_EQ(listed(ReceiptSelection::Awaiting),
              (std::vector<std::string>{"some not_checked awaiting", "waits not_checked awaiting"}));
    EXPECT_EQ(listed(ReceiptSelection::NoEvidence), (std::vector<std::string>{"empty not_checked"}));
    EXPECT_EQ(listed(ReceiptSelection::Quiet), (std::vector<std::string>{"judged quiet"}));
}

// None of the receipts sets a task or a build time, so they share the defaults and only the order
// of insertion can decide which is newest.
TEST_F(ReceiptListTest, OfTwoReceiptsBuiltTogetherTheLaterInsertIsTheNewest) {
    db.receipt(Receipt{.id = "first", .proposal = "clean"});
    db.receipt(Receipt{.id = "second"});
    EXPECT_EQ(listed(ReceiptSelection::Awaiting), (std::vector<std::string>{"second not_checked awaiting"}));
    // A third insert with the same build time replaces "second" in turn; being clean, it leaves
    // nothing awaiting.
    db.receipt(Receipt{.id = "third", .proposal = "clean"});
    EXPECT_TRUE(listed(ReceiptSelection::Awaiting).empty());
}

// A known project without receipts gives an empty list, while an unknown one is refused under each
// of the three selections.
TEST_F(ReceiptListTest, EmptyAndUnknownProjects) {
    for (auto selection : {ReceiptSelection::Awaiting, ReceiptSelection::NoEvidence, ReceiptSelection::Quiet}) {
        EXPECT_TRUE(listed(selection).empty());
        EXPECT_EQ(listed(selection, "nope"), (std::vector<std::string>{"error: project not found: nope"}));
    }
}

}  // namespace
}  // namespace kestrune::services::board::receipt_list_tests
