// The task bodies as the API reads them: member order, null versus absence, the three states of
// the assignee and its place at the array's end, and the exact refusals.
#include "api/records/task_bodies.hpp"

#include <gtest/gtest.h>

#include "records/refusal_text.hpp"

namespace kestrune::api::records {
namespace {

using api::testing::refusal_text;
using api::testing::RefusalCase;
using api::testing::shape_refusal;
using api::testing::syntax_refusal;

using Assignee = std::optional<std::optional<std::string>>;
// Outer optional empty: the body did not mention the assignee.
const Assignee kAbsent;
// Outer optional set, inner one empty: the body said null. The inner value has to be spelled out,
// because kNull{} would be the same as kAbsent.
const Assignee kNull{std::optional<std::string>()};

// Lists all members that the array form carries, in its order. The references point into r, so r
// must outlive the tuple.
auto fields(const CreateTaskRequest& r) {
    return std::tie(r.phase_id, r.name, r.status, r.spec, r.constraints, r.acceptance_criteria, r.context_dependencies);
}

// Chosen by argument type in the update test. Comparing the nested assignee looks at the outer
// optional first, so kNull and kAbsent differ.
auto fields(const UpdateTaskRequest& r) {
    return std::tie(r.name, r.status, r.spec, r.constraints, r.acceptance_criteria, r.context_dependencies,
                    r.task_order, r.assignee_user_id);
}

// The object form may leave out optional members and give the rest in any order; the array form
// needs seven elements and goes by position. The last case uses a different text in each place, so
// two swapped members would show.
TEST(TaskBodiesTest, CreateReadsBothForms) {
    struct Case {
        std::string_view body;
        CreateTaskRequest expected;
    };
    // An empty string is kept as a value: "constraints":"" gives "", while "spec":null gives an
    // empty optional.
    const Case cases[] = {
        {R"({"phase_id":"ph","name":"n"})", {"ph", "n", {}, {}, {}, {}, {}}},
        // Status is free text; null is not given; an unknown member, even repeated, is dropped.
        {R"({"extra":1,"name":"","status":"someday","extra":[{}],"spec":null,"phase_id":"ph","constraints":""})",
         {"ph", "", "someday", {}, "", {}, {}}},
        {R"(["ph","n",null,null,null,null,null])", {"ph", "n", {}, {}, {}, {}, {}}},
        {R"(["ph","n","done","s","c","a","d"])", {"ph", "n", "done", "s", "c", "a", "d"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto read = read_json_body<CreateTaskRequest>(c.body);
        // The error text is evaluated only when the read failed, and the test ends there, before
        // *read is used.
        ASSERT_TRUE(read) << read.error().text;
        EXPECT_EQ(fields(*read), fields(c.expected));
    }
}

// A single optional could not tell {} from {"assignee_user_id":null}; the nested one reads them as
// kAbsent and kNull. An empty string is a third thing, a set value.
TEST(TaskBodiesTest, UpdateKeepsTheAssigneesThreeStates) {
    struct Case {
        std::string_view body;
        UpdateTaskRequest expected;
    };
    // Expected values are positional, so seven empty braces come before the assignee. In the array
    // form seven nulls leave it absent, and an eighth null makes it kNull.
    const Case cases[] = {
        {"{}", {}},
        {R"({"assignee_user_id":null})", {{}, {}, {}, {}, {}, {}, {}, kNull}},
        {R"({"assignee_user_id":""})", {{}, {}, {}, {}, {}, {}, {}, Assignee("")}},
        {R"({"assignee_user_id":"u1"})", {{}, {}, {}, {}, {}, {}, {}, Assignee("u1")}},
        // The other members treat null as absence; phase_id is not a member and is dropped.
        {R"({"task_order":null,"name":null,"phase_id":"other"})", {}},
        {R"({"task_order":-1,"status":"blocked"})", {{}, "blocked", {}, {}, {}, {}, -1, kAbsent}},
        // The assignee alone may be left off the array's end.
        {R"([null,null,null,null,null,null,null])", {}},
        {R"([null,null,null,null,null,null,null,null])", {{}, {}, {}, {}, {}, {}, {}, kNull}},
        {R"(["n","s","sp","c","a","d",4,"u"])", {"n", "s", "sp", "c", "a", "d", 4, Assignee("u")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto read = read_json_body<UpdateTaskRequest>(c.body);
        ASSERT_TRUE(read) << read.error().text;
        EXPECT_EQ(fields(*read), fields(c.expected));
    }
}

// Unlike the optional members, phase_id and name refuse null. The array form may not be cut short
// even where the tail is optional, so six elements of seven are refused. An eighth is a syntax
// refusal at the place where it starts, column 36.
TEST(TaskBodiesTest, CreateRefusals) {
    // Type errors surface while reading, before the check for missing fields: {"status":3} is
    // refused for its status, not for phase_id. A dropped member must still be well-formed JSON,
    // so the unterminated "extra" is a syntax refusal. Array elements are named by index, as in
    // [1].
    const RefusalCase cases[] = {
        {"{}", shape_refusal("missing field `phase_id` at line 1 column 2")},
        {R"({"phase_id":"ph"})", shape_refusal("missing field `name` at line 1 column 17")},
        {R"({"phase_id":"ph","name":null})",
         shape_refusal("name: invalid type: null, expected a string at line 1 column 28")},
        {R"({"status":3})", shape_refusal("status: invalid type: integer `3`, expected a string at line 1 column 11")},
        {R"({"spec":["a"]})", shape_refusal("spec: invalid type: sequence, expected a string at line 1 column 8")},
        {R"({"name":"a","name":"b"})", shape_refusal("duplicate field `name` at line 1 column 18")},
        {R"({"extra":1,"extra":"bad)", syntax_refusal("extra: EOF while parsing a string at line 1 column 23")},
        {R"(["ph","n",null])",
         shape_refusal("invalid length 3, expected struct CreateTaskRequest with 7 elements at line 1 column 15")},
        {R"(["ph","n",null,null,null,null])",
         shape_refusal("invalid length 6, expected struct CreateTaskRequest with 7 elements at line 1 column 30")},
        {R"(["ph",1,null,null,null,null,null])",
         shape_refusal("[1]: invalid type: integer `1`, expected a string at line 1 column 7")},
        {R"(["ph","n",null,null,null,null,null,null])", syntax_refusal("trailing characters at line 1 column 36")},
        {"true", shape_refusal("invalid type: boolean `true`, expected struct CreateTaskRequest at line 1 column 4")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(refusal_text<CreateTaskRequest>(c.body), c.expected);
    }
}

// Six elements are refused with "8 elements" in the text, although the test above accepts seven.
TEST(TaskBodiesTest, UpdateRefusals) {
    // The order must be written as an integer: 2.0 is an invalid type although it is whole.
    // 9223372036854775808, one past the largest i64, is an integer and so is refused as an invalid
    // value instead.
    const RefusalCase cases[] = {
        {R"({"task_order":"2"})",
         shape_refusal("task_order: invalid type: string \"2\", expected i64 at line 1 column 17")},
        {R"({"task_order":2.0})",
         shape_refusal("task_order: invalid type: floating point `2.0`, expected i64 at line 1 column 17")},
        {R"({"task_order":9223372036854775808})",
         shape_refusal("task_order: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 33")},
        {R"({"assignee_user_id":5})",
         shape_refusal("assignee_user_id: invalid type: integer `5`, expected a string at line 1 column 21")},
        // A null first occurrence is still an occurrence.
        {R"({"assignee_user_id":null,"assignee_user_id":"u"})",
         shape_refusal("duplicate field `assignee_user_id` at line 1 column 43")},
        {R"([null,null,null,null,null,null])",
         shape_refusal("invalid length 6, expected struct UpdateTaskRequest with 8 elements at line 1 column 31")},
        {R"([null,null,null,null,null,null,null,null,null])",
         syntax_refusal("trailing characters at line 1 column 42")},
        {R"([null,null,null,null,null,null,null,5])",
         shape_refusal("[7]: invalid type: integer `5`, expected a string at line 1 column 37")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(refusal_text<UpdateTaskRequest>(c.body), c.expected);
    }
}

// Both the body and each entry may be an object or an array. In the second body the outer bracket
// is the request with its one element, and the inner bracket is the list.
TEST(TaskBodiesTest, ReorderReadsItsEntriesInOrder) {
    for (const std::string_view body : {R"({"updates":[{"id":"a","task_order":2},["b",1]]})",
                                        R"([[{"task_order":2,"id":"a"},{"id":"b","task_order":1}]])"}) {
        SCOPED_TRACE(body);
        auto read = read_json_body<ReorderTasksRequest>(body);
        ASSERT_TRUE(read.has_value()) << read.error().text;
        // Stops the test before the entries are indexed.
        ASSERT_EQ(read->updates.size(), 2u);
        // Entries stay as sent and are not sorted by task_order: "a" with 2 comes before "b" with
        // 1.
        EXPECT_EQ(read->updates[0].id, "a");
        EXPECT_EQ(read->updates[0].task_order, 2);
        EXPECT_EQ(read->updates[1].id, "b");
        EXPECT_EQ(read->updates[1].task_order, 1);
    }
    // An empty list is a valid body at this level; leaving the member out is not.
    auto empty = read_json_body<ReorderTasksRequest>(R"({"updates":[]})");
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->updates.empty());
}

// Stricter than the create and update bodies, which drop unknown members: here they are refused at
// the end of the key, before the value is read. The same holds inside an entry, where the path
// names its index, as in updates[0].x.
TEST(TaskBodiesTest, ReorderRefusals) {
    // An unknown key is the last step of the refusal's path.
    const RefusalCase cases[] = {
        {R"({})", shape_refusal("missing field `updates` at line 1 column 2")},
        {R"({"updates":null})", shape_refusal("updates: invalid type: null, expected a sequence at line 1 column 15")},
        {R"({"updates":[],"updates":[]})", shape_refusal("duplicate field `updates` at line 1 column 23")},
        {R"({"phase":"p","updates":[]})", shape_refusal("phase: unknown field `phase`, expected `updates` at line 1 column 8")},
        {R"({"updates":[{"id":"a","task_order":1,"x":0}]})",
         shape_refusal("updates[0].x: unknown field `x`, expected `id` or `task_order` at line 1 column 40")},
        {R"({"updates":[{"id":"a","task_order":1.5}]})",
         shape_refusal("updates[0].task_order: invalid type: floating point `1.5`, expected i64 at line 1 column 38")},
        {R"({"updates":[["a"]]})",
         shape_refusal("updates[0]: invalid length 1, expected struct ReorderTaskUpdate with 2 elements at line 1 column 17")},
        {R"([])", shape_refusal("invalid length 0, expected struct ReorderTasksRequest with 1 element at line 1 column 2")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(refusal_text<ReorderTasksRequest>(c.body), c.expected);
    }
}

}  // namespace
}  // namespace kestrune::api::records
