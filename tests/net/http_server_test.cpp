/*
 * Talks to a real server over loopback sockets and checks, byte by byte where it matters, what a
 * client is answered and when its connection is closed. A test hands the server a handler, which
 * gets the parsed head and returns a finished response, a stream, or a NeedBody whose callback
 * runs once the body is read or has failed. That callback returns the answer itself, or takes a
 * Reply and calls it later from another thread. Handlers run while the test body goes on, so the
 * tests wait for a known server state before they take the next step. The last tests do without
 * the fixture, because they bind without accepting or need two servers.
 */
#include "net/http_server.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "support/blocking_http_client.hpp"
#include "support/eventually.hpp"
#include "support/kernel_wait.hpp"

namespace kestrune::net {
namespace {

using kestrune::testing::BlockingHttpClient;
using namespace std::chrono_literals;

// The fixture outlives the locals of a test body. A handler that captures such locals by reference
// must therefore have no call still to come when the body returns.
class HttpServerTest : public ::testing::Test {
protected:
    // Returns void because ASSERT_TRUE leaves the function with a plain return, so a test reaches
    // the server through `server_` instead of a result.
    void start(HttpHandler handler, ServerOptions options = {}) {
        auto server = HttpServer::start(std::move(handler), std::move(options));
        ASSERT_TRUE(server) << server.error().to_string();
        // Takes the server out of the local result, which would otherwise destroy it on return,
        // before the test has sent anything.
        server_ = std::move(*server);
    }
    std::unique_ptr<HttpServer> server_;
};

// Sets no Content-Length: the server adds it behind the handler's fields, as the framing test
// below shows.
HttpResponse text(int status, std::string body) {
    HttpResponse r;
    r.status = status;
    r.headers.set("content-type", "text/plain");
    r.body = std::move(body);
    return r;
}

using kestrune::testing::eventually;

TEST_F(HttpServerTest, BindsLoopbackOnAFreePortAndSplitsTheTarget) {
    start([](HttpRequest head) -> HeadResult {
        // The client sends the field as `x-thing`, so finding it here also proves that names are
        // looked up without regard to case. The result is dereferenced unchecked, so a request to
        // this handler must carry the field.
        return text(200, head.method + " " + head.path + " " + head.query + " " + *head.headers.find("X-THING"));
    });
    EXPECT_EQ(server_->host(), "127.0.0.1");
    EXPECT_NE(server_->port(), 0);
    BlockingHttpClient client(server_->port());
    auto response = client.request("GET /a/b?c=d&e HTTP/1.1\r\nHost: x\r\nx-thing: v\r\n\r\n");
    ASSERT_TRUE(response);
    // The target is cut at the question mark, which belongs to neither part: `/a/b?c=d&e` gives
    // the path `/a/b` and the query `c=d&e`.
    EXPECT_EQ(response->body, "GET /a/b c=d&e v");
}

// A handler may answer from another thread, later, without holding a request thread; the
// connection then serves its next request as usual. A Reply dropped unanswered answers 500.
TEST_F(HttpServerTest, ABodyPhaseMayAnswerLaterFromAnotherThread) {
    // Destroying the vector joins the threads, so the test does not end before they do. By then
    // the client and the mutex are gone, which is fine as the threads use only their own copies of
    // the reply and the body.
    std::vector<std::jthread> helpers;
    std::mutex helpers_mutex;
    start([&](HttpRequest head) -> HeadResult {
        NeedBody need;
        need.limit = 64;
        // The path is copied into the callback because `head` is the handler's parameter and no
        // longer exists when the body has been read.
        need.finish_later = [&, path = head.path](BodyRead read, Reply reply) {
            // Returns without calling or keeping the reply, so its last copy goes away unanswered.
            // The client must then get the 500 checked at the end instead of waiting forever.
            if (path == "/drop") return;
            std::lock_guard lock(helpers_mutex);
            helpers.emplace_back([reply, body = read.body] {
                std::this_thread::sleep_for(20ms);  // an answer that comes later, from another thread
                reply(text(200, "later " + body));
                reply(text(500, "only the first answer counts"));
            });
        };
        return need;
    });
    BlockingHttpClient client(server_->port());
    for (const char* body : {"one", "two"}) {
        // The Content-Length is fixed at 3, which fits both `one` and `two`; a word of another
        // length needs it changed.
        auto response = client.request(fmt::format("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\n\r\n{}", body));
        ASSERT_TRUE(response);
        // Also guards the ignored second reply: had the 500 for `one` reached the wire, the client
        // would read it as the answer to `two`.
        EXPECT_EQ(response->status, 200);
        EXPECT_EQ(response->body, std::string("later ") + body) << "the same connection serves the next request";
    }
    auto dropped = client.request("POST /drop HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(dropped);
    EXPECT_EQ(dropped->status, 500);
}

// While a late answer is awaited the server watches the client: one that leaves is reported at
// once (the work can be dropped); a request it pipelines meanwhile is served after the answer.
TEST_F(HttpServerTest, AClientLeavingBeforeALateAnswerIsReportedAndAPipelinedRequestKept) {
    std::mutex mutex;
    // Keeping the replies here keeps their requests open, since a reply that is dropped counts as
    // a 500.
    std::vector<Reply> held;
    std::atomic<int> gone{0};
    start([&](HttpRequest head) -> HeadResult {
        NeedBody need;
        need.limit = 64;
        need.finish_later = [&, path = head.path](BodyRead, Reply reply) {
            // Answers without taking the mutex, so this request cannot be held up by the test
            // thread, which holds the mutex while it answers the earlier one.
            if (path == "/now") return reply(text(200, "now"));
            std::lock_guard lock(mutex);
            held.push_back(std::move(reply));
        };
        need.client_gone = [&] { ++gone; };
        return need;
    });
    const auto held_count = [&] {
        std::lock_guard lock(mutex);
        return held.size();
    };
    {
        BlockingHttpClient leaving(server_->port());
        ASSERT_TRUE(leaving.send_all("POST /later HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"));
        // The client may leave only once its reply is held. Leaving earlier could end the
        // connection before the late answer is being awaited, which is another case.
        ASSERT_TRUE(kestrune::testing::eventually([&] { return held_count() == 1; }));
    }
    // Nothing is sent to the client that left, so the server must notice the hang-up by watching
    // the socket, not through a failed write.
    EXPECT_TRUE(kestrune::testing::eventually([&] { return gone == 1; }));

    BlockingHttpClient staying(server_->port());
    ASSERT_TRUE(staying.send_all("POST /later HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"));
    // The count is 2 because the reply of the client that left is still in the vector.
    ASSERT_TRUE(kestrune::testing::eventually([&] { return held_count() == 2; }));
    // These bytes make the socket readable, just as a hang-up would. The server has to tell the
    // two apart and keep the bytes for later.
    ASSERT_TRUE(staying.send_all("POST /now HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"));
    {
        std::lock_guard lock(mutex);
        // `back()` is the reply of the staying client; the one in front belongs to the client that
        // left.
        held.back()(text(200, "later"));
    }
    auto first = staying.read_response();
    auto second = staying.read_response();
    ASSERT_TRUE(first && second);
    // `/now` could be answered at once, but HTTP/1.1 wants answers in the order of the requests,
    // so `later` has to come first.
    EXPECT_EQ(first->body, "later");
    EXPECT_EQ(second->body, "now");
    EXPECT_EQ(gone, 1) << "an answered request's client is not reported gone";
}

TEST_F(HttpServerTest, BodyPhaseReceivesTheBodyUnderTheLimit) {
    start([](HttpRequest) -> HeadResult {
        // The limit is inclusive: 8 bytes arrive whole, 9 are TooLarge. The callback runs in both
        // cases and picks the 413 itself.
        return NeedBody{8, [](BodyRead read) {
                            if (read.status == BodyRead::Status::TooLarge) return text(413, "big");
                            return text(200, read.body);
                        }};
    });
    BlockingHttpClient client(server_->port());
    auto fits = client.request("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 8\r\n\r\n12345678");
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->body, "12345678");
    auto over = client.request("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 9\r\n\r\n123456789");
    ASSERT_TRUE(over);
    EXPECT_EQ(over->status, 413);
    // On a connection kept open, body bytes left unread would be taken for the start of the next
    // request.
    EXPECT_TRUE(client.closed_by_peer());
}

TEST_F(HttpServerTest, MalformedRequestGets400AndClose) {
    // This handler would answer 200, so the 400 below can only come from the server itself.
    start([](HttpRequest) -> HeadResult { return text(200, "ok"); });
    BlockingHttpClient client(server_->port());
    auto response = client.request("NOT HTTP AT ALL\r\n\r\n");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 400);
    // After a head that cannot be parsed there is no telling where the next request would begin,
    // so the connection cannot be used again.
    EXPECT_TRUE(client.closed_by_peer());
}

// The answer's bytes as a client gets them, for each version and connection choice: the status
// line, the handler's fields in order with repeats of a name together, the Connection field the
// version needs, the Content-Length, and the body (none for HEAD).
TEST_F(HttpServerTest, AnswersAreFramedForTheVersionAndTheConnection) {
    start([](HttpRequest head) -> HeadResult {
        if (head.path == "/fields") {
            HttpResponse r = text(200, "ok");
            // The two spellings of Vary are added with another field between them. On the wire
            // they stand together at the place of the first, each with its own spelling, and the
            // blanks around ` padded` are gone.
            r.headers.add("Vary", "a");
            r.headers.add("X-One", " padded\t");
            r.headers.add("vary", "b");
            return r;
        }
        if (head.path == "/missing") return text(404, "none");
        if (head.path == "/failed") {
            HttpResponse r = text(500, "bad");
            // Closes a connection that the HTTP/1.1 client did not ask to close, so the answer has
            // to announce it with `Connection: close`.
            r.close_connection = true;
            return r;
        }
        if (head.path == "/empty") {
            HttpResponse r;
            r.status = 204;
            return r;
        }
        return text(200, "ok");
    });
    // `wire` is compared byte for byte, so the order of fields and their spelling count; `closes`
    // tells whether the server must hang up afterwards.
    struct Case {
        std::string request;
        std::string wire;
        bool closes;
    };
    // HTTP/1.1 keeps a connection by default and HTTP/1.0 closes it, so a Connection field is
    // expected just where the outcome differs from that default. The HEAD case still has the
    // Content-Length of 2 that a GET would get.
    const std::vector<Case> cases = {
        {"GET / HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\nContent-Length: 2\r\n\r\nok", false},
        {"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
         "HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\nConnection: close\r\nContent-Length: 2\r\n\r\nok", true},
        {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n",
         "HTTP/1.0 200 OK\r\ncontent-type: text/plain\r\nConnection: keep-alive\r\nContent-Length: 2\r\n\r\nok", false},
        {"GET / HTTP/1.0\r\n\r\n", "HTTP/1.0 200 OK\r\ncontent-type: text/plain\r\nContent-Length: 2\r\n\r\nok", true},
        {"HEAD / HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\nContent-Length: 2\r\n\r\n", false},
        {"GET /fields HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\nVary: a\r\nvary: b\r\nX-One: padded\r\nContent-Length: 2\r\n\r\nok",
         false},
        {"GET /missing HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 404 Not Found\r\ncontent-type: text/plain\r\nContent-Length: 4\r\n\r\nnone", false},
        {"GET /failed HTTP/1.1\r\nHost: x\r\n\r\n",
         "HTTP/1.1 500 Internal Server Error\r\ncontent-type: text/plain\r\nConnection: close\r\nContent-Length: "
         "3\r\n\r\nbad",
         true},
        {"GET /empty HTTP/1.1\r\nHost: x\r\n\r\n", "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.request);
        BlockingHttpClient client(server_->port());
        ASSERT_TRUE(client.send_all(c.request));
        // Reads no further than the expected bytes. On a kept connection any surplus, such as a
        // body sent for HEAD, would stand before the next answer and spoil it.
        EXPECT_EQ(client.read_exactly(c.wire.size()), c.wire);
        if (c.closes) {
            EXPECT_TRUE(client.closed_by_peer());
            continue;
        }
        // Kept: the next request on it is answered too.
        auto again = client.request("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        ASSERT_TRUE(again);
        EXPECT_EQ(again->body, "ok");
    }
}

TEST_F(HttpServerTest, ThrowingHandlerAnswers500AndServerLivesOn) {
    std::atomic<int> calls{0};
    start([&](HttpRequest) -> HeadResult {
        // The increment yields the old value, so the first call throws and later calls answer.
        if (calls++ == 0) throw std::runtime_error("boom");
        return text(200, "fine");
    });
    {
        BlockingHttpClient client(server_->port());
        auto response = client.request("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 500);
    }
    // Uses a new connection, so the check is about the server and does not depend on what became
    // of the one that got the 500.
    BlockingHttpClient again(server_->port());
    auto response = again.request("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, "fine");
}

TEST_F(HttpServerTest, StreamSendsChunksPushedFromAnotherThread) {
    // Shared by the test, which pushes, and the response, which hands it to the server; closing it
    // is what ends the answer.
    auto stream = std::make_shared<ResponseStream>();
    start([stream](HttpRequest) -> HeadResult {
        HttpResponse r;
        r.headers.set("content-type", "text/event-stream");
        r.stream = stream;
        return r;
    });
    BlockingHttpClient client(server_->port());
    ASSERT_TRUE(client.send_all("GET /ipc/events HTTP/1.1\r\nHost: x\r\n\r\n"));
    // The head has to arrive while the stream is still empty: a server that waited for the first
    // chunk would block the test here.
    ASSERT_EQ(client.read_status_head(), 200);
    std::thread pusher([stream] {
        stream->push("event: a\ndata: {}\n\n");
        stream->push("event: b\ndata: 1\n\n");
        stream->close();
    });
    // Joining before anything is read works because these short pushes, and the close, return
    // without waiting for the client.
    pusher.join();
    std::string got;
    for (;;) {
        auto chunk = client.read_chunk();
        ASSERT_TRUE(chunk);
        // An empty chunk marks the end in chunked coding and comes because the stream was closed.
        // The others are joined, so the test does not depend on how pushes are divided into
        // chunks.
        if (chunk->empty()) break;
        got += *chunk;
    }
    EXPECT_EQ(got, "event: a\ndata: {}\n\nevent: b\ndata: 1\n\n");
    // A push after the close reports false, which tells a producer that it can stop.
    EXPECT_FALSE(stream->push("late"));
}

TEST_F(HttpServerTest, ClientLeavingClosesTheStream) {
    auto stream = std::make_shared<ResponseStream>();
    start([stream](HttpRequest) -> HeadResult {
        HttpResponse r;
        r.stream = stream;
        return r;
    });
    {
        BlockingHttpClient client(server_->port());
        ASSERT_TRUE(client.send_all("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
        // Having read the head, the client is known to leave in the middle of the stream and not
        // before it began.
        ASSERT_EQ(client.read_status_head(), 200);
    }
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!stream->is_closed() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    // Checked again because the loop also ends at its deadline. Nothing has been pushed so far, so
    // the server must see the client leave without a failed write to tell it.
    EXPECT_TRUE(stream->is_closed());
    EXPECT_FALSE(stream->push("nobody listens"));
}

TEST_F(HttpServerTest, StopClosesOpenConnections) {
    start([](HttpRequest) -> HeadResult { return text(200, "ok"); });
    BlockingHttpClient client(server_->port());
    // The answered request proves that the server has accepted the connection, which is then idle
    // when `stop` is called.
    ASSERT_TRUE(client.request("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    server_->stop();
    EXPECT_TRUE(client.closed_by_peer());
}

// Closing the listener frees the port for nobody new, while a connection already open is still
// answered: what lets a one-shot server hand its last page over before it goes.
TEST_F(HttpServerTest, StopListeningRefusesNewcomersAndServesOpenConnections) {
    start([](HttpRequest head) -> HeadResult { return text(200, head.path); });
    const std::uint16_t port = server_->port();
    BlockingHttpClient open(port);
    // Needed before the listener closes: a connection still waiting in the backlog would go down
    // with the listener, while an answered one belongs to the server.
    ASSERT_TRUE(open.request("GET /first HTTP/1.1\r\nHost: x\r\n\r\n"));
    server_->stop_listening();
    // Polled with a fresh client each time, so the port need not refuse at the very moment
    // `stop_listening` returns.
    EXPECT_TRUE(eventually([port] { return !BlockingHttpClient(port, 1).connected(); }));
    auto later = open.request("GET /later HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(later);
    EXPECT_EQ(later->body, "/later");
    server_->stop();
    EXPECT_TRUE(open.closed_by_peer());
}

TEST_F(HttpServerTest, AbsoluteFormTargetIsRoutedByItsPathAndQuery) {
    // Bars separate the three parts so that an empty one shows. The target is echoed as well, to
    // prove that it stays as the client sent it.
    start([](HttpRequest head) -> HeadResult { return text(200, head.path + "|" + head.query + "|" + head.target); });
    const auto base = fmt::format("http://127.0.0.1:{}", server_->port());
    BlockingHttpClient client(server_->port());
    auto health = client.request(fmt::format("GET {}/api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", base));
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(health->body, fmt::format("/api/v1/health||{}/api/v1/health", base));
    auto query = client.request(fmt::format("GET {}/a%20b/c?d=e&f HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", base));
    ASSERT_TRUE(query);
    // The path is passed on still encoded: `%20` does not become a space.
    EXPECT_EQ(query->body, fmt::format("/a%20b/c|d=e&f|{}/a%20b/c?d=e&f", base));
    auto bare = client.request(fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", base));
    ASSERT_TRUE(bare);
    // With nothing behind the authority the path becomes `/`, while the target remains without the
    // slash.
    EXPECT_EQ(bare->body, fmt::format("/||{}", base));
}

TEST_F(HttpServerTest, AuthorityFormAndGarbageTargetsGet400AndClose) {
    std::atomic<int> calls{0};
    start([&](HttpRequest) -> HeadResult {
        ++calls;
        return text(200, "ok");
    });
    // Covers a bare authority, a word without a leading slash, an http URL lacking its authority
    // or host, another scheme, a fragment, and the asterisk with a method other than OPTIONS.
    for (const char* target : {"127.0.0.1:8080", "localhost:8080", "garbage", "http:/no-authority", "http:///no-host",
                               "ftp://127.0.0.1/file", "http://127.0.0.1/x#fragment", "*"}) {
        BlockingHttpClient client(server_->port());
        auto response = client.request(fmt::format("GET {} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", target));
        ASSERT_TRUE(response) << target;
        EXPECT_EQ(response->status, 400) << target;
        EXPECT_TRUE(client.closed_by_peer()) << target;
    }
    BlockingHttpClient connect(server_->port());
    // The authority form is the regular target of CONNECT, yet it gets the same 400, so no method
    // opens a way to the handler with such a target.
    auto response = connect.request("CONNECT 127.0.0.1:443 HTTP/1.1\r\nHost: 127.0.0.1:443\r\n\r\n");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 400);
    // Has to stand before the OPTIONS request, which does reach the handler and would make the
    // count 1.
    EXPECT_EQ(calls.load(), 0);
    BlockingHttpClient options(server_->port());
    auto asterisk = options.request("OPTIONS * HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    ASSERT_TRUE(asterisk);
    EXPECT_EQ(asterisk->status, 200);
}

TEST_F(HttpServerTest, Http11WithoutHostGets400AndClose) {
    std::atomic<int> calls{0};
    start([&](HttpRequest) -> HeadResult {
        ++calls;
        return text(200, "ok");
    });
    {
        BlockingHttpClient client(server_->port());
        auto response = client.request("GET /api/v1/health HTTP/1.1\r\n\r\n");
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 400);
        EXPECT_TRUE(client.closed_by_peer());
    }
    {
        // A second connection is needed as the first was closed. Two Host fields are refused like
        // none at all, since they leave open which one counts.
        BlockingHttpClient client(server_->port());
        auto response = client.request("GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n");
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 400);
        EXPECT_TRUE(client.closed_by_peer());
    }
    EXPECT_EQ(calls.load(), 0);
}

TEST_F(HttpServerTest, Http10WithoutHostIsServed) {
    // The counterpart of the test above: HTTP/1.0 does not require a Host field, so the same
    // request without one reaches the handler.
    start([](HttpRequest head) -> HeadResult { return text(200, head.path); });
    BlockingHttpClient client(server_->port());
    auto response = client.request("GET /api/v1/health HTTP/1.0\r\n\r\n");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "/api/v1/health");
}

TEST_F(HttpServerTest, BodyReadTimeoutAnswers408AndCloses) {
    std::atomic<bool> finished{false};
    // A plain string is enough: it is written before `finished` is set and before the answer goes
    // out, and the test reads it after both.
    std::string seen_error;
    start(
        [&](HttpRequest) -> HeadResult {
            return NeedBody{64, [&](BodyRead read) {
                                seen_error = read.status == BodyRead::Status::Failed ? read.error : "not failed";
                                finished = true;
                                // The callback answers 400 but the client must see 408: after a
                                // read timeout the server puts its own status in place of the
                                // callback's.
                                return text(400, "Failed to buffer the request body: " + read.error);
                            }};
        },
        ServerOptions{.body_read_timeout = 50ms});
    BlockingHttpClient client(server_->port());
    const auto sent = std::chrono::steady_clock::now();
    // Announces 10 bytes and sends 3, so the server waits for the other 7 until its deadline of 50
    // ms.
    auto response = client.request("POST /slow HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n123");
    const auto waited = std::chrono::steady_clock::now() - sent;
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 408);
    EXPECT_TRUE(client.closed_by_peer());
    EXPECT_TRUE(finished.load());
    EXPECT_EQ(seen_error, "request body read timed out");
    // The clock starts before the request is sent, hence before the server's deadline can begin,
    // so the wait cannot measure shorter than 50 ms. The upper bound is wide to allow for a busy
    // machine.
    EXPECT_GE(waited, 50ms);
    EXPECT_LT(waited, 5s);
}

TEST_F(HttpServerTest, BodyArrivingInTimeIsNotCutShort) {
    start(
        [](HttpRequest) -> HeadResult {
            return NeedBody{64, [](BodyRead read) { return text(200, read.body); }};
        },
        ServerOptions{.body_read_timeout = 2s});
    BlockingHttpClient client(server_->port());
    // Sends half of the announced 6 bytes; the rest follows on the same connection.
    ASSERT_TRUE(client.send_all("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 6\r\n\r\nabc"));
    // The body arrives in two reads: the rest only once the server has read the first part.
    ASSERT_TRUE(testing::eventually_read_and_waiting(client.local_port(), server_->port(), "kestrune-http"));
    // `request` sends its text as it stands and reads an answer, so here it delivers the rest of
    // the body, not a new head.
    auto response = client.request("def");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "abcdef");
    // Shows that the body ended exactly where announced and that its deadline did not carry over:
    // the connection takes another request.
    auto next = client.request("GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
}

TEST(HttpServerBindTest, BoundServerServesQueuedClientsOnceItAccepts) {
    std::atomic<int> calls{0};
    auto bound = HttpServer::bind([&](HttpRequest head) -> HeadResult {
        ++calls;
        return text(200, head.path);
    });
    ASSERT_TRUE(bound) << bound.error().to_string();
    auto& server = *bound;
    EXPECT_NE(server->port(), 0);

    BlockingHttpClient early(server->port());
    ASSERT_TRUE(early.connected());  // the listen backlog takes it
    ASSERT_TRUE(early.send_all("GET /early HTTP/1.1\r\nHost: x\r\n\r\n"));
    // A pause can only make a wrong early call likely to show, not rule it out; a slow machine may
    // miss one but does not fail a correct server.
    std::this_thread::sleep_for(100ms);  // time for a call that must not come before the server serves
    EXPECT_EQ(calls.load(), 0);

    server->start_accepting();
    server->start_accepting();  // harmless
    auto response = early.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200);
    EXPECT_EQ(response->body, "/early");
    BlockingHttpClient later(server->port());
    auto again = later.request("GET /later HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->body, "/later");
    // One call for each request, so starting twice has not made the queued client be served twice.
    EXPECT_EQ(calls.load(), 2);
}

TEST(HttpServerBindTest, StoppingABoundServerThatNeverAcceptedClosesItsListener) {
    auto bound = HttpServer::bind([](HttpRequest) -> HeadResult { return HttpResponse{}; });
    ASSERT_TRUE(bound);
    // Read before the stop, as the probe below needs the number afterwards.
    const auto port = (*bound)->port();
    (*bound)->stop();
    (*bound)->start_accepting();  // harmless after stop
    // A successful connect would mean that the listener is still there, either left by `stop` or
    // opened again by the late `start_accepting`.
    EXPECT_TRUE(eventually([&] { return !BlockingHttpClient(port).connected(); }));
}

TEST(HttpServerBindTest, BusyPortIsAnError) {
    auto first = HttpServer::start([](HttpRequest) -> HeadResult { return HttpResponse{}; });
    ASSERT_TRUE(first);
    // Asks for the very port the first server holds; `first` lives to the end of the test, so the
    // port stays taken. The failure must come back as an error value, without an exception.
    auto second = HttpServer::start([](HttpRequest) -> HeadResult { return HttpResponse{}; },
                                    ServerOptions{"127.0.0.1", (*first)->port()});
    EXPECT_FALSE(second);
}

}  // namespace
}  // namespace kestrune::net
