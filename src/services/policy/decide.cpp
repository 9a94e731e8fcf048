/*
 * Works out which rung a receipt shows, stores fresh decisions and records bypass alerts in the
 * ledger. `policy_decision` is the display path: a standing risk wins, then a stored rung, then a
 * live or provisional one, and it writes no ledger entry itself. `persist_decision` and
 * `bypass_alert_due` do write. Display and alert both ask `evaluate_policy` first whether prompts
 * may excuse a risk, and pass that answer to `latest_risk_time`, so they judge risk alike. The
 * functions share one caller-supplied connection, and a database error ends the call and is passed
 * on.
 */
#include "services/policy/decide.hpp"

#include "db/connection.hpp"
#include "db/queries/policy_calibration.hpp"
#include "db/queries/policy_decisions.hpp"
#include "db/queries/receipt_verdicts.hpp"
#include "db/queries/receipts.hpp"
#include "db/queries/zerk_checks.hpp"
#include "db/savepoint.hpp"
#include "logging/log.hpp"
#include "services/policy/evaluate.hpp"
#include "services/policy/evaluate_risk.hpp"
#include "services/policy/undecided.hpp"
#include "util/time.hpp"

namespace kestrune::services::policy {

namespace {

constexpr std::string_view kTarget = "kestrune_lib::services::receipt::policy::budget";
constexpr std::string_view kDecideSavepoint = "policy_decide";

std::optional<std::string> verdict_time_of(const ReceiptVerdict* verdict) {
    if (verdict == nullptr) return std::nullopt;
    return verdict->created_at;
}

RungChoice choice_of(const PolicyDecision& decision) {
    return RungChoice{decision.rung, decision.justification.reason};
}

// The rung a receipt without a fresh decision shows: a verdict was given or a newer version exists.
Result<ShownRung> provisional_rung(db::Connection& connection, const TicketReceipt& receipt, const ZerkCheck* check,
                                   const ReceiptVerdict* verdict) {
    auto features = gather_features(connection, receipt, check, verdict_time_of(verdict));
    if (!features) return fail(features.error());
    auto calibration = db::queries::read_calibration(connection, receipt.project_id);
    if (!calibration) return fail(calibration.error());
    const double q = posterior_without_admission(*calibration, *features);
    if (is_fix_spec_check(check)) return ShownRung{RungChoice{Rung::Digest, std::nullopt}};
    if (features->risk_sanctioned_by_prompt) {
        return ShownRung{RungChoice{Rung::Digest, JustificationReason::RiskSanctioned}};
    }
    if (q < kAnnotateBound) return ShownRung{RungChoice{Rung::Annotate, std::nullopt}};
    return ShownRung{RungChoice{Rung::Digest, std::nullopt}};
}

}  // namespace

bool is_answered_check(const ZerkCheck* check) {
    // A check that ended in an error, or finished without a verdict, counts as unanswered.
    return check != nullptr && check->checked_at && !check->error && check->verdict;
}

Result<bool> is_latest_receipt(db::Connection& connection, const TicketReceipt& receipt) {
    auto latest = db::queries::latest_receipt_for_task(connection, receipt.task_id);
    if (!latest) return fail(latest.error());
    // A task without any receipt gives false rather than an error.
    return latest->has_value() && (*latest)->id == receipt.id;
}

Result<bool> sanction_check_applies(db::Connection& connection, const TicketReceipt& receipt, const ZerkCheck* check,
                                    bool has_verdict) {
    // The two cheap tests come first, so the database is asked only for an answered check without
    // a verdict.
    if (!is_answered_check(check) || has_verdict) return false;
    return is_latest_receipt(connection, receipt);
}

Result<ShownRung> stored_rung(db::Connection& connection, std::string_view receipt_id) {
    auto entry = db::queries::get_ledger_entry(connection, receipt_id);
    if (!entry) return fail(entry.error());
    if (!*entry) return ShownRung{};
    const auto justification = db::queries::parse_justification((*entry)->justification_json);
    // An empty rung means there is nothing stored to show. A stored BypassAlert is withheld
    // because the alert depends on whether the risk still stands, which `policy_decision` tests
    // before it calls this. An over-budget entry is withheld too, so the caller goes on to work
    // out a rung.
    if ((*entry)->rung == Rung::BypassAlert || justification.over_budget) return ShownRung{};
    return ShownRung{RungChoice{(*entry)->rung, justification.reason}};
}

Result<Rung> persist_decision(db::Connection& connection, const TicketReceipt& receipt, const ZerkCheck* check,
                              double cost_ratio, bool reader) {
    // The decision is made before the savepoint opens, so a failure here leaves nothing to undo.
    auto decision = decide_rung(connection, receipt, check, cost_ratio, reader);
    if (!decision) return fail(decision.error());
    const std::string json = db::queries::write_justification(decision->justification);

    auto savepoint = db::Savepoint::begin(connection, kDecideSavepoint);
    if (!savepoint) return fail(savepoint.error());
    db::queries::NewLedgerEntry entry;
    entry.receipt_id = receipt.id;
    entry.project_id = receipt.project_id;
    entry.posterior = decision->posterior;
    entry.rung = decision->rung;
    entry.spent = 0.0;
    entry.decided_at = decision->decided_at;
    entry.justification_json = json;
    // The decision supplies the week the entry is booked under, so it must come from the same
    // `decide_rung` call as the rung.
    entry.week_start = decision->keep_week;
    if (auto inserted = db::queries::insert_ledger_entry(connection, entry); !inserted) {
        if (auto undone = savepoint->rollback(); !undone) {
            // A failed rollback is only logged, so the caller still gets the insert error that
            // caused it.
            logging::warn(kTarget, "policy: savepoint not rolled back", {{"error", undone.error().to_string()}});
        }
        return fail(inserted.error());
    }
    if (auto released = savepoint->release(); !released) return fail(released.error());
    return decision->rung;
}

// True means that prompts excuse the risk and the receipt may be treated as sanctioned. Every
// condition must hold: an answered check, no verdict, the latest receipt, a risk that disappears
// once prompts count, and a decision of Digest for exactly that reason. False therefore also
// covers a receipt with no risk at all, and makes the callers compute risk with prompts ignored.
Result<bool> evaluate_policy(db::Connection& connection, const TicketReceipt& receipt, const ZerkCheck* check,
                             const ReceiptVerdict* verdict, const PolicyParams& params) {
    auto applies = sanction_check_applies(connection, receipt, check, verdict != nullptr);
    if (!applies) return fail(applies.error());
    if (!*applies) return false;
    // Some risk stands when sanctions are ignored...
    auto unsanctioned = latest_risk_time(connection, receipt, std::nullopt, false);
    if (!unsanctioned) return fail(unsanctioned.error());
    if (!*unsanctioned) return false;
    // ...and none once the prompts are counted.
    auto standing = latest_risk_time(connection, receipt, std::nullopt, true);
    if (!standing) return fail(standing.error());
    if (*standing) return false;
    auto decision = decide_rung(connection, receipt, check, params.cost_ratio, true);
    if (!decision) return fail(decision.error());
    // The vanished risk alone is not enough: if `decide_rung` reaches another rung or gives
    // another reason, the prompts do not count.
    return decision->rung == Rung::Digest && decision->justification.reason == JustificationReason::RiskSanctioned;
}

Result<ShownRung> policy_decision(db::Connection& connection, const TicketReceipt& receipt, const ZerkCheck* check,
                                  const ReceiptVerdict* verdict, const PolicyParams& params, bool mark_undecided) {
    auto with_prompts = evaluate_policy(connection, receipt, check, verdict, params);
    if (!with_prompts) return fail(with_prompts.error());
    // This comes before the stored rung is read, so a risk that appeared after the decision
    // replaces, say, a stored Digest with BypassAlert.
    auto risk = latest_risk_time(connection, receipt, verdict_time_of(verdict), *with_prompts);
    if (!risk) return fail(risk.error());
    if (*risk) return ShownRung{RungChoice{Rung::BypassAlert, std::nullopt}};

    auto stored = stored_rung(connection, receipt.id);
    if (!stored) return fail(stored.error());
    if (*stored) return *stored;

    // Without an answer there is nothing to base a rung on, so the result is empty and not a
    // default rung.
    if (!is_answered_check(check)) return ShownRung{};
    auto latest = is_latest_receipt(connection, receipt);
    if (!latest) return fail(latest.error());
    if (verdict == nullptr && *latest) {
        // Decided afresh on each call and not saved, so the shown rung can change until an entry
        // is stored.
        auto decision = decide_rung(connection, receipt, check, params.cost_ratio, true);
        if (!decision) return fail(decision.error());
        // Marked only once the decision has succeeded, and only on this path: a receipt with a
        // stored rung, a verdict or a newer version is never marked here.
        if (mark_undecided) mark_receipt_undecided(connection, receipt.id);
        return ShownRung{choice_of(*decision)};
    }
    return provisional_rung(connection, receipt, check, verdict);
}

Result<std::optional<std::string>> latest_bypass_at(db::Connection& connection, std::string_view task_id) {
    return db::queries::ticket_latest_bypass_at(connection, task_id);
}

Result<void> record_bypass_alert(db::Connection& connection, const TicketReceipt& receipt, const LedgerEntry* entry,
                                 std::string_view bypass_at) {
    std::optional<LedgerJustification> earlier;
    if (entry != nullptr) {
        earlier = db::queries::parse_justification(entry->justification_json);
        // The new row carries the BypassAlert rung, so the fact that the agent was asked would be
        // lost unless it moved into the justification.
        if (entry->rung == Rung::AskAgent) earlier->asked_agent = true;
    }
    const auto justification = build_justification(earlier, BypassUpdate{std::string(bypass_at)});
    db::queries::NewLedgerEntry row;
    row.receipt_id = receipt.id;
    row.project_id = receipt.project_id;
    // Posterior, amount spent and week carry over from the earlier entry, so an alert does not
    // reset what was already booked. Without an entry the two numbers start at 0 and the week is
    // left unset.
    row.posterior = entry != nullptr ? entry->posterior : 0.0;
    row.spent = entry != nullptr ? entry->spent : 0.0;
    row.rung = Rung::BypassAlert;
    row.decided_at = util::time::now_rfc3339_millis();
    row.justification_json = db::queries::write_justification(justification);
    if (entry != nullptr) row.week_start = entry->week_start;
    return db::queries::insert_ledger_entry(connection, row);
}

// Despite its form this is not a plain query: when a newer risk stands it writes the alert to the
// ledger, and the result only says whether to announce it. Calling it just to look would use up
// the alert.
Result<bool> bypass_alert_due(db::Connection& connection, const TicketReceipt& receipt, const PolicyParams& params) {
    auto latest = is_latest_receipt(connection, receipt);
    if (!latest) return fail(latest.error());
    if (!*latest) return false;
    auto verdict = db::queries::latest_verdict_for_receipt(connection, receipt.id);
    if (!verdict) return fail(verdict.error());
    auto check = db::queries::get_zerk_check(connection, receipt.id);
    if (!check) return fail(check.error());
    // These pointers refer into the local results, which must stay alive and unchanged until the
    // last use below.
    const ReceiptVerdict* verdict_row = *verdict ? &**verdict : nullptr;
    const ZerkCheck* check_row = *check ? &**check : nullptr;

    auto with_prompts = evaluate_policy(connection, receipt, check_row, verdict_row, params);
    if (!with_prompts) return fail(with_prompts.error());
    auto risk = latest_risk_time(connection, receipt, verdict_time_of(verdict_row), *with_prompts);
    if (!risk) return fail(risk.error());
    if (!*risk) return false;
    // Read before the new alert is recorded, because the final comparison needs the bypass time as
    // it was before this call.
    auto previous = latest_bypass_at(connection, receipt.task_id);
    if (!previous) return fail(previous.error());
    // A bypass already recorded at or after this risk time was announced then.
    if (*previous && !(**previous < **risk)) return false;

    auto unexcused = latest_bypass_risk_time(connection, receipt, verdict_time_of(verdict_row), *with_prompts);
    if (!unexcused) return fail(unexcused.error());
    auto entry = db::queries::get_ledger_entry(connection, receipt.id);
    if (!entry) return fail(entry.error());
    // Recorded even if the risk turns out to be excused. With a previous bypass at 10:00, a risk
    // at 10:05 and the latest unexcused risk at 09:50, the entry is written but the function
    // returns false.
    if (auto recorded = record_bypass_alert(connection, receipt, *entry ? &**entry : nullptr, **risk); !recorded) {
        return fail(recorded.error());
    }
    // An announcement needs an unexcused risk later than the previous bypass, or any unexcused
    // risk when the task had no bypass before.
    return unexcused->has_value() && (!*previous || **previous < **unexcused);
}

}  // namespace kestrune::services::policy
