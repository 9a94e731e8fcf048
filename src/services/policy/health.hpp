// How the alert policy of one project is doing: interruptions this policy week, the share of the
// last 30 days' interruptions the developer waved away (with its Wilson interval), the calibration
// prior with its interval and freeze, the canary statistics and this week's re-ask credits. And
// the one write the health view offers: putting the prior back to its start.
//
// `build_policy_health` runs on the caller's connection under the caller's lock; the two
// `*_for` operations take the labelled lock themselves and hold it for their whole run.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_error.hpp"
#include "db/queries/policy_calibration.hpp"
#include "services/policy/canary_stats.hpp"

namespace kestrune::db {
class Connection;
class DbMutex;
}  // namespace kestrune::db

namespace kestrune::services::policy {

// `k` hits out of `n` trials and the interval of their share, both ends within 0..1.
struct RateInterval {
    std::int64_t k = 0;
    std::int64_t n = 0;
    double lo = 0.0;
    double hi = 1.0;
    bool operator==(const RateInterval&) const = default;
};

struct PolicyHealth {
    std::int64_t alerts_week = 0;  // interruptions booked in the current policy week
    RateInterval dismissals;       // interruptions of the last 30 days the developer dismissed
    double prior_mean = 0.0;
    double prior_lo = 0.0;
    double prior_hi = 0.0;
    CanaryStats canary;  // the latest judged canaries, window kCanaryHealthWindow
    bool frozen = false;
    double reask_credits_week = 0.0;
    std::optional<db::queries::FreezeReason> frozen_reason;
    std::optional<std::string> frozen_at;
};

inline constexpr std::int64_t kCanaryHealthWindow = 20;

// The normal approximation of a Beta(a, b) 95 % interval, clamped to 0..1.
std::pair<double, double> beta_interval(double alpha, double beta);
// The Wilson score interval at z = 1.96; n < 1 gives [k, 0, 0.0, 1.0].
RateInterval wilson_interval(std::int64_t k, std::int64_t n);

// The figures at `now` (RFC 3339), without `frozen_reason` / `frozen_at`. A ledger row whose
// `decided_at` does not parse still counts in `alerts_week`, is left out of `dismissals` and is
// logged; any failed read fails the whole answer.
Result<PolicyHealth> build_policy_health(db::Connection& connection, std::string_view project_id,
                                         std::string_view now);

// The whole answer under the labelled lock: NotFound "project not found: <id>" for an unknown project.
Result<PolicyHealth> policy_health_for(const std::shared_ptr<db::DbMutex>& db, const char* label,
                                       std::string_view project_id, std::string_view now);

// Puts the project's prior back to its start (unfrozen) and answers it as read back; NotFound
// for an unknown project, nothing written.
Result<db::queries::Calibration> reset_project_calibration(const std::shared_ptr<db::DbMutex>& db, const char* label,
                                                           std::string_view project_id);

}  // namespace kestrune::services::policy
