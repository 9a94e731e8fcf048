// One ticket of the board: the derived state of its newest receipt mapped to a colour and reason,
// then the sent-back override.
//
// The alert state is derived as if the receipt had no verdict, so that a red receipt stays red
// after a verdict while a risk newer than the verdict stands; the verdict enters the mapping on
// its own. The costlier reads (proposed moves, claim counts) run only when the mapping can use
// them.
#include "db/queries/pending_moves.hpp"
#include "db/queries/receipt_verdicts.hpp"
#include "db/queries/zerk_checks.hpp"
#include "services/board/board_state.hpp"
#include "services/judgement/alert_state.hpp"
#include "services/policy/decide.hpp"
#include "services/policy/evaluate_risk.hpp"
#include "services/policy/pending_move.hpp"
#include "services/receipt/claims_attention.hpp"
#include "services/receipt/rules_scan.hpp"

namespace kestrune::services::board {

namespace {

namespace rc = services::receipt;
using judgement::ZerkAlertState;
using BoardAlert = rc::ZerkAlertState;
using db::queries::TicketReceipt;

// Maps the judgement reason to the board's enumerator of the same name. The switch has no default,
// so a compiler that warns on unhandled enumerators can point at a reason added later. Such a
// value would reach the last return and count as HumanVerdict, which `quiet_without_signal` treats
// as no signal.
BoardAlert::QuietReason board_quiet_of(judgement::QuietReason reason) {
    using Q = BoardAlert::QuietReason;
    switch (reason) {
        case judgement::QuietReason::HumanVerdict: return Q::HumanVerdict;
        case judgement::QuietReason::Annotated: return Q::Annotated;
        case judgement::QuietReason::Digest: return Q::Digest;
        case judgement::QuietReason::AskedAgent: return Q::AskedAgent;
        case judgement::QuietReason::DeferredUnavailable: return Q::DeferredUnavailable;
        case judgement::QuietReason::SpecOutOfDate: return Q::SpecOutOfDate;
        case judgement::QuietReason::NoFileFlagged: return Q::NoFileFlagged;
        case judgement::QuietReason::BelowGuard: return Q::BelowGuard;
        case judgement::QuietReason::RiskSanctioned: return Q::RiskSanctioned;
        case judgement::QuietReason::DeclaredDelta: return Q::DeclaredDelta;
    }
    return Q::HumanVerdict;
}

// Alert and Quiet normally return from the first switch; NotChecked leaves it and is resolved by
// `state.not_checked` in the second. An alert kind outside the three listed also falls through to
// that second switch, and a reason unknown there ends as NoCheck.
BoardAlert board_alert_of(const ZerkAlertState& state) {
    switch (state.kind) {
        case ZerkAlertState::Kind::Alert:
            switch (state.alert) {
                case judgement::AlertKind::Scope: return BoardAlert::alert_of(BoardAlert::AlertKind::Scope);
                case judgement::AlertKind::Deterministic:
                    return BoardAlert::alert_of(BoardAlert::AlertKind::Deterministic);
                case judgement::AlertKind::Risk: return BoardAlert::alert_of(BoardAlert::AlertKind::Risk);
            }
            break;
        case ZerkAlertState::Kind::Quiet: return BoardAlert::quiet_because(board_quiet_of(state.quiet));
        case ZerkAlertState::Kind::NotChecked: break;
    }
    switch (state.not_checked) {
        case judgement::NotCheckedReason::NoCheck: return BoardAlert::not_checked_because(BoardAlert::NotChecked::NoCheck);
        case judgement::NotCheckedReason::Pending: return BoardAlert::not_checked_because(BoardAlert::NotChecked::Pending);
        case judgement::NotCheckedReason::Error:
            // The judgement side has one Error reason for both cases, so the board tells an
            // exhausted budget apart by the code text alone; every other code stays a plain Error.
            return BoardAlert::not_checked_because(state.code == "BUDGET_EXCEEDED" ? BoardAlert::NotChecked::BudgetExceeded
                                                                                  : BoardAlert::NotChecked::Error);
        case judgement::NotCheckedReason::Skipped: return BoardAlert::not_checked_because(BoardAlert::NotChecked::Skipped);
        case judgement::NotCheckedReason::Unanswered:
            return BoardAlert::not_checked_because(BoardAlert::NotChecked::Unanswered);
    }
    return BoardAlert::not_checked_because(BoardAlert::NotChecked::NoCheck);
}

// Only three texts are compared; "off_plan" and any text not listed become OffPlan. A stored
// verdict therefore never reads as None, which `reads_claim_counts` takes to mean that no verdict
// exists.
rc::BoardVerdict verdict_kind(const std::optional<db::queries::ReceiptVerdict>& verdict) {
    if (!verdict) return rc::BoardVerdict::None;
    if (verdict->verdict == "on_plan") return rc::BoardVerdict::OnPlan;
    if (verdict->verdict == "fix_spec") return rc::BoardVerdict::FixSpec;
    if (verdict->verdict == "not_mine") return rc::BoardVerdict::NotMine;
    return rc::BoardVerdict::OffPlan;
}

// Needs both a `checked_at` time and an effective outcome of Answered; a check row alone is not
// enough.
bool is_answered(const std::optional<db::queries::ZerkCheck>& check) {
    return check && check->checked_at &&
           db::queries::effective_zerk_outcome(*check) == db::queries::ZerkOutcome::Answered;
}

// Quiet by a human verdict or an annotation, or not checked: the board has no signal of its own
// from the alert state.
bool quiet_without_signal(const BoardAlert& state) {
    if (state.kind == BoardAlert::Kind::NotChecked) return true;
    return state.kind == BoardAlert::Kind::Quiet &&
           (state.quiet == BoardAlert::QuietReason::HumanVerdict || state.quiet == BoardAlert::QuietReason::Annotated);
}

// Decides `moves_proposed` by one of two measures. Without a signal from the alert state, any
// proposed move counts, even beside a verdict. With a signal, only a move that has a `move_id`
// counts, and a verdict or a waiting developer answers false before the moves are read. Example:
// two proposals, neither with a `move_id`, give true for a NotChecked state but false for an Alert
// state.
Result<bool> same_work_of(db::Connection& connection, const TicketReceipt& of, const BoardAlert& state,
                          bool has_verdict, bool awaits) {
    const bool always = quiet_without_signal(state);
    if (!always && (has_verdict || awaits)) return false;
    auto proposed = policy::receipt_pending_moves(connection, of.project_id, of.task_id, of.facts_json);
    if (!proposed) return fail(proposed.error());
    if (always) return !proposed->empty();
    return std::any_of(proposed->begin(), proposed->end(), [](const auto& move) { return move.move_id.has_value(); });
}

// Reads fields of `in` that must be filled before the call: the verdict, `waits_for_user`, the
// alert state, `judge_answered` and the three move and risk flags. Example: no verdict, nobody
// waited for, NotChecked and all three flags false gives false even with `judge_answered` true,
// because that field matters only for an Annotated state.
bool reads_claim_counts(const rc::BoardStateInput& in) {
    if (in.verdict != rc::BoardVerdict::None || in.waits_for_user) return false;
    const BoardAlert& state = in.alert_state;
    if (!quiet_without_signal(state)) return true;
    if (in.moves_pending || in.moves_proposed || in.declared_risky) return true;
    return state.kind == BoardAlert::Kind::Quiet && state.quiet == BoardAlert::QuietReason::Annotated &&
           in.judge_answered;
}

// Red outranks a sent-back ticket and keeps its own reason. Any other colour, whatever its reason,
// is replaced by Orange with one of the two sent-back reasons.
std::pair<rc::BoardColor, rc::BoardReason> sent_back_override(std::pair<rc::BoardColor, rc::BoardReason> pair,
                                                               SentBackStatus status) {
    if (status == SentBackStatus::None || pair.first == rc::BoardColor::Red) return pair;
    return {rc::BoardColor::Orange,
            status == SentBackStatus::SentBack ? rc::BoardReason::SentBack : rc::BoardReason::SentBackReturned};
}

}  // namespace

// The steps build on each other: check and decision give the alert state, which with the verdict
// gives `waits_for_user`, and both are needed for the proposed moves and the claim counts. The
// first failing read ends the call without a ticket.
Result<BoardTicket> board_ticket_for_receipt(db::Connection& connection, const TicketReceipt& of,
                                             const AlertSettings& settings) {
    auto status = sent_back_status(connection, of.task_id);
    if (!status) return fail(status.error());
    auto verdict = db::queries::latest_verdict_for_receipt(connection, of.id);
    if (!verdict) return fail(verdict.error());
    auto check = db::queries::get_zerk_check(connection, of.id);
    if (!check) return fail(check.error());
    const bool has_verdict = verdict->has_value();

    const policy::PolicyParams params{settings.cost_ratio, settings.alert_on_deterministic};
    // The last argument is true only while the receipt has no verdict, which limits the queueing
    // of an undecided receipt to that case. The check is passed as a pointer into `check`, null
    // when there is no row.
    auto decision = policy::policy_decision(connection, of, check->has_value() ? &**check : nullptr, nullptr, params,
                                            !has_verdict);
    if (!decision) return fail(decision.error());
    // Both stay empty when the policy gives no decision, and the derivation below receives them
    // that way.
    std::optional<policy::Rung> rung;
    std::optional<policy::JustificationReason> reason;
    if (*decision) {
        rung = (*decision)->rung;
        reason = (*decision)->reason;
    }
    const judgement::PolicyInput input{settings.cost_ratio, settings.alert_on_deterministic};
    const ZerkAlertState derived = judgement::refine_digest(judgement::zerk_alert_state(of, *check, false, input, rung),
                                                            rung, reason);

    rc::BoardStateInput in;
    in.alert_state = board_alert_of(derived);
    in.judge_answered = is_answered(*check);
    in.verdict = verdict_kind(*verdict);
    // With a verdict, waiting is measured from the verdict's `created_at`; without one, it follows
    // from the derived alert state.
    if (has_verdict) {
        // A risk of the receipt newer than the verdict still waits for the developer.
        auto risk = policy::latest_risk_time(connection, of, (*verdict)->created_at, false);
        if (!risk) return fail(risk.error());
        in.waits_for_user = risk->has_value();
    } else {
        in.waits_for_user = judgement::awaits_user(of, false, derived);
    }
    auto pending = db::queries::pending_moves_from_task(connection, of.project_id, of.task_id);
    if (!pending) return fail(pending.error());
    in.moves_pending = !pending->empty();
    in.declared_risky = rc::has_declared_risky_fact(of.facts_json);
    // Must come after `alert_state` and `waits_for_user` are set, since both choose how proposals
    // are counted.
    auto same_work = same_work_of(connection, of, in.alert_state, has_verdict, in.waits_for_user);
    if (!same_work) return fail(same_work.error());
    in.moves_proposed = *same_work;
    // When this is false, the three counts keep the defaults of `BoardStateInput`.
    if (reads_claim_counts(in)) {
        auto counts = rc::attention_claim_counts(connection, of, *check);
        if (!counts) return fail(counts.error());
        in.flagged_count = counts->unlabelled;
        in.expected_count = counts->expected;
        in.other_count = counts->other;
    }
    // The override comes before the late-evidence test, so a sent-back ticket no longer has the
    // reason AwaitingVerdict and keeps its sent-back reason.
    auto [color, why] = sent_back_override(rc::board_state_code(in), *status);
    // A version rebuilt on late evidence carries no verdict: the board says why a ticket the
    // developer had ruled on waits for them again.
    if (why == rc::BoardReason::AwaitingVerdict && of.late_evidence && !has_verdict) {
        // Looks up the earlier verdict by task, because this receipt has none itself. Finding one
        // changes the reason only; the colour stays.
        auto earlier = db::queries::latest_verdict_before_receipt(connection, of.task_id, of.id);
        if (!earlier) return fail(earlier.error());
        if (*earlier) why = rc::BoardReason::LateEvidenceAfterVerdict;
    }
    return BoardTicket{of.task_id, color, why};
}

}  // namespace kestrune::services::board
