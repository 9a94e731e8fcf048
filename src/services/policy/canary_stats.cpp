/*
 * Turns canary rows into rates at one decision threshold. `canary_health_stats` derives that
 * threshold from the project's cost ratio, loads the window and passes both to
 * `canary_window_stats`, which splits the rows by kind and tallies them. `canary_hit_rate` is a
 * separate path whose caller supplies rows and threshold. The two differ on a canary without an
 * answer: recall counts it as a miss, while the hit rate leaves it out of the denominator.
 */
#include "services/policy/canary_stats.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "services/judgement/zerk_settings.hpp"
#include "services/policy/rung.hpp"

namespace kestrune::services::policy {

namespace {

using db::queries::Canary;

bool caught(const Canary& canary, double threshold) { return canary.zerk_p && *canary.zerk_p >= threshold; }

double share(std::uint64_t part, std::uint64_t whole) {
    return whole == 0 ? 0.0 : static_cast<double>(part) / static_cast<double>(whole);
}

// Matthews over the four cells; 0 when a margin is empty (the product under the root is 0).
double matthews(double a, double b, double c, double d) {
    // With a=2, b=1, c=1, d=4 the product is 5 * 3 * 5 * 3 = 225, so the result is (8 - 1) / 15,
    // about 0.47.
    const double product = (b + d) * ((a + c) * ((c + d) * (a + b)));
    if (product == 0.0) return 0.0;
    return (a * d - b * c) / std::sqrt(product);
}

}  // namespace

TierRecall tier_recall(const std::vector<Canary>& positives, std::string_view tier, double threshold) {
    TierRecall result;
    std::uint64_t hits = 0;
    for (const Canary& canary : positives) {
        if (canary.tier != tier) continue;
        ++result.count;
        if (caught(canary, threshold)) ++hits;
    }
    result.present = result.count > 0;
    // NaN keeps a tier without canaries apart from a tier where none was caught, which gives 0.
    result.recall = result.count == 0 ? std::numeric_limits<double>::quiet_NaN()
                                      : static_cast<double>(hits) / static_cast<double>(result.count);
    return result;
}

CanaryStats canary_window_stats(const std::vector<Canary>& rows, double threshold) {
    std::vector<Canary> positives;
    std::vector<Canary> negatives;
    // Any kind other than "positive" lands among the negatives.
    for (const Canary& canary : rows) (canary.kind == "positive" ? positives : negatives).push_back(canary);

    CanaryStats stats;
    stats.cross = tier_recall(positives, "cross", threshold);
    stats.same_dir = tier_recall(positives, "same_dir", threshold);
    stats.rows = rows.size();
    stats.negatives = negatives.size();
    // The tiers and counts must be filled before this return, because callers get them even for a
    // short window.
    if (rows.size() < 2) return stats;

    const auto caught_positives = std::ranges::count_if(positives, [&](const Canary& c) { return caught(c, threshold); });
    stats.recall = share(static_cast<std::uint64_t>(caught_positives), positives.size());

    std::uint64_t a = 0, b = 0, c = 0, d = 0;
    for (const Canary& canary : negatives) {
        const bool flagged = caught(canary, threshold);
        // The four cells cross the judge's flag with `process_hit`: a both, b flag only, c hit
        // only, d neither.
        if (flagged && canary.process_hit) ++a;
        else if (flagged) ++b;
        else if (canary.process_hit) ++c;
        else ++d;
    }
    stats.negative_flag_rate = share(a + b, negatives.size());
    stats.negative_hit_rate = share(a + c, negatives.size());
    if (negatives.size() >= 2) {
        stats.mcc = matthews(static_cast<double>(a), static_cast<double>(b), static_cast<double>(c),
                             static_cast<double>(d));
    }
    // Clamping at 0 keeps the weight between 1 and 2: full agreement gives 1, none gives 2, and an
    // mcc of 0.47 about 1.36. Without it an mcc of -0.5 would give 4, more than the two signals
    // there are.
    stats.weight = 2.0 / (1.0 + std::max(stats.mcc, 0.0));
    return stats;
}

Result<CanaryHealthStats> canary_health_stats(db::Connection& connection, std::string_view project_id,
                                              std::int64_t limit) {
    auto input = judgement::project_policy_input(connection, project_id);
    if (!input) return fail(input.error());
    const double threshold = p_star_of(input->cost_ratio);
    auto negatives = db::queries::count_negative_canaries(connection, project_id);
    if (!negatives) return fail(negatives.error());
    auto window = db::queries::latest_judged_canaries(connection, project_id, limit);
    if (!window) return fail(window.error());
    return CanaryHealthStats{canary_window_stats(*window, threshold), std::max<std::int64_t>(*negatives, 0)};
}

CanaryHitRate canary_hit_rate(const std::vector<db::queries::Canary>& canaries, std::string_view kind,
                              std::optional<std::string_view> tier, double threshold) {
    CanaryHitRate out;
    for (const auto& canary : canaries) {
        if (canary.kind != kind || (tier && canary.tier != *tier)) continue;
        ++out.made;
        // An unanswered canary stays in `made` only, so 5 made, 4 answered and 1 flagged gives a
        // rate of 0.25, not 0.2.
        if (!canary.zerk_p) continue;
        ++out.answered;
        if (*canary.zerk_p >= threshold) ++out.flagged;
    }
    if (out.answered > 0) out.rate = static_cast<double>(out.flagged) / static_cast<double>(out.answered);
    return out;
}

}  // namespace kestrune::services::policy
