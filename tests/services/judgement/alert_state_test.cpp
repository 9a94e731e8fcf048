// The alert state of a receipt: the order of its rules (a standing risk beats a verdict, a verdict
// beats the check, an answered check without a rung is still pending), fix_spec quietening only
// alert and digest, the digest refinement, the wire texts, and when a receipt waits for the
// developer.
#include <gtest/gtest.h>

#include "db/queries/policy_ledger.hpp"
#include "db/queries/policy_ledger_justification.hpp"
#include "db/queries/receipts.hpp"
#include "services/judgement/alert_state.hpp"

namespace kestrune::services::judgement::alert_state_test {
namespace {

using db::queries::JustificationReason;
using db::queries::Rung;
using db::queries::TicketReceipt;
using db::queries::ZerkCheck;
using db::queries::ZerkOutcome;

// Sets just the fields these tests rely on. The default sources are an empty JSON object; the
// waiting tests pass other texts, some of them not an object or not valid JSON.
TicketReceipt receipt_proposing(std::string proposal, std::string sources = "{}") {
    TicketReceipt receipt;
    receipt.id = "R";
    receipt.project_id = "P";
    receipt.proposal = std::move(proposal);
    receipt.sources_json = std::move(sources);
    return receipt;
}

// Pending means that checked_at is unset. The other helpers start from this check and fill in
// more.
ZerkCheck pending_check() {
    ZerkCheck check;
    check.receipt_id = "R";
    return check;
}

// Setting checked_at is what turns the pending check into a finished one. Leaving the outcome out
// models a row with no stored outcome, where the state has to be worked out from the error:
// "SUPERSEDED" then reads as skipped, and no error at all reads as answered.
ZerkCheck finished(std::optional<std::string> error, std::optional<std::string> verdict = std::nullopt,
                   std::optional<ZerkOutcome> outcome = std::nullopt) {
    ZerkCheck check = pending_check();
    check.checked_at = "2025-01-01T00:00:00.000Z";
    check.error = std::move(error);
    check.verdict = std::move(verdict);
    check.outcome = outcome;
    return check;
}

ZerkCheck answered(std::string verdict) { return finished(std::nullopt, std::move(verdict), ZerkOutcome::Answered); }

// Runs the state through its wire form, so one table checks both the rule that was chosen and the
// texts sent for it.
AlertStateFields fields_of(const std::string& proposal, const std::optional<ZerkCheck>& check, bool verdict,
                           PolicyInput input, std::optional<Rung> rung) {
    return alert_state_fields(zerk_alert_state(receipt_proposing(proposal), check, verdict, input, rung));
}

// The bool verdict says whether a person has given a verdict on the receipt. It is separate from
// the verdict string inside the check, which is the judge's answer.
struct Case {
    const char* name;
    std::string proposal;
    std::optional<ZerkCheck> check;
    bool verdict;
    PolicyInput input;
    std::optional<Rung> rung;
    AlertStateFields expected;
};

// The three builders mirror the layout of the fields: state, reason for not being checked, reason
// for being quiet. At most one reason is set: the second field here, the third for quiet, neither
// for an alert.
AlertStateFields not_checked(std::string why) { return {"not_checked", std::move(why), std::nullopt}; }
AlertStateFields quiet(std::string why) { return {"quiet", std::nullopt, std::move(why)}; }
AlertStateFields alert(std::string kind) { return {std::move(kind), std::nullopt, std::nullopt}; }

TEST(ZerkAlertState, RulesApplyInOrder) {
    // The two inputs differ only in the flag. For a "review" receipt answered on_plan with rung
    // Digest, plain gives quiet "digest" and deterministic gives "alert_deterministic".
    const PolicyInput plain{2.0, false};
    const PolicyInput deterministic{2.0, true};
    // Rows are built so that several rules could apply and the earlier one must win. For example,
    // an answered off_plan check with rung Alert would be "alert_scope", but with a human verdict
    // it is quiet. For finished checks the outcome picks the prefix and the error follows it, so a
    // refusal without a code ends up as a bare "error:". A fix_spec answer also holds back the
    // deterministic alert: under that input, rung Annotate on a "review" receipt stays
    // "annotated".
    const Case cases[] = {
        {"bypass beats a verdict", "review", answered("on_plan"), true, plain, Rung::BypassAlert, alert("alert_risk")},
        {"bypass without a check", "review", std::nullopt, false, plain, Rung::BypassAlert, alert("alert_risk")},
        {"bypass with a pending check", "review", pending_check(), false, plain, Rung::BypassAlert,
         alert("alert_risk")},
        {"verdict quietens an alert", "review", answered("off_plan"), true, plain, Rung::Alert,
         quiet("human_verdict")},
        {"verdict without a check", "review", std::nullopt, true, plain, std::nullopt, quiet("human_verdict")},
        {"no check", "review", std::nullopt, false, plain, Rung::Alert, not_checked("no_check")},
        {"pending even with an error code set", "review",
         [] {
             // The error and the outcome are filled in but checked_at is not, and the missing time
             // wins: the state is "pending", not "error:HTTP_502".
             ZerkCheck c = pending_check();
             c.error = "HTTP_502";
             c.outcome = ZerkOutcome::Refused;
             return c;
         }(),
         false, plain, Rung::Alert, not_checked("pending")},
        {"refused", "review", finished("HTTP_503", std::nullopt, ZerkOutcome::Refused), false, plain, Rung::Alert,
         not_checked("error:HTTP_503")},
        {"refused without a code", "review", finished(std::nullopt, std::nullopt, ZerkOutcome::Refused), false, plain,
         std::nullopt, not_checked("error:")},
        {"skipped", "review", finished("NO_ATTRIBUTABLE", std::nullopt, ZerkOutcome::Skipped), false, plain,
         std::nullopt, not_checked("skipped:NO_ATTRIBUTABLE")},
        {"unanswered", "review", finished("TRANSPORT", std::nullopt, ZerkOutcome::Unanswered), false, plain,
         std::nullopt, not_checked("unanswered:TRANSPORT")},
        {"no stored outcome: the error decides", "review", finished("SUPERSEDED"), false, plain, Rung::Alert,
         not_checked("skipped:SUPERSEDED")},
        {"no stored outcome and no error reads as answered", "review", finished(std::nullopt, "off_plan"), false,
         plain, Rung::Alert, alert("alert_scope")},
        {"answered without a rung is pending", "review", answered("off_plan"), false, plain, std::nullopt,
         not_checked("pending")},
        {"alert", "review", answered("off_plan"), false, plain, Rung::Alert, alert("alert_scope")},
        {"alert on fix_spec", "review", answered("fix_spec"), false, plain, Rung::Alert, quiet("spec_out_of_date")},
        {"digest on fix_spec", "review", answered("fix_spec"), false, deterministic, Rung::Digest,
         quiet("spec_out_of_date")},
        {"annotate on fix_spec keeps its reason", "review", answered("fix_spec"), false, deterministic,
         Rung::Annotate, quiet("annotated")},
        {"ask_agent on fix_spec keeps its reason", "review", answered("fix_spec"), false, plain, Rung::AskAgent,
         quiet("asked_agent")},
        {"digest", "review", answered("on_plan"), false, plain, Rung::Digest, quiet("digest")},
        {"deferred", "review", answered("on_plan"), false, plain, Rung::DeferredUnavailable,
         quiet("deferred_unavailable")},
        {"deterministic alert on review", "review", answered("on_plan"), false, deterministic, Rung::Digest,
         alert("alert_deterministic")},
        {"deterministic alert only on review", "clean", answered("on_plan"), false, deterministic, Rung::Annotate,
         quiet("annotated")},
        {"deterministic alert of ask_agent", "review", answered("off_plan"), false, deterministic, Rung::AskAgent,
         alert("alert_deterministic")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(fields_of(c.proposal, c.check, c.verdict, c.input, c.rung), c.expected) << c.name;
    }
}

// Refinement needs three things together: a state that is quiet for Digest, the rung Digest and a
// reason with a counterpart of its own. With Digest and BelowGuard the state becomes quiet for
// BelowGuard; without the rung or the reason, or with SpecOutOfDate, it stays as it was. States
// that are already more specific, and alerts, pass through unchanged.
TEST(ZerkAlertState, DigestTakesTheDecisionsReasonOnlyWhenQuietDigest) {
    const auto digest = ZerkAlertState::quiet_because(QuietReason::Digest);
    struct RefineCase {
        ZerkAlertState state;
        std::optional<Rung> rung;
        std::optional<JustificationReason> reason;
        ZerkAlertState expected;
    };
    const RefineCase cases[] = {
        {digest, Rung::Digest, JustificationReason::RiskSanctioned,
         ZerkAlertState::quiet_because(QuietReason::RiskSanctioned)},
        {digest, Rung::Digest, JustificationReason::NoFileFlagged,
         ZerkAlertState::quiet_because(QuietReason::NoFileFlagged)},
        {digest, Rung::Digest, JustificationReason::BelowGuard, ZerkAlertState::quiet_because(QuietReason::BelowGuard)},
        {digest, Rung::Digest, JustificationReason::DeclaredDelta,
         ZerkAlertState::quiet_because(QuietReason::DeclaredDelta)},
        {digest, Rung::Digest, JustificationReason::SpecOutOfDate, digest},
        {digest, Rung::Digest, std::nullopt, digest},
        {digest, std::nullopt, JustificationReason::RiskSanctioned, digest},
        {ZerkAlertState::quiet_because(QuietReason::SpecOutOfDate), Rung::Digest, JustificationReason::BelowGuard,
         ZerkAlertState::quiet_because(QuietReason::SpecOutOfDate)},
        {ZerkAlertState::alert_of(AlertKind::Deterministic), Rung::Digest, JustificationReason::RiskSanctioned,
         ZerkAlertState::alert_of(AlertKind::Deterministic)},
    };
    for (const auto& c : cases) {
        // The failure label is the quiet reason where there is one; an alert has none, so its
        // state name is used instead.
        EXPECT_EQ(refine_digest(c.state, c.rung, c.reason), c.expected)
            << alert_state_fields(c.state).quiet_reason.value_or(alert_state_fields(c.state).alert_state);
    }
}

TEST(ZerkAlertState, TheLockedInputNeverRaisesADeterministicAlert) {
    // The same receipt the unlocked project alerts on reads quiet under the fixed input.
    EXPECT_EQ(fields_of("review", answered("on_plan"), false, PolicyInput{5.0, true}, Rung::Digest),
              alert("alert_deterministic"));
    // Proposal, check and rung match the call above, so the input alone makes the difference. A
    // default-constructed PolicyInput must therefore keep the deterministic flag off; changing
    // that default would turn this quiet state into an alert.
    EXPECT_EQ(fields_of("review", answered("on_plan"), false, PolicyInput{}, Rung::Digest), quiet("digest"));
}

// A standing risk waits even after a verdict, while a verdict settles scope, deterministic and
// unchecked receipts. Quiet ones do not wait. This is the one place where the proposal and the
// sources of an unchecked receipt matter.
TEST(AwaitsUser, WhoStillWaitsForTheDeveloper) {
    const auto risk = ZerkAlertState::alert_of(AlertKind::Risk);
    const auto scope = ZerkAlertState::alert_of(AlertKind::Scope);
    const auto deterministic = ZerkAlertState::alert_of(AlertKind::Deterministic);
    const auto quiet_digest = ZerkAlertState::quiet_because(QuietReason::Digest);
    // Pending stands in for the unchecked states here; the rows below vary the receipt and the
    // verdict around it.
    const auto unchecked = ZerkAlertState::not_checked_because(NotCheckedReason::Pending);
    struct WaitCase {
        const char* name;
        TicketReceipt receipt;
        bool verdict;
        ZerkAlertState state;
        bool waits;
    };
    // Without a check, "clean" does not wait and "review" does. An "unattributed" receipt waits
    // only if its sources show some activity: touches of 3 or claims set to true do, while zero
    // sessions with claims false do not. The text [] parses but is no object and counts as no
    // activity, whereas the broken text { cannot be read at all, so the receipt is kept waiting
    // rather than dropped from view.
    const WaitCase cases[] = {
        {"risk, with a verdict", receipt_proposing("clean"), true, risk, true},
        {"scope, no verdict", receipt_proposing("review"), false, scope, true},
        {"scope, verdict", receipt_proposing("review"), true, scope, false},
        {"deterministic, verdict", receipt_proposing("review"), true, deterministic, false},
        {"quiet", receipt_proposing("review"), false, quiet_digest, false},
        {"unchecked clean", receipt_proposing("clean"), false, unchecked, false},
        {"unchecked review", receipt_proposing("review"), false, unchecked, true},
        {"unchecked review with a verdict", receipt_proposing("review"), true, unchecked, false},
        {"unchecked empty unattributed", receipt_proposing("unattributed", R"({"sessions":0,"claims":false})"), false,
         unchecked, false},
        {"unchecked unattributed, sources not an object", receipt_proposing("unattributed", "[]"), false, unchecked,
         false},
        {"unchecked unattributed with touches", receipt_proposing("unattributed", R"({"touches":3})"), false,
         unchecked, true},
        {"unchecked unattributed with claims", receipt_proposing("unattributed", R"({"claims":true})"), false,
         unchecked, true},
        {"unchecked unattributed, unreadable sources", receipt_proposing("unattributed", "{"), false, unchecked,
         true},
    };
    for (const auto& c : cases) EXPECT_EQ(awaits_user(c.receipt, c.verdict, c.state), c.waits) << c.name;
}

}  // namespace
}  // namespace kestrune::services::judgement::alert_state_test
