// How a connection moves between the accepting thread and a request thread: a blocked handler
// holds up no other connection, and whatever a client leaves for later (the rest of a head begun
// right after an answer, an answer it is slow to take, requests sent ahead) is served whole, under
// the same deadlines, on whichever thread ends up waiting for it. Kept-alive clients that ask as
// fast as they can shut out no new connection, even when there are more of them than threads, and
// are served in turn by a bounded number of request threads.
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/blocking_wait.hpp"
#include "net/http_server.hpp"
#include "support/blocking_http_client.hpp"
#include "support/eventually.hpp"
#include "support/kernel_wait.hpp"

namespace kestrune::net {
namespace {

using kestrune::testing::BlockingHttpClient;
using kestrune::testing::eventually;
using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;

HttpResponse answer_with(std::string body) {
    HttpResponse r;
    r.headers.set("content-type", "text/plain");
    r.body = std::move(body);
    return r;
}

std::string get(std::string_view path) { return "GET " + std::string(path) + " HTTP/1.1\r\nHost: x\r\n\r\n"; }

// A gate handlers wait at until the test opens it.
class Gate {
public:
    void wait_open() {
        std::unique_lock lock(mutex_);
        ++waiting_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
    }
    bool wait_for_waiters(int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return waiting_ >= n; });
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int waiting_ = 0;
    bool open_ = false;
};

std::unique_ptr<HttpServer> serve(HttpHandler handler, ServerOptions options = {}) {
    auto server = HttpServer::start(std::move(handler), std::move(options));
    EXPECT_TRUE(server) << server.error().to_string();
    return server ? std::move(*server) : nullptr;
}

// Runs `on_last` when the last copy of a handler that holds it goes: after the server has used
// the handler, on the thread that used it.
struct OnRelease {
    explicit OnRelease(std::function<void()> last) : on_last(std::move(last)) {}
    OnRelease(const OnRelease&) = delete;
    OnRelease& operator=(const OnRelease&) = delete;
    ~OnRelease() { on_last(); }
    std::function<void()> on_last;
};

// A request thread that handed its connection back to the loop is done with it, even while it
// still unwinds (here: the late-answering handler's last copy goes on it). The loop serves the
// connection's next request on another thread meanwhile, and that thread's next step (a request
// sent ahead) stays its own: taken by the first thread, the two would serve the connection side
// by side and one would find the other's handler gone (the client got a bare 500).
TEST(HttpServerThreadsTest, AThreadThatHandedItsConnectionOnTakesNothingOfTheNextThread) {
    std::mutex mutex;
    std::condition_variable changed;
    bool next_step_set = false;    // the second request's thread has answered and set its next step
    bool first_thread_done = false;  // the first request's thread let its handler go
    std::map<std::string, std::thread::id> served_on;
    const auto note = [&](const std::string& what) {
        std::lock_guard lock(mutex);
        served_on[what] = std::this_thread::get_id();
        changed.notify_all();
    };
    auto server = serve([&](HttpRequest head) -> HeadResult {
        note(head.path);
        NeedBody need;
        if (head.path == "/later") {
            auto release = std::make_shared<OnRelease>([&] {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return next_step_set; });
                first_thread_done = true;
                changed.notify_all();
            });
            need.finish_later = [release](BodyRead, Reply reply) { reply(answer_with("later")); };
        } else if (head.path == "/now") {
            auto release = std::make_shared<OnRelease>([&] {
                note("/now released");
                std::unique_lock lock(mutex);
                next_step_set = true;
                changed.notify_all();
                changed.wait(lock, [&] { return first_thread_done; });
                // Long enough for the first thread to take a step it should not: the request
                // sent ahead would then be served on it before this thread is back.
                changed.wait_for(lock, 250ms, [&] { return served_on.contains("/ahead"); });
            });
            need.finish = [release](BodyRead) { return answer_with("now"); };
        } else {
            need.finish = [](BodyRead) { return answer_with("ahead"); };
        }
        return need;
    });
    ASSERT_TRUE(server);

    BlockingHttpClient client(server->port());
    auto later = client.request(get("/later"));
    ASSERT_TRUE(later);
    EXPECT_EQ(later->body, "later");
    ASSERT_TRUE(client.send_all(get("/now") + get("/ahead")));
    auto now = client.read_response();
    ASSERT_TRUE(now);
    EXPECT_EQ(now->body, "now");
    auto ahead = client.read_response();
    ASSERT_TRUE(ahead);
    EXPECT_EQ(ahead->status, 200);
    EXPECT_EQ(ahead->body, "ahead");
    std::lock_guard lock(mutex);
    EXPECT_NE(served_on["/later"], served_on["/now"]) << "the second request is served while the first thread unwinds";
    EXPECT_EQ(served_on["/ahead"], served_on["/now released"])
        << "the request sent ahead is served by the thread whose step it is, not by the one that handed the connection on";
}

// Several handlers blocked at once, and other connections are still answered meanwhile.
TEST(HttpServerThreadsTest, BlockedHandlersHoldUpNoOtherConnection) {
    Gate gate;
    auto server = serve([&](HttpRequest head) -> HeadResult {
        if (head.path == "/blocked") gate.wait_open();
        return answer_with(head.path);
    });
    ASSERT_TRUE(server);
    constexpr int kBlocked = 3;
    std::vector<std::unique_ptr<BlockingHttpClient>> blocked;
    for (int i = 0; i < kBlocked; ++i) {
        blocked.push_back(std::make_unique<BlockingHttpClient>(server->port()));
        ASSERT_TRUE(blocked.back()->send_all(get("/blocked")));
    }
    ASSERT_TRUE(gate.wait_for_waiters(kBlocked));

    BlockingHttpClient other(server->port(), 3);
    auto quick = other.request(get("/quick"));
    ASSERT_TRUE(quick) << "a free connection is served while handlers block";
    EXPECT_EQ(quick->body, "/quick");

    gate.open();
    for (auto& client : blocked) {
        auto answered = client->read_response();
        ASSERT_TRUE(answered);
        EXPECT_EQ(answered->body, "/blocked");
    }
}

// A client that leaves an answer unread for a while still gets every byte of it, and the
// connection then serves its next request.
TEST(HttpServerThreadsTest, AnAnswerTheClientIsSlowToTakeArrivesWhole) {
    std::string big(16 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    auto server = serve([&](HttpRequest head) -> HeadResult { return answer_with(head.path == "/big" ? big : "small"); });
    ASSERT_TRUE(server);

    BlockingHttpClient client(server->port());
    ASSERT_TRUE(client.send_all(get("/big")));
    std::this_thread::sleep_for(300ms);  // far longer than a request thread waits to send
    auto answered = client.read_response();
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->body.size(), big.size());
    EXPECT_TRUE(answered->body == big);
    auto next = client.request(get("/next"));
    ASSERT_TRUE(next);
    EXPECT_EQ(next->body, "small");
}

// Right after an answer the next head may begin and then stall: its deadline runs from its first
// byte, whichever thread waits for the rest, and a head that does arrive in pieces is served.
// The pieces are served under a head deadline no scheduling delay of a busy machine reaches; the
// stall is cut by the head's short deadline long before the idle one.
TEST(HttpServerThreadsTest, AHeadBegunRightAfterAnAnswerKeepsItsDeadlineFromItsFirstByte) {
    auto patient = serve([](HttpRequest head) -> HeadResult { return answer_with(head.path); },
                         ServerOptions{.head_timeout = 60s, .idle_timeout = 60s});
    ASSERT_TRUE(patient);
    BlockingHttpClient finishing(patient->port(), 30);
    ASSERT_TRUE(finishing.request(get("/first")));
    ASSERT_TRUE(finishing.send_all("GET /sec"));
    // The head arrives in two reads: the rest only once the server has read its first bytes.
    ASSERT_TRUE(testing::eventually_read_and_waiting(finishing.local_port(), patient->port(), "kestrune-http"));
    auto second = finishing.request("ond HTTP/1.1\r\nHost: x\r\n\r\n");
    ASSERT_TRUE(second) << "the head's first bytes and parse state are kept across the threads";
    EXPECT_EQ(second->body, "/second");

    auto server = serve([](HttpRequest head) -> HeadResult { return answer_with(head.path); },
                        ServerOptions{.head_timeout = 400ms, .idle_timeout = 120s});
    ASSERT_TRUE(server);
    BlockingHttpClient stalling(server->port(), 100);
    ASSERT_TRUE(stalling.request(get("/first")));
    const auto begun = SteadyClock::now();
    ASSERT_TRUE(stalling.send_all("GET /never HTTP/1.1\r\n"));
    EXPECT_TRUE(stalling.closed_by_peer());
    const auto waited = SteadyClock::now() - begun;
    EXPECT_GE(waited, 300ms);
    EXPECT_LT(waited, 60s) << "a stalled head gets the head's deadline, not the idle one";
}

// Requests sent ahead, in one write, are answered one after another in order.
TEST(HttpServerThreadsTest, RequestsSentAheadAreAnsweredInOrder) {
    auto server = serve([](HttpRequest head) -> HeadResult { return answer_with(head.path); });
    ASSERT_TRUE(server);
    BlockingHttpClient client(server->port());
    ASSERT_TRUE(client.send_all(get("/a") + get("/b") + get("/c")));
    for (const char* path : {"/a", "/b", "/c"}) {
        auto answered = client.read_response();
        ASSERT_TRUE(answered);
        EXPECT_EQ(answered->body, path);
    }
}

// Once the server is destroyed no handler of it runs any more: the destructor waits for those
// still running.
TEST(HttpServerThreadsTest, DestroyingTheServerWaitsForHandlersStillRunning) {
    std::atomic<bool> entered{false};
    std::atomic<bool> returned{false};
    auto server = serve([&](HttpRequest) -> HeadResult {
        entered = true;
        std::this_thread::sleep_for(200ms);  // a handler that takes this long
        returned = true;
        return answer_with("late");
    });
    ASSERT_TRUE(server);
    BlockingHttpClient client(server->port());
    ASSERT_TRUE(client.send_all(get("/slow")));
    ASSERT_TRUE(eventually([&] { return entered.load(); }));
    server.reset();
    EXPECT_TRUE(returned.load());
}

// A handler may end its own server: the server stops without waiting for the thread it runs on.
TEST(HttpServerThreadsTest, AHandlerMayDestroyItsOwnServer) {
    std::unique_ptr<HttpServer> server;
    std::atomic<bool> returned{false};
    server = serve([&](HttpRequest) -> HeadResult {
        server.reset();
        returned = true;
        return answer_with("gone");
    });
    ASSERT_TRUE(server);
    BlockingHttpClient client(server->port(), 3);
    ASSERT_TRUE(client.send_all(get("/end")));
    EXPECT_TRUE(eventually([&] { return returned.load(); }));
    EXPECT_TRUE(client.closed_by_peer());
}

// Busy kept-alive clients, a few and then more than the server has request threads: every new
// connection is still answered, and no busy client is shut out by the others.
TEST(HttpServerThreadsTest, ANewConnectionIsAnsweredWhileKeptAliveClientsAreBusy) {
    auto server = serve([](HttpRequest head) -> HeadResult { return answer_with(head.path); });
    ASSERT_TRUE(server);
    for (const int busy : {2, 70}) {
        std::atomic<bool> stop{false};
        std::atomic<int> started{0};
        std::vector<std::atomic<int>> answered(static_cast<std::size_t>(busy));
        std::vector<std::jthread> clients;
        // Declared after the clients, so that a failed assertion stops them before they are joined.
        struct StopOnExit {
            std::atomic<bool>& stop;
            ~StopOnExit() { stop = true; }
        } stop_on_exit{stop};
        for (int i = 0; i < busy; ++i) {
            clients.emplace_back([&, i] {
                BlockingHttpClient client(server->port(), 10);
                ++started;
                while (!stop) {
                    auto answer = client.request(get("/busy"));
                    if (!answer) return;
                    ++answered[static_cast<std::size_t>(i)];
                }
            });
        }
        ASSERT_TRUE(eventually([&] { return started.load() == busy; }, 10s));
        for (int probe = 0; probe < 20; ++probe) {
            BlockingHttpClient fresh(server->port(), 5);
            auto answer = fresh.request(get("/new"));
            ASSERT_TRUE(answer) << "new connection " << probe << " unanswered beside " << busy << " busy clients";
            EXPECT_EQ(answer->body, "/new");
        }
        // Asked while the others were busy all along, so every one of them was served too.
        EXPECT_TRUE(eventually([&] {
            for (const auto& count : answered) {
                if (count.load() == 0) return false;
            }
            return true;
        }, 10s)) << "a busy client was shut out by the others";
    }
}

// Busy kept-alive clients are served in turn by a bounded number of request threads, not each
// on a thread of its own: more runnable threads than processors keep a new connection waiting.
TEST(HttpServerThreadsTest, BusyKeptAliveClientsAreServedInTurnByBoundedThreads) {
    const int turns = static_cast<int>(kept_alive_turns());
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    auto server = serve([&](HttpRequest head) -> HeadResult {
        if (head.path == "/busy") {
            const int now = ++inside;
            for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
            }
            std::this_thread::sleep_for(1ms);  // work long enough for the clients' requests to overlap
            --inside;
        }
        return answer_with(head.path);
    });
    ASSERT_TRUE(server);
    const int busy = turns + 8;
    std::atomic<int> served{0};
    {
        std::vector<std::jthread> clients;
        for (int i = 0; i < busy; ++i) {
            clients.emplace_back([&] {
                BlockingHttpClient client(server->port(), 10);
                if (!client.request(get("/first"))) return;
                for (int k = 0; k < 20; ++k) {
                    auto answer = client.request(get("/busy"));
                    if (!answer || answer->body != "/busy") return;
                }
                ++served;
            });
        }
    }
    EXPECT_EQ(served.load(), busy) << "every kept-alive client got all its answers";
    EXPECT_LE(most.load(), turns) << "kept-alive requests ran at once beyond the turns";
}

// Every turn held by a kept-alive request blocked in its handler: the next kept-alive request
// still runs (after a short wait for a turn), and a new connection's first request at once.
TEST(HttpServerThreadsTest, KeptAliveRequestsBlockedInEveryTurnShutOutNoOtherClient) {
    Gate gate;
    auto server = serve([&](HttpRequest head) -> HeadResult {
        if (head.path == "/blocked") gate.wait_open();
        return answer_with(head.path);
    });
    ASSERT_TRUE(server);
    const int turns = static_cast<int>(kept_alive_turns());
    std::vector<std::unique_ptr<BlockingHttpClient>> blocked;
    for (int i = 0; i <= turns; ++i) {
        blocked.push_back(std::make_unique<BlockingHttpClient>(server->port()));
        ASSERT_TRUE(blocked.back()->request(get("/first")));
        ASSERT_TRUE(blocked.back()->send_all(get("/blocked")));
    }
    ASSERT_TRUE(gate.wait_for_waiters(turns + 1)) << "a kept-alive request waited for a turn held by a blocked one";

    BlockingHttpClient kept(server->port(), 5);
    ASSERT_TRUE(kept.request(get("/first")));
    auto next = kept.request(get("/next"));
    ASSERT_TRUE(next) << "a kept-alive client is served while every turn is blocked";
    EXPECT_EQ(next->body, "/next");
    BlockingHttpClient fresh(server->port(), 5);
    auto quick = fresh.request(get("/new"));
    ASSERT_TRUE(quick);
    EXPECT_EQ(quick->body, "/new");

    gate.open();
    for (auto& client : blocked) {
        auto answered = client->read_response();
        ASSERT_TRUE(answered);
        EXPECT_EQ(answered->body, "/blocked");
    }
}

// Every turn held by a kept-alive request whose handler waits in a declared wait (a log sync,
// the database lock): the turns go on to the next kept-alive requests at once, not after the
// longest wait for a turn (here longer than the test), so they all run side by side.
TEST(HttpServerThreadsTest, AHandlerThatWaitsGivesItsTurnToTheNextKeptAliveRequest) {
    Gate gate;
    ServerOptions options;
    options.turn_wait_limit = std::chrono::hours(1);
    auto server = serve(
        [&](HttpRequest head) -> HeadResult {
            if (head.path == "/waits") {
                const core::BlockingWait waiting;
                gate.wait_open();
            }
            return answer_with(head.path);
        },
        options);
    ASSERT_TRUE(server);
    const int waiters = static_cast<int>(kept_alive_turns()) + 4;
    std::vector<std::unique_ptr<BlockingHttpClient>> clients;
    for (int i = 0; i < waiters; ++i) {
        clients.push_back(std::make_unique<BlockingHttpClient>(server->port()));
        ASSERT_TRUE(clients.back()->request(get("/first")));
        ASSERT_TRUE(clients.back()->send_all(get("/waits")));
    }
    EXPECT_TRUE(gate.wait_for_waiters(waiters)) << "a kept-alive request waited for the turn of one that waits";
    gate.open();
    for (auto& client : clients) {
        auto answered = client->read_response();
        ASSERT_TRUE(answered);
        EXPECT_EQ(answered->body, "/waits");
    }
}

}  // namespace
}  // namespace kestrune::net
