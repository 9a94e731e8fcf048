// The assistant routes through the real router against the loopback stub gateway: what the
// gateway receives (feature, member order, the scrubbed open document), the decomposition's
// reading and its failures, and the event-stream relay with its ids, split characters and
// refused injections.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "api/api_test_support.hpp"
#include "api/routes.hpp"
#include "net/http_server.hpp"
#include "db/auth_db.hpp"
#include "db/connection.hpp"
#include "platform/keystore.hpp"
#include "services/auth/encryption_key.hpp"
#include "services/auth/token_store.hpp"
#include "support/eventually.hpp"
#include "support/fake_oauth_provider.hpp"
#include "support/isolated_home.hpp"
#include "support/stub_gateway.hpp"

namespace kestrune::api::handlers {
namespace assistant_routes_test {

using namespace std::chrono_literals;
using kestrune::testing::StubGateway;
using kestrune::testing::StubReply;
using nlohmann::json;

// Joined from two literals, so the key-shaped text does not stand whole in the source. The prefix
// and the 16 characters after it give the shape that the scrub replaces with
// [REDACTED:aws_access_key].
const std::string kAwsKey = std::string("AKIA") + "QWERTYUIOPASDF12";
// A bare member without braces, spliced into the gateway answers below. An answer without usage is
// refused, so even the successful ones need it.
const std::string kUsage = R"("usage":{"tokens_consumed":12,"cost_usd":0.5})";
// Some members stand out of alphabetical order, such as z before a and name before description, so
// the test can see that the gateway receives them sorted.
const std::string kDecomposeBody =
    R"({"feature_description":"login","tech_stack":{"z":1,"a":null},"constraints":["fast"],)"
    R"("existing_phases":[{"name":"Setup","description":"first"}]})";

// The order is raw JSON text and not an int, so a test can choose the spelling of the number, such
// as 2.0 or 2147483648. The members are in another order than the route's answer, and the unknown
// member extra must disappear from it.
std::string phase(const std::string& order = "1") {
    return R"({"acceptance_criteria":["works"],"deliverables":["d"],"dependencies":[],"tasks":["t1","t2"],)"
           R"("description":"Build it","phase_order":)" + order + R"(,"name":"Auth","extra":1})";
}

// The extra text goes in just before the closing brace, so it must be empty or begin with a comma.
std::string turn_body(const std::string& extra = "") {
    return R"({"turn_id":"turn-7","conversation_history":[{"role":"user","content":"hi"}],"latest_message":"next",)"
           R"("current_step":"plan")" + extra + "}";
}

// Each test gets its own home, stub gateway, state and router. A test pushes the stub's replies
// first, then posts through the router, and last looks at what the stub recorded. Environment and
// state may still be changed after construction, and several tests rely on the existing router
// noticing that.
class AssistantRoutesTest : public ::testing::Test {
protected:
    AssistantRoutesTest() {
        state_ = testing::test_state();
        state_->gateway_url = stub_.url();
        home_.env().set("KESTRUNE_GATEWAY_URL", stub_.url());
        // Unset, not empty: a request without a bearer must then find no token at all. An empty
        // value counts as a token, as a later test shows.
        home_.env().set("KESTRUNE_AUTH_TOKEN", std::nullopt);
        // One minute is longer than read_stream waits by default, so no keep-alive lands in the
        // streams that are compared exactly.
        home_.env().set("KESTRUNE_SSE_KEEPALIVE_MS", "60000");
        router_ = build_router(state_);
    }

    // Leaving out the headers sends a caller's bearer; passing an empty list sends none, which is
    // how the signed-out cases are made.
    Response post(const std::string& path, std::string body, std::vector<std::pair<std::string, std::string>> headers = {
                                                                   {"Authorization", "Bearer caller"}}) {
        // The local token and the UI capability go with every post, so the answers tested here are
        // about the bearer, the session and the gateway.
        headers.emplace_back("X-Kestrune-Local-Token", testing::kTestToken);
        headers.emplace_back("X-Kestrune-UI-Capability", state_->ui_capability);
        headers.emplace_back("Content-Type", "application/json");
        return testing::run(router_, testing::make_request("POST", "/api/v1/internal" + path, std::move(headers)),
                            std::move(body));
    }
    // The whole event stream once it ends (or what arrived within the limit).
    static std::string read_stream(Response& response, std::chrono::milliseconds limit = 10s) {
        std::string text;
        bool closed = false;
        // An answer without a stream was given whole. Returning its body lets the caller's
        // comparison show that text.
        if (!response.http.stream) return response.http.body;
        kestrune::testing::eventually(
            [&] {
                // The chunks are appended before closed is tested, so those handed over together
                // with the end of the stream are kept.
                for (auto& chunk : response.http.stream->drain(closed)) text += chunk;
                return closed;
            },
            limit);
        return text;
    }

    // Declared first and so destroyed last: the router, state and stub go before the home whose
    // environment they were set up in.
    kestrune::testing::IsolatedHome home_;
    StubGateway stub_;
    std::shared_ptr<app::AppState> state_;
    Router router_;
};

TEST_F(AssistantRoutesTest, SpecDecompositionSendsThePartsInputAndKeepsThePhaseOrder) {
    // The orders 2 and -1 show that phases keep the gateway's sequence and are not sorted by
    // phase_order, and that a negative order is accepted.
    stub_.push(StubReply{200, R"({"result":{"phases":[)" + phase("2") + "," + phase("-1") + "]}," + kUsage + "}"});
    Response answer = post("/llm/spec-decompose", kDecomposeBody);
    ASSERT_EQ(answer.status(), 200) << answer.http.body;
    // The answer has its own fixed member order, whatever order the gateway used.
    const std::string one = R"({"name":"Auth","phase_order":2,"description":"Build it","tasks":["t1","t2"],)"
                            R"("dependencies":[],"deliverables":["d"],"acceptance_criteria":["works"]})";
    std::string two = one;
    two.replace(two.find(":2,"), 3, ":-1,");
    EXPECT_EQ(answer.http.body, R"({"phases":[)" + one + "," + two + "]}");

    ASSERT_EQ(stub_.request_count(), 1u);
    const auto request = stub_.requests()[0];
    EXPECT_EQ(request.path, "/v1/invoke");
    EXPECT_EQ(request.header("Authorization"), "Bearer caller");
    const std::string& sent = request.body;
    // The posted body has no turn_id, so the route supplies one. Its value is not known here, and
    // the check stops at the opening quote.
    EXPECT_TRUE(sent.starts_with(R"({"feature":"spec_decompose","turn_id":")")) << sent;
    // The three closing braces end tech_stack, input and the whole body, so nothing may follow
    // input.
    EXPECT_NE(sent.find(R"("input":{"constraints":["fast"],"existing_phases":[{"description":"first","name":"Setup"}],)"
                        R"("feature_description":"login","tech_stack":{"a":null,"z":1}}})"),
              std::string::npos)
        << sent;
    // Without a context the decomposition leaves the member out, unlike the streamed turn, which
    // sends an empty object.
    EXPECT_EQ(sent.find("\"context\""), std::string::npos);
}

TEST_F(AssistantRoutesTest, AResultThatIsNoDecompositionIsRefusedWithTheReadersText) {
    struct Case {
        std::string gateway;
        // Only the start is compared, because several messages go on with the reader's own detail.
        std::string message_start;
    };
    // Messages with "no decomposition" concern the result; the others concern the envelope around
    // it. A phase order must be written as a 32-bit integer: 2.0 is refused although it is whole,
    // and 2147483648 is one above the largest value. A result that is a string holding JSON is not
    // unpacked, and a repeated member is an error, not a case of the last one winning.
    const Case cases[] = {
        {R"({"result":{"phases":[)" + phase("2.0") + "]}," + kUsage + "}", "gateway answer unusable: no decomposition: "},
        {R"({"result":{"phases":[)" + phase("3.5") + "]}," + kUsage + "}", "gateway answer unusable: no decomposition: "},
        {R"({"result":{},)" + kUsage + "}", "gateway answer unusable: no decomposition: missing field `phases`"},
        {R"({"result":"{\"phases\":[]}",)" + kUsage + "}", "gateway answer unusable: no decomposition: "},
        {R"({"result":{"phases":[]},"usage":{"tokens_consumed":1.5,"cost_usd":0}})", "gateway answer unusable: "},
        {R"({"result":{"phases":[]},"usage":{"tokens_consumed":1}})", "gateway answer unusable: missing field `cost_usd`"},
        {R"({"result":{"phases":[]}})", "gateway answer unusable: "},
        {"not json", "gateway answer unusable: not JSON: "},
        {R"({"result":{"phases":[],"phases":[]},)" + kUsage + "}",
         "gateway answer unusable: no decomposition: duplicate field `phases`"},
        {R"({"result":{"phases":[]},)" + kUsage + "," + kUsage + "}", "gateway answer unusable: duplicate field `usage`"},
        {R"({"result":{"phases":[)" + phase("2147483648") + "]}," + kUsage + "}", "gateway answer unusable: no decomposition: "},
    };
    for (const auto& c : cases) {
        stub_.push(StubReply{200, c.gateway});
        Response answer = post("/llm/spec-decompose", kDecomposeBody);
        // The gateway's fault, never the program's.
        EXPECT_EQ(answer.status(), 502) << c.gateway;
        const auto error = json::parse(answer.http.body)["error"];
        EXPECT_EQ(error["code"], "BAD_GATEWAY");
        EXPECT_TRUE(error["message"].get<std::string>().starts_with(c.message_start)) << error["message"];
    }
    // Positional forms are read too; a phase of six values is not.
    stub_.push(StubReply{200, R"({"result":[[["A",1,"d",[],[],[],[]]]],)" + kUsage + "}"});
    // From the outside in, the brackets are the result with phases as its single value, the list
    // of phases, and one phase. Its seven values are taken in the order of the answer's members,
    // from name to acceptance_criteria.
    EXPECT_EQ(post("/llm/spec-decompose", kDecomposeBody).http.body,
              R"({"phases":[{"name":"A","phase_order":1,"description":"d","tasks":[],"dependencies":[],)"
              R"("deliverables":[],"acceptance_criteria":[]}]})");
    // The same phase one list short: a missing value is not filled with a default.
    stub_.push(StubReply{200, R"({"result":[[["A",1,"d",[],[],[]]]],)" + kUsage + "}"});
    EXPECT_EQ(post("/llm/spec-decompose", kDecomposeBody).status(), 502);
}

TEST_F(AssistantRoutesTest, GatewayErrorsKeepTheirStatusOrBecomeUnauthorized) {
    struct Case {
        StubReply reply;
        int status;
        std::string body;
    };
    // Longer than the 200 characters an error message quotes, so the cut and the dots after it can
    // be seen.
    const std::string html(1000, 'h');
    // The gateway's own code shows up only in brackets inside the message. The public code is
    // UNAUTHORIZED for a 401 and INTERNAL_ERROR for the 429 and 500. A body that is not JSON has
    // no code to quote, so HTTP_500 is made from the status.
    const Case cases[] = {
        {{429, R"({"error":{"code":"RATE","message":"slow"}})"}, 429,
         R"({"error":{"code":"INTERNAL_ERROR","message":"gateway error [RATE]: slow"}})"},
        {{401, R"({"error":{"code":"Unauthorized","message":"bad bearer"}})"}, 401,
         R"({"error":{"code":"UNAUTHORIZED","message":"gateway error [Unauthorized]: bad bearer"}})"},
        // A redirect is no refusal: neither followed nor handed on.
        {{302, R"({"error":{"code":"MOVED","message":"m"}})"}, 502,
         R"x({"error":{"code":"BAD_GATEWAY","message":"gateway answer unusable: status 302 Found (a redirect without a Location, not followed)"}})x"},
        {{500, html, "text/html"}, 500,
         R"({"error":{"code":"INTERNAL_ERROR","message":"gateway error [HTTP_500]: )" + html.substr(0, 200) + R"(..."}})"},
    };
    for (const auto& c : cases) {
        stub_.push(c.reply);
        Response answer = post("/llm/spec-decompose", kDecomposeBody);
        EXPECT_EQ(answer.status(), c.status) << c.body;
        EXPECT_EQ(answer.http.body, c.body);
    }
}

TEST_F(AssistantRoutesTest, WithoutAnyBearerOrGatewayNothingIsSent) {
    Response unsigned_in = post("/llm/spec-decompose", kDecomposeBody, {});
    EXPECT_EQ(unsigned_in.http.body, R"({"error":{"code":"UNAUTHORIZED","message":"no session token stored"}})");
    // Set but empty differs from unset: the request is now sent, where the one before it was
    // refused.
    home_.env().set("KESTRUNE_AUTH_TOKEN", "");
    EXPECT_EQ(post("/llm/spec-decompose", kDecomposeBody, {}).status(), 502);  // "{}" is no invocation answer
    // The empty token goes out as "Bearer "; the server drops the field's trailing blank.
    EXPECT_EQ(stub_.requests().at(0).header("Authorization"), "Bearer");

    // The router was built earlier but shares this state, so it sees the missing URL from the next
    // request on.
    state_->gateway_url.reset();
    for (const std::string path : {"/llm/spec-decompose", "/llm/quorb-coder"}) {
        Response answer = post(path, path == "/llm/quorb-coder" ? turn_body() : kDecomposeBody);
        EXPECT_EQ(answer.http.body, R"({"error":{"code":"SERVICE_UNAVAILABLE","message":"LLM service not configured"}})");
    }
    // The stream route reports the same condition as an error event inside the stream, with a
    // different wording from the plain routes.
    Response stream = post("/llm/quorb-coder-stream", turn_body());
    EXPECT_EQ(read_stream(stream),
              "event: error\ndata: {\"error\":{\"code\":\"SERVICE_UNAVAILABLE\",\"message\":\"LLM gateway is not "
              "configured\"}}\n\n");
    // The one recorded request is the one with the empty token; neither the signed-out post nor
    // those without a gateway URL arrived.
    EXPECT_EQ(stub_.request_count(), 1u);
}

TEST_F(AssistantRoutesTest, TheTurnScrubsTheOpenDocumentAndAnswersTheGatewaysJson) {
    stub_.push(StubReply{200, R"({"reply":"ok","b":{"y":1,"x":2}})"});
    // The same key stands in the open document and in another member, so the test can tell
    // scrubbing one field from scrubbing the whole state.
    const std::string state = R"(,"project_state":{"current_document":"key = )" + kAwsKey + R"(","other":")" + kAwsKey +
                              R"("},"context":{"k":"v"})";
    Response answer = post("/llm/quorb-coder", turn_body(state));
    ASSERT_EQ(answer.status(), 200) << answer.http.body;
    // The gateway's JSON is parsed and written again with sorted members at both levels: b before
    // reply, and x before y.
    EXPECT_EQ(answer.http.body, R"({"b":{"x":2,"y":1},"reply":"ok"})");
    const auto sent = json::parse(stub_.requests().at(0).body);
    EXPECT_EQ(sent["feature"], "quorb_coder");
    // The turn's id is the caller's own, where the decomposition gets a new one.
    EXPECT_EQ(sent["turn_id"], "turn-7");
    EXPECT_EQ(sent["context"], json::parse(R"({"k":"v"})"));
    EXPECT_EQ(sent["input"]["conversation_history"], json::parse(R"([{"content":"hi","role":"user"}])"));
    // Only the matching part is replaced; the text before the key stays.
    EXPECT_EQ(sent["input"]["project_state"]["current_document"], "key = [REDACTED:aws_access_key]");
    // Only the open document is the scrub's; the rest of the state goes as the page sent it.
    EXPECT_EQ(sent["input"]["project_state"]["other"], kAwsKey);
}

TEST_F(AssistantRoutesTest, TheStreamRelaysEventsWithItsOwnIdsAcrossSplitReads) {
    StubReply reply{200, "", "text/event-stream"};
    // The first break falls between the two bytes of é, and the last one inside the blank line
    // that ends an event. The opening comment and the block holding only id: 5 have no data, so
    // they give no event and use up no id. The last data line has no blank line after it and is
    // dropped when the stream ends.
    reply.chunks = {": hello\n\nevent: token\ndata: h\xC3", "\xA9llo\nid: 99\n\n",
                    "data: a\rinjected: x\n\nid: 5\n\ndata: last\n", "\nevent: error\ndata: e\n\ndata: unclosed"};
    // The pause makes it likely that each chunk arrives in a read of its own; sent at once, they
    // could be joined and the splits would go untested.
    reply.chunk_gap = 20ms;
    stub_.push(reply);
    // The null feature in the caller's body must not replace the one the route sets, which is
    // checked at the end.
    const std::string state = R"(,"project_state":{"current_document":")" + kAwsKey + R"("},"feature":null)";
    Response response = post("/llm/quorb-coder-stream", turn_body(state));
    ASSERT_EQ(response.status(), 200);
    EXPECT_EQ(*response.http.headers.find("Content-Type"), "text/event-stream");
    EXPECT_EQ(*response.http.headers.find("Cache-Control"), "no-cache");
    // Ids count the relayed events from 0, so the gateway's 99 becomes 0. The lone carriage return
    // would end a line in an event stream and turn "injected: x" into a field, so it is replaced
    // by U+FFFD and the text stays within data.
    EXPECT_EQ(read_stream(response), "data: h\xC3\xA9llo\nevent: token\nid: 0\n\n"
                                     "data: a\xEF\xBF\xBDinjected: x\nid: 1\n\n"
                                     "data: last\nid: 2\n\n"
                                     "data: e\nevent: error\nid: 3\n\n");
    const auto sent = json::parse(stub_.requests().at(0).body);
    EXPECT_EQ(stub_.requests().at(0).path, "/v1/invoke-stream");
    // The turn carried no context, and the gateway is sent an empty object in its place.
    EXPECT_EQ(sent["context"], json::object());
    EXPECT_EQ(sent["feature"], "quorb_coder");
    EXPECT_EQ(sent["input"]["project_state"]["current_document"], "[REDACTED:aws_access_key]");
}

TEST_F(AssistantRoutesTest, StreamFailuresBecomeOneLastErrorEvent) {
    struct Case {
        StubReply reply;
        std::string data;
    };
    // A body that is a JSON object is relayed unchanged, with its additional member. Plain text
    // and even a JSON array are wrapped in a GATEWAY_ERROR. The quoted part stops at 200
    // characters, here without the dots that the plain route adds.
    const Case cases[] = {
        {{400, R"({"error":"bad","more":1})"}, R"({"error":"bad","more":1})"},
        {{502, "down"}, R"({"error":{"code":"GATEWAY_ERROR","message":"Worker non-success: down"}})"},
        {{500, std::string(300, 'x')},
         R"({"error":{"code":"GATEWAY_ERROR","message":"Worker non-success: )" + std::string(200, 'x') + R"("}})"},
        {{400, "[1]"}, R"({"error":{"code":"GATEWAY_ERROR","message":"Worker non-success: [1]"}})"},
    };
    for (const auto& c : cases) {
        stub_.push(c.reply);
        Response response = post("/llm/quorb-coder-stream", turn_body());
        EXPECT_EQ(read_stream(response), "event: error\ndata: " + c.data + "\n\n");
    }
    Response unsigned_in = post("/llm/quorb-coder-stream", turn_body(), {});
    EXPECT_EQ(read_stream(unsigned_in),
              "event: error\ndata: {\"error\":{\"code\":\"UNAUTHORIZED\",\"message\":\"no session token stored\"}}\n\n");
}

TEST_F(AssistantRoutesTest, AQuietStreamSendsKeepAlivesUntilTheGatewaySpeaks) {
    // The fixture has already built the router with the long interval, so this works because the
    // setting is read later than that.
    home_.env().set("KESTRUNE_SSE_KEEPALIVE_MS", "50");
    StubReply reply{200, "", "text/event-stream"};
    // The gateway's comment is not relayed, so the client would hear nothing for 400 ms. At 50 ms
    // each, that leaves room for several keep-alives.
    reply.chunks = {": start\n\n", "data: late\n\n"};
    reply.chunk_gap = 400ms;
    stub_.push(reply);
    Response response = post("/llm/quorb-coder-stream", turn_body());
    const std::string text = read_stream(response);
    // Only two keep-alives are asked for, as their exact number depends on timing.
    EXPECT_TRUE(text.starts_with(":\n\n:\n\n")) << text;
    EXPECT_TRUE(text.ends_with("data: late\nid: 0\n\n")) << text;
}

// With sign-in configured, the session check comes first: no stored session is 401 even when the
// request brings a bearer, and a token that cannot be renewed now is 503; nothing is sent.
TEST_F(AssistantRoutesTest, TheSessionCheckAnswersBeforeAnyGatewayCall) {
    kestrune::testing::FakeOAuthProvider provider;  // answers 503 to every renewal
    const std::string issuer = provider.base_url();
    // With these two variables set, sign-in counts as configured for the router that already
    // exists.
    home_.env().set("KESTRUNE_CLERK_FRONTEND_API", issuer);
    home_.env().set("KESTRUNE_CLERK_OAUTH_CLIENT_ID", "client1");
    auto conn = db::Connection::open(home_.root() / "auth.db");
    ASSERT_TRUE(conn) << conn.error();
    // The database is opened for the same issuer that the tokens are stored under further down.
    ASSERT_TRUE(db::open_auth_db(*conn, issuer));
    state_->auth_db = std::make_shared<app::GuardedConnection>(std::make_unique<db::Connection>(std::move(*conn)));

    // The capital N tells this refusal from the "no session token stored" given when sign-in is
    // not configured, so the comparison also shows which check answered.
    const std::string no_session = R"({"error":{"code":"UNAUTHORIZED","message":"No session token stored"}})";
    // This post carries the default bearer, which does not stand in for a stored session.
    EXPECT_EQ(post("/llm/spec-decompose", kDecomposeBody).http.body, no_session);
    EXPECT_EQ(post("/llm/quorb-coder", turn_body()).http.body, no_session);
    Response stream = post("/llm/quorb-coder-stream", turn_body());
    EXPECT_EQ(read_stream(stream), "event: error\ndata: " + std::string(no_session) + "\n\n");

    // An expired session whose renewal the provider cannot do now.
    auto keystore = platform::Keystore::open_default();
    auto key = services::auth::keychain_key_get_or_create(*keystore, services::auth::kKeyService,
                                                          services::auth::kTokenKeyEntry);
    ASSERT_TRUE(key) << key.error();
    {
        // The guard ends with this block, so the connection is unlocked again before the next
        // request has to read the session.
        auto guard = state_->auth_db->lock();
        // A minute in the past, so the stored token counts as expired and must be renewed.
        const auto past = services::auth::iso8601_from_unix(services::auth::now_unix_secs() - 60);
        ASSERT_TRUE(services::auth::store_token(***guard, services::auth::kSessionToken, "old", past, *key, issuer));
        // With a refresh token present the renewal is really tried, and the provider's 503 makes
        // the answer 503 instead of 401.
        ASSERT_TRUE(services::auth::store_token(***guard, services::auth::kRefreshToken, "r1", std::nullopt, *key, issuer));
    }
    Response unavailable = post("/llm/spec-decompose", kDecomposeBody);
    EXPECT_EQ(unavailable.status(), 503) << unavailable.http.body;
    // Counts over the whole test: neither the three posts without a session nor the one with the
    // expired session reached the gateway.
    EXPECT_EQ(stub_.request_count(), 0u);
}

}  // namespace assistant_routes_test
}  // namespace kestrune::api::handlers
