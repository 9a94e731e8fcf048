// The decision bodies as the API reads them: one create record for both routes, null versus
// absence, text-only members (`forbids` included) and the exact refusals.
#include "api/records/decision_bodies.hpp"

#include <gtest/gtest.h>

#include "records/refusal_text.hpp"

namespace kestrune::api::records {
namespace {

using api::testing::refusal_text;
using api::testing::RefusalCase;
using api::testing::shape_refusal;
using api::testing::syntax_refusal;

// Ties the members into a tuple of references so that two records compare in one EXPECT_EQ. The
// tuple borrows from `r`, which must outlive it, and a member left out here would go unchecked by
// the read tests.
auto fields(const CreateDecisionRequest& r) {
    return std::tie(r.project_id, r.task_id, r.decision, r.rationale, r.alternatives_considered, r.made_by,
                    r.agent_name);
}

// Covers the four members an update can change, in array order.
auto fields(const UpdateDecisionRequest& r) {
    return std::tie(r.decision, r.rationale, r.alternatives_considered, r.forbids);
}

// Initialisers follow project_id, task_id, decision, rationale, alternatives_considered, made_by,
// agent_name, with `{}` for an absent optional text. Absent and null optional members compare
// equal, and an empty rationale satisfies the requirement because the member was sent.
TEST(DecisionBodiesTest, CreateReadsBothForms) {
    struct Case {
        std::string_view body;
        CreateDecisionRequest expected;
    };
    const Case cases[] = {
        {R"({"project_id":"p","decision":"d","rationale":"r"})", {"p", {}, "d", "r", {}, {}, {}}},
        // made_by is the operation's to judge; forbids is not a member of this record.
        {R"({"made_by":"robot","forbids":["x"],"rationale":"","decision":"d","project_id":"p","task_id":"t",)"
         R"("agent_name":null})",
         {"p", "t", "d", "", {}, "robot", {}}},
        {R"({"project_id":"p","decision":"d","rationale":"r","made_by":null})", {"p", {}, "d", "r", {}, {}, {}}},
        {R"(["p",null,"d","r",null,null,null])", {"p", {}, "d", "r", {}, {}, {}}},
        {R"(["p","t","d","r","a","agent","claude"])", {"p", "t", "d", "r", "a", "agent", "claude"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto read = read_json_body<CreateDecisionRequest>(c.body);
        // Must stop the test on a refusal, since `*read` below has no value then; the remaining
        // cases are skipped too.
        ASSERT_TRUE(read) << read.error().text;
        EXPECT_EQ(fields(*read), fields(c.expected));
    }
}

TEST(DecisionBodiesTest, UpdateReadsEveryMemberAsOptionalText) {
    struct Case {
        std::string_view body;
        UpdateDecisionRequest expected;
    };
    const Case cases[] = {
        {"{}", {}},
        // forbids travels as text, JSON or not; the operation parses it. Members that cannot
        // change, even repeated, are dropped.
        {R"({"forbids":"not json","made_by":"user","made_by":"agent","decision":null})", {{}, {}, {}, "not json"}},
        {R"({"forbids":"[\"src/db/**\"]","rationale":""})", {{}, "", {}, R"(["src/db/**"])"}},
        {R"(["d",null,"a","[]"])", {"d", {}, "a", "[]"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto read = read_json_body<UpdateDecisionRequest>(c.body);
        ASSERT_TRUE(read) << read.error().text;
        EXPECT_EQ(fields(*read), fields(c.expected));
    }
}

// For a type error the column counts the characters consumed so far. A scalar is read to its end,
// so the 1 in `made_by` reports column 12, but a sequence is refused before its bracket is taken:
// `{"forbids":` is 11 characters and the bracket would be the twelfth.
TEST(DecisionBodiesTest, Refusals) {
    // Reading stops at the first fault, which is why the `made_by` row says nothing of its missing
    // project_id. Optional members still need their array element: six elements are refused at the
    // closing bracket, and an eighth is a syntax refusal.
    const RefusalCase create_cases[] = {
        {R"({"rationale":"r"})", shape_refusal("missing field `project_id` at line 1 column 17")},
        {R"({"project_id":"p"})", shape_refusal("missing field `decision` at line 1 column 18")},
        {R"({"project_id":"p","decision":"d"})", shape_refusal("missing field `rationale` at line 1 column 33")},
        {R"({"made_by":1})",
         shape_refusal("made_by: invalid type: integer `1`, expected a string at line 1 column 12")},
        {R"({"alternatives_considered":["a","b"]})",
         shape_refusal("alternatives_considered: invalid type: sequence, expected a string at line 1 column 27")},
        {R"({"decision":null})", shape_refusal("decision: invalid type: null, expected a string at line 1 column 16")},
        {R"({"task_id":"t","task_id":null})", shape_refusal("duplicate field `task_id` at line 1 column 24")},
        {R"(["p",null,"d","r",null,null])",
         shape_refusal("invalid length 6, expected struct CreateDecisionRequest with 7 elements at line 1 column 28")},
        {R"(["p",null,null,"r",null,null,null])",
         shape_refusal("[2]: invalid type: null, expected a string at line 1 column 14")},
        {R"(["p",null,"d","r",null,null,null,null])", syntax_refusal("trailing characters at line 1 column 34")},
    };
    for (const auto& c : create_cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(refusal_text<CreateDecisionRequest>(c.body), c.expected);
    }
    // Repeating a key is refused even when both values agree.
    const RefusalCase update_cases[] = {
        {R"({"decision":"a","decision":"a"})", shape_refusal("duplicate field `decision` at line 1 column 26")},
        {R"({"forbids":["src/db/**"]})",
         shape_refusal("forbids: invalid type: sequence, expected a string at line 1 column 11")},
        {R"(["d","r","a"])",
         shape_refusal("invalid length 3, expected struct UpdateDecisionRequest with 4 elements at line 1 column 13")},
        {"[]",
         shape_refusal("invalid length 0, expected struct UpdateDecisionRequest with 4 elements at line 1 column 2")},
        {R"("d")",
         shape_refusal("invalid type: string \"d\", expected struct UpdateDecisionRequest at line 1 column 3")},
    };
    for (const auto& c : update_cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(refusal_text<UpdateDecisionRequest>(c.body), c.expected);
    }
}

}  // namespace
}  // namespace kestrune::api::records
