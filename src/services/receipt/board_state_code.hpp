// The colour and reason the receipt board shows for a ticket, from what is known about its newest
// receipt: the judgement's alert state, the user's verdict, the answers to its claims, proposed
// and pending moves and a declared risky change. Pure; always gives a pair.
#pragma once

#include <string_view>
#include <utility>

namespace kestrune::services::receipt {

enum class BoardColor { Red, Orange, Green, Blue, Grey };

enum class BoardReason {
    RiskAction,
    ScopeDrift,
    DeterministicReview,
    Digest,
    SpecOutOfDate,
    NoFileFlagged,
    BelowGuard,
    DeclaredDelta,
    RiskSanctioned,
    DeferredUnavailable,
    AskedAgent,
    SameWorkElsewhere,
    PendingMove,
    DeclaredRiskyDelta,
    AwaitingVerdict,
    CheckedClean,
    RuledOnPlan,
    MarkedExpected,
    RuledOffPlan,
    RuledFixSpec,
    RuledNotMine,
    DealtWith,
    NoCheck,
    Queued,
    Credits,
    Refused,
    Skipped,
    Unanswered,
    SentBack,
    SentBackReturned,
    LateEvidenceAfterVerdict,
};

// "red", "orange", "green", "blue", "grey".
std::string_view board_color_text(BoardColor color);
// The wire texts: "risk_action", "scope_drift", ... "sent_back_returned", "late_evidence_after_verdict".
std::string_view board_reason_text(BoardReason reason);

// What the board reads of the judgement's alert state for a receipt: not checked (with why),
// an alert (with its kind) or quiet (with why). Only the enumerations decide the board state; the
// error code and skip reasons of a not-checked state are the judgement's own.
struct ZerkAlertState {
    enum class Kind { NotChecked, Alert, Quiet };
    enum class NotChecked { NoCheck, Pending, BudgetExceeded, Error, Skipped, Unanswered };
    enum class AlertKind { Scope, Deterministic, Risk };
    enum class QuietReason {
        HumanVerdict,
        Annotated,
        Digest,
        AskedAgent,
        DeferredUnavailable,
        SpecOutOfDate,
        NoFileFlagged,
        BelowGuard,
        RiskSanctioned,
        DeclaredDelta,
    };

    Kind kind = Kind::NotChecked;
    NotChecked not_checked = NotChecked::NoCheck;
    AlertKind alert = AlertKind::Scope;
    QuietReason quiet = QuietReason::HumanVerdict;

    static ZerkAlertState not_checked_because(NotChecked why) { return {Kind::NotChecked, why, {}, {}}; }
    static ZerkAlertState alert_of(AlertKind kind) { return {Kind::Alert, {}, kind, {}}; }
    static ZerkAlertState quiet_because(QuietReason why) { return {Kind::Quiet, {}, {}, why}; }
};

enum class BoardVerdict { None, OnPlan, OffPlan, FixSpec, NotMine };

struct BoardStateInput {
    ZerkAlertState alert_state;
    unsigned long flagged_count = 0;   // claims the outside judgement flagged
    unsigned long expected_count = 0;  // attention claims the user labelled expected
    unsigned long other_count = 0;     // other attention claims
    bool judge_answered = false;
    bool waits_for_user = false;
    bool moves_proposed = false;  // the facts propose moving files (same work elsewhere)
    bool moves_pending = false;   // pending moves of files out of the ticket exist
    bool declared_risky = false;  // the facts hold "agent declared a risky-grade change"
    BoardVerdict verdict = BoardVerdict::None;
};

std::pair<BoardColor, BoardReason> board_state_code(const BoardStateInput& input);

}  // namespace kestrune::services::receipt
