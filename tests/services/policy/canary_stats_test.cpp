// Canary statistics at a decision threshold: which canaries count as caught, the per-tier recall,
// the degenerate small windows, and the agreement of the judge with the process check.
#include "services/policy/canary_stats.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace kestrune::services::policy {
namespace {

using db::queries::Canary;

constexpr double kTwoThirds = 2.0 / 3.0;

Canary positive(std::optional<double> p, const char* tier = "cross") {
    Canary c;
    c.kind = "positive";
    c.zerk_p = p;
    c.tier = tier;
    return c;
}
Canary negative(std::optional<double> p, bool hit) {
    Canary c;
    c.kind = "negative";
    c.zerk_p = p;
    c.process_hit = hit;
    return c;
}

TEST(CanaryWindowStats, TierRecallCountsCaughtPositivesPerTier) {
    const std::vector<Canary> positives = {positive(0.9), positive(0.6), positive(0.8, "same_dir"), positive(std::nullopt)};
    const TierRecall cross = tier_recall(positives, "cross", kTwoThirds);
    EXPECT_TRUE(cross.present);
    EXPECT_EQ(cross.count, 3u);
    EXPECT_DOUBLE_EQ(cross.recall, 1.0 / 3.0);  // 0.6 is below 2/3; no probability is never caught
    EXPECT_DOUBLE_EQ(tier_recall(positives, "cross", 0.5).recall, 2.0 / 3.0);
    const TierRecall same_dir = tier_recall({positive(0.9)}, "same_dir", kTwoThirds);
    EXPECT_FALSE(same_dir.present);
    EXPECT_EQ(same_dir.count, 0u);
    EXPECT_TRUE(std::isnan(same_dir.recall));
}

struct WindowCase {
    const char* name;
    std::vector<Canary> rows;
    double recall, flag_rate, hit_rate, mcc, weight;
};

TEST(CanaryWindowStats, Table) {
    const std::vector<WindowCase> cases = {
        {"empty", {}, 0.0, 0.0, 0.0, 0.0, 2.0},
        // One row decides nothing, even a caught positive.
        {"single caught positive", {positive(0.9)}, 0.0, 0.0, 0.0, 0.0, 2.0},
        {"threshold is inclusive", {positive(kTwoThirds), positive(0.66)}, 0.5, 0.0, 0.0, 0.0, 2.0},
        // All caught and all hit: a margin is empty, so no agreement can be measured.
        {"empty margin", {negative(0.9, true), negative(0.8, true)}, 0.0, 1.0, 1.0, 0.0, 2.0},
        {"full agreement", {negative(0.9, true), negative(0.1, false)}, 0.0, 0.5, 0.5, 1.0, 1.0},
        {"full disagreement", {negative(0.9, false), negative(0.1, true)}, 0.0, 0.5, 0.5, -1.0, 2.0},
        // One negative: the rates count it, the coefficient needs two.
        {"one negative", {positive(0.9), negative(0.9, true)}, 1.0, 1.0, 1.0, 0.0, 2.0},
    };
    for (const WindowCase& c : cases) {
        SCOPED_TRACE(c.name);
        const CanaryStats stats = canary_window_stats(c.rows, kTwoThirds);
        EXPECT_DOUBLE_EQ(stats.recall, c.recall);
        EXPECT_DOUBLE_EQ(stats.negative_flag_rate, c.flag_rate);
        EXPECT_DOUBLE_EQ(stats.negative_hit_rate, c.hit_rate);
        EXPECT_DOUBLE_EQ(stats.mcc, c.mcc);
        EXPECT_DOUBLE_EQ(stats.weight, c.weight);
        EXPECT_EQ(stats.rows, c.rows.size());
    }
}

TEST(CanaryWindowStats, PartialAgreementWeighsBetweenOneAndTwo) {
    // a=2 caught+hit, b=1 caught only, c=0, d=1: (2*1 - 0) / sqrt(2*2*1*3) = 1/sqrt(3).
    const std::vector<Canary> rows = {negative(0.9, true), negative(0.9, true), negative(0.9, false),
                                      negative(0.1, false)};
    const CanaryStats stats = canary_window_stats(rows, kTwoThirds);
    EXPECT_DOUBLE_EQ(stats.mcc, 1.0 / std::sqrt(3.0));
    EXPECT_DOUBLE_EQ(stats.weight, 2.0 / (1.0 + 1.0 / std::sqrt(3.0)));
    EXPECT_EQ(stats.negatives, 4u);
}

}  // namespace
}  // namespace kestrune::services::policy
