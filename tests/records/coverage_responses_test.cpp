/*
 * Fixes the JSON text of the enforcement coverage record: ten counts in total/enforceable pairs,
 * zeros included.
 */
#include "api/records/coverage_responses.hpp"

#include <gtest/gtest.h>

namespace kestrune::api::records {
namespace {

// The distinct values 1 to 9 make a swapped pair show up. The last count, the largest 64-bit
// unsigned value, must come out digit for digit: a detour through double would round it to
// 18446744073709551616.
TEST(CoverageResponsesTest, AllTenCountsInOrder) {
    const struct {
        EnforcementCoverage coverage;
        std::string json;
    } cases[] = {
        {{},
         R"({"constraints_total":0,"constraints_enforceable":0,"non_goals_total":0,"non_goals_enforceable":0,)"
         R"("decisions_total":0,"decisions_enforceable":0,"phases_total":0,"phases_enforceable":0,)"
         R"("spec_docs_total":0,"spec_docs_enforceable":0})"},
        {{1, 2, 3, 4, 5, 6, 7, 8, 9, 18446744073709551615ull},
         R"({"constraints_total":1,"constraints_enforceable":2,"non_goals_total":3,"non_goals_enforceable":4,)"
         R"("decisions_total":5,"decisions_enforceable":6,"phases_total":7,"phases_enforceable":8,)"
         R"("spec_docs_total":9,"spec_docs_enforceable":18446744073709551615})"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_json(c.coverage), c.json);
}

}  // namespace
}  // namespace kestrune::api::records
