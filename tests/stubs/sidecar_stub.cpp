// A stand-in for the MCP server process in tests and benchmarks: started by the supervisor with
// the environment the real server gets, and told by a few variables of its own what to do.
//
//   KESTRUNE_STUB_RECORD_DIR   write this start's environment to <dir>/<pid>.env (NAME=VALUE lines),
//                              complete before any output or listener
//   KESTRUNE_STUB_STDOUT       text written to standard output at the start (a line end added)
//   KESTRUNE_STUB_STDERR       the same for standard error
//   KESTRUNE_STUB_EXIT_AFTER_MS   exit after this many milliseconds ...
//   KESTRUNE_STUB_EXIT_CODE       ... with this code (default 0)
//   KESTRUNE_STUB_HEALTH       "ok" (default): GET /health on KESTRUNE_SIDECAR_HEALTH_PORT answers
//                              200; "503": it answers 503; "none": nothing listens there
//   KESTRUNE_STUB_LISTEN_AFTER_MS the health listener opens only after this many milliseconds
//
// Like the real server it binds KESTRUNE_MCP_HTTP_PORT when that is set and exits with code 48
// when the port is taken, and it ends when its parent (KESTRUNE_PARENT_PID) is gone. Plain POSIX,
// no library of the program: what it proves about the supervisor cannot come from shared code.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPortInUse = 48;
constexpr int kParentCheckMs = 100;

std::optional<std::string> env(const char* name) {
    const char* value = std::getenv(name);
    if (!value) return std::nullopt;
    return std::string(value);
}

long env_number(const char* name, long fallback) {
    auto text = env(name);
    if (!text || text->empty()) return fallback;
    return std::strtol(text->c_str(), nullptr, 10);
}

void write_line(int fd, const std::string& text) {
    const std::string line = text + "\n";
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
    }
}

void record_environment(const std::string& dir) {
    const std::string final_path = dir + "/" + std::to_string(::getpid()) + ".env";
    const std::string temp_path = final_path + ".tmp";
    {
        std::ofstream out(temp_path);
        for (char** entry = environ; *entry; ++entry) out << *entry << "\n";
    }
    std::rename(temp_path.c_str(), final_path.c_str());
}

// A listening socket on 127.0.0.1:port, or -1 with errno set.
int listen_on(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
        const int err = errno;
        ::close(fd);
        errno = err;
        return -1;
    }
    return fd;
}

void answer_health(int listener, const std::string& mode) {
    const int client = ::accept(listener, nullptr, nullptr);
    if (client < 0) return;
    // The request head is read so the client sees an orderly answer; its content does not matter.
    std::string head;
    char buffer[1024];
    pollfd ready{client, POLLIN, 0};
    while (head.find("\r\n\r\n") == std::string::npos && ::poll(&ready, 1, 1000) > 0) {
        const ssize_t n = ::read(client, buffer, sizeof buffer);
        if (n <= 0) break;
        head.append(buffer, static_cast<std::size_t>(n));
    }
    const std::string reply = mode == "503"
                                  ? "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                                  : "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\nok";
    (void)::write(client, reply.data(), reply.size());
    ::close(client);
}

}  // namespace

int main() {
    if (auto dir = env("KESTRUNE_STUB_RECORD_DIR")) record_environment(*dir);

    int mcp_listener = -1;
    if (auto port = env("KESTRUNE_MCP_HTTP_PORT")) {
        mcp_listener = listen_on(std::atoi(port->c_str()));
        if (mcp_listener < 0 && errno == EADDRINUSE) {
            write_line(2, "MCP HTTP port " + *port + " is already in use");
            return kPortInUse;
        }
    }
    if (auto text = env("KESTRUNE_STUB_STDOUT")) write_line(1, *text);
    if (auto text = env("KESTRUNE_STUB_STDERR")) write_line(2, *text);

    const auto started = Clock::now();
    const long exit_after = env_number("KESTRUNE_STUB_EXIT_AFTER_MS", -1);
    const int exit_code = static_cast<int>(env_number("KESTRUNE_STUB_EXIT_CODE", 0));
    const std::string health_mode = env("KESTRUNE_STUB_HEALTH").value_or("ok");
    const long listen_after = env_number("KESTRUNE_STUB_LISTEN_AFTER_MS", 0);
    const int health_port = static_cast<int>(env_number("KESTRUNE_SIDECAR_HEALTH_PORT", 0));
    const long parent = env_number("KESTRUNE_PARENT_PID", 0);
    int health_listener = -1;

    for (;;) {
        const long elapsed =
            static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
        if (exit_after >= 0 && elapsed >= exit_after) return exit_code;
        if (parent > 0 && ::getppid() != parent) return 0;
        if (health_listener < 0 && health_mode != "none" && health_port > 0 && elapsed >= listen_after) {
            health_listener = listen_on(health_port);
        }
        long wait = kParentCheckMs;
        if (exit_after >= 0) wait = std::min(wait, exit_after - elapsed);
        const bool listens_later = health_listener < 0 && health_mode != "none" && health_port > 0 && elapsed < listen_after;
        if (listens_later) wait = std::min(wait, listen_after - elapsed);
        if (wait < 0) wait = 0;
        pollfd ready{health_listener, POLLIN, 0};
        if (health_listener >= 0 && ::poll(&ready, 1, static_cast<int>(wait)) > 0) {
            answer_health(health_listener, health_mode);
        } else if (health_listener < 0) {
            ::usleep(static_cast<useconds_t>(wait) * 1000);  // nothing to answer: the stub waits out its tick
        }
    }
    (void)mcp_listener;
}
