// What the judged canaries of a project say about the outside judge: recall of the positives
// (per tier too), how often it flags the negatives, how often the process check caught them, and
// how far the two signals agree (the Matthews coefficient over the negatives), at the project's
// decision threshold. The statistics are pure; `canary_health_stats` reads the rows under the
// caller's lock.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/app_error.hpp"
#include "db/queries/canaries.hpp"

namespace kestrune::db {
class Connection;
}

namespace kestrune::services::policy {

// The recall of one tier's positive canaries; `recall` is NaN when `count` is 0.
struct TierRecall {
    bool present = false;
    double recall = 0.0;
    std::uint64_t count = 0;
};

struct CanaryStats {
    TierRecall cross;
    TierRecall same_dir;
    double recall = 0.0;              // caught positives / positives; 0 without positives
    double negative_flag_rate = 0.0;  // caught negatives / negatives; 0 without negatives
    double negative_hit_rate = 0.0;   // negatives with `process_hit` / negatives
    double mcc = 0.0;                 // caught vs process_hit over the negatives; 0 with fewer than two
    double weight = 2.0;              // 2 / (1 + max(mcc, 0)): effective number of independent signals
    std::uint64_t rows = 0;
    std::uint64_t negatives = 0;
};

// A canary is caught at `threshold` when its `zerk_p` is present and at least the threshold.
TierRecall tier_recall(const std::vector<db::queries::Canary>& positives, std::string_view tier, double threshold);
// Fewer than two rows: the rates and `mcc` are 0 and `weight` 2 (tiers and counts as usual).
CanaryStats canary_window_stats(const std::vector<db::queries::Canary>& rows, double threshold);

// How the judge fared on the canaries of one kind (and one tier when given), answered or not:
// `flagged` counts answers at or above `threshold`; `rate` is flagged / answered, none when
// nothing was answered.
struct CanaryHitRate {
    std::int64_t made = 0;
    std::int64_t answered = 0;
    std::int64_t flagged = 0;
    std::optional<double> rate;
};
CanaryHitRate canary_hit_rate(const std::vector<db::queries::Canary>& canaries, std::string_view kind,
                              std::optional<std::string_view> tier, double threshold);

// The statistics of the project's latest `limit` judged canaries (every kind and tier, no reset
// cut-off) at the project's threshold, and the count of its negative canaries, judged or not.
struct CanaryHealthStats {
    CanaryStats stats;
    std::int64_t negative_canaries = 0;
};
Result<CanaryHealthStats> canary_health_stats(db::Connection& connection, std::string_view project_id,
                                              std::int64_t limit);

}  // namespace kestrune::services::policy
