// One pass over the pending judgement checks with a scripted judge: what each reply of the judge
// call leaves in the check row and whether the pass goes on, the retries and their turn ids, a
// superseded receipt, the reuse of an earlier answer, batches beyond 25, an exit during a retry
// wait, a pass without a gateway address, and stores that meet another connection's write lock
// (an exit meanwhile included).
#include "services/judgement/drain.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "judgement_fixture.hpp"
#include "logging/log.hpp"
#include "services/judgement/queue.hpp"
#include "services/receipt/packet_forms.hpp"
#include "support/eventually.hpp"
#include "support/other_writer.hpp"

namespace kestrune::services::judgement::drain_test {
namespace {

using judgement_fixture::JudgementTest;
using judgement_fixture::ReceiptSpec;
using namespace std::chrono_literals;

constexpr const char* kGateway = "http://127.0.0.1:9";
constexpr RetryDelays kQuick{1ms, 1ms};

constexpr const char* kOffPlan =
    R"({"verdict":"off_plan","confidence":0.9,"probabilities":{"on_plan":0.1,"off_plan":0.8,"fix_spec":0.1},"files":{"0":0.8}})";

JudgeReply answered(const char* body) {
    return JudgeAnswered{std::make_shared<const nlohmann::json>(nlohmann::json::parse(body))};
}

// A judge that answers from a script (the last reply repeats) and records each packet's turn id.
class DrainTest : public JudgementTest {
protected:
    void script(std::vector<JudgeReply> replies) {
        replies_ = std::move(replies);
        context_->judge = [this](std::string_view, const receipt::ZerkPacket& packet, std::stop_token) {
            std::lock_guard lock(mutex_);
            turn_ids_.push_back(packet.turn_id);
            sent_at_.push_back(std::chrono::steady_clock::now());
            const std::size_t at = std::min(turn_ids_.size(), replies_.size()) - 1;
            return replies_[at];
        };
    }
    db::queries::TicketReceipt queued(const ReceiptSpec& spec = {}) {
        auto receipt = add_receipt(spec);
        on_new_version(*context_, receipt);
        return receipt;
    }
    std::string check_row(const std::string& id) {
        auto found = rows("SELECT checked_at IS NULL, error, outcome, attempts FROM receipt_zerk_check WHERE receipt_id = '" +
                          id + "'");
        return found.empty() ? "none" : found.front();
    }
    std::size_t calls() {
        std::lock_guard lock(mutex_);
        return turn_ids_.size();
    }

    std::vector<JudgeReply> replies_;
    std::mutex mutex_;
    std::vector<std::string> turn_ids_;
    std::vector<std::chrono::steady_clock::time_point> sent_at_;
};

TEST_F(DrainTest, EachReplyLeavesTheCheckAsTheTableSays) {
    struct Case {
        const char* name;
        std::vector<JudgeReply> replies;
        const char* row;  // pending|error|outcome|attempts
        PassEnd end;
        std::size_t calls;
    };
    const std::vector<Case> cases = {
        {"usable answer", {answered(kOffPlan)}, "0|-|answered|0", PassEnd::Drained, 1},
        {"unusable answer", {answered(R"({"verdict":"ON_PLAN","confidence":1})")}, "0|INVALID_RESPONSE|refused|0",
         PassEnd::Drained, 1},
        {"401", {JudgeRefused{401, "UNAUTHORIZED"}}, "1|-|-|0", PassEnd::Stop, 1},
        {"429", {JudgeRefused{429, "HTTP_429"}}, "1|-|-|0", PassEnd::Stop, 1},
        {"503", {JudgeRefused{503, "OVERLOADED"}}, "1|-|-|0", PassEnd::Stop, 1},
        {"403", {JudgeRefused{403, "FORBIDDEN"}}, "0|FORBIDDEN|refused|0", PassEnd::Stop, 1},
        {"400", {JudgeRefused{400, ""}}, "0||refused|0", PassEnd::Drained, 1},
        {"502 on every try", {JudgeRefused{502, "HTTP_502"}}, "1|-|-|1", PassEnd::Stop, 3},
        {"time-out on every try", {JudgeUnreachable{"no response within 120s", true}}, "1|-|-|1", PassEnd::Stop, 3},
        {"connection refused on every try", {JudgeUnreachable{"refused", false}}, "1|-|-|0", PassEnd::Stop, 3},
        {"signed out", {JudgeSignedOut{}}, "1|-|-|0", PassEnd::Stop, 1},
        {"time-out, then an answer", {JudgeUnreachable{"late", true}, answered(kOffPlan)}, "0|-|answered|0",
         PassEnd::Drained, 2},
    };
    int task = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string task_id = "TC" + std::to_string(++task);
        exec("INSERT INTO task (id, phase_id, name) VALUES ('" + task_id + "', 'PH', 'Case')");
        {
            std::lock_guard lock(mutex_);
            turn_ids_.clear();
        }
        script(c.replies);
        auto receipt = queued({.task_id = task_id});
        EXPECT_EQ(run_pending(*context_, kGateway, {}, kQuick), c.end);
        EXPECT_EQ(check_row(receipt.id), c.row);
        EXPECT_EQ(calls(), c.calls);
        exec("DELETE FROM receipt_zerk_check");  // the next case starts from an empty queue
    }
}

TEST_F(DrainTest, AnAnswerIsStoredWithItsFilesHashPacketAndDecision) {
    script({answered(kOffPlan)});
    auto receipt = queued();
    ASSERT_EQ(run_pending(*context_, kGateway, {}, kQuick), PassEnd::Drained);
    const auto row = rows("SELECT verdict, files_json, length(packet_hash) FROM receipt_zerk_check");
    EXPECT_EQ(row, std::vector<std::string>{"off_plan|{\"src/a.rs\":0.8}|64"});
    EXPECT_EQ(rows("SELECT count(*) FROM zerk_packet z JOIN receipt_zerk_check c ON c.packet_hash = z.packet_hash"),
              std::vector<std::string>{"1"});
    EXPECT_EQ(rows("SELECT receipt_id FROM policy_ledger"), std::vector<std::string>{receipt.id});
    EXPECT_EQ(notices(), std::vector<std::string>{R"({"project_id":"P","entities":["task_report"]})"});
}

TEST_F(DrainTest, RetriesWaitTheirDelaysAndCarryTheirTryNumber) {
    script({JudgeRefused{502, "HTTP_502"}});
    auto receipt = queued();
    run_pending(*context_, kGateway, {}, RetryDelays{20ms, 60ms});
    ASSERT_EQ(turn_ids_.size(), 3u);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        const std::string& id = turn_ids_[attempt - 1];
        EXPECT_TRUE(id.starts_with("zerk-" + receipt.id + "-")) << id;
        EXPECT_TRUE(id.ends_with("-" + std::to_string(attempt))) << id;
    }
    EXPECT_GE(sent_at_[1] - sent_at_[0], 20ms);
    EXPECT_GE(sent_at_[2] - sent_at_[1], 60ms);
}

TEST_F(DrainTest, AnOlderVersionOfTheTicketIsSupersededWithoutASend) {
    script({answered(kOffPlan)});
    auto older = queued();
    auto newer = queued({.built_at = "2026-03-02T12:00:00.000Z"});
    EXPECT_EQ(run_pending(*context_, kGateway, {}, kQuick), PassEnd::Drained);
    EXPECT_EQ(check_row(older.id), "0|SUPERSEDED|skipped|0");
    EXPECT_EQ(check_row(newer.id), "0|-|answered|0");
    EXPECT_EQ(calls(), 1u);
}

TEST_F(DrainTest, AnUnchangedPacketReusesTheEarlierAnswerWithoutASend) {
    script({answered(kOffPlan)});
    queued();
    ASSERT_EQ(run_pending(*context_, kGateway, {}, kQuick), PassEnd::Drained);
    auto again = queued({.built_at = "2026-03-02T12:00:00.000Z"});
    ASSERT_EQ(run_pending(*context_, kGateway, {}, kQuick), PassEnd::Drained);
    EXPECT_EQ(calls(), 1u);
    EXPECT_EQ(rows("SELECT verdict, credits, input_tokens FROM receipt_zerk_check WHERE receipt_id = '" + again.id + "'"),
              std::vector<std::string>{"off_plan|0.0|0"});
}

TEST_F(DrainTest, APassWorksThroughBatchesBeyondTwentyFive) {
    script({answered(kOffPlan)});
    for (int i = 0; i < 30; ++i) {
        const std::string task_id = "TB" + std::to_string(i);
        exec("INSERT INTO task (id, phase_id, name) VALUES ('" + task_id + "', 'PH', 'Batch')");
        queued({.built_at = "2026-03-02T10:00:" + std::string(i < 10 ? "0" : "") + std::to_string(i) + ".000Z",
                .task_id = task_id});
    }
    EXPECT_EQ(run_pending(*context_, kGateway, {}, kQuick), PassEnd::Drained);
    EXPECT_EQ(calls(), 30u);
    EXPECT_EQ(rows("SELECT count(*) FROM receipt_zerk_check WHERE outcome = 'answered'"), std::vector<std::string>{"30"});
}

TEST_F(DrainTest, AnExitDuringARetryWaitLeavesTheCheckPending) {
    // On the heap: GCC 12 misreads a stop_source constructed in this frame as used uninitialised.
    const auto exit = std::make_unique<std::stop_source>();
    context_->judge = [&](std::string_view, const receipt::ZerkPacket&, std::stop_token) -> JudgeReply {
        exit->request_stop();
        return JudgeRefused{502, "HTTP_502"};
    };
    auto receipt = queued();
    EXPECT_EQ(run_pending(*context_, kGateway, exit->get_token(), RetryDelays{10s, 10s}), PassEnd::Stop);
    EXPECT_EQ(check_row(receipt.id), "1|-|-|0");
}

TEST_F(DrainTest, WithoutAGatewayAddressNothingIsSentAndTheCheckStaysPending) {
    script({answered(kOffPlan)});
    auto receipt = queued();
    EXPECT_EQ(run_pending(*context_, "", {}, kQuick), PassEnd::Stop);
    EXPECT_EQ(calls(), 0u);
    EXPECT_EQ(check_row(receipt.id), "1|-|-|0");
}

// Another connection (an outside writer, a sync engine's connection) holds the write lock when a
// check is to be settled. A store that waited for it in SQLite's busy handler kept every request
// queued on the main lock for the whole busy timeout, and then failed: the judge's answer, paid
// for and held only in memory, was lost and the check asked again at the next drain. Each store is
// put off instead, a request goes in beside it, and once the lock is let go the check is settled
// as without it, by the one call already made.
TEST_F(DrainTest, AStoreThatMeetsAnotherWritersLockIsPutOffBesideRequestsAndDoneOnceTheLockGoes) {
    struct Case {
        const char* name;
        std::vector<JudgeReply> replies;
        bool older_version;  // an older version of the ticket is queued first (its skip is stored)
        const char* row;     // of the newest version: pending|error|outcome|attempts
        const char* decided;  // its ledger entries and kept packets
        PassEnd end;
        std::size_t calls;
    };
    const std::vector<Case> cases = {
        {"usable answer", {answered(kOffPlan)}, false, "0|-|answered|0", "1|1", PassEnd::Drained, 1},
        {"unusable answer", {answered(R"({"verdict":"ON_PLAN","confidence":1})")}, false, "0|INVALID_RESPONSE|refused|0",
         "0|0", PassEnd::Drained, 1},
        {"400", {JudgeRefused{400, ""}}, false, "0||refused|0", "0|0", PassEnd::Drained, 1},
        {"403", {JudgeRefused{403, "FORBIDDEN"}}, false, "0|FORBIDDEN|refused|0", "0|0", PassEnd::Stop, 1},
        {"time-out on every try", {JudgeUnreachable{"no response within 120s", true}}, false, "1|-|-|1", "0|0",
         PassEnd::Stop, 3},
        {"superseded older version", {answered(kOffPlan)}, true, "0|-|answered|0", "1|1", PassEnd::Drained, 1},
    };
    int task = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string task_id = "TL" + std::to_string(++task);
        exec("INSERT INTO task (id, phase_id, name) VALUES ('" + task_id + "', 'PH', 'Case')");
        {
            std::lock_guard lock(mutex_);
            turn_ids_.clear();
        }
        script(c.replies);
        std::optional<db::queries::TicketReceipt> older;
        if (c.older_version) older = queued({.built_at = "2026-03-02T09:00:00.000Z", .task_id = task_id});
        auto receipt = queued({.task_id = task_id});

        kestrune::testing::OtherWriter other(*db_);
        ASSERT_TRUE(other.held());
        const auto busy_timeout = other.busy_timeout();
        logging::Capture capture;
        auto pass = std::async(std::launch::async, [this] { return run_pending(*context_, kGateway, {}, kQuick); });
        const auto [put_off, waited] = other.request_behind(capture, "zerk check store put off: another connection holds the write lock");
        other.let_go();

        EXPECT_EQ(pass.get(), c.end);
        EXPECT_TRUE(put_off) << "the store did not give up its turn beside another connection's write lock";
        EXPECT_LT(waited, busy_timeout / 2) << "a request waited behind the store for another connection's write lock";
        EXPECT_EQ(check_row(receipt.id), c.row) << "what the judge said was not stored once the lock went";
        EXPECT_EQ(rows("SELECT (SELECT count(*) FROM policy_ledger WHERE receipt_id = '" + receipt.id +
                       "') || '|' || (SELECT count(*) FROM zerk_packet z JOIN receipt_zerk_check c ON "
                       "c.packet_hash = z.packet_hash WHERE c.receipt_id = '" + receipt.id + "')"),
                  std::vector<std::string>{c.decided});
        if (older) {
            EXPECT_EQ(check_row(older->id), "0|SUPERSEDED|skipped|0");
        }
        EXPECT_EQ(calls(), c.calls) << "the judge was asked again for what it had already said";
        exec("DELETE FROM receipt_zerk_check");
    }
}

// An exit while the answer's store is put off ends the pass with the check pending and nothing of
// the answer written (no ledger entry, no kept packet); the next drain asks the judge again.
TEST_F(DrainTest, AnExitWhileAStoreIsPutOffLeavesTheCheckPendingAndUnwritten) {
    script({answered(kOffPlan)});
    auto receipt = queued();
    std::optional<kestrune::testing::OtherWriter> other;
    other.emplace(*db_);
    ASSERT_TRUE(other->held());
    const auto exit = std::make_unique<std::stop_source>();
    logging::Capture capture;
    auto pass = std::async(std::launch::async,
                           [&] { return run_pending(*context_, kGateway, exit->get_token(), kQuick); });
    EXPECT_TRUE(kestrune::testing::eventually(
        [&] { return !capture.find("zerk check store put off: another connection holds the write lock").empty(); },
        other->busy_timeout() / 4));
    exit->request_stop();
    EXPECT_EQ(pass.get(), PassEnd::Stop);
    other.reset();

    EXPECT_EQ(check_row(receipt.id), "1|-|-|0");
    EXPECT_EQ(rows("SELECT count(*) FROM policy_ledger"), std::vector<std::string>{"0"});
    EXPECT_EQ(rows("SELECT count(*) FROM zerk_packet"), std::vector<std::string>{"0"});
    EXPECT_EQ(run_pending(*context_, kGateway, {}, kQuick), PassEnd::Drained);
    EXPECT_EQ(check_row(receipt.id), "0|-|answered|0");
    EXPECT_EQ(calls(), 2u);
}

TEST_F(DrainTest, AnEmptyQueueEndsThePassAtOnce) {
    script({answered(kOffPlan)});
    EXPECT_EQ(run_pending(*context_, kGateway, {}, kQuick), PassEnd::Drained);
    EXPECT_EQ(calls(), 0u);
}

}  // namespace
}  // namespace kestrune::services::judgement::drain_test
