#include "net/http_server.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "net/runtime.hpp"
#include "support/blocking_http_client.hpp"

namespace kestrune::net {
namespace {

using kestrune::testing::BlockingHttpClient;
using namespace std::chrono_literals;

class HttpServerTest : public ::testing::Test {
protected:
    void start(HttpHandler handler) {
        auto server = HttpServer::start(runtime_, std::move(handler));
        ASSERT_TRUE(server) << server.error().to_string();
        server_ = std::move(*server);
    }
    Runtime runtime_{2};
    std::unique_ptr<HttpServer> server_;
};

HttpResponse text(int status, std::string body) {
    HttpResponse r;
    r.status = status;
    r.headers.set("content-type", "text/plain");
    r.body = std::move(body);
    return r;
}

TEST_F(HttpServerTest, BindsLoopbackOnAFreePortAndSplitsTheTarget) {
    start([](HttpRequest head) -> HeadResult {
        return text(200, head.method + " " + head.path + " " + head.query + " " + *head.headers.find("X-THING"));
    });
    EXPECT_EQ(server_->host(), "127.0.0.1");
    EXPECT_NE(server_->port(), 0);
    BlockingHttpClient client(server_->port());
    auto response = client.request("GET /a/b?c=d&e HTTP/1.1\r\nHost: x\r\nx-thing: v\r\n\r\n");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, "GET /a/b c=d&e v");
}

TEST_F(HttpServerTest, BodyPhaseReceivesTheBodyUnderTheLimit) {
    start([](HttpRequest) -> HeadResult {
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
    EXPECT_TRUE(client.closed_by_peer());
}

TEST_F(HttpServerTest, MalformedRequestGets400AndClose) {
    start([](HttpRequest) -> HeadResult { return text(200, "ok"); });
    BlockingHttpClient client(server_->port());
    auto response = client.request("NOT HTTP AT ALL\r\n\r\n");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 400);
    EXPECT_TRUE(client.closed_by_peer());
}

TEST_F(HttpServerTest, ThrowingHandlerAnswers500AndServerLivesOn) {
    std::atomic<int> calls{0};
    start([&](HttpRequest) -> HeadResult {
        if (calls++ == 0) throw std::runtime_error("boom");
        return text(200, "fine");
    });
    {
        BlockingHttpClient client(server_->port());
        auto response = client.request("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
        ASSERT_TRUE(response);
        EXPECT_EQ(response->status, 500);
    }
    BlockingHttpClient again(server_->port());
    auto response = again.request("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(response);
    EXPECT_EQ(response->body, "fine");
}

TEST_F(HttpServerTest, StreamSendsChunksPushedFromAnotherThread) {
    auto stream = std::make_shared<ResponseStream>();
    start([stream](HttpRequest) -> HeadResult {
        HttpResponse r;
        r.headers.set("content-type", "text/event-stream");
        r.stream = stream;
        return r;
    });
    BlockingHttpClient client(server_->port());
    ASSERT_TRUE(client.send_all("GET /ipc/events HTTP/1.1\r\nHost: x\r\n\r\n"));
    ASSERT_EQ(client.read_status_head(), 200);
    std::thread pusher([stream] {
        stream->push("event: a\ndata: {}\n\n");
        stream->push("event: b\ndata: 1\n\n");
        stream->close();
    });
    pusher.join();
    std::string got;
    for (;;) {
        auto chunk = client.read_chunk();
        ASSERT_TRUE(chunk);
        if (chunk->empty()) break;
        got += *chunk;
    }
    EXPECT_EQ(got, "event: a\ndata: {}\n\nevent: b\ndata: 1\n\n");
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
        ASSERT_EQ(client.read_status_head(), 200);
    }
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!stream->is_closed() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(stream->is_closed());
    EXPECT_FALSE(stream->push("nobody listens"));
}

TEST_F(HttpServerTest, StopClosesOpenConnections) {
    start([](HttpRequest) -> HeadResult { return text(200, "ok"); });
    BlockingHttpClient client(server_->port());
    ASSERT_TRUE(client.request("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
    server_->stop();
    EXPECT_TRUE(client.closed_by_peer());
}

TEST(HttpServerBindTest, BusyPortIsAnError) {
    Runtime runtime(1);
    auto first = HttpServer::start(runtime, [](HttpRequest) -> HeadResult { return HttpResponse{}; });
    ASSERT_TRUE(first);
    auto second = HttpServer::start(runtime, [](HttpRequest) -> HeadResult { return HttpResponse{}; },
                                    ServerOptions{"127.0.0.1", (*first)->port()});
    EXPECT_FALSE(second);
}

}  // namespace
}  // namespace kestrune::net
