// The reference for the HTTP frame benchmark: a minimal Boost.Beast keep-alive server on
// 127.0.0.1 (any free port) with a thread per connection, each reading requests and answering
// 200 with a small JSON body in blocking calls, nothing else: no routing, no layers, no logging,
// no deadlines. The floor that a server which answers on the thread the client woke cannot go
// below. Serves until destroyed.
#pragma once

#include <cstdint>
#include <memory>

namespace kestrune::bench {

class BareBeastServer {
public:
    BareBeastServer();
    ~BareBeastServer();
    BareBeastServer(const BareBeastServer&) = delete;
    BareBeastServer& operator=(const BareBeastServer&) = delete;

    std::uint16_t port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrune::bench
