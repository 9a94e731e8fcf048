/*
 * Gathers the health figures of one project's alert policy and can put its calibration prior back
 * to the start. One pass over the ledger's interruption rows feeds two counts, the alerts of the
 * policy week and the trials and hits of the dismissal rate; the prior, canary and credit figures
 * are read after it. `policy_health_for` wraps this in the lock, checks the project first and adds
 * the freeze details that `build_policy_health` leaves unset.
 */
#include "services/policy/health.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>


#include "db/connection.hpp"
#include "db/lock_guard.hpp"
#include "db/queries/policy_ledger.hpp"
#include "db/queries/projects.hpp"
#include "db/queries/receipt_verdicts.hpp"
#include "db/queries/receipt_view_reads.hpp"
#include "db/stored_values.hpp"
#include "logging/log.hpp"
#include "services/policy/justification_credits.hpp"
#include "util/time.hpp"

namespace kestrune::services::policy {

namespace {

namespace queries = db::queries;

constexpr const char* kTarget = "kestrune_lib::services::receipt::policy::health";
constexpr std::chrono::seconds kDismissalWindow{2592000};  // 30 days
constexpr double kZ = 1.96;

// A NaN comes out as 0.0, because `std::max` keeps its first argument when the comparison is
// false.
double clamp_unit(double value) { return std::min(1.0, std::max(0.0, value)); }

// Dismissed, or judged on plan by the user on this very receipt (a carried verdict does not count).
Result<bool> waved_away(db::Connection& connection, const std::string& receipt_id) {
    // The dismissal is looked up first, so a dismissed receipt costs one query instead of two.
    auto dismissed = queries::receipt_dismissed_at(connection, receipt_id);
    if (!dismissed) return fail(dismissed.error());
    if (*dismissed) return true;
    auto verdict = queries::latest_verdict_for_receipt(connection, receipt_id);
    if (!verdict) return fail(verdict.error());
    // Only the latest verdict is looked at: an earlier on-plan verdict followed by a different one
    // does not count.
    return *verdict && (*verdict)->verdict == "on_plan" && !(*verdict)->carried_from;
}

}  // namespace

std::pair<double, double> beta_interval(double alpha, double beta) {
    const double c = alpha + beta;
    const double mean = alpha / c;
    const double half = kZ * std::sqrt(beta * alpha / ((c + 1.0) * (c * c)));
    return {clamp_unit(mean - half), clamp_unit(mean + half)};
}

// Unlike the plain normal interval this one stays useful for small counts and shares near 0 or 1.
// With k = 1 and n = 10 the centre is about 0.211 and the half width 0.193, giving about 0.018 to
// 0.404. `k` must lie within 0..n, otherwise the value under the root can turn negative.
RateInterval wilson_interval(std::int64_t k, std::int64_t n) {
    if (n < 1) return RateInterval{k, 0, 0.0, 1.0};
    const double z2 = kZ * kZ;
    const double trials = static_cast<double>(n);
    const double p = static_cast<double>(k) / trials;
    const double d = 1.0 + z2 / trials;
    const double centre = (p + z2 / (2.0 * trials)) / d;
    const double half = kZ * std::sqrt(z2 / (4.0 * trials * trials) + (1.0 - p) * p / trials) / d;
    return RateInterval{k, n, clamp_unit(centre - half), clamp_unit(centre + half)};
}

Result<PolicyHealth> build_policy_health(db::Connection& connection, std::string_view project_id,
                                         std::string_view now) {
    auto now_text = db::canonical_timestamp_quoted("now", now);
    if (!now_text) return fail(now_text.error());
    // The dereference relies on the check above: only text that `canonical_timestamp_quoted`
    // accepted gets here.
    const auto now_at = *util::time::parse_rfc3339(*now_text);
    auto week = queries::week_start_of(*now_text);
    if (!week) return fail(week.error());
    const auto since_at = now_at - kDismissalWindow;
    const std::string since = util::time::format_rfc3339_millis(since_at);

    // The query takes both lower bounds because its rows serve both counts; the loop then sorts
    // out which count each row belongs to.
    auto rows = queries::interruption_rows(connection, project_id, since, *week);
    if (!rows) return fail(rows.error());

    PolicyHealth health;
    std::int64_t n = 0;
    std::int64_t k = 0;
    for (const queries::InterruptionRow& row : *rows) {
        // This has to stay ahead of the two `continue` statements below, which concern the
        // dismissal window alone.
        if (row.week_start == *week) ++health.alerts_week;
        auto decided = db::canonical_timestamp_quoted("policy_ledger.decided_at", row.decided_at);
        if (!decided) {
            logging::warn(kTarget, "policy health: skipping a malformed decided_at",
                          {{"receipt_id", row.receipt_id}, {"error", decided.error().to_string()}});
            continue;
        }
        const auto decided_at = *util::time::parse_rfc3339(*decided);
        // Compared as instants with both ends included; a row decided later than `now` is no trial
        // either.
        if (decided_at < since_at || decided_at > now_at) continue;
        ++n;
        auto dismissed = waved_away(connection, row.receipt_id);
        if (!dismissed) return fail(dismissed.error());
        if (*dismissed) ++k;
    }

    auto prior = queries::read_calibration(connection, project_id);
    if (!prior) return fail(prior.error());
    health.prior_mean = prior->alpha / (prior->alpha + prior->beta);
    std::tie(health.prior_lo, health.prior_hi) = beta_interval(prior->alpha, prior->beta);
    health.dismissals = wilson_interval(k, n);

    auto canary = canary_health_stats(connection, project_id, kCanaryHealthWindow);
    if (!canary) return fail(canary.error());
    health.canary = canary->stats;

    // Passing `now_at` makes the credits cover the same policy week as `alerts_week`.
    auto credits = weekly_justification_credits(connection, project_id, util::time::format_rfc3339_millis(now_at));
    if (!credits) return fail(credits.error());
    health.reask_credits_week = *credits;
    health.frozen = prior->frozen;
    return health;
}

Result<PolicyHealth> policy_health_for(const std::shared_ptr<db::DbMutex>& db, const char* label,
                                       std::string_view project_id, std::string_view now) {
    // The guard lives until the function returns, so no other holder of this mutex can change the
    // prior between reading the freeze reason and reading the `frozen` flag.
    auto held = db::lock_db(db, label);
    if (!held) return fail(held.error());
    db::Connection& connection = **held;
    auto project = queries::get_project_row(connection, std::string(project_id));
    if (!project) return fail(project.error());
    auto frozen = queries::frozen_state(connection, project_id);
    if (!frozen) return fail(frozen.error());
    auto health = build_policy_health(connection, project_id, now);
    if (!health) return fail(health.error());
    health->frozen_reason = frozen->reason;
    health->frozen_at = frozen->frozen_at;
    return health;
}

Result<queries::Calibration> reset_project_calibration(const std::shared_ptr<db::DbMutex>& db, const char* label,
                                                       std::string_view project_id) {
    auto held = db::lock_db(db, label);
    if (!held) return fail(held.error());
    db::Connection& connection = **held;
    auto project = queries::get_project_row(connection, std::string(project_id));
    if (!project) return fail(project.error());
    auto reset = queries::reset_prior(connection, project_id);
    if (!reset) return fail(reset.error());
    // Read again under the same lock, so the answer shows the stored row and not an assumed
    // starting value.
    return queries::read_calibration(connection, project_id);
}

}  // namespace kestrune::services::policy
