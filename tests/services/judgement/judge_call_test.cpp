// The judge call against the loopback stub gateway: the request it sends, the four replies and
// how every gateway answer maps onto them, and the overall limit.
#include "services/judgement/judge_call.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "db/auth_db.hpp"
#include "db/connection.hpp"
#include "platform/keystore.hpp"
#include "services/auth/session_token.hpp"
#include "services/gateway/bearer.hpp"
#include "services/receipt/packet_forms.hpp"
#include "services/auth/encryption_key.hpp"
#include "services/auth/refresh_exchange.hpp"
#include "services/auth/token_store.hpp"
#include "support/fake_oauth_provider.hpp"
#include "support/held_port.hpp"
#include "support/isolated_home.hpp"
#include "support/stub_gateway.hpp"

namespace kestrune::services::judgement {
namespace {

using namespace std::chrono_literals;
using kestrune::testing::StubGateway;
using kestrune::testing::StubReply;

// Gives each test its own home folder, auth database and stub gateway, plus a packet with one file
// without a diff and one criterion. Nobody is signed in at the start; a test that needs a session
// calls sign_in() first.
class JudgeCallTest : public ::testing::Test {
protected:
    JudgeCallTest() {
        auto conn = db::Connection::open(home_.root() / "auth.db");
        EXPECT_TRUE(conn) << conn.error();
        // The auth database is prepared on the plain connection, before the next line moves that
        // connection into the shared AuthDb.
        EXPECT_TRUE(db::open_auth_db(*conn, std::nullopt));
        store_.auth_db = std::make_shared<auth::AuthDb>(std::make_unique<db::Connection>(std::move(*conn)));
        store_.keystore = std::make_shared<const platform::Keystore>(*platform::Keystore::open_default());
        packet_.turn_id = "zerk-r1-1700000000000-1";
        packet_.receipt_id = "r1";
        packet_.ticket = {"Task", "Do it", "- works", "[]"};
        packet_.unexplained.push_back({"src/a.rs", "modified", std::nullopt});
        packet_.criteria = {{"AC1", "works"}};
    }
    // Stores a session without an issuer under the current session epoch. A failed ASSERT returns
    // only from this helper, so the calling test would carry on without a session.
    void sign_in() {
        auto stored = auth::store_session_token(store_.auth_db, *store_.keystore, "session-token",
                                                auth::SESSION_EPOCH.load(), std::nullopt);
        ASSERT_TRUE(stored) << stored.error();
    }
    // Passes no fallback bearer, so the stored session is the only source of the Authorization
    // header.
    JudgeReply judge(JudgeCallOptions options = {}) { return judge_receipt(store_, stub_.url(), packet_, std::nullopt, options); }

    // Declared first and so destroyed last, after store_ has released its hold on the auth.db file
    // in this folder.
    kestrune::testing::IsolatedHome home_;
    StubGateway stub_;
    gateway::BearerStore store_;
    receipt::ZerkPacket packet_;
};

TEST_F(JudgeCallTest, SendsThePacketWithTheSessionBearerAndReturnsTheAnswer) {
    sign_in();
    const std::string answer =
        R"({"verdict":"off_plan","confidence":0.9,"probabilities":{"on_plan":0.1,"off_plan":0.8,"fix_spec":0.1},"files":{"0":0.8}})";
    stub_.push(StubReply{200, answer});
    JudgeReply reply = judge();
    // as() gives null when the reply is of another kind, so the pointer is checked before it is
    // used.
    const auto* answered = reply.as<JudgeAnswered>();
    ASSERT_NE(answered, nullptr);
    // Compares parsed values, so member order and spacing play no part.
    EXPECT_EQ(*answered->answer, nlohmann::json::parse(answer));

    ASSERT_EQ(stub_.request_count(), 1u);
    const auto request = stub_.requests()[0];
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/receipts/judge");
    EXPECT_EQ(request.header("Authorization"), "Bearer session-token");
    EXPECT_EQ(request.header("Content-Type"), "application/json");
    // The body must be the serializer's output byte for byte, not merely equal JSON.
    EXPECT_EQ(request.body, receipt::serialize_zerk_packet(packet_));
}

TEST_F(JudgeCallTest, GatewayAnswersMapOntoRefusals) {
    sign_in();
    struct Case {
        StubReply reply;
        std::uint16_t status;
        const char* code;
    };
    // A string code from the gateway is passed on as it stands, even when empty. Without one,
    // because the body is not JSON or the code is a number, the status makes the code: 502 gives
    // HTTP_502. A 200 that is not JSON is refused too and keeps its status of 200.
    const Case cases[] = {
        {{503, R"({"error":{"code":"OVERLOADED","message":"busy"}})"}, 503, "OVERLOADED"},
        {{502, "<html>bad gateway</html>", "text/html"}, 502, "HTTP_502"},
        {{429, R"({"error":{"code":""}})"}, 429, ""},
        {{403, R"({"error":{"code":7}})"}, 403, "HTTP_403"},
        {{401, R"({"error":{"code":"UNAUTHORIZED","message":"invalid token"}})"}, 401, "UNAUTHORIZED"},
        {{200, "all good", "text/plain"}, 200, "INVALID_RESPONSE"},
    };
    for (const Case& c : cases) {
        stub_.push(c.reply);
        JudgeReply reply = judge();
        const auto* refused = reply.as<JudgeRefused>();
        ASSERT_NE(refused, nullptr) << c.reply.body;
        EXPECT_EQ(refused->status, c.status) << c.reply.body;
        EXPECT_EQ(refused->code, c.code) << c.reply.body;
    }
    // A usable shape is the parser's business: any JSON of a 2xx is an answer.
    stub_.push(StubReply{201, "[1,2]"});
    EXPECT_NE(judge().as<JudgeAnswered>(), nullptr);
}

TEST_F(JudgeCallTest, SignedOutSendsNothing) {
    JudgeReply reply = judge();
    EXPECT_NE(reply.as<JudgeSignedOut>(), nullptr);
    // The missing session must be noticed before any request goes out.
    EXPECT_EQ(stub_.request_count(), 0u);

    // A caller's fallback bearer stands in for the missing session.
    JudgeReply with_fallback = judge_receipt(store_, stub_.url(), packet_, std::string("fallback"));
    EXPECT_NE(with_fallback.as<JudgeAnswered>(), nullptr);
    // Index 0 is the fallback call's request, since the signed-out call before it sent none.
    EXPECT_EQ(stub_.requests().at(0).header("Authorization"), "Bearer fallback");
}

// The path is a first request answered with TOKEN_EXPIRED, one renewal at the provider, a second
// request with the new bearer, and the same answer again. The call must then give up instead of
// renewing once more.
TEST_F(JudgeCallTest, AnExpiredSessionTwiceIsAnUnauthorizedRefusal) {
    kestrune::testing::FakeOAuthProvider provider;
    const std::string issuer = provider.base_url();
    auth::RefreshState renewal;
    store_.sign_in_issuer = issuer;
    store_.client_id = "client1";
    // The store holds only a pointer, so renewal has to stay alive until judge() has returned.
    store_.refresh_state = &renewal;
    // Stored here and not through sign_in(), because that helper records no issuer, while this
    // session and its refresh token must both name the provider.
    auto stored = auth::store_session_token(store_.auth_db, *store_.keystore, "session-token", auth::SESSION_EPOCH.load(), issuer);
    ASSERT_TRUE(stored) << stored.error();
    auto key = auth::keychain_key_get_or_create(*store_.keystore, auth::kKeyService, auth::kTokenKeyEntry);
    ASSERT_TRUE(key) << key.error();
    {
        // The lock lives only in this block. judge() works on the same auth database, so it must
        // be released before the call.
        auto guard = store_.auth_db->lock();
        ASSERT_TRUE(auth::store_token(***guard, auth::kRefreshToken, "refresh-1", std::nullopt, *key, issuer));
    }
    provider.queue_token(kestrune::testing::token_answer("refreshed", "refresh-2", 3600));
    // Set as the default, not pushed once, so that the repeated request meets the same refusal as
    // the first.
    stub_.set_default(StubReply{401, R"({"error":{"code":"TOKEN_EXPIRED","message":"token expired"}})"});
    JudgeReply reply = judge();
    const auto* refused = reply.as<JudgeRefused>();
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->status, 401);
    // The gateway's own TOKEN_EXPIRED is not passed on; after the failed renewal round the code
    // becomes UNAUTHORIZED.
    EXPECT_EQ(refused->code, "UNAUTHORIZED");
    // Two gateway requests and one token request together prove that there was exactly one renewal
    // and one repeat.
    EXPECT_EQ(stub_.request_count(), 2u);
    EXPECT_EQ(stub_.requests().at(1).header("Authorization"), "Bearer refreshed");
    EXPECT_EQ(provider.token_requests().size(), 1u);
}

TEST_F(JudgeCallTest, NoCompleteAnswerIsUnreachable) {
    sign_in();
    // The stub holds the reply for 30s against a limit of 300ms, so the limit is sure to run out
    // first.
    stub_.push(StubReply{200, "{}", "application/json", 30s});
    JudgeReply late = judge(JudgeCallOptions{300ms, {}});
    // Ends the held reply now, so the stub does not sit out the rest of the 30s.
    stub_.release_waits();
    const auto* timed_out = late.as<JudgeUnreachable>();
    ASSERT_NE(timed_out, nullptr);
    EXPECT_TRUE(timed_out->timed_out);
    EXPECT_EQ(timed_out->message, "no response within 300ms");
    // The limit is worded in the unit that suits it: 300ms stays in milliseconds, while the
    // default limit reads as 120s.
    EXPECT_EQ(no_response_message(kGatewayCallLimit), "no response within 120s");

    std::stop_source stop;
    // Stop is requested before the call starts. The reply is again unreachable, but timed_out
    // stays false, which is how a caller tells a stop from an expired limit.
    stop.request_stop();
    JudgeReply stopped = judge(JudgeCallOptions{kGatewayCallLimit, stop.get_token()});
    ASSERT_NE(stopped.as<JudgeUnreachable>(), nullptr);
    EXPECT_FALSE(stopped.as<JudgeUnreachable>()->timed_out);

    const kestrune::testing::HeldPort out_of_reach;
    // Calls judge_receipt directly because judge() is tied to the stub's address.
    JudgeReply gone = judge_receipt(store_, out_of_reach.url(), packet_, std::nullopt);
    const auto* unreachable = gone.as<JudgeUnreachable>();
    ASSERT_NE(unreachable, nullptr);
    EXPECT_FALSE(unreachable->timed_out);
    // Only the prefix is compared; the transport's own error text follows it.
    EXPECT_TRUE(unreachable->message.starts_with("service unavailable: gateway unreachable: ")) << unreachable->message;
}

}  // namespace
}  // namespace kestrune::services::judgement
