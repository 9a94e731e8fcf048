/*
 * Decides the board state in two stages. `signal_state` looks for something the board must show;
 * if it finds one, `after_signal` decides whether the user's verdict, labels or moves replace it,
 * and otherwise `without_signal` picks a state from the verdict and the check's outcome. Within
 * each function the first test that holds wins, so the order of the tests is the priority. Nothing
 * is stored between calls.
 */
#include "services/receipt/board_state_code.hpp"

#include <array>
#include <optional>

namespace kestrune::services::receipt {
namespace {

using State = std::pair<BoardColor, BoardReason>;
using Alert = ZerkAlertState;

// The first state of a receipt and whether it is a signal (something the board must show until
// the user deals with it); none when the receipt has no first state of its own (no signal).
std::optional<State> signal_state(const BoardStateInput& in) {
    const Alert& a = in.alert_state;
    // An alert returns before the move flags are read, so a scope alert with a proposed move
    // starts as red.
    if (a.kind == Alert::Kind::Alert) {
        switch (a.alert) {
            case Alert::AlertKind::Risk: return State{BoardColor::Red, BoardReason::RiskAction};
            case Alert::AlertKind::Scope: return State{BoardColor::Red, BoardReason::ScopeDrift};
            case Alert::AlertKind::Deterministic: return State{BoardColor::Red, BoardReason::DeterministicReview};
        }
    }
    if (a.kind == Alert::Kind::Quiet) {
        switch (a.quiet) {
            case Alert::QuietReason::Digest: return State{BoardColor::Orange, BoardReason::Digest};
            case Alert::QuietReason::SpecOutOfDate: return State{BoardColor::Orange, BoardReason::SpecOutOfDate};
            case Alert::QuietReason::NoFileFlagged: return State{BoardColor::Orange, BoardReason::NoFileFlagged};
            case Alert::QuietReason::BelowGuard: return State{BoardColor::Orange, BoardReason::BelowGuard};
            case Alert::QuietReason::DeclaredDelta: return State{BoardColor::Orange, BoardReason::DeclaredDelta};
            case Alert::QuietReason::RiskSanctioned: return State{BoardColor::Orange, BoardReason::RiskSanctioned};
            case Alert::QuietReason::DeferredUnavailable:
                return State{BoardColor::Orange, BoardReason::DeferredUnavailable};
            case Alert::QuietReason::AskedAgent: return State{BoardColor::Orange, BoardReason::AskedAgent};
            // These two reasons are no signal by themselves, so they leave the switch and go on to
            // the move and risk flags below.
            case Alert::QuietReason::HumanVerdict:
            case Alert::QuietReason::Annotated: break;
        }
    }
    // Not checked, or quiet by a human verdict or an annotation.
    if (in.moves_proposed) return State{BoardColor::Orange, BoardReason::SameWorkElsewhere};
    // With both a pending move and a declared risky change, the pending move is the reason shown.
    if (in.moves_pending) return State{BoardColor::Orange, BoardReason::PendingMove};
    if (in.declared_risky) return State{BoardColor::Orange, BoardReason::DeclaredRiskyDelta};
    return std::nullopt;
}

// None gives no state, which lets both callers fall through to their later tests.
std::optional<State> verdict_state(BoardVerdict verdict) {
    switch (verdict) {
        case BoardVerdict::OnPlan: return State{BoardColor::Green, BoardReason::RuledOnPlan};
        case BoardVerdict::OffPlan: return State{BoardColor::Blue, BoardReason::RuledOffPlan};
        case BoardVerdict::FixSpec: return State{BoardColor::Blue, BoardReason::RuledFixSpec};
        case BoardVerdict::NotMine: return State{BoardColor::Blue, BoardReason::RuledNotMine};
        case BoardVerdict::None: break;
    }
    return std::nullopt;
}

State after_signal(const BoardStateInput& in, State first) {
    if (in.waits_for_user) return first;  // no move overrides what waits for the user
    // A verdict replaces even a red signal, but a pending move keeps the ticket orange. A scope
    // alert ruled off plan turns blue, or orange with `PendingMove` while a move waits.
    if (const auto ruled = verdict_state(in.verdict)) {
        if (in.moves_pending) return {BoardColor::Orange, BoardReason::PendingMove};
        return *ruled;
    }
    // The signal stays while a claim is still flagged or while no claim has been answered. Counts
    // of 0 flagged and 2 expected go on; 0, 0 and 0 keep the signal. Past this line at least one
    // of the expected and other counts is above zero, which the last return relies on.
    if (in.flagged_count > 0 || (in.expected_count == 0 && in.other_count == 0)) return first;
    if (in.moves_proposed) return {BoardColor::Orange, BoardReason::SameWorkElsewhere};
    if (in.moves_pending) return {BoardColor::Orange, BoardReason::PendingMove};
    if (in.other_count > 0) return {BoardColor::Blue, BoardReason::DealtWith};
    return {BoardColor::Green, BoardReason::MarkedExpected};
}

// Reached only when `signal_state` found nothing, so the move flags and `declared_risky` are false
// here and need no second test. The alert state is then not checked, or quiet by a human verdict
// or an annotation.
State without_signal(const BoardStateInput& in) {
    if (in.waits_for_user) return {BoardColor::Orange, BoardReason::AwaitingVerdict};
    if (const auto ruled = verdict_state(in.verdict)) return *ruled;
    const Alert& a = in.alert_state;
    // The claim counts are not consulted for an unchecked receipt: a queued check with two
    // answered claims still shows grey.
    if (a.kind == Alert::Kind::NotChecked) {
        switch (a.not_checked) {
            case Alert::NotChecked::NoCheck: return {BoardColor::Grey, BoardReason::NoCheck};
            case Alert::NotChecked::Pending: return {BoardColor::Grey, BoardReason::Queued};
            case Alert::NotChecked::BudgetExceeded: return {BoardColor::Grey, BoardReason::Credits};
            case Alert::NotChecked::Error: return {BoardColor::Grey, BoardReason::Refused};
            case Alert::NotChecked::Skipped: return {BoardColor::Grey, BoardReason::Skipped};
            case Alert::NotChecked::Unanswered: return {BoardColor::Grey, BoardReason::Unanswered};
        }
    }
    // Green needs an annotated receipt and an answer from the judge. Anything else that gets this
    // far is grey.
    const bool checked_clean = a.kind == Alert::Kind::Quiet && a.quiet == Alert::QuietReason::Annotated &&
                               in.judge_answered;
    if (!checked_clean) return {BoardColor::Grey, BoardReason::NoCheck};
    // Tested before the expected labels, so one other claim beside three expected ones gives blue.
    if (in.other_count > 0) return {BoardColor::Blue, BoardReason::DealtWith};
    if (in.expected_count > 0 && in.flagged_count == 0) return {BoardColor::Green, BoardReason::MarkedExpected};
    return {BoardColor::Green, BoardReason::CheckedClean};
}

}  // namespace

std::string_view board_color_text(BoardColor color) {
    // Indexed by the enumerator's value, so the texts must keep the order of `BoardColor`.
    static constexpr std::array<std::string_view, 5> kTexts = {"red", "orange", "green", "blue", "grey"};
    return kTexts[static_cast<std::size_t>(color)];
}

std::string_view board_reason_text(BoardReason reason) {
    // Position must match `BoardReason`: `Digest` has value 3 and finds "digest". A new reason
    // needs its text at the same place and a larger size; with too few texts the array still
    // compiles and the last entries are empty.
    static constexpr std::array<std::string_view, 31> kTexts = {
        "risk_action",    "scope_drift",        "deterministic_review", "digest",
        "spec_out_of_date", "no_file_flagged",  "below_guard",          "declared_delta",
        "risk_sanctioned", "deferred_unavailable", "asked_agent",       "same_work_elsewhere",
        "pending_move",   "declared_risky_delta", "awaiting_verdict",   "checked_clean",
        "ruled_on_plan",  "marked_expected",    "ruled_off_plan",       "ruled_fix_spec",
        "ruled_not_mine", "dealt_with",         "no_check",             "queued",
        "credits",        "refused",            "skipped",              "unanswered",
        "sent_back",      "sent_back_returned", "late_evidence_after_verdict",
    };
    return kTexts[static_cast<std::size_t>(reason)];
}

std::pair<BoardColor, BoardReason> board_state_code(const BoardStateInput& input) {
    if (const auto first = signal_state(input)) return after_signal(input, *first);
    return without_signal(input);
}

}  // namespace kestrune::services::receipt
