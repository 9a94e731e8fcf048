// The justify body's accepted shapes: objects and positional arrays for the body and its files,
// the two forms of an answer, nulls where optional, and a description naming the first problem of
// everything else (a duplicated member refused by the body reader).
#include "api/records/justify_bodies.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/body_reader.hpp"

namespace kestrune::api::records {
namespace {

// Joins the two stages, text to JSON value and JSON value to body, and returns the text of
// whichever fails first. A duplicated member has to be caught in the first stage, which is why its
// message carries that stage's prefix.
std::expected<JustifyBody, std::string> read(std::string_view text) {
    auto value = read_json_value_body(text);
    if (!value) return std::unexpected(value.error().text);
    return read_justify_body(*value);
}

TEST(JustifyBodyReader, AcceptedShapes) {
    // Each file lists path, answer, criterion and task id, the same order as its array form; the
    // last value of the body is the session hint.
    const JustifyBody criterion{{{"src/a.rs", "criterion", "AC1", std::nullopt}}, std::nullopt};
    const JustifyBody moved{{{"src/a.rs", "reattribute", std::nullopt, "U"}}, "S1"};
    const JustifyBody denied{{{"src/a.rs", "not_mine", std::nullopt, std::nullopt}}, std::nullopt};
    struct Case {
        const char* body;
        JustifyBody expected;
    };
    // The body as an array is the files followed by the hint, and a file as an array has four
    // elements. `{"not_mine":null}` must give the same answer as the plain word would, and
    // explicit nulls the same record as absent members.
    const std::vector<Case> cases = {
        {R"({"files":[{"path":"src/a.rs","answer":"criterion","criterion":"AC1"}]})", criterion},
        {R"({"files":[["src/a.rs","criterion","AC1",null]],"agent_session_hint":null})", criterion},
        {R"([[{"path":"src/a.rs","answer":"reattribute","task_id":"U"}],"S1"])", moved},
        {R"({"files":[{"path":"src/a.rs","answer":{"not_mine":null},"criterion":null,"task_id":null}]})", denied},
        {R"({"files":[]})", JustifyBody{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        auto body = read(c.body);
        // Stops the test before `*body` is used, since an expected without a value must not be
        // dereferenced.
        ASSERT_TRUE(body) << body.error();
        EXPECT_EQ(*body, c.expected);
    }
}

TEST(JustifyBodyReader, RefusalsNameTheFirstProblem) {
    struct Case {
        const char* body;
        const char* problem;
    };
    // This reader is stricter than one that ignores unknown members: an extra name is refused in
    // the body and in a file. Arrays need their exact length, so a body of 1 or 3 elements and a
    // file of 2 all fail. An answer given as an object needs exactly one member, and for
    // `not_mine` that member's value may not be `true`.
    const std::vector<Case> cases = {
        {R"({})", "missing field `files`"},
        {R"({"files":[{"path":"src/a.rs","answer":"reattribute","answer":"not_mine"}]})",
         "Failed to parse the request body as JSON: duplicate field `answer`"},
        {R"({"files":[],"extra":1})", "unknown field `extra`"},
        {R"([[]])", "invalid type for the body: an array of 1 elements"},
        {R"([[],null,null])", "invalid type for the body: an array of 3 elements"},
        {R"("files")", "invalid type for the body: a string"},
        {R"({"files":{}})", "invalid type for `files`: an object"},
        {R"({"files":["src/a.rs"]})", "invalid type for a file: a string"},
        {R"({"files":[["src/a.rs","criterion"]]})", "invalid type for a file: an array of 2 elements"},
        {R"({"files":[{"answer":"criterion"}]})", "missing field `path`"},
        {R"({"files":[{"path":"a"}]})", "missing field `answer`"},
        {R"({"files":[{"path":"a","answer":"criterion","why":"x"}]})", "unknown field `why` in a file"},
        {R"({"files":[{"path":"a","answer":"maybe"}]})", "unknown answer `maybe`"},
        {R"({"files":[{"path":"a","answer":{"not_mine":true}}]})", "invalid type for `answer.not_mine`: a boolean"},
        {R"({"files":[{"path":"a","answer":{"not_mine":null,"criterion":null}}]})",
         "`answer` as an object must have exactly one member, found 2"},
        {R"({"files":[{"path":"a","answer":{}}]})", "`answer` as an object must have exactly one member, found 0"},
        {R"({"files":[{"path":7,"answer":"criterion"}]})", "invalid type for `path`: a number"},
        {R"({"files":[{"path":"a","answer":"criterion","criterion":3}]})", "invalid type for `criterion`: a number"},
        {R"({"files":[],"agent_session_hint":false})", "invalid type for `agent_session_hint`: a boolean"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        auto body = read(c.body);
        ASSERT_FALSE(body);
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test: the message may go on after the expected text, but nothing may come before it.
        EXPECT_EQ(body.error().rfind(c.problem, 0), 0u) << body.error();
    }
}

}  // namespace
}  // namespace kestrune::api::records
