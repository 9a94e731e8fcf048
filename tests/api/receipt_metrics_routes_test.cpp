// GET /receipts/metrics through the real router: the document's members in their order and JSON
// forms, and the refusals of a missing or unknown project.
#include <gtest/gtest.h>

#include "api/api_test_support.hpp"
#include "api/routes.hpp"
#include "core/blocking_pool.hpp"
#include "services/board/metrics_ddr.hpp"

namespace kestrune::api {
namespace {

using testing::kTestToken;

class ReceiptMetricsRoutesTest : public ::testing::Test {
protected:
    void SetUp() override {
        state_ = testing::test_state_with_main_db(
            "INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Project', '');"
            "INSERT INTO phase (id, project_id, name, phase_order, status) VALUES ('ph1', 'P', 'Build', 1, 'active');"
            "INSERT INTO task (id, phase_id, name, status, created_at) VALUES"
            " ('t1', 'ph1', 'Login', 'review', '2026-03-01T09:00:00.000Z');"
            "INSERT INTO ticket_receipt (id, task_id, project_id, trigger, built_at, judge, content_hash, touched_json,"
            " explained_json, unexplained_json, facts_json, detector_json, sources_json, proposal, sections_json)"
            " VALUES ('r1', 't1', 'P', 'review', '2026-03-01T10:00:00.000Z', 'local', 'h', '[]', '[]', '[\"a\",\"b\"]',"
            " '[]', '{}', '{\"sessions\":1,\"touches\":0,\"change_events\":0,\"commits\":0,\"claims\":false}',"
            " 'review', '{\"this_ticket\":[\"src/a.rs\"],\"vcs_count\":0,\"other\":[],\"unverified\":[]}');");
        state_->blocking_pool = std::make_shared<core::BlockingPool>(2);
    }

    Response get(const std::string& query) {
        const Router router = build_router(state_);
        return testing::run(router,
                            testing::make_request("GET", "/api/v1/internal/receipts/metrics" + query,
                                                  {{"X-Kestrune-Local-Token", kTestToken}}),
                            {});
    }

    std::shared_ptr<app::AppState> state_;
};

TEST_F(ReceiptMetricsRoutesTest, AnswersTheDocumentInItsOrder) {
    // The weekly decisions end the answer, over the four policy weeks up to the request's own; the
    // weeks are read around the request so a week boundary in between cannot fail the test.
    const auto before = services::board::recent_week_starts(std::chrono::system_clock::now());
    const Response answer = get("?project_id=P");
    auto weeks = services::board::recent_week_starts(std::chrono::system_clock::now());
    ASSERT_TRUE(before && weeks);
    if (answer.http.body.find(before->back()) != std::string::npos) weeks = before;
    const std::vector<std::string>& w = *weeks;
    ASSERT_EQ(answer.status(), 200) << answer.http.body;
    EXPECT_EQ(answer.http.body,
              R"({"built":1,"awaiting":1,"verdicts_30d":{"on_plan":0,"off_plan":0,"fix_spec":0,"not_mine":0},)"
              R"("median_unexplained":2.0,"median_time_to_verdict_seconds":null,"verdicts_total":0,)"
              R"("gate_threshold":100,"zerk_checked":0,"zerk_not_checked":{"no_check":1},)"
              R"("zerk_alerts":{"deterministic":0,"scope":0,"spec":0},"zerk_quiet":0,)"
              R"("ledger_coverage":{"with_oid":0,"total":0},"ddr":{"interrupts":{"total":0,"weeks":[)"
              R"({"week_start":")" + w[0] + R"(","interrupts":0},{"week_start":")" + w[1] +
              R"(","interrupts":0},{"week_start":")" + w[2] + R"(","interrupts":0},{"week_start":")" + w[3] +
              R"(","interrupts":0}]},"re_alert":{"versions":0,"tickets":0,"multiplier":null},)"
              R"("interrupt_precision":{"n":0,"not_expected":0,"precision":null,"wilson_lo":0.0,"wilson_hi":1.0},)"
              R"("bypass_precision":{"bypass_rows":0,"n":0,"not_expected":0,"precision":null,"wilson_lo":0.0,)"
              R"("wilson_hi":1.0},"attribution":{"git_rows":0,"by_class":{},"agent_share_of_attributed":null,)"
              R"("contradicted_files":0,"trailer_ledger_disagreement":null},)"
              R"("unbound_ledger":{"rows":0,"unbound":0,"confirmed_rows":0,"share":null,"by_worktree":[]},)"
              R"("labels":{"total":0,"by_source":{},"with_ms_to_tap":0,"tapped_total":0,"tapped_missing_ms_to_tap":0},)"
              R"("canaries":{"positives_cross":{"made":0,"answered":0,"flagged":0,"tpr":null},)"
              R"("positives_same_dir":{"made":0,"answered":0,"flagged":0,"tpr":null},)"
              R"("negatives":{"made":0,"answered":0,"flagged":0,"fpr":null,"needed_before_refit":10},)"
              R"("same_dir_in_freeze":false},"probe":{"surfaced":0,"answered":0},)"
              R"("rules_version":{"rows":0,"stamped":0,"share":null,"by_version":{}},"ticketless_risk_notices":0,)"
              R"("pending_moves":{"confirmed":0,"dismissed":0,"pending":0}}})");
}

TEST_F(ReceiptMetricsRoutesTest, RefusesAMissingOrUnknownProject) {
    const Response unknown = get("?project_id=Q");
    EXPECT_EQ(unknown.status(), 404);
    EXPECT_NE(unknown.http.body.find("project not found: Q"), std::string::npos) << unknown.http.body;
    EXPECT_EQ(get("").status(), 400);
}

}  // namespace
}  // namespace kestrune::api
