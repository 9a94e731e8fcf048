// The decision answer: ten members in field order, absent task and agent as null, `forbids` a
// string.
#include "api/records/decision_form.hpp"

#include <gtest/gtest.h>

#include "util/json/writer.hpp"

namespace kestrune::api::records {
namespace {

// One decision with its whole expected JSON; `name` becomes the test's suffix, so it has to be
// unique in the suite.
struct DecisionCase {
    const char* name;
    Decision decision;
    const char* expected;
};

class DecisionForm : public ::testing::TestWithParam<DecisionCase> {};

// Each case gets a fresh writer, so the output holds one object and nothing carried over.
TEST_P(DecisionForm, WritesEveryMemberInOrder) {
    util::json::Writer writer;
    serialize_decision(writer, GetParam().decision);
    EXPECT_EQ(writer.str(), GetParam().expected);
}

// The agent case shows forbids being escaped as a string: `["orm"]` comes out with backslashed
// quotes rather than as a nested array. The user case sets empty texts against absent ones, ""
// beside null.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecisionForm,
    ::testing::Values(
        DecisionCase{"by_agent", Decision{"d1", "p1", "t1", "Use SQLite", "small", "files", "agent", "claude", "c", R"(["orm"])"},
             R"({"id":"d1","project_id":"p1","task_id":"t1","decision":"Use SQLite","rationale":"small",)"
             R"("alternatives_considered":"files","made_by":"agent","agent_name":"claude","created_at":"c",)"
             R"("forbids":"[\"orm\"]"})"},
        DecisionCase{"by_user", Decision{"d2", "p1", std::nullopt, "x", "", "", "user", std::nullopt, "c", "[]"},
             R"({"id":"d2","project_id":"p1","task_id":null,"decision":"x","rationale":"",)"
             R"("alternatives_considered":"","made_by":"user","agent_name":null,"created_at":"c","forbids":"[]"})"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrune::api::records
