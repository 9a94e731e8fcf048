// A wrk-like HTTP/1.1 load client for the server benchmarks: one benchmark thread drives several
// keep-alive connections to 127.0.0.1, sending the next request on a connection as soon as the
// answer to the previous one is in, so the server always has work on every connection.
//
// Answers must carry Content-Length (the local API's and Beast's do). Not thread-safe: each
// benchmark thread owns its own instance.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kestrune::bench {

class KeepAliveLoad {
public:
    // Connects `connections` sockets and sends `request` on each.
    KeepAliveLoad(std::uint16_t port, std::string request, int expected_status, int connections);
    ~KeepAliveLoad();
    KeepAliveLoad(const KeepAliveLoad&) = delete;
    KeepAliveLoad& operator=(const KeepAliveLoad&) = delete;

    // Empty while every connection works; else what went wrong first.
    const std::string& error() const { return error_; }

    // Waits for the next whole answer on any connection, checks its status and sends the next
    // request on that connection. False (see `error`) on a closed connection, a timeout or an
    // unexpected status.
    bool next_answer();

private:
    struct Connection {
        int fd = -1;
        std::string received;
    };
    bool send_request(Connection& connection);
    // Takes one whole answer off the front of `received`: 1 taken, 0 incomplete, -1 failed.
    int take_answer(Connection& connection);

    std::string request_;
    int expected_status_;
    std::vector<Connection> connections_;
    std::size_t next_poll_start_ = 0;
    std::string error_;
};

}  // namespace kestrune::bench
