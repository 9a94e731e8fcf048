// The websocket client: wss peers checked as the HTTP client checks them, a refused upgrade read
// with its status and body, and reads that time out or are interrupted without losing a message.
#include <future>
#include <thread>

#include <gtest/gtest.h>

#include "net/websocket_client.hpp"
#include "support/tls_test_server.hpp"
#include "support/fake_room_server.hpp"
#include "support/temp_folder.hpp"
#include "support/kernel_wait.hpp"

namespace kestrune::net {
namespace {

using namespace std::chrono_literals;
using Kind = WebSocketConnectError::Kind;

std::string socket_url(const testing::FakeRoomServer& room) { return "ws://" + room.url().substr(7) + "/v1/sync/C"; }

// None of the cases ends with an open socket, because the test server speaks plain HTTP after the
// handshake. The error kind tells them apart: Refused with a status means TLS passed and an HTTP
// answer was read, Failed means the connection ended before that.
TEST(WebSocketClientTls, PeerMustChainToATrustedAuthorityAndNameTheHost) {
    testing::TempFolder folder("ws-tls");
    const auto cert = folder / "localhost.pem";
    testing::TlsTestServer server(cert);
    const std::string port = std::to_string(server.port());
    struct Case {
        std::string url;
        bool trust_test_cert;
        std::string failure;  // empty: the TLS handshake passes (the test server then answers 200)
    };
    // The first two cases differ only in trust, the first and third only in the host name, so each
    // failure has a single cause.
    const Case cases[] = {
        {"wss://localhost:" + port + "/v1/sync/C", true, ""},
        {"wss://localhost:" + port + "/v1/sync/C", false, "self-signed certificate"},
        {"wss://127.0.0.1:" + port + "/v1/sync/C", true, "IP address mismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        WebSocketConnectRequest request;
        request.url = c.url;
        request.timeout = 5s;
        // Without this the test certificate has no authority behind it, which is what the second
        // case needs.
        if (c.trust_test_cert) request.ca_file = cert;
        auto socket = WebSocketClient::connect(request);
        ASSERT_FALSE(socket);
        if (c.failure.empty()) {
            EXPECT_EQ(socket.error().kind, Kind::Refused);
            EXPECT_EQ(socket.error().status, 200);
            EXPECT_EQ(server.last_sni(), "localhost");
        } else {
            EXPECT_EQ(socket.error().kind, Kind::Failed);
            EXPECT_NE(socket.error().text.find(c.failure), std::string::npos) << socket.error().text;
        }
    }
}

TEST(WebSocketClient, ARefusedUpgradeGivesItsStatusAndBody) {
    testing::FakeRoomServer room;
    room.refuse_upgrades(403, R"({"error":{"code":"DEVICE_NOT_ENROLLED"}})");
    auto socket = WebSocketClient::connect({socket_url(room), {}, 5s, {}, {}});
    ASSERT_FALSE(socket);
    EXPECT_EQ(socket.error().kind, Kind::Refused);
    EXPECT_EQ(socket.error().status, 403);
    EXPECT_EQ(socket.error().body, R"({"error":{"code":"DEVICE_NOT_ENROLLED"}})");

    // A url with the wrong scheme is an error of kind Failed with the url named, not a refusal,
    // since no server gave an answer.
    auto bad = WebSocketClient::connect({"http://127.0.0.1:1/", {}, 5s, {}, {}});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().kind, Kind::Failed);
    EXPECT_TRUE(bad.error().text.starts_with("invalid url ")) << bad.error().text;
}

TEST(WebSocketClient, AnUnansweredUpgradeEndsAtTheDeadlineOrTheStop) {
    testing::FakeRoomServer room;
    room.set_silent(true);
    const auto started = std::chrono::steady_clock::now();
    auto timed_out = WebSocketClient::connect({socket_url(room), {}, 200ms, {}, {}});
    ASSERT_FALSE(timed_out);
    EXPECT_NE(timed_out.error().text.find("timed out (websocket upgrade)"), std::string::npos) << timed_out.error().text;
    // Far above the 200 ms deadline, to allow for a slow machine, yet below the 5 s the other
    // tests grant.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);

    std::stop_source stop;
    // Taken on this thread, because it is the one that will block in connect and that the stopper
    // has to watch.
    const pid_t connecting = testing::kernel_thread_id();
    std::jthread stopper([&stop, connecting] {
        // The stop comes while the upgrade waits for the silent room.
        if (testing::eventually_blocked(connecting)) stop.request_stop();
    });
    // The 30 s timeout is long enough that an early end with "stopped" in its text comes from the
    // token and not from the deadline.
    auto stopped = WebSocketClient::connect({socket_url(room), {}, 30s, stop.get_token(), {}});
    ASSERT_FALSE(stopped);
    EXPECT_NE(stopped.error().text.find("stopped"), std::string::npos) << stopped.error().text;
}

TEST(WebSocketClient, ReadsTimeOutOrAreInterruptedAndKeepTheMessageInFlight) {
    testing::FakeRoomServer room;
    net::HttpHeaders headers;
    headers.set("X-Kestrune-Device", "dev-1");
    auto socket = WebSocketClient::connect({socket_url(room), headers, 5s, {}, {}});
    ASSERT_TRUE(socket) << socket.error().text;
    // The first star unwraps the result, the second the pointer it holds.
    auto& client = **socket;
    EXPECT_EQ(*client.response_headers().find("X-Sync-Capability"), "editor");
    EXPECT_EQ(room.upgrades().at(0).device, "dev-1");

    // Nothing has been sent yet, so the room has no reply to give and the read runs into its
    // deadline. The connection must survive this, as the same client goes on reading below.
    EXPECT_EQ(client.read(std::chrono::steady_clock::now() + 50ms).kind, WebSocketEvent::Kind::TimedOut);
    auto interrupt = client.interrupter();
    const pid_t reading = testing::kernel_thread_id();
    std::jthread waker([interrupt, reading] {
        // Interrupting only once the reader is blocked makes this a test of waking a waiting read,
        // not of a flag set beforehand.
        if (testing::eventually_blocked(reading)) interrupt();  // while the read waits
    });
    EXPECT_EQ(client.read(std::chrono::steady_clock::now() + 5s).kind, WebSocketEvent::Kind::Interrupted);

    // The greeting goes out after one timed-out and one interrupted read, so a whole "ready" in
    // reply shows that neither damaged the stream.
    ASSERT_TRUE(client.send_text(R"({"kind":"hello","last_seq":0,"protocol_v":2,"device_id":"dev-1","epoch":0})"));
    auto ready = client.read(std::chrono::steady_clock::now() + 5s);
    EXPECT_EQ(ready.kind, WebSocketEvent::Kind::Text);
    EXPECT_EQ(ready.data, R"({"kind":"ready","last_seq":0,"epoch":0})");

    room.close_all(4004, "reconnect please");
    // The server's close arrives as an event of its own, carrying the code and reason, rather than
    // as a read error.
    auto closed = client.read(std::chrono::steady_clock::now() + 5s);
    EXPECT_EQ(closed.kind, WebSocketEvent::Kind::Closed);
    EXPECT_EQ(closed.code, 4004);
    EXPECT_EQ(closed.reason, "reconnect please");
}

}  // namespace
}  // namespace kestrune::net
