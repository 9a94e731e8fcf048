// The project bodies as the API reads them: the two records' different member orders, null
// versus absence, text-only members, dropped extras and the exact refusals.
#include "api/records/project_bodies.hpp"

#include <gtest/gtest.h>

#include "records/refusal_text.hpp"

namespace kestrune::api::records {
namespace {

using api::testing::refusal_text;
using api::testing::RefusalCase;
using api::testing::shape_refusal;
using api::testing::syntax_refusal;

// The tie holds references, so the record must outlive the comparison; a temporary made inside
// EXPECT_EQ does, since it lives to the end of that expression. A member added to the record must
// be added here too, or differences in it go unnoticed.
auto fields(const CreateProjectRequest& r) {
    return std::tie(r.name, r.goal_statement, r.description, r.tech_stack, r.constraints, r.non_goals,
                    r.agent_adapter_id);
}

// Tied in this record's own order, with description ahead of goal_statement.
auto fields(const UpdateProjectRequest& r) {
    return std::tie(r.name, r.description, r.goal_statement, r.tech_stack, r.constraints, r.non_goals,
                    r.agent_adapter_id);
}

TEST(ProjectBodiesTest, CreateReadsBothFormsAndDropsFieldsThatAreNotMembers) {
    struct Case {
        std::string_view body;
        CreateProjectRequest expected;
    };
    // The expected records are filled by position: slot four is tech_stack, slot seven
    // agent_adapter_id. An empty goal_statement satisfies the required member, and the adapter id
    // is read without asking whether such an adapter exists.
    const Case cases[] = {
        {R"({"name":"n","goal_statement":"g"})", {"n", "g", {}, {}, {}, {}, {}}},
        {R"({"report_hook_enabled":true,"mcp_token":"t","goal_statement":"","name":"n","tech_stack":"C++, SQLite",)"
         R"("description":null,"agent_adapter_id":"no-such-adapter"})",
         {"n", "", {}, "C++, SQLite", {}, {}, "no-such-adapter"}},
        {R"(["n","g",null,null,null,null,null])", {"n", "g", {}, {}, {}, {}, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto read = read_json_body<CreateProjectRequest>(c.body);
        // Stops the test at the first refused body, because the next line dereferences the result.
        ASSERT_TRUE(read) << read.error().text;
        EXPECT_EQ(fields(*read), fields(c.expected));
    }
}

TEST(ProjectBodiesTest, UpdateReadsEveryMemberAsOptional) {
    struct Case {
        std::string_view body;
        UpdateProjectRequest expected;
    };
    // Absent and null give the same default record, so its user cannot tell them apart. An empty
    // string is a value: non_goals, the sixth slot, ends as "" rather than unset.
    const Case cases[] = {
        {"{}", {}},
        {R"({"description":null})", {}},
        {R"({"non_goals":"","id":"other","active_task_id":"t"})", {{}, {}, {}, {}, {}, "", {}}},
        {R"([null,null,null,null,null,null,null])", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto read = read_json_body<UpdateProjectRequest>(c.body);
        ASSERT_TRUE(read) << read.error().text;
        EXPECT_EQ(fields(*read), fields(c.expected));
    }
}

// The records declare their members in different orders, so one array lands differently.
TEST(ProjectBodiesTest, ArrayPositionsFollowEachRecordsOwnOrder) {
    // Seven different texts, so that a swapped pair shows. Slot two is goal_statement when
    // creating and description when updating; slot three is the reverse.
    constexpr std::string_view kArray = R"(["n","second","third","ts","c","ng","a"])";
    auto created = read_json_body<CreateProjectRequest>(kArray);
    ASSERT_TRUE(created) << created.error().text;
    EXPECT_EQ(fields(*created), fields(CreateProjectRequest{"n", "second", "third", "ts", "c", "ng", "a"}));
    auto updated = read_json_body<UpdateProjectRequest>(kArray);
    ASSERT_TRUE(updated) << updated.error().text;
    EXPECT_EQ(fields(*updated), fields(UpdateProjectRequest{"n", "second", "third", "ts", "c", "ng", "a"}));
    // Checked by name, because the positional comparisons above would still hold if a record and
    // its reader were reordered together.
    EXPECT_EQ(created->goal_statement, "second");
    EXPECT_EQ(updated->goal_statement, "third");
}

TEST(ProjectBodiesTest, Refusals) {
    // A missing member is found at the closing brace, column 19 in the first body, where name is
    // reported ahead of the equally missing goal_statement. A list or object in place of text is
    // reported one column before its bracket: 14 for the [ at 15. The dropped mcp_token must still
    // be valid JSON, so its bad literal gives 400.
    const RefusalCase create_cases[] = {
        {R"({"description":"d"})", shape_refusal("missing field `name` at line 1 column 19")},
        {R"({"name":"n"})", shape_refusal("missing field `goal_statement` at line 1 column 12")},
        {R"({"name":"n","goal_statement":null})",
         shape_refusal("goal_statement: invalid type: null, expected a string at line 1 column 33")},
        {R"({"tech_stack":["C++","SQLite"]})",
         shape_refusal("tech_stack: invalid type: sequence, expected a string at line 1 column 14")},
        {R"({"agent_adapter_id":{}})",
         shape_refusal("agent_adapter_id: invalid type: map, expected a string at line 1 column 20")},
        {R"(["n","g",null,null,null,null])",
         shape_refusal("invalid length 6, expected struct CreateProjectRequest with 7 elements at line 1 column 29")},
        {"42", shape_refusal("invalid type: integer `42`, expected struct CreateProjectRequest at line 1 column 2")},
        {R"({"mcp_token":tru})", syntax_refusal("mcp_token: expected ident at line 1 column 17")},
    };
    for (const auto& c : create_cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(refusal_text<CreateProjectRequest>(c.body), c.expected);
    }
    // A repeated key is refused at the end of its second name, column 18, ahead of its value. Too
    // few elements is a shape error, too many a syntax error: the eighth null starts at column 37.
    const RefusalCase update_cases[] = {
        {R"({"name":"a","name":"b"})", shape_refusal("duplicate field `name` at line 1 column 18")},
        {R"({"constraints":false})",
         shape_refusal("constraints: invalid type: boolean `false`, expected a string at line 1 column 20")},
        {R"([null,null,null,null,null])",
         shape_refusal("invalid length 5, expected struct UpdateProjectRequest with 7 elements at line 1 column 26")},
        {R"([null,null,null,null,null,null,null,null])", syntax_refusal("trailing characters at line 1 column 37")},
    };
    for (const auto& c : update_cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(refusal_text<UpdateProjectRequest>(c.body), c.expected);
    }
}

}  // namespace
}  // namespace kestrune::api::records
