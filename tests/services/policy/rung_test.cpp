// The arithmetic of a decision and its ladder: band edges of the off-plan probability, the
// threshold of a cost ratio, the posterior's odds, and the rung each evidence picks, including the
// guard and the declared-delta downgrade of an alert.
#include "services/policy/rung.hpp"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace kestrune::services::policy::rung_test {
namespace {

// Pins the numbers behind a decision, then the order in which its steps are tried. The formula
// tests map a probability, a cost ratio and odds, not-a-number and infinity included. The ladder
// tests set PolicyFeatures by hand, pass them to choose_rung with a posterior, a threshold and a
// guard, and compare the rung together with its reason.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A band includes its lower edge: 0.2999 still gives 0.0547, while 0.3 gives 0.6116. Finite values
// outside 0 to 1 take the nearest end band, but positive infinity drops to the lowest band, as
// not-a-number does.
TEST(PolicyRungArithmetic, BandEdgesPickTheirRatio) {
    const struct {
        double p_off;
        double ratio;
    } cases[] = {
        {0.0, 0.0547},  {0.2999, 0.0547}, {0.3, 0.6116},    {0.4999, 0.6116}, {0.5, 2.2424},
        {0.6999, 2.2424}, {0.7, 16.9784}, {1.0, 16.9784},   {1.5, 16.9784},   {-0.4, 0.0547},
        {kNaN, 0.0547}, {kInf, 0.0547},   {-kInf, 0.0547},
    };
    for (const auto& c : cases) EXPECT_EQ(off_plan_ratio(c.p_off), c.ratio) << c.p_off;
}

// A ratio x becomes x / (1 + x), held between 0.5 and 0.9, so 20 gives 20/21 before the clamp.
// Input with no usable quotient ends at the upper bound, where the posterior finds it hardest to
// alert.
TEST(PolicyRungArithmetic, CostRatioGivesAClampedThreshold) {
    EXPECT_DOUBLE_EQ(p_star_of(2.0), 2.0 / 3.0);
    EXPECT_EQ(p_star_of(0.5), 0.5);  // r = 1/3, clamped up
    EXPECT_EQ(p_star_of(1.0), 0.5);
    EXPECT_EQ(p_star_of(20.0), 0.9);  // r = 0.952, clamped down
    EXPECT_EQ(p_star_of(kNaN), 0.9);
    EXPECT_EQ(p_star_of(kInf), 0.9);  // inf / inf is not a number
}

// Odds o become o / (1 + o): 16.9784 / 19 is 0.8936, and 0.8936 / 1.8936 is 0.4719. Infinite odds
// have to be answered apart, since inf / inf is not a number.
TEST(PolicyRungArithmetic, OddsBecomeAProbability) {
    EXPECT_EQ(posterior_of_odds(kNaN), 0.0);
    EXPECT_EQ(posterior_of_odds(kInf), 1.0);
    EXPECT_EQ(posterior_of_odds(1.0), 0.5);
    // The starting prior 1/19 with the top band.
    EXPECT_NEAR(posterior_of_odds(1.0 / 19.0 * 16.9784), 0.4719, 1e-4);
    EXPECT_NEAR(posterior_of_odds(5.0 / 19.0 * 16.9784), 0.8171, 1e-4);
}

PolicyFeatures features(double p_off, double max_file_p) {
    PolicyFeatures f;
    f.p_off = p_off;
    f.max_file_p = max_file_p;
    return f;
}

TEST(PolicyRungLadder, FirstMatchingStepDecides) {
    using R = Rung;
    using J = JustificationReason;
    auto risky = features(0.1, 0.0);
    risky.risky_grade = true;
    auto sanctioned = features(0.1, 0.0);
    sanctioned.risk_sanctioned_by_prompt = true;
    // These features also fit the top band with a flagged file, so getting BypassAlert and not
    // Alert shows that the risk action is looked at first.
    auto risk_action = features(0.9, 0.9);
    risk_action.risk_action = true;
    auto deleted_test = features(0.0, 0.0);
    deleted_test.deleted_tests_by_agent = true;

    // q equals p in each row and no delta is declared, so only the plain steps are tested. In the
    // top band 0.47 alerts although it is under 0.67, provided a file is flagged. A guard turns
    // that alert into a digest only when it is greater than max_file_p.
    const struct {
        const char* name;
        double p, q, p_star;
        PolicyFeatures f;
        double guard;
        RungChoice want;
    } cases[] = {
        {"risk action before anything", 0.9, 0.9, 0.6, risk_action, 0.0, {R::BypassAlert, {}}},
        {"deleted test", 0.01, 0.01, 0.6, deleted_test, 0.0, {R::BypassAlert, {}}},
        {"top band with a flagged file", 0.47, 0.47, 0.67, features(0.8, 0.6), 0.0, {R::Alert, {}}},
        {"top band without one", 0.47, 0.47, 0.67, features(0.8, 0.4), 0.0, {R::Digest, J::NoFileFlagged}},
        {"exactly 0.7 is the top band", 0.2, 0.2, 0.67, features(0.7, 0.5), 0.0, {R::Alert, {}}},
        {"guard above the file", 0.47, 0.47, 0.67, features(0.8, 0.6), 0.7, {R::Digest, J::BelowGuard}},
        {"guard equal to the file", 0.47, 0.47, 0.67, features(0.8, 0.6), 0.6, {R::Alert, {}}},
        {"zero guard never guards", 0.47, 0.47, 0.67, features(0.8, 0.0), 0.0, {R::Digest, J::NoFileFlagged}},
        {"posterior at the threshold", 0.67, 0.67, 0.67, features(0.6, 0.5), 0.0, {R::Alert, {}}},
        {"posterior over, no file", 0.8, 0.8, 0.67, features(0.0, 0.0), 0.0, {R::Digest, J::NoFileFlagged}},
        {"below the annotate bound", 0.049, 0.049, 0.67, features(0.1, 0.0), 0.0, {R::Annotate, {}}},
        {"below it, sanctioned", 0.049, 0.049, 0.67, sanctioned, 0.0, {R::Digest, J::RiskSanctioned}},
        {"0.05 is not below 0.05", 0.05, 0.05, 0.67, features(0.1, 0.0), 0.0, {R::Digest, {}}},
        {"deferred from 0.3 with a risky grade", 0.3, 0.3, 0.67, risky, 0.0, {R::DeferredUnavailable, {}}},
        {"just under 0.3 is a digest", 0.2999, 0.2999, 0.67, risky, 0.0, {R::Digest, {}}},
        {"middle band, sanctioned", 0.4, 0.4, 0.67, sanctioned, 0.0, {R::Digest, J::RiskSanctioned}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(choose_rung(c.p, c.q, c.p_star, c.f, c.guard, false), c.want) << c.name;
    }
}

TEST(PolicyRungLadder, DeclaredDeltaDowngradesAnAlertCarriedByTheAdmission) {
    using R = Rung;
    using J = JustificationReason;
    auto admitted = features(0.6, 0.6);
    admitted.admission = true;
    auto admitted_risky = admitted;
    admitted_risky.risky_grade = true;
    auto admitted_top = features(0.8, 0.6);
    admitted_top.admission = true;

    // With a declared delta the choice turns on q. At 0.3592, under the 0.5 threshold, the alert
    // becomes a digest, or a deferral when the grade is risky. At 0.01 the result is a digest with
    // its reason, where the plain ladder would annotate. A q equal to the threshold keeps the
    // alert.
    const struct {
        const char* name;
        double q;
        PolicyFeatures f;
        bool declared;
        RungChoice want;
    } cases[] = {
        {"declared, middle q", 0.3592, admitted, true, {R::Digest, J::DeclaredDelta}},
        {"declared, risky grade", 0.3592, admitted_risky, true, {R::DeferredUnavailable, {}}},
        {"declared, tiny q", 0.01, admitted_risky, true, {R::Digest, J::DeclaredDelta}},
        {"not declared", 0.3592, admitted, false, {R::Alert, {}}},
        {"q reaches the threshold", 0.5, admitted, true, {R::Alert, {}}},
        {"top band is never downgraded", 0.3592, admitted_top, true, {R::Alert, {}}},
    };
    for (const auto& c : cases) {
        // Posterior 0.737 at threshold 0.5: the third step alerts before the downgrade.
        EXPECT_EQ(choose_rung(0.737, c.q, 0.5, c.f, 0.0, c.declared), c.want) << c.name;
    }
}

}  // namespace
}  // namespace kestrune::services::policy::rung_test
