// The phase bodies as the API reads them: member order, null versus absence, text-only
// members, the signed 64-bit order, and the exact refusals.
#include "api/records/phase_bodies.hpp"

#include <gtest/gtest.h>

#include "records/refusal_text.hpp"

namespace kestrune::api::records {
namespace {

using api::testing::refusal_text;
using api::testing::RefusalCase;
using api::testing::shape_refusal;
using api::testing::syntax_refusal;

// Ties the members into a tuple of references so that two requests can be compared in one step
// without copying. The request must outlive the tuple, and a member left out of this list would go
// unchecked without any failure.
auto fields(const CreatePhaseRequest& r) {
    return std::tie(r.project_id, r.name, r.phase_order, r.status, r.description, r.acceptance_criteria, r.boundary,
                    r.deliverables, r.dependencies);
}

// The update has no `project_id` and ends with `path_globs`, so it needs its own list.
auto fields(const UpdatePhaseRequest& r) {
    return std::tie(r.name, r.phase_order, r.status, r.description, r.acceptance_criteria, r.boundary, r.deliverables,
                    r.dependencies, r.path_globs);
}

TEST(PhaseBodiesTest, CreateReadsBothForms) {
    struct Case {
        std::string_view body;
        CreatePhaseRequest expected;
    };
    // Expected values are written in declaration order, with `{}` for a member that was not given.
    // In the second body the null `description` becomes `{}` while the empty `boundary` stays "".
    // The last body takes the largest signed 64-bit order; one more is refused in the create
    // refusals.
    const Case cases[] = {
        {R"({"project_id":"p","name":"n","phase_order":1})", {"p", "n", 1, {}, {}, {}, {}, {}, {}}},
        // Any status word, negative orders, empty texts and unknown members (path_globs is
        // the update's alone) pass the reader; the operation judges them.
        {R"({"phase_order":-4,"path_globs":"src/**","status":"not-a-status","name":"","project_id":"p",)"
         R"("description":null,"boundary":""})",
         {"p", "", -4, "not-a-status", {}, {}, "", {}, {}}},
        // A list kept inside one string is a text.
        {R"({"project_id":"p","name":"n","phase_order":0,"deliverables":"[\"a\",\"b\"]","dependencies":"x"})",
         {"p", "n", 0, {}, {}, {}, {}, R"(["a","b"])", "x"}},
        {R"(["p","n",3,null,null,null,null,null,null])", {"p", "n", 3, {}, {}, {}, {}, {}, {}}},
        {R"(["p","n",9223372036854775807,"s","d","a","b","dl","dp"])",
         {"p", "n", INT64_MAX, "s", "d", "a", "b", "dl", "dp"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto read = read_json_body<CreatePhaseRequest>(c.body);
        // Ends the test at the first body that is refused, with the reader's reason, because
        // `*read` below needs a value.
        ASSERT_TRUE(read) << read.error().text;
        EXPECT_EQ(fields(*read), fields(c.expected));
    }
}

TEST(PhaseBodiesTest, UpdateReadsBothFormsWithEverythingOptional) {
    struct Case {
        std::string_view body;
        UpdatePhaseRequest expected;
    };
    // An empty object is a valid update that changes nothing, but an array must still have nine
    // elements, nulls included; `[]` is among the update refusals. Since `project_id` is dropped,
    // the second body cannot carry another project into the record.
    const Case cases[] = {
        {"{}", {}},
        // Null is not given; a project_id is not a member and is dropped.
        {R"({"phase_order":null,"name":null,"project_id":"other","path_globs":"src/**"})",
         {{}, {}, {}, {}, {}, {}, {}, {}, "src/**"}},
        {R"({"phase_order":-1,"status":"done","description":""})", {{}, -1, "done", "", {}, {}, {}, {}, {}}},
        {R"([null,null,null,null,null,null,null,null,null])", {}},
        {R"(["n",2,"s","d","a","b","dl","dp","g"])", {"n", 2, "s", "d", "a", "b", "dl", "dp", "g"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto read = read_json_body<UpdatePhaseRequest>(c.body);
        ASSERT_TRUE(read) << read.error().text;
        EXPECT_EQ(fields(*read), fields(c.expected));
    }
}

TEST(PhaseBodiesTest, CreateRefusals) {
    // Three rules decide which refusal is given. A bad value is refused as soon as it is read,
    // ahead of the check for missing members, so `{"name":5}` complains about `name` and not about
    // the absent `project_id`. A scalar is reported at its last character, but a list before its
    // bracket: for `deliverables` column 60 is the colon. Unknown members still have to be valid
    // JSON, so the unfinished `bogus` list is a syntax refusal.
    const RefusalCase cases[] = {
        {R"({"project_id":"p","name":"n"})", shape_refusal("missing field `phase_order` at line 1 column 29")},
        {R"({"project_id":"p"})", shape_refusal("missing field `name` at line 1 column 18")},
        {"{}", shape_refusal("missing field `project_id` at line 1 column 2")},
        {R"({"project_id":"p","name":"n","phase_order":null})",
         shape_refusal("phase_order: invalid type: null, expected i64 at line 1 column 47")},
        {R"({"project_id":"p","name":"n","phase_order":1.5})",
         shape_refusal("phase_order: invalid type: floating point `1.5`, expected i64 at line 1 column 46")},
        {R"({"project_id":"p","name":"n","phase_order":1.0})",
         shape_refusal("phase_order: invalid type: floating point `1.0`, expected i64 at line 1 column 46")},
        {R"({"project_id":"p","name":"n","phase_order":1e3})",
         shape_refusal("phase_order: invalid type: floating point `1000.0`, expected i64 at line 1 column 46")},
        {R"({"project_id":"p","name":"n","phase_order":"1"})",
         shape_refusal("phase_order: invalid type: string \"1\", expected i64 at line 1 column 46")},
        {R"({"project_id":"p","name":"n","phase_order":9223372036854775808})",
         shape_refusal("phase_order: invalid value: integer `9223372036854775808`, expected i64 at line 1 column 62")},
        {R"({"project_id":"p","name":"n","phase_order":1,"deliverables":["a"]})",
         shape_refusal("deliverables: invalid type: sequence, expected a string at line 1 column 60")},
        {R"({"project_id":null})",
         shape_refusal("project_id: invalid type: null, expected a string at line 1 column 18")},
        {R"({"name":5})", shape_refusal("name: invalid type: integer `5`, expected a string at line 1 column 9")},
        // A null first occurrence still counts.
        {R"({"description":null,"description":"d"})",
         shape_refusal("duplicate field `description` at line 1 column 33")},
        {"null", shape_refusal("invalid type: null, expected struct CreatePhaseRequest at line 1 column 4")},
        {R"("p")", shape_refusal("invalid type: string \"p\", expected struct CreatePhaseRequest at line 1 column 3")},
        {R"(["p","n",3,null,null,null,null,null])",
         shape_refusal("invalid length 8, expected struct CreatePhaseRequest with 9 elements at line 1 column 36")},
        {R"(["p","n","3",null,null,null,null,null,null])",
         shape_refusal("[2]: invalid type: string \"3\", expected i64 at line 1 column 12")},
        {R"(["p","n",3,null,null,null,null,null,null,null])",
         syntax_refusal("trailing characters at line 1 column 42")},
        {R"(["p","n",3,null,null,null,null,null,null,])", syntax_refusal("trailing comma at line 1 column 42")},
        {R"({"project_id":"p","bogus":[1,)", syntax_refusal("bogus: EOF while parsing a value at line 1 column 29")},
        {"", syntax_refusal("EOF while parsing a value at line 1 column 0")},
    };
    for (const auto& c : cases) {
        // Many bodies differ by a few characters, so the trace is what tells a failing case apart.
        SCOPED_TRACE(c.body);
        // The whole refusal is compared, not just its beginning, so a changed column is enough to
        // fail.
        EXPECT_EQ(refusal_text<CreatePhaseRequest>(c.body), c.expected);
    }
}

TEST(PhaseBodiesTest, UpdateRefusals) {
    // Optional members are still typed: null is accepted for them, but not a number with a
    // fraction, a quoted number, a list or a map. Nine nulls are read, zero elements are a shape
    // refusal, and a tenth null is a syntax refusal at column 47, its first character: one bracket
    // plus nine times five characters come before it.
    const RefusalCase cases[] = {
        {"[]",
         shape_refusal("invalid length 0, expected struct UpdatePhaseRequest with 9 elements at line 1 column 2")},
        {R"({"phase_order":1.5})",
         shape_refusal("phase_order: invalid type: floating point `1.5`, expected i64 at line 1 column 18")},
        {R"({"phase_order":"1"})",
         shape_refusal("phase_order: invalid type: string \"1\", expected i64 at line 1 column 18")},
        {R"({"path_globs":["src/**"]})",
         shape_refusal("path_globs: invalid type: sequence, expected a string at line 1 column 14")},
        {R"({"dependencies":{"a":1}})",
         shape_refusal("dependencies: invalid type: map, expected a string at line 1 column 16")},
        {R"({"status":true})",
         shape_refusal("status: invalid type: boolean `true`, expected a string at line 1 column 14")},
        {R"({"name":"a","name":"a"})", shape_refusal("duplicate field `name` at line 1 column 18")},
        {R"([null,null,null,null,null,null,null,null,null,null])",
         syntax_refusal("trailing characters at line 1 column 47")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(refusal_text<UpdatePhaseRequest>(c.body), c.expected);
    }
}

}  // namespace
}  // namespace kestrune::api::records
