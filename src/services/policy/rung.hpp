// The arithmetic of a policy decision: the likelihood ratio of the judge's off-plan probability,
// the posterior from a calibration prior, the threshold a cost ratio gives, and the fixed ladder
// that turns them and a receipt's evidence into an alert rung. Pure; any thread.
#pragma once

#include <optional>

#include "db/queries/policy_ledger.hpp"
#include "db/queries/policy_ledger_justification.hpp"

namespace kestrune::services::policy {

using db::queries::JustificationReason;
using db::queries::Rung;

// A receipt's evidence, as the decision reads it.
struct PolicyFeatures {
    double p_off = 0.0;             // the check's off-plan probability clamped to 0..1; 0 without one
    double justification_lr = 1.0;  // neutral
    double max_file_p = 0.0;        // the largest per-file probability of the check
    bool admission = false;         // the process admits the narrated or admitted files
    bool risky_grade = false;       // a file of the ticket's own section is risky or a deterministic path
    bool risk_action = false;       // a risk action stands unsanctioned
    bool risk_sanctioned_by_prompt = false;
    bool deleted_tests_by_agent = false;
    bool operator==(const PolicyFeatures&) const = default;
};

// What callers pass: the project's effective judgement settings (2.0 and false while the policy is
// locked). The decision reads only `cost_ratio`; the alert state reads both.
// The judgement's `PolicyInput` is this record.
struct PolicyParams {
    double cost_ratio = 2.0;
    bool alert_on_deterministic = false;
    bool operator==(const PolicyParams&) const = default;
};

// A rung and why, as a reader shows it.
struct RungChoice {
    Rung rung;
    std::optional<JustificationReason> reason;
    bool operator==(const RungChoice&) const = default;
};

// What a receipt shows now; none when it has no decision and none can be made.
using ShownRung = std::optional<RungChoice>;

inline constexpr double kDirectAlertBound = 0.7;  // also the top band's lower bound
inline constexpr double kFileAlertBound = 0.5;
inline constexpr double kAnnotateBound = 0.05;
inline constexpr double kDeferredBound = 0.3;
inline constexpr double kAdmissionMultiplier = 5.0;
inline constexpr double kPStarLow = 0.5;
inline constexpr double kPStarHigh = 0.9;

// The likelihood ratio of the band an off-plan probability falls in (not finite: the low band).
double off_plan_ratio(double p_off);
// odds / (1 + odds); not a number gives 0, infinite gives 1.
double posterior_of_odds(double odds);
// r / (1 + r) clamped to 0.5..0.9; not a number gives 0.9.
double p_star_of(double cost_ratio);

// The first matching step of the ladder, then the declared-delta downgrade of an alert.
RungChoice choose_rung(double p, double q, double p_star, const PolicyFeatures& f, double guard, bool declared);

}  // namespace kestrune::services::policy
