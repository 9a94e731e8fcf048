/*
 * Passes whole answers through without_unseen_json_strings and compares the exact text that comes
 * out, so a change in spacing or number form fails a case just as a character left in does.
 */
#include "api/unseen_answer.hpp"

#include <string>

#include <gtest/gtest.h>

namespace kestrune::api {
namespace {

struct Case {
    const char* name;
    std::string answer;
    std::string read;  // what the agent is sent
};

TEST(UnseenAnswer, AnAgentIsSentEveryStringAsThePageShowsIt) {
    // The first case has odd spaces and 1.50, which parsing and writing again would lose, so an
    // answer with nothing to remove must come back untouched. In the nested case the escapes are
    // undone twice before they become U+E0049. U+200B is removed, while U+200C stays.
    const Case cases[] = {
        {"plain answer kept byte for byte", R"({"b" : 1.50, "a":["x"]})", R"({"b" : 1.50, "a":["x"]})"},
        {"line feeds kept byte for byte", R"({"spec":"a\n\tb"})", R"({"spec":"a\n\tb"})"},
        {"escaped control", R"({"name":"Fix\rlogin\u0007"})", R"({"name":"Fixlogin"})"},
        {"no JSON kept", "Fix login\U000E0049", "Fix login\U000E0049"},
        {"raw tag characters", "{\"name\":\"Fix login\U000E0049\U000E0067\",\"n\":2}", R"({"name":"Fix login","n":2})"},
        {"escaped tag characters", R"({"name":"Fix login\udb40\udc49"})", R"({"name":"Fix login"})"},
        {"member name", R"({"k\u200Bey":[1,"a\u2060b"]})", R"({"key":[1,"ab"]})"},
        {"a document inside a string", R"({"constraints":"[\"No network\\udb40\\udc49\"]"})",
         R"({"constraints":"[\"No network\"]"})"},
        {"ordinary writing kept as sent", "{\"t\":\"\u0646\u06CC\u0631\u0648\u200C\u0647\u0627\"}",
         "{\"t\":\"\u0646\u06CC\u0631\u0648\u200C\u0647\u0627\"}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(without_unseen_json_strings(c.answer), c.read);
    }
}

}  // namespace
}  // namespace kestrune::api
