// Dismissing a receipt against a real database: only a ticket's newest receipt with nothing behind
// it, refusals store nothing, and a second dismissal keeps the first time.
#include <gtest/gtest.h>

#include "services/board/dismiss.hpp"
#include "services/receipt/receipt_view.hpp"
#include "board_fixture.hpp"

namespace kestrune::services::board::dismiss_tests {
namespace {

using board_fixture::BoardDb;
using board_fixture::Receipt;

// Every counter is zero and claims is false. The evidence cases further down replace this whole
// text with an object naming one member, so each of them is refused for a single kind of evidence.
constexpr const char* kEmptySources = R"({"sessions":0,"touches":0,"change_events":0,"commits":0,"claims":false})";

// Gives the one shape these tests see dismissed: proposal "unattributed" over empty sources. The
// task stays at the fixture's default, so two receipts made here share a ticket, and with the
// default time they also tie on built_at.
Receipt empty_receipt(std::string id, std::string built_at = "2026-03-01T10:00:00.000Z") {
    return Receipt{.id = std::move(id), .built_at = std::move(built_at), .proposal = "unattributed",
                   .sources = kEmptySources};
}

class DismissTest : public ::testing::Test {
protected:
    Result<receipt::ReceiptView> dismiss(const std::string& id) { return dismiss_receipt(db.state().db, id); }
    // A repeat that stored a second row would show up here as the same id listed twice, which
    // comparing only the returned view would miss.
    std::vector<std::string> dismissals() { return db.rows("SELECT receipt_id FROM receipt_dismissal ORDER BY rowid"); }

    BoardDb db;
};

TEST_F(DismissTest, AnEmptyNewestReceiptIsDismissedOnce) {
    db.receipt(empty_receipt("r1"));
    auto first = dismiss("r1");
    ASSERT_TRUE(first) << first.error().to_string();
    EXPECT_EQ(first->id, "r1");
    ASSERT_TRUE(first->dismissed_at.has_value());
    // The instant comes from the running clock, so only its form can be checked: as long as the
    // sample text and ending in Z.
    EXPECT_EQ(first->dismissed_at->size(), std::string("2026-03-01T10:00:00.000Z").size());
    EXPECT_EQ(first->dismissed_at->back(), 'Z');
    EXPECT_FALSE(first->awaiting);

    auto again = dismiss("r1");
    ASSERT_TRUE(again) << again.error().to_string();
    EXPECT_EQ(again->dismissed_at, first->dismissed_at);
    EXPECT_EQ(dismissals(), (std::vector<std::string>{"r1"}));
}

TEST_F(DismissTest, RefusalsStoreNothing) {
    // The receipts are inserted in list order, which matters when two of them have the same build
    // time.
    struct Case {
        const char* name;
        std::vector<Receipt> receipts;
        std::string id;
        AppError::Kind kind;
        std::string text;
    };
    const std::string has_evidence = "only a receipt with no evidence can be dismissed; give it a verdict instead";
    const auto with_sources = [](std::string sources) {
        Receipt r = empty_receipt("r1");
        r.sources = std::move(sources);
        return r;
    };
    const auto with_proposal = [](std::string proposal) {
        Receipt r = empty_receipt("r1");
        r.proposal = std::move(proposal);
        return r;
    };
    // The two proposal cases keep the empty sources and the five source cases keep "unattributed",
    // so either condition alone is shown to be enough for the refusal.
    const Case cases[] = {
        {"unknown", {empty_receipt("r1")}, "nope", AppError::Kind::NotFound, "receipt nope not found"},
        {"other letter case", {empty_receipt("r1")}, "R1", AppError::Kind::NotFound, "receipt R1 not found"},
        {"older of two, though empty", {empty_receipt("r1"), empty_receipt("r2", "2026-03-01T11:00:00.000Z")}, "r1",
         AppError::Kind::Conflict, "receipt r1 is superseded by a newer receipt for this ticket"},
        {"earlier insert of the same moment", {empty_receipt("r1"), empty_receipt("r2")}, "r1",
         AppError::Kind::Conflict, "receipt r1 is superseded by a newer receipt for this ticket"},
        {"review proposal", {with_proposal("review")}, "r1", AppError::Kind::Invalid, has_evidence},
        {"clean proposal", {with_proposal("clean")}, "r1", AppError::Kind::Invalid, has_evidence},
        {"a session", {with_sources(R"({"sessions":1})")}, "r1", AppError::Kind::Invalid, has_evidence},
        {"a touch", {with_sources(R"({"touches":2})")}, "r1", AppError::Kind::Invalid, has_evidence},
        {"a change event", {with_sources(R"({"change_events":1})")}, "r1", AppError::Kind::Invalid, has_evidence},
        {"a commit", {with_sources(R"({"commits":1})")}, "r1", AppError::Kind::Invalid, has_evidence},
        {"claims", {with_sources(R"({"claims":true})")}, "r1", AppError::Kind::Invalid, has_evidence},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs its own database: the id r1 comes back in all of them, and a row left by
        // one case would spoil the emptiness check of the next.
        BoardDb fresh;
        for (const auto& r : c.receipts) fresh.receipt(r);
        auto answered = dismiss_receipt(fresh.state().db, c.id);
        ASSERT_FALSE(answered);
        EXPECT_EQ(answered.error().kind(), c.kind);
        EXPECT_EQ(answered.error().to_string(), c.text);
        EXPECT_TRUE(fresh.rows("SELECT receipt_id FROM receipt_dismissal").empty());
    }
}

TEST_F(DismissTest, TheLaterInsertOfTheSameMomentMayBeDismissed) {
    db.receipt(empty_receipt("r1"));
    // r2 ties with r1 on built_at, so insertion order decides and r2 is the ticket's newest. This
    // is the other half of the refusal of r1 in the same situation.
    db.receipt(empty_receipt("r2"));
    ASSERT_TRUE(dismiss("r2"));
    EXPECT_EQ(dismissals(), (std::vector<std::string>{"r2"}));
}

}  // namespace
}  // namespace kestrune::services::board::dismiss_tests
