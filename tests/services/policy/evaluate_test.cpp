// The pure parts of a decision: the judge's per-file probabilities, the files a receipt judges,
// the evidence record and how a justification record is carried from one decision to the next.
#include "services/policy/evaluate.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "db/queries/receipts.hpp"
#include "db/queries/zerk_checks.hpp"

namespace kestrune::services::policy::evaluate_test {
namespace {

using db::queries::LedgerJustification;

TEST(PolicyEvaluateFiles, TheLargestNumericFileProbabilityClampedCounts) {
    const struct {
        std::optional<std::string> files;
        double want;
    } cases[] = {
        {R"({"a":0.4,"b":"0.9","c":1.7})", 1.0},
        {R"({"a":"0.9"})", 0.0},
        {R"({"a":-0.5,"b":0.2})", 0.2},
        {R"({"a":1})", 1.0},
        {R"([0.9])", 0.0},
        {"not json", 0.0},
        {std::nullopt, 0.0},
    };
    for (const auto& c : cases) {
        db::queries::ZerkCheck check;
        check.files_json = c.files;
        EXPECT_EQ(max_flagged_file_p(check), c.want) << c.files.value_or("<none>");
    }
}

TEST(PolicyEvaluateFiles, JudgedFilesAreTheUnexplainedOnesOfThisTicketInStoredOrder) {
    db::queries::TicketReceipt receipt;
    receipt.unexplained_json = R"(["src/b.rs","other/x.rs","src/a.rs","src/b.rs"])";
    receipt.sections_json = R"({"this_ticket":["src/a.rs","src/b.rs"],"vcs_count":0,"other":[],"unverified":[]})";
    auto files = this_ticket_files(receipt);
    ASSERT_TRUE(files) << files.error();
    EXPECT_EQ(*files, (std::vector<std::string>{"src/b.rs", "src/a.rs", "src/b.rs"}));

    receipt.unexplained_json = R"(["src/a.rs", 3])";
    EXPECT_FALSE(this_ticket_files(receipt));
    receipt.unexplained_json = "[]";
    receipt.sections_json = "not json";
    EXPECT_FALSE(this_ticket_files(receipt));
}

TEST(PolicyEvaluateRecord, EvidenceIsInNameOrderWithTheSanctionOnlyWhenTrue) {
    PolicyFeatures f;
    f.p_off = 0.8;
    f.max_file_p = std::numeric_limits<double>::quiet_NaN();
    EXPECT_EQ(evidence_json(f),
              R"({"admission":false,"deleted_tests_by_agent":false,"justification_lr":1.0,"max_file_p":null,)"
              R"("p_off":0.8,"risk_action":false,"risky_grade":false})");
    f.risk_sanctioned_by_prompt = true;
    EXPECT_NE(evidence_json(f).find(R"("risk_action":false,"risk_sanctioned_by_prompt":true,"risky_grade")"),
              std::string::npos);
}

TEST(PolicyEvaluateRecord, ADecisionCarriesOnlyWhatOutlivesDecisionsAndANoticeKeepsEverything) {
    LedgerJustification earlier;
    earlier.asked_agent = true;
    earlier.bypass_at = "2025-03-05T10:00:00.000Z";
    earlier.scope_notified = {"src/b.rs"};
    earlier.reason = db::queries::JustificationReason::BelowGuard;
    earlier.over_budget = true;
    earlier.other = {{"x", "1"}};

    DecidedUpdate decided;
    decided.p_star = 0.5;
    decided.features.p_off = 0.9;
    decided.rung = Rung::Alert;
    const auto fresh = build_justification(earlier, decided);
    EXPECT_TRUE(fresh.asked_agent);
    EXPECT_EQ(fresh.bypass_at, earlier.bypass_at);
    EXPECT_EQ(fresh.scope_notified, earlier.scope_notified);
    EXPECT_FALSE(fresh.reason);  // only a digest has a reason
    EXPECT_EQ(fresh.direct, db::queries::DirectRoute::TopBin);
    EXPECT_FALSE(fresh.over_budget);
    EXPECT_TRUE(fresh.other.empty());
    EXPECT_EQ(fresh.rules_version, db::queries::kJustificationRulesVersion);

    decided.rung = Rung::Digest;
    decided.fix_spec = true;
    decided.digest_reason = db::queries::JustificationReason::NoFileFlagged;
    EXPECT_EQ(build_justification(std::nullopt, decided).reason, db::queries::JustificationReason::SpecOutOfDate);

    const auto bypass = build_justification(earlier, BypassUpdate{"2025-03-06T10:00:00.000Z"});
    EXPECT_TRUE(bypass.bypass);
    EXPECT_EQ(bypass.bypass_at, "2025-03-06T10:00:00.000Z");
    EXPECT_TRUE(bypass.over_budget);
    EXPECT_EQ(bypass.other, earlier.other);

    const auto scope = build_justification(earlier, ScopeNotifiedUpdate{{"src/a.rs", "src/b.rs"}});
    EXPECT_EQ(scope.scope_notified, (std::set<std::string>{"src/a.rs", "src/b.rs"}));
    EXPECT_EQ(scope.reason, earlier.reason);
}

}  // namespace
}  // namespace kestrune::services::policy::evaluate_test
