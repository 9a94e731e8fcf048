// The reference for the HTTP frame benchmark: a minimal Boost.Beast keep-alive server on
// 127.0.0.1 (any free port) that reads each request and answers 200 with a small JSON body,
// nothing else: no routing, no layers, no logging. Runs on `threads` threads of its own until
// destroyed.
#pragma once

#include <cstdint>
#include <memory>

namespace kestrune::bench {

class BareBeastServer {
public:
    explicit BareBeastServer(int threads);
    ~BareBeastServer();
    BareBeastServer(const BareBeastServer&) = delete;
    BareBeastServer& operator=(const BareBeastServer&) = delete;

    std::uint16_t port() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrune::bench
