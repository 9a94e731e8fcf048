// What keeps a local process without any right from holding the server's connections: the head's
// deadline, the idle deadline of a kept-alive connection, and the cap on open connections that
// closes the longest idle ones for newcomers.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "net/http_server.hpp"
#include "support/blocking_http_client.hpp"
#include "support/eventually.hpp"
#include "support/kernel_wait.hpp"

namespace kestrune::net {
namespace {

using kestrune::testing::BlockingHttpClient;
using kestrune::testing::eventually;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A bare client socket: what a flooding process holds. It tells when the server hung up.
class RawConnection {
public:
    explicit RawConnection(std::uint16_t port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawConnection() { ::close(fd_); }
    RawConnection(const RawConnection&) = delete;
    RawConnection& operator=(const RawConnection&) = delete;

    bool connected() const { return connected_; }
    bool send(std::string_view bytes) {
        return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
    }
    // True once the server ended the connection (end of stream or reset) within `limit`; what it
    // sent before that is discarded.
    bool ended_within(std::chrono::milliseconds limit) {
        const auto until = Clock::now() + limit;
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) <= 0) return false;
            char buffer[512];
            const auto n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) return true;
        }
    }
    // True while the server has not ended the connection; what it sent is discarded.
    bool still_open() { return !ended_within(0ms); }
    // True once the server has sent `text` (within one read) within `limit`.
    bool received_within(std::string_view text, std::chrono::milliseconds limit) {
        const auto until = Clock::now() + limit;
        std::string received;
        while (received.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0))) <= 0) return false;
            char buffer[512];
            const auto n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) return false;
            received.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

HttpResponse ok(std::string body = "ok") {
    HttpResponse r;
    r.headers.set("content-type", "text/plain");
    r.body = std::move(body);
    return r;
}

class HttpServerLimitsTest : public ::testing::Test {
protected:
    void start(ServerOptions options, HttpHandler handler = [](HttpRequest) -> HeadResult { return ok(); }) {
        auto server = HttpServer::start(std::move(handler), std::move(options));
        ASSERT_TRUE(server) << server.error().to_string();
        server_ = std::move(*server);
    }
    std::uint16_t port() const { return server_->port(); }

    std::unique_ptr<HttpServer> server_;
};

constexpr std::string_view kRequest = "GET /x HTTP/1.1\r\nHost: x\r\n\r\n";

// The head's deadline runs from the accept and is not extended by bytes that trickle in: a client
// dribbling its head is cut off as one that never sends. A head that arrives in time is served.
TEST_F(HttpServerLimitsTest, AWholeHeadMustArriveWithinTheHeadDeadline) {
    // The margins are wide, so that a busy machine's scheduling cannot blur the head's deadline
    // into the idle one or into the time the dribble would take whole (some 8 s).
    start(ServerOptions{.head_timeout = 1s, .idle_timeout = 60s});

    const auto opened = Clock::now();
    RawConnection silent(port());
    RawConnection dribbling(port());
    ASSERT_TRUE(silent.connected() && dribbling.connected());
    bool dribbler_ended = false;
    const std::string head = "GET /x HTTP/1.1\r\nHost: x\r\nX-Slow: " + std::string(280, 'a');
    for (char c : head) {
        if (!dribbling.send(std::string(1, c))) break;
        if (dribbling.ended_within(25ms)) {
            dribbler_ended = true;
            break;
        }
    }
    const auto dribbled_for = Clock::now() - opened;
    EXPECT_TRUE(dribbler_ended || dribbling.ended_within(5s));
    EXPECT_GE(dribbled_for, 900ms);
    EXPECT_LT(Clock::now() - opened, 6s) << "every byte would otherwise have renewed the deadline";
    EXPECT_TRUE(silent.ended_within(5s));

    BlockingHttpClient slow_but_in_time(port());
    ASSERT_TRUE(slow_but_in_time.send_all("GET /x HTTP/1.1\r\n"));
    std::this_thread::sleep_for(100ms);  // a head sent slowly, still within its deadline
    auto answered = slow_but_in_time.request("Host: x\r\n\r\n");
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->status, 200);
}

// Between requests a kept-alive connection is idle, not late: the idle deadline applies, and the
// head's deadline starts again with the next request's first byte.
TEST_F(HttpServerLimitsTest, AKeptAliveConnectionHasTheIdleDeadlineBetweenRequests) {
    // Each deadline is several times the other's margin, so that a busy machine's scheduling
    // cannot move a wait across from one to the other.
    start(ServerOptions{.head_timeout = 300ms, .idle_timeout = 3s});

    BlockingHttpClient client(port(), 20);
    ASSERT_TRUE(client.request(kRequest));
    std::this_thread::sleep_for(900ms);  // past the head's deadline, well within the idle one
    auto second = client.request(kRequest);
    ASSERT_TRUE(second) << "idle time between requests does not count against the next head";
    EXPECT_EQ(second->status, 200);

    const auto idle_from = Clock::now();
    EXPECT_TRUE(client.closed_by_peer());
    const auto idle_for = Clock::now() - idle_from;
    EXPECT_GE(idle_for, 2500ms);
    EXPECT_LT(idle_for, 15s);

    BlockingHttpClient late_head(port(), 20);
    ASSERT_TRUE(late_head.request(kRequest));
    std::this_thread::sleep_for(100ms);  // the next head begins a while after the answer
    ASSERT_TRUE(late_head.send_all("GET /x HTTP/1.1\r\n"));
    const auto head_from = Clock::now();
    EXPECT_TRUE(late_head.closed_by_peer()) << "a begun head on a kept-alive connection has the head's deadline";
    EXPECT_LT(Clock::now() - head_from, 2s);
}

// At the cap a newcomer is served, and the connection that has waited longest for a head makes
// room for it; one reading its body is kept while an idle one can go.
TEST_F(HttpServerLimitsTest, AtTheCapTheLongestIdleConnectionMakesRoomForANewcomer) {
    start(ServerOptions{.head_timeout = 10s, .idle_timeout = 10s, .max_connections = 3},
          [](HttpRequest head) -> HeadResult {
              if (head.method == "POST") return NeedBody{64, [](BodyRead) { return ok("body"); }};
              return ok();
          });

    // The server asks for the body only once it reads it: from then on the connection is one
    // reading its body, not one waiting for its head (the oldest of those, and the first to go).
    RawConnection reading_body(port());
    ASSERT_TRUE(reading_body.send("POST /x HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\nExpect: 100-continue\r\n\r\n"));
    ASSERT_TRUE(reading_body.received_within("HTTP/1.1 100 Continue\r\n\r\n", 5s));
    ASSERT_TRUE(reading_body.send("12"));
    RawConnection idle_older(port());
    ASSERT_TRUE(idle_older.send("GET /x HT"));
    RawConnection idle_newer(port());
    ASSERT_TRUE(reading_body.still_open() && idle_older.still_open() && idle_newer.still_open());
    ASSERT_TRUE(testing::eventually_accepted(port()));  // all three are the server's before the newcomer comes

    BlockingHttpClient newcomer(port(), 3);
    auto answered = newcomer.request(kRequest);
    ASSERT_TRUE(answered) << "the cap keeps accepting";
    EXPECT_EQ(answered->status, 200);
    EXPECT_TRUE(idle_older.ended_within(2s));
    EXPECT_TRUE(idle_newer.still_open());
    EXPECT_TRUE(reading_body.still_open());

    // The newcomer, idle now, is the youngest: the next one closes `idle_newer`.
    BlockingHttpClient second(port(), 3);
    ASSERT_TRUE(second.request(kRequest));
    EXPECT_TRUE(idle_newer.ended_within(2s));
    EXPECT_TRUE(reading_body.still_open());
}

// Connections whose requests run are never closed for a newcomer: with all of them busy, the
// newcomer is closed instead, and the running requests are answered.
TEST_F(HttpServerLimitsTest, AtTheCapWithEveryConnectionBusyTheNewcomerIsClosed) {
    std::mutex mutex;
    std::condition_variable changed;
    int running = 0;
    bool release = false;
    start(ServerOptions{.head_timeout = 10s, .idle_timeout = 10s, .max_connections = 2},
          [&](HttpRequest) -> HeadResult {
              std::unique_lock lock(mutex);
              ++running;
              changed.notify_all();
              changed.wait(lock, [&] { return release; });
              return ok();
          });

    std::vector<std::unique_ptr<BlockingHttpClient>> busy;
    for (int i = 0; i < 2; ++i) {
        busy.push_back(std::make_unique<BlockingHttpClient>(port(), 5));
        ASSERT_TRUE(busy.back()->send_all(kRequest));
    }
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, 5s, [&] { return running == 2; }));
    }

    RawConnection newcomer(port());
    ASSERT_TRUE(newcomer.send(kRequest));
    EXPECT_TRUE(newcomer.ended_within(2s));
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    for (auto& client : busy) {
        auto answered = client->read_response();
        ASSERT_TRUE(answered);
        EXPECT_EQ(answered->status, 200);
    }
    EXPECT_EQ(running, 2);
}

TEST(ConnectionCapTest, LeavesAShareOfTheOpenFileLimitForTheProcessesOwnFiles) {
    struct Case {
        std::uint64_t open_file_limit;
        std::size_t cap;
    };
    const Case cases[] = {
        {1024, 768},                                       // the usual default: 256 kept
        {4000, 3000},                                      // a quarter kept
        {300, 44},                                         // at least 256 kept
        {100, 16},                                         // still a few connections
        {20000, 4096},                                     // a high limit: memory bounds the cap
        {1u << 20, 4096},
        {std::numeric_limits<std::uint64_t>::max(), 4096},  // unlimited
    };
    for (const auto& c : cases) EXPECT_EQ(connection_cap_for(c.open_file_limit), c.cap) << c.open_file_limit;
}

}  // namespace
}  // namespace kestrune::net
