// The accept loop when the process has no file descriptor left: it must wait instead of spinning,
// log once instead of once per failure, and serve the waiting clients when descriptors are back.
//
// RLIMIT_NOFILE bounds descriptor numbers: with the soft limit set to the lowest free number,
// every new descriptor fails with EMFILE while those already open keep working. The client
// sockets are created before the limit drops; connecting them needs no new descriptor, and the
// kernel completes their handshakes into the listen backlog, where accept fails on them.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "logging/log.hpp"
#include "net/http_server.hpp"
#include "support/eventually.hpp"

namespace kestrune::net {
namespace {

using namespace std::chrono_literals;

std::chrono::microseconds process_cpu_time() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto us = [](const timeval& tv) { return std::chrono::seconds(tv.tv_sec) + std::chrono::microseconds(tv.tv_usec); };
    return us(usage.ru_utime) + us(usage.ru_stime);
}

using kestrune::testing::eventually;

// Lowers the soft open-file limit so that no new descriptor can be had; puts it back on `restore`
// or at the end of the scope.
class NoNewDescriptors {
public:
    NoNewDescriptors() {
        ::getrlimit(RLIMIT_NOFILE, &saved_);
        const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);  // the lowest free number
        ::close(probe);
        rlimit tight{static_cast<rlim_t>(probe), saved_.rlim_max};
        active_ = probe >= 0 && ::setrlimit(RLIMIT_NOFILE, &tight) == 0;
    }
    ~NoNewDescriptors() { restore(); }
    bool active() const { return active_; }
    void restore() {
        if (active_) ::setrlimit(RLIMIT_NOFILE, &saved_);
        active_ = false;
    }

private:
    rlimit saved_{};
    bool active_ = false;
};

bool connect_loopback(int fd, std::uint16_t port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

// The status line of the answer on `fd`, read with a deadline; empty when none came.
std::string read_status_line(int fd) {
    std::string got;
    char buf[512];
    while (got.find("\r\n") == std::string::npos) {
        const auto n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got.substr(0, got.find("\r\n"));
}

TEST(HttpServerFdTest, AcceptBacksOffWhenDescriptorsRunOutThenServesTheWaitingClients) {
    logging::Capture capture;
    std::atomic<int> served{0};
    auto server = HttpServer::start([&](HttpRequest) -> HeadResult {
        ++served;
        HttpResponse r;
        r.body = "ok";
        return r;
    });
    ASSERT_TRUE(server) << server.error().to_string();
    const auto port = (*server)->port();

    constexpr int kClients = 3;
    std::vector<int> clients;
    for (int i = 0; i < kClients; ++i) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fd, 0);
        timeval tv{10, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        clients.push_back(fd);
    }
    struct CloseAll {
        std::vector<int>& fds;
        ~CloseAll() {
            for (int fd : fds) ::close(fd);
        }
    } close_all{clients};

    NoNewDescriptors limit;
    ASSERT_TRUE(limit.active());
    for (int fd : clients) {
        ASSERT_TRUE(connect_loopback(fd, port));
        const std::string request = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n";
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    }

    ASSERT_TRUE(eventually([&] { return !capture.find("accept failed").empty(); }, 5s));
    const auto cpu_before = process_cpu_time();
    std::this_thread::sleep_for(700ms);  // the span over which the CPU it spends is measured
    const auto cpu_spent = process_cpu_time() - cpu_before;
    const auto lines = capture.find("accept failed");
    // Read before the limit goes: once descriptors are back, the next retry serves everyone.
    const int served_while_limited = served.load();
    limit.restore();

    // One line for the whole episode (the log interval is 10 s), not one per failed accept.
    ASSERT_EQ(lines.size(), 1u);
    const auto& line = lines.front();
    EXPECT_EQ(line.level, logging::Level::Warn);
    const auto* error = logging::find_field(line, "error");
    ASSERT_NE(error, nullptr);
    EXPECT_NE(std::get<std::string>(*error).find("open files"), std::string::npos) << std::get<std::string>(*error);
    const auto* failures = logging::find_field(line, "failed_accepts");
    ASSERT_NE(failures, nullptr);
    EXPECT_EQ(std::get<std::uint64_t>(*failures), 1u);
    // A loop retrying at once would keep a worker busy the whole time.
    EXPECT_LT(cpu_spent, 350ms);
    EXPECT_EQ(served_while_limited, 0);

    for (int fd : clients) EXPECT_EQ(read_status_line(fd), "HTTP/1.1 200 OK");
    EXPECT_EQ(served.load(), kClients);
}

}  // namespace
}  // namespace kestrune::net
