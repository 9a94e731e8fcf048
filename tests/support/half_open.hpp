// A loopback connection that sent part of a request (or nothing) and no more, as a flood of
// unfinished heads makes them. Header-only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>

namespace kestrune::testing {

// A connection to 127.0.0.1:`port` that sent `bytes` (maybe none); -1 when that failed.
inline int half_open(std::uint16_t port, std::string_view bytes) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (!bytes.empty() && ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) < 0)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Connections opened one after another without pause, half sending a head that never ends and
// half nothing. The flooding process has a descriptor limit of its own: beyond `holds` open it
// closes its oldest. The rest close with the flood.
class HalfOpenFlood {
public:
    HalfOpenFlood(std::uint16_t port, std::size_t holds) : port_(port), holds_(holds) {}
    ~HalfOpenFlood() {
        for (int fd : open_) ::close(fd);
    }
    HalfOpenFlood(const HalfOpenFlood&) = delete;
    HalfOpenFlood& operator=(const HalfOpenFlood&) = delete;

    // Opens `count` more; `every(i)` runs after the i-th attempt. How many connected.
    template <typename Every>
    std::size_t open(std::size_t count, Every every) {
        std::size_t opened = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const int fd = half_open(port_, i % 2 == 0 ? "GET /api/v1/health HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Never: " : "");
            if (fd >= 0) {
                ++opened;
                open_.push_back(fd);
            }
            if (open_.size() > holds_) {
                ::close(open_.front());
                open_.pop_front();
            }
            every(i);
        }
        return opened;
    }
    std::size_t open(std::size_t count) {
        return open(count, [](std::size_t) {});
    }

private:
    std::uint16_t port_;
    std::size_t holds_;
    std::deque<int> open_;
};

}  // namespace kestrune::testing
