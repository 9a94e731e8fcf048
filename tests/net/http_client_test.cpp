// The blocking HTTP client against servers on 127.0.0.1: what it sends and reads back, the URLs
// it takes, how it fails, and the certificate checks over https.
#include "net/http_client.hpp"

#include <future>
#include <atomic>
#include <chrono>
#include <stop_token>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "net/http_server.hpp"
#include "support/held_port.hpp"
#include "support/tls_test_server.hpp"
#include "support/temp_folder.hpp"
#include "support/kernel_wait.hpp"

namespace kestrune::net {
namespace {

using namespace std::chrono_literals;

// Holds the server for the length of one test. `serve` has to run before `base`, which reads the
// port from `server_`.
class HttpClientTest : public ::testing::Test {
protected:
    std::uint16_t serve(HttpHandler handler) {
        auto server = HttpServer::start(std::move(handler));
        EXPECT_TRUE(server) << server.error().to_string();
        server_ = std::move(*server);
        return server_->port();
    }
    std::string base() const { return "http://127.0.0.1:" + std::to_string(server_->port()); }

    std::unique_ptr<HttpServer> server_;
};

HttpResponse answer(int status, std::string body) {
    HttpResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

TEST_F(HttpClientTest, SendsTheRequestAndReadsTheWholeAnswer) {
    serve([](HttpRequest head) -> HeadResult {
        // Asks for the body, up to 1024 bytes, and answers from the continuation. `head` is
        // captured by copy because the handler has returned, and its parameter is gone, by the
        // time the body is in.
        return NeedBody{1024, [head](BodyRead read) {
                            HttpResponse r = answer(201, head.method + " " + head.target + " " + *head.headers.find("host") +
                                                             " " + *head.headers.find("x-kind") + " " + read.body);
                            // Two headers of one name must reach the client as two entries, not
                            // merged or overwritten; the count below also looks them up in another
                            // letter case.
                            r.headers.add("X-Seen", "a");
                            r.headers.add("X-Seen", "b");
                            return r;
                        }};
    });
    HttpClientRequest request;
    request.method = "POST";
    request.url = base() + "/api/7/envelope/?x=1";
    request.headers.add("X-Kind", "crash");
    request.body = "payload";
    auto response = http_request(request);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 201);
    // The echoed host carries the port, and the target keeps its trailing slash and query, so this
    // one string checks the request line, both headers and the body.
    EXPECT_EQ(response->body, "POST /api/7/envelope/?x=1 127.0.0.1:" + std::to_string(server_->port()) + " crash payload");
    EXPECT_EQ(response->headers.count("x-seen"), 2u);
}

// A bare HTTP/1.1 server on a loopback socket that numbers its connections and the requests on
// each, answering "c<connection> r<request>"; with `close_after_answer` it drops every connection
// after its answer without saying so, as a server does with a connection it let idle too long.
class CountingServer {
public:
    explicit CountingServer(bool close_after_answer) : close_after_answer_(close_after_answer) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // Zeroed, so the port asked for is 0 and the kernel picks a free one; `getsockname` below
        // reads back which.
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        ::listen(listener_, 8);
        socklen_t length = sizeof addr;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length);
        port_ = ntohs(addr.sin_port);
        // Started last, once the socket listens and the members that the loop reads are set.
        thread_ = std::jthread([this] { serve(); });
    }
    // Shutting the listener down makes a blocked `accept` fail, which ends the loop in `serve`.
    // The `std::jthread` member is joined after this body has run, so without the shutdown that
    // join would wait for good.
    ~CountingServer() {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
    }
    std::uint16_t port() const { return port_; }

private:
    void serve() {
        // Connections are handled one after another on the one thread: a second client is not
        // accepted until the first connection has ended.
        for (int connection = 1;; ++connection) {
            const int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0) return;
            // Lives as long as the connection, so bytes that arrive beyond one request head are
            // kept for the next.
            std::string pending;
            for (int request = 1;; ++request) {
                char chunk[1024];
                while (pending.find("\r\n\r\n") == std::string::npos) {
                    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
                    if (n <= 0) break;
                    pending.append(chunk, static_cast<std::size_t>(n));
                }
                const auto end = pending.find("\r\n\r\n");
                // The peer closed or the read failed before a whole head was in: give up this
                // connection and accept the next.
                if (end == std::string::npos) break;
                // Drops the head alone. A request body is not parsed; it stays in front of the
                // next head, where the search for the blank line passes over it.
                pending.erase(0, end + 4);
                const std::string body = "c" + std::to_string(connection) + " r" + std::to_string(request);
                const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
                (void)!::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
                if (close_after_answer_) break;
            }
            ::close(fd);
        }
    }

    bool close_after_answer_;
    int listener_ = -1;
    std::uint16_t port_ = 0;
    // Declared last and therefore destroyed first, so the loop has ended before the members it
    // uses go away.
    std::jthread thread_;
};

TEST(HttpConnectionTest, KeepsOneConnectionForLaterRequests) {
    CountingServer server(false);
    // Declared after the server so that it is destroyed first: the server's thread sits in `recv`
    // until the peer closes, and joining it would wait on a connection still open.
    HttpConnection connection;
    HttpClientRequest request;
    request.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/x";
    // The connection number stays at 1 while the request number climbs, which shows reuse; a
    // reconnect would answer "c2 r1".
    for (const char* expected : {"c1 r1", "c1 r2", "c1 r3"}) {
        auto response = connection.request(request);
        ASSERT_TRUE(response) << response.error();
        EXPECT_EQ(response->body, expected);
    }
}

TEST(HttpConnectionTest, ARequestOnAConnectionTheServerDroppedGoesOnceMoreOnANewOne) {
    CountingServer server(true);
    HttpConnection connection;
    HttpClientRequest request;
    request.method = "POST";
    request.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/x";
    request.body = "once";
    // The second and third requests find their kept connection closed by the server. The caller
    // sees no error, just an answer from a new connection, and this holds for a POST with a body
    // too.
    for (const char* expected : {"c1 r1", "c2 r1", "c3 r1"}) {
        auto response = connection.request(request);
        ASSERT_TRUE(response) << response.error();
        EXPECT_EQ(response->body, expected);
    }
    request.url = "https://127.0.0.1:1/x";
    // `HttpConnection` refuses https as a bad request. A failed connect would have been reported
    // as `Unavailable`, so the kind tells the two apart.
    EXPECT_EQ(connection.request(request).error().kind(), AppError::Kind::Invalid);
}

TEST_F(HttpClientTest, AStreamReadForAWhileAnswersWhatArrivedByTheDeadline) {
    serve([](HttpRequest) -> HeadResult {
        HttpResponse r;
        // One event is pushed and the stream is not closed, so the answer has a head and some body
        // but no end.
        r.stream = std::make_shared<ResponseStream>();
        r.stream->push("event: delta\ndata: {}\n\n");
        return r;
    });
    HttpClientRequest request;
    request.url = base() + "/events";
    request.timeout = 300ms;
    EXPECT_FALSE(http_request(request).has_value()) << "a stream that never ends times out";
    // The same request against the same endless stream: this flag alone turns the timeout into a
    // response holding the bytes received so far.
    request.partial_body_at_deadline = true;
    auto response = http_request(request);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "event: delta\ndata: {}\n\n");
}

// A large answer read piece by piece: nothing gathered into the response, every byte handed on in
// order, the head seen first (and able to refuse the body), and the body limit still holding.
TEST_F(HttpClientTest, AStreamedBodyIsHandedOnPieceByPieceWithinItsLimit) {
    // 307200 bytes: large enough to arrive in more than one piece, and above the 102400 byte limit
    // set for the last request of this test.
    const std::string big(300 * 1024, 'x');
    serve([big](HttpRequest head) -> HeadResult { return answer(head.target == "/missing" ? 404 : 200, big); });
    HttpClientRequest request;
    request.url = base() + "/release";
    std::string received;
    std::vector<int> statuses;
    std::size_t pieces = 0;
    request.on_head = [&](int status, const HttpHeaders&) -> Result<bool> {
        statuses.push_back(status);
        // An error from this callback becomes the result of the whole request, with its text
        // unchanged. That differs from answering false, which lets the request go on without
        // streaming.
        if (status != 200) return fail(AppError::unavailable("refused with the head"));
        return true;
    };
    request.on_body = [&](std::string_view piece) -> Result<bool> {
        ++pieces;
        received += piece;
        return true;
    };
    auto response = http_request(request);
    ASSERT_TRUE(response) << response.error();
    EXPECT_EQ(response->status, 200);
    // With a body callback set, the bytes go there and are not gathered a second time in the
    // response.
    EXPECT_TRUE(response->body.empty());
    EXPECT_EQ(received, big);
    EXPECT_GT(pieces, 1u);

    // Emptied so that the check below proves that no byte of the refused body reached the
    // callback.
    received.clear();
    request.url = base() + "/missing";
    auto refused = http_request(request);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().to_string(), "refused with the head");
    EXPECT_TRUE(received.empty());

    request.url = base() + "/release";
    HttpClientOptions small;
    small.max_response_bytes = 100 * 1024;
    auto over = http_request(request, small);
    ASSERT_FALSE(over);
    EXPECT_NE(over.error().to_string().find("body over 102400 bytes"), std::string::npos) << over.error().to_string();
    // The two entries come from the first request and the 404. The third adds none, so the limit
    // was applied to the announced length before the head callback ran.
    EXPECT_EQ(statuses.size(), 2u) << "a length announced past the limit is refused with the head";
}

TEST(HttpUrlTest, TakesAbsoluteHttpUrlsApart) {
    struct Case {
        std::string text, scheme, user, host;
        std::uint16_t port;
        bool ip;
        std::string authority, target;
    };
    // The rows pin how the parts are normalised: the scheme is lowered but the host keeps its
    // case, a default port is filled in yet left out of the authority, brackets surround an IPv6
    // address in the authority but not in the host, and an empty path gives the target "/".
    const Case cases[] = {
        {"https://key@o1.ingest.example.com/42", "https", "key", "o1.ingest.example.com", 443, false,
         "o1.ingest.example.com", "/42"},
        {"http://127.0.0.1:9000", "http", "", "127.0.0.1", 9000, true, "127.0.0.1:9000", "/"},
        {"http://[::1]:8080/a%20b?q=1", "http", "", "::1", 8080, true, "[::1]:8080", "/a%20b?q=1"},
        {"HTTPS://Example.com/p", "https", "", "Example.com", 443, false, "Example.com", "/p"},
    };
    for (const auto& c : cases) {
        auto url = parse_http_url(c.text);
        ASSERT_TRUE(url) << c.text << ": " << url.error();
        EXPECT_EQ(url->scheme, c.scheme) << c.text;
        EXPECT_EQ(url->user, c.user) << c.text;
        EXPECT_EQ(url->host, c.host) << c.text;
        EXPECT_EQ(url->port, c.port) << c.text;
        EXPECT_EQ(url->ip_literal, c.ip) << c.text;
        EXPECT_EQ(url->authority, c.authority) << c.text;
        EXPECT_EQ(url->target(), c.target) << c.text;
    }
    // Rejected for having no scheme, a scheme other than http or https, no host, port 0, or an
    // encoded line break in the host. They fail in parsing, hence `Invalid` and not `Unavailable`.
    for (const char* bad : {"", "/relative", "ftp://host/x", "http://", "http:///x", "http://host:0/", "http://a%0d%0ab/",
                            "not a url"}) {
        auto url = parse_http_url(bad);
        ASSERT_FALSE(url) << bad;
        EXPECT_EQ(url.error().kind(), AppError::Kind::Invalid) << bad;
    }
}

TEST_F(HttpClientTest, FailuresAreUnavailableAndSayWhichStepFailed) {
    serve([](HttpRequest head) -> HeadResult {
        // Longer than the 200 ms timeout of the "/slow" case, so the client gives up while the
        // handler still sleeps.
        if (head.path == "/slow") std::this_thread::sleep_for(600ms);
        return answer(200, std::string(head.path == "/big" ? 4096 : 2, 'x'));
    });
    // Connecting is refused, and no other test running beside this one can take the port meanwhile.
    const testing::HeldPort held;
    const std::uint16_t closed_port = held.port();
    // Whether the peer was reached and whether it then kept the caller waiting: a peer out of
    // reach, one that took the request and stalled, and one whose answer could not be used.
    struct Case {
        std::string url;
        std::chrono::milliseconds timeout;
        std::string text;
        bool answered;
        bool stalled;
    };
    // Connection refused sets neither flag, a timeout after sending sets `stalled`, and a 4096
    // byte answer over the 1024 byte limit sets `answered`, since the peer did reply.
    const Case cases[] = {
        {"http://127.0.0.1:" + std::to_string(closed_port) + "/", 5s,
         "connect to 127.0.0.1:" + std::to_string(closed_port) + ": Connection refused", false, false},
        {base() + "/slow", 200ms,
         "request to 127.0.0.1:" + std::to_string(server_->port()) + " timed out after 200 ms (reading the response)",
         false, true},
        {base() + "/big", 5s, "read response from 127.0.0.1:" + std::to_string(server_->port()) + ": body over 1024 bytes",
         true, false},
    };
    HttpClientOptions options;
    options.max_response_bytes = 1024;
    for (const auto& c : cases) {
        HttpClientRequest request;
        request.url = c.url;
        request.timeout = c.timeout;
        auto response = http_request(request, options);
        ASSERT_FALSE(response) << c.url;
        EXPECT_EQ(response.error().kind(), AppError::Kind::Unavailable) << c.url;
        EXPECT_EQ(response.error().to_string(), c.text);
        // Sent a second time because `http_request` reports a plain error, while the error of
        // `http_exchange` also carries the two flags.
        auto exchanged = http_exchange(request, options);
        ASSERT_FALSE(exchanged) << c.url;
        EXPECT_EQ(exchanged.error().answered, c.answered) << c.url;
        EXPECT_EQ(exchanged.error().stalled, c.stalled) << c.url;
    }
}

// An exiting worker abandons its request from another thread without waiting out the deadline.
TEST_F(HttpClientTest, AStopRequestEndsTheExchangeAtOnce) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> entered{false};
    serve([&, released](HttpRequest) -> HeadResult {
        entered = true;
        // Bounded so that the handler ends by itself even if the release does not come.
        released.wait_for(5s);
        return answer(200, "late");
    });
    std::stop_source stop;
    HttpClientRequest request;
    request.url = base() + "/slow";
    // Far beyond the handler's 5 s wait, so the deadline cannot be what ends the request.
    request.timeout = 60s;
    request.stop = stop.get_token();
    // Taken on the test's own thread, which makes the request below; the stopper needs it to see
    // when that thread blocks.
    const pid_t requesting = testing::kernel_thread_id();
    std::jthread stopper([&] {
        // The request is with the server and the client waits for its answer.
        if (testing::eventually([&] { return entered.load(); }) && testing::eventually_blocked(requesting)) {
            stop.request_stop();
        }
    });
    // Without the stop the server's answer would arrive (within 5 s) and succeed.
    auto response = http_request(request);
    // Comes before the assertions because a failed `ASSERT` leaves the test at once, and the
    // handler would then sit out its full wait.
    release.set_value();
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error().to_string(),
              "request to 127.0.0.1:" + std::to_string(server_->port()) + " stopped (reading the response)");
}

TEST_F(HttpClientTest, HeaderTextThatWouldSplitTheRequestIsRefusedUnsent) {
    std::atomic<int> requests{0};
    serve([&](HttpRequest) -> HeadResult {
        ++requests;
        return answer(200, "");
    });
    // A line break in a value, a line break in a name, and an empty name.
    for (auto [name, value] : {std::pair{"X-A", "v\r\nX-Injected: 1"}, std::pair{"X-B\n", "v"}, std::pair{"", "v"}}) {
        HttpClientRequest request;
        request.url = base() + "/";
        request.headers.add(name, value);
        auto response = http_request(request);
        ASSERT_FALSE(response) << name;
        EXPECT_EQ(response.error().kind(), AppError::Kind::Invalid);
    }
    HttpClientRequest spaced;
    spaced.url = base() + "/";
    // The method is written into the request line, so spaces and line breaks in it could forge a
    // line of their own just as header text could.
    spaced.method = "GET / HTTP/1.0\r\n";
    EXPECT_FALSE(http_request(spaced));
    // The handler's count shows that the four requests were refused before anything reached the
    // server, not answered with an error by it.
    EXPECT_EQ(requests.load(), 0);
}

TEST(HttpClientTlsTest, PeerMustChainToATrustedAuthorityAndNameTheHost) {
    testing::TempFolder folder("tls");
    const auto cert = folder / "localhost.pem";
    testing::TlsTestServer server(cert);
    const std::string port = std::to_string(server.port());
    HttpClientOptions trusting;
    // The client trusts the same certificate file that the server was given, which makes the
    // self-signed certificate its own authority.
    trusting.ca_file = cert;

    struct Case {
        std::string url;
        bool trust_test_cert;
        std::string outcome;  // "ok", or the error text
    };
    // Trust and name are varied one at a time: the second row changes just the trust, the third
    // just the host, so each failure has a single cause.
    const Case cases[] = {
        {"https://localhost:" + port + "/", true, "ok"},
        // The system store does not know the test's own authority.
        {"https://localhost:" + port + "/", false,
         "TLS handshake with localhost:" + port + ": certificate verify failed (SSL routines): self-signed certificate"},
        // Trusted, but issued for "localhost", not for the address.
        {"https://127.0.0.1:" + port + "/", true,
         "TLS handshake with 127.0.0.1:" + port + ": certificate verify failed (SSL routines): IP address mismatch"},
    };
    for (const auto& c : cases) {
        HttpClientRequest request;
        request.url = c.url;
        request.timeout = 5s;
        // Default options leave `ca_file` unset, so the check falls back to the system store.
        auto response = http_request(request, c.trust_test_cert ? trusting : HttpClientOptions{});
        if (c.outcome == "ok") {
            ASSERT_TRUE(response) << c.url << ": " << response.error();
            EXPECT_EQ(response->status, 200);
            EXPECT_EQ(response->body, "ok");
            // The name the client sent in its handshake, which a server with several certificates
            // would need to choose one.
            EXPECT_EQ(server.last_sni(), "localhost");
        } else {
            ASSERT_FALSE(response) << c.url;
            EXPECT_EQ(response.error().kind(), AppError::Kind::Unavailable);
            EXPECT_EQ(response.error().to_string(), c.outcome);
        }
    }
}

}  // namespace
}  // namespace kestrune::net
