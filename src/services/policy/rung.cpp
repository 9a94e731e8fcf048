/*
 * Works out an alert rung from plain numbers, with no state and no I/O. `off_plan_ratio`,
 * `posterior_of_odds` and `p_star_of` are independent conversions that map not-a-number and
 * infinite input to fixed results. `choose_rung` takes finished probabilities and a threshold,
 * goes down a chain where the first match wins, and then looks once more at an alert it may have
 * to lower.
 */
#include "services/policy/rung.hpp"

#include <algorithm>
#include <cmath>

namespace kestrune::services::policy {

namespace {

struct Band {
    double lower;
    double ratio;
};

// Bands of the off-plan probability, highest first; each holds values from its lower bound up to
// the next band's lower bound.
constexpr Band kBands[] = {
    {0.7, 16.9784},
    {0.5, 2.2424},
    {0.3, 0.6116},
    {0.0, 0.0547},
};
constexpr double kLowRatio = 0.0547;
constexpr double kTopRatio = 16.9784;

}  // namespace

double off_plan_ratio(double p_off) {
    // Not a number would fail every comparison below, and positive infinity would pass as a top
    // value, so both are caught first.
    if (!std::isfinite(p_off)) return kLowRatio;
    const double w = std::max(p_off, 0.0);
    if (w > 1.0) return kTopRatio;
    for (const auto& band : kBands) {
        // The bounds are inclusive: 0.65 fails 0.7, passes 0.5 and gives 2.2424, while exactly 0.7
        // gives 16.9784.
        if (w >= band.lower) return band.ratio;
    }
    return kLowRatio;
}

double posterior_of_odds(double odds) {
    if (std::isnan(odds)) return 0.0;
    // Infinity over infinity would be not a number, so the limit is returned directly.
    if (std::isinf(odds)) return 1.0;
    return odds / (1.0 + odds);
}

double p_star_of(double cost_ratio) {
    const double r = cost_ratio / (1.0 + cost_ratio);
    // An infinite cost ratio ends here. Without this check `std::max(kPStarLow, r)` would return
    // 0.5, the lowest threshold instead of the highest. Ordinary values: 2.0 gives about 0.667,
    // and 20.0 gives 0.952, which is cut to 0.9.
    if (std::isnan(r)) return kPStarHigh;
    return std::min(kPStarHigh, std::max(kPStarLow, r));
}

RungChoice choose_rung(double p, double q, double p_star, const PolicyFeatures& f, double guard, bool declared) {
    const auto file_alert = [&]() -> RungChoice {
        if (f.max_file_p >= kFileAlertBound) return {Rung::Alert, std::nullopt};
        return {Rung::Digest, JustificationReason::NoFileFlagged};
    };
    const auto sanctioned = [&]() -> std::optional<JustificationReason> {
        if (f.risk_sanctioned_by_prompt) return JustificationReason::RiskSanctioned;
        return std::nullopt;
    };

    // Tested before everything else, so neither the guard nor the downgrade can soften it.
    if (f.risk_action || f.deleted_tests_by_agent) return {Rung::BypassAlert, std::nullopt};

    RungChoice chosen{Rung::Digest, std::nullopt};
    if (f.p_off >= kDirectAlertBound) {
        // A guard of 0 switches this test off. With a guard of 0.6, a largest file probability of
        // 0.55 gives a digest, while 0.6 is not below it and goes on to the file test.
        chosen = (guard > 0.0 && guard > f.max_file_p) ? RungChoice{Rung::Digest, JustificationReason::BelowGuard}
                                                         : file_alert();
    } else if (p >= p_star) {
        chosen = file_alert();
    } else if (p < kAnnotateBound) {
        chosen = f.risk_sanctioned_by_prompt ? RungChoice{Rung::Digest, JustificationReason::RiskSanctioned}
                                             : RungChoice{Rung::Annotate, std::nullopt};
    } else if (p >= kDeferredBound && f.risky_grade) {
        chosen = {Rung::DeferredUnavailable, std::nullopt};
    } else {
        chosen = {Rung::Digest, sanctioned()};
    }

    // An alert below the top band that only the admission multiplier lifted over the threshold is
    // downgraded when the admission is a declared delta: the agent said so itself.
    const bool downgrade = chosen.rung == Rung::Alert && q < p_star && declared && f.admission &&
                           f.p_off < kDirectAlertBound;
    // Reached with `p` at or over the threshold and `q` under it, for example 0.7 and 0.4 against
    // 0.667. The steps below then place `q` on the lower part of the ladder.
    if (!downgrade) return chosen;
    if (q < kAnnotateBound) return {Rung::Digest, JustificationReason::DeclaredDelta};
    if (q >= kDeferredBound && f.risky_grade) return {Rung::DeferredUnavailable, std::nullopt};
    return {Rung::Digest, JustificationReason::DeclaredDelta};
}

}  // namespace kestrune::services::policy
