// Queueing a judgement on a new receipt version: which receipts count as having evidence, a
// pending check (and one wake, one counted canary slot) for a receipt with files in its ticket, a
// settled NO_ATTRIBUTABLE check (and one notice) for one without, and a canary made after the
// lock is released when the project owes one.
#include "services/judgement/queue.hpp"

#include <gtest/gtest.h>

#include "core/channel.hpp"
#include "services/judgement/registry.hpp"
#include "judgement_fixture.hpp"

namespace kestrune::services::judgement::queue_test {
namespace {

using judgement_fixture::JudgementTest;
using judgement_fixture::ReceiptSpec;

// A number counts only as a positive integer, so 2 passes while 0, -1, 1.5 and the string "3" do
// not. The claims flag must be the JSON value true, which then suffices even beside a zero count.
// Text that is not JSON, or not an object, means no evidence rather than an error.
TEST(ReceiptHasSourcesTest, CountsOnlyPositiveWholeCountsAndATrueClaimsFlag) {
    struct Case {
        const char* sources;
        bool has_sources;
    };
    const Case cases[] = {
        {"not json", false},
        {"[1]", false},
        {R"({"sessions":0,"touches":0,"change_events":0,"commits":0,"claims":false})", false},
        {R"({"sessions":0,"claims":true})", true},
        {R"({"touches":-1})", false},
        {R"({"commits":1.5})", false},
        {R"({"change_events":2})", true},
        {R"({"claims":"yes"})", false},
        {R"({"sessions":"3"})", false},
    };
    for (const auto& c : cases) {
        db::queries::TicketReceipt receipt;
        receipt.sources_json = c.sources;
        EXPECT_EQ(receipt_has_sources(receipt), c.has_sources) << c.sources;
    }
}

class OnNewVersionTest : public JudgementTest {
protected:
    // Each row reads as id, pending flag, error and outcome, with a null shown as a dash:
    // "id|1|-|-" is a check still waiting, "id|0|NO_ATTRIBUTABLE|skipped" a settled one.
    std::vector<std::string> check_rows() { return rows("SELECT receipt_id, checked_at IS NULL, error, outcome FROM receipt_zerk_check"); }
    std::vector<std::string> slots() { return rows("SELECT project_id, owed, checks_seen FROM canary_slots"); }
};

TEST_F(OnNewVersionTest, AReceiptWithoutEvidenceGetsNoCheck) {
    auto receipt = add_receipt({.sources_json = R"({"sessions":0,"claims":false})"});
    on_new_version(*context_, receipt);
    EXPECT_TRUE(check_rows().empty());
    EXPECT_TRUE(notices().empty());
}

// Repeated calls for one receipt must not add up: after two calls there is one row, and the slot
// "P|0|1" shows nothing owed and one check seen, not two.
TEST_F(OnNewVersionTest, QueuesOneCheckAndCountsOneSlotHoweverOftenItIsCalled) {
    auto receipt = add_receipt();
    on_new_version(*context_, receipt);
    on_new_version(*context_, receipt);
    EXPECT_EQ(check_rows(), std::vector<std::string>{receipt.id + "|1|-|-"});
    EXPECT_EQ(slots(), std::vector<std::string>{"P|0|1"});
    EXPECT_TRUE(notices().empty());
}

// The second call finds the check already settled, so the single notice proves that it is sent on
// settling and not on each call.
TEST_F(OnNewVersionTest, FilesOutsideTheTicketSettleTheCheckAsNothingAttributable) {
    auto receipt = add_receipt({.this_ticket = {"src/other.rs"}});
    on_new_version(*context_, receipt);
    on_new_version(*context_, receipt);
    EXPECT_EQ(check_rows(), std::vector<std::string>{receipt.id + "|0|NO_ATTRIBUTABLE|skipped"});
    EXPECT_EQ(notices(), std::vector<std::string>{R"({"project_id":"P","entities":["task_report"]})"});
}

TEST_F(OnNewVersionTest, APendingCheckIsSettledWhenItsFilesLeaveTheTicket) {
    auto receipt = add_receipt();
    on_new_version(*context_, receipt);
    // The same receipt id comes back with empty sections, so the existing row has to change from
    // pending to settled instead of being left alone or doubled.
    receipt.sections_json = receipt::serialize_sections(receipt::Sections{});
    on_new_version(*context_, receipt);
    EXPECT_EQ(check_rows(), std::vector<std::string>{receipt.id + "|0|NO_ATTRIBUTABLE|skipped"});
}

TEST_F(OnNewVersionTest, UnreadableFilesStillQueueTheCheck) {
    // The array holds a number instead of a path. Files that cannot be read must not pass for an
    // empty list, which would settle the check without anyone judging it.
    auto receipt = add_receipt({.unexplained_json = "[1]"});
    on_new_version(*context_, receipt);
    EXPECT_EQ(check_rows(), std::vector<std::string>{receipt.id + "|1|-|-"});
}

TEST_F(OnNewVersionTest, MakesACanaryAfterReleasingTheLockOnlyWhenOneIsOwed) {
    std::vector<std::string> made;
    context_->make_canary = [&](const db::queries::TicketReceipt& receipt) {
        // Taking the lock here would block for ever if the step still held it.
        EXPECT_FALSE(db_->is_poisoned());
        auto locked = db::db_lock_guard(*db_, "test::make_canary");
        made.push_back(receipt.id);
    };
    auto first = add_receipt();
    on_new_version(*context_, first);
    EXPECT_TRUE(made.empty());

    // The debt is set by hand, so the test does not depend on when the slot count makes a canary
    // due.
    exec("UPDATE canary_slots SET owed = 1 WHERE project_id = 'P'");
    // A new receipt is needed here, since the first already has its check and would not count as
    // newly queued.
    auto second = add_receipt({.built_at = "2026-03-02T11:00:00.000Z"});
    on_new_version(*context_, second);
    on_new_version(*context_, second);  // not newly queued: no second canary
    EXPECT_EQ(made, std::vector<std::string>{second.id});
}

// The test keeps the receiving end itself in place of a worker thread, so it can count the wakes:
// two calls, then one successful receive and one that finds nothing.
TEST_F(OnNewVersionTest, WakesTheWorkerOfItsDatabaseOnlyForANewlyQueuedCheck) {
    auto [sender, receiver] = core::make_unbounded_channel<ZerkWake>();
    register_zerk_worker(*canonical_zerk_db_path(db_path_), std::move(sender), context_);
    auto receipt = add_receipt();
    on_new_version(*context_, receipt);
    on_new_version(*context_, receipt);
    EXPECT_TRUE(receiver.try_receive());
    EXPECT_FALSE(receiver.try_receive());
}

}  // namespace
}  // namespace kestrune::services::judgement::queue_test
