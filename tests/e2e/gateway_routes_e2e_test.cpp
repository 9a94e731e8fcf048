// The direct judgement routes of the running program against the stub gateway on 127.0.0.1: the
// signed-in bearer goes out with the evaluation body, the gateway's answer comes back unchanged,
// and nothing leaves for an oversized, misshapen or secret-holding body (escaped secrets included)
// or an untrusted address.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/program_seed.hpp"
#include "support/running_program.hpp"
#include "support/secret_samples.hpp"
#include "support/stub_gateway.hpp"

namespace kestrune::e2e {
namespace {

using namespace kestrune::testing;

class GatewayRoutesE2eTest : public ::testing::Test {
protected:
    std::optional<ClientResponse> post(RunningProgram& app, const std::string& path, const std::string& body) {
        return app.request("POST", "/api/v1/internal" + path,
                           {{"X-Kestrune-Local-Token", app.api_token()}, {"Content-Type", "application/json"}}, body);
    }

    StubGateway stub_;
    ProgramHome home_;
};

TEST_F(GatewayRoutesE2eTest, TheEvaluationGoesOutWithTheSessionBearerAndComesBackAsAnswered) {
    RunningProgram app(home_, ProgramOptions::with_env({{"KESTRUNE_GATEWAY_URL", stub_.url()}}));
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    ASSERT_NO_FATAL_FAILURE(store_session_token(app));

    stub_.push(StubReply{418, R"({"teapot":true})"});
    auto answer = post(app, "/receipts/zerk-eval", "{}");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 418);
    EXPECT_EQ(nlohmann::json::parse(answer->body), nlohmann::json::parse(R"({"teapot":true})"));
    ASSERT_EQ(stub_.request_count(), 1u);
    EXPECT_EQ(stub_.requests()[0].header("Authorization"), "Bearer session-abc");
    EXPECT_EQ(stub_.requests()[0].body, "{}");

    struct Case {
        std::string body;
        int status;
        const char* code;
    };
    const Case refused[] = {
        {"{\"p\":\"" + std::string(300'001 - 8, 'x') + "\"}", 413, "PAYLOAD_TOO_LARGE"},
        {"[]", 400, "VALIDATION_ERROR"},
        {std::string("{\"aws\":\"AKIA") + "ABCDEFGHIJKLMNOP\"}", 400, "VALIDATION_ERROR"},
    };
    for (const Case& c : refused) {
        auto refusal = post(app, "/receipts/zerk-eval", c.body);
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->status, c.status) << refusal->body;
        EXPECT_EQ(nlohmann::json::parse(refusal->body)["error"]["code"], c.code) << refusal->body;
    }
    auto unknown = post(app, "/receipts/nope/shadow-judge", "");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    EXPECT_EQ(stub_.request_count(), 1u);
}

// The gateway decodes the JSON it receives, so a secret spelt with JSON escapes is a secret: each
// is refused and none reaches the gateway, while an escaped ordinary body still goes out unchanged.
TEST_F(GatewayRoutesE2eTest, SecretsWrittenWithJsonEscapesNeverLeave) {
    RunningProgram app(home_, ProgramOptions::with_env({{"KESTRUNE_GATEWAY_URL", stub_.url()}}));
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    ASSERT_NO_FATAL_FAILURE(store_session_token(app));

    // Put together at run time so that the source holds no secret whole.
    const std::string escaped[] = {
        std::string("{\"doc\":\"\\u0041KIA") + "QWERTYUIOPASDFGH\"}",
        std::string("{\"token\":\"gh\\u0070_") + std::string(36, 'Z') + "\"}",
        std::string("{\"doc\":\"-----BEGIN RSA PRIVATE \\u004bEY-----\\nMIIEowIBAAKCAQEA7Ux9bQ") +
            "\\n-----END RSA PRIVATE KEY-----\"}",
        std::string("{\"dsn\":\"postgres:\\/\\/admin:") + "hunter22pw@db.internal:5432\\/app\"}",
        std::string("{\"AKIA") + "QWERTYUIOPASDFGH\":true}",
    };
    for (const std::string& body : escaped) {
        auto refusal = post(app, "/receipts/zerk-eval", body);
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->status, 400) << body;
        const auto error = nlohmann::json::parse(refusal->body)["error"];
        EXPECT_EQ(error["code"], "VALIDATION_ERROR");
        EXPECT_TRUE(error["message"].get<std::string>().starts_with("body holds values that look like secrets"))
            << refusal->body;
    }
    EXPECT_EQ(stub_.request_count(), 0u);

    const std::string ordinary = "{\"title\": \"the \\u0041PI route\", \"path\": \"src\\/a.cpp\"}";
    auto sent = post(app, "/receipts/zerk-eval", ordinary);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->status, 200) << sent->body;
    ASSERT_EQ(stub_.request_count(), 1u);
    EXPECT_EQ(stub_.requests()[0].body, ordinary);
}

// What the gateway reads may decode a string further (a percent-encoding, a base64 wrapping, an
// escape inside the text): six secrets in each of four forms, and the credentials only the masks
// know (an Authorization header whatever its scheme) in each of six, are refused like their plain
// forms.
TEST_F(GatewayRoutesE2eTest, SecretsInAnyOfTheirEncodedFormsNeverLeave) {
    RunningProgram app(home_, ProgramOptions::with_env({{"KESTRUNE_GATEWAY_URL", stub_.url()}}));
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    ASSERT_NO_FATAL_FAILURE(store_session_token(app));
    std::vector<SecretSample> samples = encoded_agent_secrets();
    for (SecretSample& sample : mask_class_secrets()) samples.push_back(std::move(sample));
    for (SecretSample& sample : split_string_secrets()) samples.push_back(std::move(sample));
    for (const SecretSample& sample : samples) {
        const std::string body = nlohmann::json{{"ticket", {{"name", "Parser " + sample.line}}}}.dump();
        auto refusal = post(app, "/receipts/zerk-eval", body);
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->status, 400) << sample.kind << ": " << refusal->body;
    }
    EXPECT_EQ(stub_.request_count(), 0u);
}

TEST_F(GatewayRoutesE2eTest, AnUntrustedGatewayAddressIsNotConfigured) {
    RunningProgram app(home_, ProgramOptions::with_env({{"KESTRUNE_GATEWAY_URL", "http://example.com"}}));
    ASSERT_TRUE(app.wait_booted()) << app.stderr_text();
    for (const char* path : {"/receipts/zerk-eval", "/receipts/r1/shadow-judge"}) {
        auto answer = post(app, path, "{}");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, 503) << path;
        EXPECT_EQ(answer->body, R"({"error":{"code":"SERVICE_UNAVAILABLE","message":"gateway URL not configured"}})");
    }
}

}  // namespace
}  // namespace kestrune::e2e
