// The desktop notice of a judged receipt as the judgement pass posts it: once the answer is stored
// and the policy decided a scope alert, the notifier gets the scope title with the ticket's name,
// the flagged file and the other ticket of the same content; a project with notices off gets none.
#include <mutex>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "judgement_fixture.hpp"
#include "services/judgement/drain.hpp"
#include "services/judgement/queue.hpp"
#include "services/risk/alert_notifier.hpp"
#include "support/recording_notifier.hpp"

namespace kestrune::services::judgement::alert_notices_drain_test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kOffPlan =
    R"({"verdict":"off_plan","confidence":0.9,"probabilities":{"on_plan":0.1,"off_plan":0.8,"fix_spec":0.1},"files":{"0":0.8}})";

class AlertNoticeDrainTest : public judgement_fixture::JudgementTest {
protected:
    AlertNoticeDrainTest() {
        risk::install_alert_notifier(recorder_);
        context_->judge = [](std::string_view, const receipt::ZerkPacket&, std::stop_token) -> JudgeReply {
            return JudgeAnswered{std::make_shared<const nlohmann::json>(nlohmann::json::parse(kOffPlan))};
        };
    }
    ~AlertNoticeDrainTest() override { risk::install_alert_notifier(nullptr); }

    // A receipt of T1 whose file the ticket "Other" also committed, queued and judged off plan.
    void judge_off_plan() {
        auto receipt = add_receipt();
        exec("UPDATE ticket_receipt SET facts_json = "
             "'[{\"fact\":\"same content committed under Other trailer this phase\",\"evidence\":[\"src/a.rs\",\"T2\"]}]' "
             "WHERE id = '" + receipt.id + "'");
        on_new_version(*context_, receipt);
        ASSERT_EQ(run_pending(*context_, "http://127.0.0.1:9", {}, RetryDelays{1ms, 1ms}), PassEnd::Drained);
        ASSERT_EQ(rows("SELECT rung FROM policy_ledger"), std::vector<std::string>{"alert"});
    }

    std::shared_ptr<kestrune::testing::RecordingNotifier> recorder_ = std::make_shared<kestrune::testing::RecordingNotifier>();
};

TEST_F(AlertNoticeDrainTest, AScopeAlertIsPostedWithTheFlaggedFileAndTheOtherTicket) {
    judge_off_plan();
    EXPECT_EQ(recorder_->shown(), (std::vector<risk::Notification>{
                                      {"Kestrune: scope drift detected", "Parser: src/a.rs (also in Other)"}}));
}

TEST_F(AlertNoticeDrainTest, NoticesOffPostNothing) {
    exec("UPDATE project SET zerk_notify = 0");
    judge_off_plan();
    EXPECT_TRUE(recorder_->shown().empty());
}

}  // namespace
}  // namespace kestrune::services::judgement::alert_notices_drain_test
