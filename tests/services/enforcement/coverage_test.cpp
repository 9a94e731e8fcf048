// Enforcement coverage: which plan items count as machine-checkable, over malformed stored JSON
// as well as well-formed.
#include "services/enforcement/coverage.hpp"

#include <gtest/gtest.h>

#include "services/plan_db.hpp"

namespace kestrune::services::enforcement {
namespace {

using testing::PlanDb;

// Writes plan items of varying quality into a test database and checks the pairs of counters that
// compute_enforcement_coverage returns, each pair giving the items present and those that are
// machine-checkable. The first test varies the two JSON lists stored in the project row, and the
// second covers items that have rows of their own. The last one shows that an unknown project is
// an error and not a set of zero counts.
TEST(EnforcementCoverageTest, ProjectListsCountTheirEnforceableEntries) {
    struct Case {
        const char* constraints;
        const char* non_goals;
        std::uint64_t constraints_total, constraints_enforceable, non_goals_total, non_goals_enforceable;
    };
    // An entry adds to the total whatever its shape, so [1, 2] counts as two non-goals with none
    // enforceable. A constraint is enforceable only if its pattern is a non-empty string;
    // {"pattern":["z"]} is not. A column that holds no JSON array, be it empty, plain text or an
    // object, counts as having no entries.
    const Case cases[] = {
        {R"(["No network calls", {"constraint":"x","pattern":"axios"}])", "[]", 2, 1, 0, 0},
        {R"(["plain", {"constraint":"x","pattern":""}, {"constraint":"y","pattern":"z"}, {"pattern":["z"]}])",
         "[]", 4, 1, 0, 0},
        {"", "", 0, 0, 0, 0},
        {"No network calls", "{\"path_globs\":\"src\"}", 0, 0, 0, 0},
        {R"({"constraint":"x","pattern":"axios"})", "[1, 2]", 0, 0, 2, 0},
        {"[]",
         R"(["plain", {"path_globs":" , ,"}, {"path_globs":[""]}, {"path_globs":[1,2]}, {"path_globs":"src/**, "},
            {"non_goal":"no globs"}, {"path_globs":null}, {"path_globs":"\u00a0\t"}])",
         0, 0, 8, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.constraints) + " | " + c.non_goals);
        // This seed inserts a project row and no decisions, phases or documents, so the counters
        // not set below keep their defaults.
        PlanDb plan("INSERT INTO project (id, name, goal_statement) VALUES ('P', 'Project', 'goal');");
        // The columns are bound as parameters, so quotes and broken JSON arrive exactly as written
        // in the table.
        ASSERT_TRUE(plan.connection().execute("UPDATE project SET constraints = ?1, non_goals = ?2 WHERE id = 'P'",
                                              c.constraints, c.non_goals));
        auto coverage = compute_enforcement_coverage(plan.connection(), "P");
        ASSERT_TRUE(coverage) << coverage.error();
        EnforcementCoverage expected;
        expected.constraints_total = c.constraints_total;
        expected.constraints_enforceable = c.constraints_enforceable;
        expected.non_goals_total = c.non_goals_total;
        expected.non_goals_enforceable = c.non_goals_enforceable;
        EXPECT_EQ(*coverage, expected);
    }
}

TEST(EnforcementCoverageTest, DecisionsPhasesAndSpecDocuments) {
    PlanDb plan;
    plan.exec(R"sql(
        INSERT INTO decision_log (id, project_id, decision, made_by, forbids) VALUES
            ('d2', 'P', 'a', 'user', '[]'), ('d3', 'P', 'b', 'user', '{"x":["y"]}'), ('d4', 'P', 'c', 'user', 'not json'),
            ('d5', 'P', 'd', 'user', '["mysql"]'), ('d6', 'P', 'e', 'user', '[1, "x"]');
        INSERT INTO phase (id, project_id, name, phase_order, path_globs) VALUES
            ('ph2', 'P', 'b', 2, '["src/**"]'), ('ph3', 'P', 'c', 3, 'src/**,docs/**'), ('ph4', 'P', 'd', 4, '[""]');
        INSERT INTO context_node (id, project_id, name, type, scope_level, content, active) VALUES
            ('n3', 'P', 'rule', 'rule', 'project', 't', 1), ('n4', 'P', 'old spec', 'spec', 'project', 't', 0),
            ('n5', 'P', 'std', 'standard', 'project', 't', 1);
        -- n1 mapped twice, n2 only by another project's mapping; rule and inactive nodes count nowhere.
        INSERT INTO file_mapping (id, project_id, glob_pattern, context_node_id) VALUES
            ('m1', 'P', 'api/**', 'n1'), ('m2', 'P', 'docs/**', 'n1'), ('m3', 'Q', 'x/**', 'n2'),
            ('m4', 'P', 'r/**', 'n3'), ('m5', 'P', 'o/**', 'n4'), ('m6', 'P', 's/**', 'n5');
    )sql");
    auto coverage = compute_enforcement_coverage(plan.connection(), "P");
    ASSERT_TRUE(coverage) << coverage.error();
    // The seed's d1 and ph1 hold the default '[]'.
    EXPECT_EQ(*coverage, (EnforcementCoverage{1, 0, 1, 0, 6, 2, 4, 2, 3, 2}));
}

TEST(EnforcementCoverageTest, UnknownProjectIsNotFound) {
    PlanDb plan;
    auto coverage = compute_enforcement_coverage(plan.connection(), "nope");
    ASSERT_FALSE(coverage);
    EXPECT_EQ(coverage.error().kind(), AppError::Kind::NotFound);
    EXPECT_EQ(coverage.error().to_string(), "project not found: nope");
}

}  // namespace
}  // namespace kestrune::services::enforcement
