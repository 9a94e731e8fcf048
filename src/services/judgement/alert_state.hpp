// A receipt's alert state: what became of its judgement and of its alert. Not checked (and why),
// an alert (and of which kind), or quiet (and why). Never stored: derived on demand from the
// receipt, its judgement check, whether the developer gave a verdict, the rung of its policy
// decision and the project's policy input.
//
// `zerk_alert_state`, `alert_state_fields` and `awaits_user` are pure and may be called anywhere.
// `receipt_alert_state` and `receipt_awaits_user` read the database: the caller holds the main
// connection under the labelled lock. A caller that already holds the check, the verdict and the
// decision calls `zerk_alert_state` and then `refine_digest` itself for the same answer.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "db/queries/zerk_checks.hpp"
#include "services/judgement/policy_input.hpp"

namespace kestrune::db {
class Connection;
}
namespace kestrune::db::queries {
struct TicketReceipt;
struct ReceiptVerdict;
enum class Rung;
enum class JustificationReason;
}  // namespace kestrune::db::queries

namespace kestrune::services::judgement {

enum class NotCheckedReason { NoCheck, Pending, Error, Skipped, Unanswered };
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

struct ZerkAlertState {
    enum class Kind { NotChecked, Alert, Quiet };
    Kind kind = Kind::NotChecked;
    NotCheckedReason not_checked = NotCheckedReason::NoCheck;
    // The check's error code for Error, Skipped and Unanswered ("" when the check has none).
    std::string code;
    AlertKind alert = AlertKind::Scope;
    QuietReason quiet = QuietReason::HumanVerdict;

    static ZerkAlertState not_checked_because(NotCheckedReason why, std::string code = {});
    static ZerkAlertState alert_of(AlertKind kind);
    static ZerkAlertState quiet_because(QuietReason why);
    bool operator==(const ZerkAlertState&) const = default;
};

// The wire form: `alert_state` "not_checked", "alert_scope", "alert_deterministic", "alert_risk"
// or "quiet"; `not_checked_reason` ("no_check", "pending", "error:<code>", "skipped:<code>",
// "unanswered:<code>") only when not checked; `quiet_reason` only when quiet.
struct AlertStateFields {
    std::string alert_state;
    std::optional<std::string> not_checked_reason;
    std::optional<std::string> quiet_reason;
    bool operator==(const AlertStateFields&) const = default;
};

// The first rule that applies: a bypass_alert rung is a risk alert whatever else holds; a verdict
// quietens; no check / a pending check / a check that finished without an answer is not checked;
// an answered check without a rung is still pending; then the rung decides (alert: scope drift,
// or spec out of date on a fix_spec verdict; digest with fix_spec: spec out of date; the other
// rungs: a deterministic alert when the input asks for it and the receipt proposes review, else
// quiet with the rung's reason).
ZerkAlertState zerk_alert_state(const db::queries::TicketReceipt& receipt,
                                const std::optional<db::queries::ZerkCheck>& check, bool has_verdict,
                                const PolicyInput& input, std::optional<db::queries::Rung> rung);

// A quiet digest state takes the decision's reason when that is no_file_flagged, below_guard,
// risk_sanctioned or declared_delta; any other state, reason or a missing rung leaves it as it is.
ZerkAlertState refine_digest(ZerkAlertState state, std::optional<db::queries::Rung> rung,
                             std::optional<db::queries::JustificationReason> reason);

AlertStateFields alert_state_fields(const ZerkAlertState& state);

// Reads the project's policy input, the receipt's check and its policy decision (which may mark
// the receipt undecided for the judgement worker), then derives and refines the state. The first
// error met is returned (NotFound "project not found: <id>" for a receipt without its project).
Result<ZerkAlertState> receipt_alert_state(db::Connection& connection, const db::queries::TicketReceipt& receipt,
                                           const std::optional<db::queries::ReceiptVerdict>& verdict);

// Whether the receipt still waits for the developer: a risk alert always; a scope or
// deterministic alert until a verdict; quiet never; not checked unless there is a verdict, the
// receipt proposes clean, or it is an empty unattributed receipt.
bool awaits_user(const db::queries::TicketReceipt& receipt, bool has_verdict, const ZerkAlertState& state);

// `awaits_user` with the receipt's newest verdict and its `receipt_alert_state`.
Result<bool> receipt_awaits_user(db::Connection& connection, const db::queries::TicketReceipt& receipt);

}  // namespace kestrune::services::judgement
