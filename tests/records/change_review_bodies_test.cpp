// SetActionRequest: one required text; "pending" and capitalised verdicts are the operation's to
// refuse.
#include "api/records/change_review_bodies.hpp"

#include "records/body_cases.hpp"

namespace kestrune::api::records {
namespace {

// Object members are found by name and array elements by position; `note` is skipped because the
// record has no such member.
TEST(SetActionRequestTest, Reads) {
    testing::expect_reads<SetActionRequest>({
        {R"({"user_action":"pending"})", {"pending"}},
        {R"({"user_action":"ACCEPTED","note":null})", {"ACCEPTED"}},
        {R"(["flagged"])", {"flagged"}},
    });
}

// A missing member is noticed only at the closing brace, column 21, while a mistyped value is
// refused at its own last character: `true` ends at 19.
TEST(SetActionRequestTest, Refusals) {
    testing::expect_refused<SetActionRequest>({
        {R"({"action":"accepted"})", 422, "missing field `user_action` at line 1 column 21"},
        {"[]", 422, "invalid length 0, expected struct SetActionRequest with 1 element at line 1 column 2"},
        {R"({"user_action":true})", 422, "user_action: invalid type: boolean `true`, expected a string at line 1 column 19"},
    });
}

}  // namespace
}  // namespace kestrune::api::records
