/*
 * Reads architecture update bodies through the same entry point a route uses, and checks either
 * the resulting text or the full refusal, status included.
 */
#include "api/records/architecture_bodies.hpp"

#include <gtest/gtest.h>

#include "records/body_cases.hpp"

namespace kestrune::api::records {
namespace {

using namespace testing;

TEST(ArchitectureBodies, ReadsTheContentAsSent) {
    const struct {
        std::string body;
        std::string content;
    } cases[] = {
        {R"({"content":""})", ""},
        {R"({"Content":1,"content":"# Overview\n\n  layers \u2192 db","extra":{"a":[]}})", "# Overview\n\n  layers \u2192 db"},
        {R"(["x"])", "x"},
    };
    for (const auto& c : cases) {
        auto read = read_json_body<UpdateArchitectureRequest>(c.body);
        ASSERT_TRUE(read.has_value()) << c.body << "\n" << read.error().text;
        EXPECT_EQ(read->content, c.content) << c.body;
    }
}

TEST(ArchitectureBodies, Refusals) {
    // Too few array elements is a 422, but one too many is a 400, as the reader expects the
    // closing bracket there. A duplicate key is refused at the end of its second name, column 24,
    // before its value is read.
    const Refusal cases[] = {
        {R"({"Content":"x"})", shape("missing field `content` at line 1 column 15")},
        {R"({"content":"a","content":"b"})", shape("duplicate field `content` at line 1 column 24")},
        {R"({"content":null})", shape("content: invalid type: null, expected a string at line 1 column 15")},
        {"[]", shape("invalid length 0, expected struct UpdateArchitectureRequest with 1 element at line 1 column 2")},
        {R"(["a","b"])", syntax("trailing characters at line 1 column 6")},
        {R"({"content":"a",})", syntax("trailing comma at line 1 column 16")},
    };
    for (const auto& c : cases) EXPECT_EQ(refusal_of<UpdateArchitectureRequest>(c.body), c.answer) << c.body;
}

}  // namespace
}  // namespace kestrune::api::records
