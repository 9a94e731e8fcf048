// A policy decision of one receipt, without writing anything: the receipt's evidence (the judge's
// probabilities, what the agent admitted, risky files, risk actions and deleted tests), the
// posterior from the project's calibrated prior, the threshold of its cost ratio, the rung, and
// the justification record that says why. Storing it is decide.hpp's.
//
// The database operations run on the main connection the caller holds under the labelled lock and
// take no lock of their own. Path keys: backslashes turned into slashes, then lower-cased.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/policy_ledger_justification.hpp"
#include "services/policy/rung.hpp"

namespace kestrune::db {
class Connection;
}
namespace kestrune::db::queries {
struct TicketReceipt;
struct ZerkCheck;
struct Calibration;
}  // namespace kestrune::db::queries

namespace kestrune::services::policy {

using db::queries::LedgerJustification;

struct PolicyDecision {
    LedgerJustification justification;
    std::string decided_at;                // UTC milliseconds with "Z"
    std::optional<std::string> keep_week;  // the week of the entry this decision replaces
    double posterior = 0.0;                // with the admission multiplier
    Rung rung = Rung::Annotate;
};

// The updates a justification record takes.
struct DecidedUpdate {
    double p_star = 0.0;
    PolicyFeatures features;
    Rung rung = Rung::Annotate;
    std::optional<JustificationReason> digest_reason;
    bool fix_spec = false;
    bool reader = false;
};
struct BypassUpdate {
    std::string bypass_at;
};
struct ScopeNotifiedUpdate {
    std::vector<std::string> files;
};
using JustificationUpdate = std::variant<DecidedUpdate, BypassUpdate, ScopeNotifiedUpdate>;

// A fresh decision keeps only what the earlier record carries across decisions (asked_agent,
// bypass_at, scope_notified, the agent's justification); a bypass or a scope notice keeps every
// member. Always stamped with the rules and program versions.
LedgerJustification build_justification(const std::optional<LedgerJustification>& earlier,
                                        const JustificationUpdate& update);

// The features as the record's `evidence`: an object in member-name order;
// `risk_sanctioned_by_prompt` only when true; a float that is not finite as null.
std::string evidence_json(const PolicyFeatures& features);

// `reader`: true when a reader of the receipt asks, false when the judgement worker decides right
// after storing a check. Any read's database error ends the decision.
Result<PolicyDecision> decide_rung(db::Connection& connection, const db::queries::TicketReceipt& receipt,
                                   const db::queries::ZerkCheck* check, double cost_ratio, bool reader);

// `verdict_time`: the `created_at` of the receipt's latest user verdict, when there is one.
Result<PolicyFeatures> gather_features(db::Connection& connection, const db::queries::TicketReceipt& receipt,
                                       const db::queries::ZerkCheck* check,
                                       const std::optional<std::string>& verdict_time);

// The posterior without the admission multiplier.
double posterior_without_admission(const db::queries::Calibration& calibration, const PolicyFeatures& features);

// The check exists, has a verdict, and it is exactly "fix_spec".
bool is_fix_spec_check(const db::queries::ZerkCheck* check);

// The largest per-file probability of the check's file map, each clamped to 0..1; non-numbers and
// non-finite numbers skipped; 0 without any.
double max_flagged_file_p(const db::queries::ZerkCheck& check);

// The receipt's unexplained paths that its sections place in this ticket, in stored order (a path
// listed twice comes twice). Unreadable stored JSON is an error.
Result<std::vector<std::string>> this_ticket_files(const db::queries::TicketReceipt& receipt);

// The evidence paths of the agent-admission facts (slashed, letter case kept), sorted, each once.
std::set<std::string> admitted_paths(std::string_view facts_json);

// Whether the agent's own admissions cover one of `paths`: an admitted path equal to one of their
// keys, else a scope admission of the ticket naming one.
Result<bool> process_admits(db::Connection& connection, const db::queries::TicketReceipt& receipt,
                            const std::vector<std::string>& paths);

// Whether a scope admission utterance (not a prompt) of the ticket since its creation names one of
// the path keys. A ticket that cannot be read answers false.
Result<bool> named_in_scope_admissions(db::Connection& connection, const db::queries::TicketReceipt& receipt,
                                       const std::set<std::string>& keys);

// The agent admitted files, and none of its narrated files is named in a scope admission.
Result<bool> declared_delta_applies(db::Connection& connection, const db::queries::TicketReceipt& receipt);

}  // namespace kestrune::services::policy
