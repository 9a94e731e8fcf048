// CreateCommentBody: the text is required and untrimmed (blank text is the operation's to refuse);
// the hint is optional but its array element is needed.
#include "api/records/task_comment_bodies.hpp"

#include "records/body_cases.hpp"

namespace kestrune::api::records {
namespace {

TEST(CreateCommentBodyTest, Reads) {
    testing::expect_reads<CreateCommentBody>({
        {R"({"body":"looks good"})", {"looks good", std::nullopt}},
        {R"({"body":"x","agent_session_hint":null})", {"x", std::nullopt}},
        {R"({"agent_session_hint":"s1","body":" \n\t "})", {" \n\t ", "s1"}},
        {R"(["text",null])", {"text", std::nullopt}},
        {R"(["text","s1"])", {"text", "s1"}},
    });
}

TEST(CreateCommentBodyTest, Refusals) {
    testing::expect_refused<CreateCommentBody>({
        {R"(["text"])", 422, "invalid length 1, expected struct CreateCommentBody with 2 elements at line 1 column 8"},
        {R"({"agent_session_hint":"s1"})", 422, "missing field `body` at line 1 column 27"},
        {R"({"body":"a","body":"b"})", 422, "duplicate field `body` at line 1 column 18"},
        {R"({"body":"a","agent_session_hint":3})", 422,
         "agent_session_hint: invalid type: integer `3`, expected a string at line 1 column 34"},
    });
}

}  // namespace
}  // namespace kestrune::api::records
