// Test support: a loopback port this test holds for the object's whole life, so that no other
// listener can take it.
//
// Not listening, it is an address out of reach that stays so: every connect is refused. (A port
// freed by a stopped server can be handed to another test's listener on a loaded machine.)
// Listening, it is a port in use: connects reach the backlog and nothing answers them.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace kestrune::testing {

class HeldPort {
public:
    enum class Listen { No, Yes };

    // A port the system picks; throws when there is none to hold.
    explicit HeldPort(Listen listen = Listen::No) : HeldPort(0, listen, false) {
        if (!held_) throw std::runtime_error("no loopback port to hold");
    }
    // The named port, as another program would hold it; `held()` says whether it could be had.
    // A closed connection's TIME_WAIT on it does not count as the port being in use.
    HeldPort(std::uint16_t port, Listen listen) : HeldPort(port, listen, true) {}
    ~HeldPort() {
        if (fd_ >= 0) ::close(fd_);
    }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;

    // Whether another program could have `port` now: bound without address reuse, as a socket the
    // system hands a free port is, and let go at once. A closed connection's TIME_WAIT on the port
    // counts as in use here.
    static bool free_for_another_program(std::uint16_t port) { return HeldPort(port, Listen::No, false).held(); }

    bool held() const { return held_; }
    std::uint16_t port() const { return port_; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

private:
    HeldPort(std::uint16_t port, Listen listen, bool reuse_address) {
        // Not handed to the programs a test starts: the port is the test's alone to hold.
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return;
        const int reuse = 1;
        if (reuse_address) ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port);
        socklen_t size = sizeof address;
        held_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) == 0 &&
                (listen == Listen::No || ::listen(fd_, 16) == 0) &&
                ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) == 0;
        if (held_) port_ = ntohs(address.sin_port);
    }

    int fd_ = -1;
    bool held_ = false;
    std::uint16_t port_ = 0;
};

// A port free a moment ago, for a server the test starts to bind: the system picks it and the
// test lets it go again.
inline std::uint16_t released_port() { return HeldPort().port(); }

}  // namespace kestrune::testing
