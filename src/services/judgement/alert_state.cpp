/*
 * Turns a receipt, its check, its verdict and its policy decision into one tagged state, and that
 * state into wire strings or a yes/no on whether the developer still has to act. Control runs from
 * receipt_awaits_user, which loads the newest verdict, through receipt_alert_state, which loads
 * the policy input, the check and the decision, to the pure zerk_alert_state and then
 * refine_digest. That last order matters, because refine_digest only changes a state that already
 * came out as a quiet digest. No state is kept here between calls.
 */
#include "services/judgement/alert_state.hpp"

#include <fmt/format.h>

#include "db/queries/policy_ledger.hpp"
#include "db/queries/policy_ledger_justification.hpp"
#include "db/queries/receipt_verdicts.hpp"
#include "db/queries/receipts.hpp"
#include "services/judgement/zerk_settings.hpp"
#include "services/policy/decide.hpp"
#include "services/receipt/empty_unattributed.hpp"

namespace kestrune::services::judgement {

namespace {

using db::queries::JustificationReason;
using db::queries::Rung;
using db::queries::ZerkOutcome;
using Kind = ZerkAlertState::Kind;

constexpr std::string_view kFixSpec = "fix_spec";
constexpr std::string_view kReview = "review";
constexpr std::string_view kClean = "clean";

// These strings are the quiet_reason values on the wire, so renaming one changes what readers of
// that field receive. The switch has no default, which lets a compiler warn about an enumerator
// without a case.
std::string_view quiet_text(QuietReason reason) {
    switch (reason) {
        case QuietReason::HumanVerdict: return "human_verdict";
        case QuietReason::Annotated: return "annotated";
        case QuietReason::Digest: return "digest";
        case QuietReason::AskedAgent: return "asked_agent";
        case QuietReason::DeferredUnavailable: return "deferred_unavailable";
        case QuietReason::SpecOutOfDate: return "spec_out_of_date";
        case QuietReason::NoFileFlagged: return "no_file_flagged";
        case QuietReason::BelowGuard: return "below_guard";
        case QuietReason::RiskSanctioned: return "risk_sanctioned";
        case QuietReason::DeclaredDelta: return "declared_delta";
    }
    return "digest";
}

std::string_view alert_text(AlertKind kind) {
    switch (kind) {
        case AlertKind::Scope: return "alert_scope";
        case AlertKind::Deterministic: return "alert_deterministic";
        case AlertKind::Risk: return "alert_risk";
    }
    return "alert_scope";
}

// An absent code arrives as an empty string and the colon stays: Skipped with code "quota" gives
// "skipped:quota", without a code "skipped:".
std::string not_checked_text(NotCheckedReason reason, const std::string& code) {
    switch (reason) {
        case NotCheckedReason::NoCheck: return "no_check";
        case NotCheckedReason::Pending: return "pending";
        case NotCheckedReason::Error: return fmt::format("error:{}", code);
        case NotCheckedReason::Skipped: return fmt::format("skipped:{}", code);
        case NotCheckedReason::Unanswered: return fmt::format("unanswered:{}", code);
    }
    return "no_check";
}

// The quiet reason of a rung below alert.
QuietReason own_quiet_reason(Rung rung) {
    switch (rung) {
        case Rung::Annotate: return QuietReason::Annotated;
        case Rung::Digest: return QuietReason::Digest;
        case Rung::AskAgent: return QuietReason::AskedAgent;
        // zerk_alert_state returns for Alert and BypassAlert before it calls this, so the default
        // stands for the rungs that remain. A rung added to the enum would also land here without
        // a compiler warning.
        default: return QuietReason::DeferredUnavailable;
    }
}

// The decision reasons that a quiet digest shows in its place; the others leave "digest".
std::optional<QuietReason> refined_reason(JustificationReason reason) {
    switch (reason) {
        case JustificationReason::NoFileFlagged: return QuietReason::NoFileFlagged;
        case JustificationReason::BelowGuard: return QuietReason::BelowGuard;
        case JustificationReason::RiskSanctioned: return QuietReason::RiskSanctioned;
        case JustificationReason::DeclaredDelta: return QuietReason::DeclaredDelta;
        // zerk_alert_state derives this reason from the check's own verdict. A decision that
        // carries it while the verdict is not fix_spec therefore stays a plain digest.
        case JustificationReason::SpecOutOfDate: return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

// The three builders set only the fields of their kind and leave the others at their defaults. The
// defaulted equality compares every field, so a stray value in an unused one would make two equal
// states differ.
ZerkAlertState ZerkAlertState::not_checked_because(NotCheckedReason why, std::string code) {
    ZerkAlertState state;
    state.kind = Kind::NotChecked;
    state.not_checked = why;
    state.code = std::move(code);
    return state;
}

ZerkAlertState ZerkAlertState::alert_of(AlertKind kind) {
    ZerkAlertState state;
    state.kind = Kind::Alert;
    state.alert = kind;
    return state;
}

ZerkAlertState ZerkAlertState::quiet_because(QuietReason why) {
    ZerkAlertState state;
    state.kind = Kind::Quiet;
    state.quiet = why;
    return state;
}

// Returns at the first fact that settles the state. For an answered check with verdict fix_spec
// and no developer verdict, rung Digest gives SpecOutOfDate, while rung AskAgent passes both
// fix_spec returns and the deterministic test and ends as AskedAgent.
ZerkAlertState zerk_alert_state(const db::queries::TicketReceipt& receipt,
                                const std::optional<db::queries::ZerkCheck>& check, bool has_verdict,
                                const PolicyInput& input, std::optional<Rung> rung) {
    // A standing risk action outranks everything, the developer's verdict included.
    if (rung == Rung::BypassAlert) return ZerkAlertState::alert_of(AlertKind::Risk);
    if (has_verdict) return ZerkAlertState::quiet_because(QuietReason::HumanVerdict);
    if (!check) return ZerkAlertState::not_checked_because(NotCheckedReason::NoCheck);
    if (!check->checked_at) return ZerkAlertState::not_checked_because(NotCheckedReason::Pending);
    const std::string code = check->error.value_or(std::string());
    // The dereference needs a check that has an outcome; rows without checked_at have already
    // returned above.
    switch (*db::queries::effective_zerk_outcome(*check)) {
        case ZerkOutcome::Refused: return ZerkAlertState::not_checked_because(NotCheckedReason::Error, code);
        case ZerkOutcome::Skipped: return ZerkAlertState::not_checked_because(NotCheckedReason::Skipped, code);
        case ZerkOutcome::Unanswered: return ZerkAlertState::not_checked_because(NotCheckedReason::Unanswered, code);
        case ZerkOutcome::Answered: break;
    }
    // Answered but not decided yet: the judgement worker stores the decision shortly.
    if (!rung) return ZerkAlertState::not_checked_because(NotCheckedReason::Pending);
    const bool fix_spec = check->verdict == kFixSpec;
    if (*rung == Rung::Alert) {
        return fix_spec ? ZerkAlertState::quiet_because(QuietReason::SpecOutOfDate)
                        : ZerkAlertState::alert_of(AlertKind::Scope);
    }
    // Only alert and digest become "spec out of date" on a fix_spec verdict.
    if (*rung == Rung::Digest && fix_spec) return ZerkAlertState::quiet_because(QuietReason::SpecOutOfDate);
    // A Digest rung can end here too: with the input's switch on and a "review" proposal it
    // becomes a deterministic alert, and refine_digest then leaves it alone even if the decision's
    // reason was BelowGuard.
    if (!fix_spec && input.alert_on_deterministic && receipt.proposal == kReview) {
        return ZerkAlertState::alert_of(AlertKind::Deterministic);
    }
    return ZerkAlertState::quiet_because(own_quiet_reason(*rung));
}

// Tests the state's reason, not the rung's value, so a digest that already turned into
// SpecOutOfDate or an alert passes through. A quiet digest with reason BelowGuard comes back as
// quiet BelowGuard.
ZerkAlertState refine_digest(ZerkAlertState state, std::optional<Rung> rung, std::optional<JustificationReason> reason) {
    if (state.kind != Kind::Quiet || state.quiet != QuietReason::Digest || !rung || !reason) return state;
    if (auto refined = refined_reason(*reason)) state.quiet = *refined;
    return state;
}

AlertStateFields alert_state_fields(const ZerkAlertState& state) {
    switch (state.kind) {
        case Kind::NotChecked: return {"not_checked", not_checked_text(state.not_checked, state.code), std::nullopt};
        case Kind::Alert: return {std::string(alert_text(state.alert)), std::nullopt, std::nullopt};
        case Kind::Quiet: return {"quiet", std::nullopt, std::string(quiet_text(state.quiet))};
    }
    // Reached only if kind holds a value outside its enumerators; the result equals that of a
    // default-constructed state.
    return {"not_checked", "no_check", std::nullopt};
}

Result<ZerkAlertState> receipt_alert_state(db::Connection& connection, const db::queries::TicketReceipt& receipt,
                                           const std::optional<db::queries::ReceiptVerdict>& verdict) {
    auto input = project_policy_input(connection, receipt.project_id);
    if (!input) return fail(input.error());
    auto check = db::queries::get_zerk_check(connection, receipt.id);
    if (!check) return fail(check.error());
    // Absent rows are passed as null. The pointers reach into the local check and the caller's
    // verdict, both of which outlive the call.
    auto decision = policy::policy_decision(connection, receipt, *check ? &**check : nullptr,
                                            verdict ? &*verdict : nullptr, *input, /*mark_undecided=*/true);
    if (!decision) return fail(decision.error());
    // Without a decision both stay empty, so an answered check with no verdict reads as Pending
    // and refine_digest has nothing to work with.
    std::optional<Rung> rung;
    std::optional<JustificationReason> reason;
    if (*decision) {
        rung = (*decision)->rung;
        reason = (*decision)->reason;
    }
    const ZerkAlertState state = zerk_alert_state(receipt, *check, verdict.has_value(), *input, rung);
    return refine_digest(state, rung, reason);
}

// A state derived with has_verdict true is either a risk alert or quiet, so the has_verdict tests
// below matter only when the caller pairs the flag with a state derived without it.
bool awaits_user(const db::queries::TicketReceipt& receipt, bool has_verdict, const ZerkAlertState& state) {
    switch (state.kind) {
        case Kind::Alert: return state.alert == AlertKind::Risk || !has_verdict;
        case Kind::Quiet: return false;
        case Kind::NotChecked:
            if (has_verdict || receipt.proposal == kClean) return false;
            return !receipt::is_empty_unattributed(receipt);
    }
    return false;
}

// The verdict is read once and used both for the state and for the final test, so the two cannot
// disagree about whether there is one.
Result<bool> receipt_awaits_user(db::Connection& connection, const db::queries::TicketReceipt& receipt) {
    auto verdict = db::queries::latest_verdict_for_receipt(connection, receipt.id);
    if (!verdict) return fail(verdict.error());
    auto state = receipt_alert_state(connection, receipt, *verdict);
    if (!state) return fail(state.error());
    return awaits_user(receipt, verdict->has_value(), *state);
}

}  // namespace kestrune::services::judgement
