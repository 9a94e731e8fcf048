/*
 * Checks that an edge change outcome is written as an object with a single `outcome` member.
 */
#include "api/records/edge_change_responses.hpp"

#include <gtest/gtest.h>

namespace kestrune::api::records {
namespace {

// The enumerator's word is written in snake case: AlreadySettled becomes `already_settled`.
TEST(EdgeChangeResponsesTest, OutcomeIsTheOnlyMember) {
    const struct {
        EdgeChangeOutcome outcome;
        const char* json;
    } cases[] = {
        {EdgeChangeOutcome::Removed, R"({"outcome":"removed"})"},
        {EdgeChangeOutcome::Promoted, R"({"outcome":"promoted"})"},
        {EdgeChangeOutcome::AlreadySettled, R"({"outcome":"already_settled"})"},
    };
    for (const auto& c : cases) EXPECT_EQ(to_json(c.outcome), c.json);
}

}  // namespace
}  // namespace kestrune::api::records
