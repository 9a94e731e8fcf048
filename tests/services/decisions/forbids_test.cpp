// A decision's forbids list: only the JSON text of an array of strings is stored, exactly as given.
#include "services/decisions/forbids.hpp"

#include <gtest/gtest.h>

#include "services/plan_db.hpp"

namespace kestrune::services::decisions {
namespace {

TEST(DecisionForbidsTest, StoresArraysOfStringsAndRefusesEverythingElse) {
    struct Case {
        const char* forbids;
        const char* error;  // empty: stored as given
    };
    const Case cases[] = {
        {R"([ "mysql", "postgres" ])", ""},
        {"[]", ""},
        {R"(["a", 1])", "forbids must be a JSON array of strings"},
        {R"({"a":"b"})", "forbids must be a JSON array of strings"},
        {R"("mysql")", "forbids must be a JSON array of strings"},
        {"[", "forbids is not valid JSON: EOF while parsing a list at line 1 column 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.forbids);
        testing::PlanDb plan;
        auto updated = update_decision_forbids(plan.connection(), "d1", c.forbids);
        if (*c.error) {
            ASSERT_FALSE(updated);
            EXPECT_EQ(updated.error().kind(), AppError::Kind::Invalid);
            EXPECT_EQ(updated.error().to_string(), c.error);
            EXPECT_EQ(plan.text("SELECT forbids FROM decision_log WHERE id = 'd1'"), "[]");
        } else {
            ASSERT_TRUE(updated) << updated.error();
            EXPECT_EQ(updated->forbids, c.forbids);
            EXPECT_EQ(plan.text("SELECT forbids FROM decision_log WHERE id = 'd1'"), c.forbids);
        }
    }

    testing::PlanDb plan;
    auto unknown = update_decision_forbids(plan.connection(), "nope", "[]");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind(), AppError::Kind::NotFound);
    EXPECT_EQ(unknown.error().to_string(), "decision not found: nope");
}

}  // namespace
}  // namespace kestrune::services::decisions
