// The snapshot body as the API reads it: the plan travels as one JSON string, handed over
// decoded and unparsed; the trigger is free text; the exact refusals.
#include "api/records/snapshot_bodies.hpp"

#include <gtest/gtest.h>

#include "records/refusal_text.hpp"

namespace kestrune::api::records {
namespace {

using api::testing::refusal_text;
using api::testing::RefusalCase;
using api::testing::shape_refusal;
using api::testing::syntax_refusal;

// Ties references, so the request must outlive the tuple. A member added to the request has to be
// added here too, or the comparison passes over it.
auto fields(const CreateSnapshotRequest& r) { return std::tie(r.project_state, r.trigger, r.label); }

TEST(SnapshotBodiesTest, ReadsThePlanAsDecodedText) {
    struct Case {
        std::string_view body;
        CreateSnapshotRequest expected;
    };
    const Case cases[] = {
        {R"({"project_state":"{\"phases\":[],\"note\":\"caf\u00e9\\n\"}","trigger":"manual"})",
         {"{\"phases\":[],\"note\":\"caf\xc3\xa9\\n\"}", "manual", {}}},
        // Neither the plan nor the trigger is judged here; the store refuses unknown triggers.
        {R"({"project_state":"not json at all","trigger":"whenever","label":"","extra":{"x":[1]}})",
         {"not json at all", "whenever", ""}},
        {R"({"project_state":"{}","trigger":"auto","label":null})", {"{}", "auto", {}}},
        {R"(["{}","milestone","v1"])", {"{}", "milestone", "v1"}},
        {R"(["{}","manual",null])", {"{}", "manual", {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        auto read = read_json_body<CreateSnapshotRequest>(c.body);
        // Must stop the test here, since *read below has no value after a refusal.
        ASSERT_TRUE(read) << read.error().text;
        EXPECT_EQ(fields(*read), fields(c.expected));
    }
}

TEST(SnapshotBodiesTest, Refusals) {
    // Columns show how far the reader got. A map or sequence in place of a string is reported
    // before its bracket, at the colon in column 17; a null or number at its last character.
    // Errors in a value come up as it is met, so {"label":7} is refused for the label and not for
    // the missing fields. With both required fields missing, project_state is named first.
    const RefusalCase cases[] = {
        {R"({"project_state":{"phases":[]},"trigger":"manual"})",
         shape_refusal("project_state: invalid type: map, expected a string at line 1 column 17")},
        {R"({"project_state":[],"trigger":"manual"})",
         shape_refusal("project_state: invalid type: sequence, expected a string at line 1 column 17")},
        {R"({"label":"l"})", shape_refusal("missing field `project_state` at line 1 column 13")},
        {R"({"project_state":"{}"})", shape_refusal("missing field `trigger` at line 1 column 22")},
        {R"({"project_state":"{}","trigger":null})",
         shape_refusal("trigger: invalid type: null, expected a string at line 1 column 36")},
        {R"({"label":7})", shape_refusal("label: invalid type: integer `7`, expected a string at line 1 column 10")},
        {R"({"trigger":"a","trigger":"a"})", shape_refusal("duplicate field `trigger` at line 1 column 24")},
        {R"(["{}","manual"])",
         shape_refusal("invalid length 2, expected struct CreateSnapshotRequest with 3 elements at line 1 column 15")},
        {R"(["{}","manual",null,null])", syntax_refusal("trailing characters at line 1 column 21")},
        {R"({"project_state":"{}","trigger":"manual","label":"unterminated)",
         syntax_refusal("label: EOF while parsing a string at line 1 column 62")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        EXPECT_EQ(refusal_text<CreateSnapshotRequest>(c.body), c.expected);
    }
}

}  // namespace
}  // namespace kestrune::api::records
