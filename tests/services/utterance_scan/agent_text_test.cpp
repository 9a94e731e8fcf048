// An agent's text on its way into the plan: refused for a character that would hide or reorder
// what it says, stored redacted; a member that holds a JSON document is taken string by string,
// escapes read, and keeps its bytes when nothing in it changed.
#include "services/utterance_scan/agent_text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrune::services::utterance_scan {
namespace {

const std::string kToken = std::string("ghp_") + "Xy9Zq8Wv7Ut6Sr5Qp4On" + "3Ml2Kj1Ih0Gf9Ed8Rt";

TEST(AgentText, AJsonMemberIsTakenStringByString) {
    struct Case {
        const char* what;
        std::string sent;
        std::string stored;
    };
    const std::vector<Case> cases = {
        {"nothing to take: the bytes stay", R"({ "stack" :  ["c++", "sqlite"] })", R"({ "stack" :  ["c++", "sqlite"] })"},
        {"a value", R"(["deploy with )" + kToken + R"("])", R"(["deploy with [REDACTED:github_token]"])"},
        {"an escaped value", R"(["deploy with \u0067hp_)" + kToken.substr(4) + R"("])",
         R"(["deploy with [REDACTED:github_token]"])"},
        {"a member name, nested", R"({"a":{"token )" + kToken + R"(":1}})", R"({"a":{"token [REDACTED:github_token]":1}})"},
        {"a key block over the lines of a list", R"(["Keep it", "-----BEGIN RSA PRIVATE KEY-----", "MIIEowIBAAKCAQEAu7Jx9Kq2Lw5Np8Rt3Vx6", "-----END RSA PRIVATE KEY-----", "Ship"])",
         R"(["Keep it","[REDACTED:private_key]","Ship"])"},
        {"a list of lines, each with its own secret", R"(["a )" + kToken + R"(", "b"])", R"(["a [REDACTED:github_token]","b"])"},
        {"no JSON: the plain pass", "deploy with " + kToken, "deploy with [REDACTED:github_token]"},
    };
    for (const Case& c : cases) {
        std::string text = c.sent;
        ASSERT_TRUE(take_agent_json_text("constraints", text)) << c.what;
        EXPECT_EQ(text, c.stored) << c.what;
    }
}

TEST(AgentText, AnEscapedBidiOrControlCharacterInAJsonMemberIsRefusedWithTheMemberNamed) {
    for (const auto& [sent, code] : std::vector<std::pair<std::string, std::string>>{
             {R"(["ship\u202eit"])", "U+202E"}, {R"({"ring\u0007":1})", "U+0007"}, {R"(["nul\u0000"])", "U+0000"}}) {
        std::string text = sent;
        const auto taken = take_agent_json_text("non_goals", text);
        ASSERT_FALSE(taken) << sent;
        EXPECT_EQ(taken.error().payload_text(), "non_goals contains a disallowed character " + code);
        EXPECT_EQ(text, sent) << "a refused text is left as it was";
    }
}

}  // namespace
}  // namespace kestrune::services::utterance_scan
