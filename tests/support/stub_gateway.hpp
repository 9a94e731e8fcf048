// Test support: a stand-in for the maker's gateway on 127.0.0.1, started on a free port.
//
// It records every request it receives (method, path, query, headers, body) and answers each with
// the reply a responder computes from the request, when one is set and gives one; else the next
// scripted reply: first the replies queued for that exact path, then the general queue, then the
// default reply (200 "{}" unless set). A reply may wait before it answers; waits end early
// when `release_waits` runs or the stub stops, so a "never answers" reply cannot hang a test's end.
// Header-only and free of GoogleTest so that benchmarks can use it too (they link no test support).
// Every member is safe from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <stdexcept>
#include <utility>

#include "net/http_headers.hpp"
#include "net/http_server.hpp"

namespace kestrune::testing {

struct StubReply {
    int status = 200;
    std::string body = "{}";
    std::string content_type = "application/json";
    std::chrono::milliseconds delay{0};
    // A streamed answer instead of `body`: each piece goes out as its own write (chunked transfer
    // encoding), `chunk_gap` apart, so a reader sees them in separate network reads.
    std::vector<std::string> chunks{};
    std::chrono::milliseconds chunk_gap{0};
};

struct StubRequest {
    std::string method;
    std::string path;
    std::string query;
    net::HttpHeaders headers;
    std::string body;
    // The first value of the header, or none.
    std::optional<std::string> header(std::string_view name) const;
};

// A reply chosen by the request itself (its bearer, say); none leaves the request to the queues.
using StubResponder = std::function<std::optional<StubReply>(const StubRequest& request)>;

// A body larger than any gateway call sends (the evaluation route caps at 300,000 bytes).
inline constexpr std::size_t kStubBodyLimit = 8 * 1024 * 1024;

class StubGateway {
public:
    // Starts listening at once; throws std::runtime_error when it cannot. A request body over
    // `body_limit` bytes is refused by the server before the stub sees it.
    explicit StubGateway(std::size_t body_limit = kStubBodyLimit);
    ~StubGateway();
    StubGateway(const StubGateway&) = delete;
    StubGateway& operator=(const StubGateway&) = delete;

    std::uint16_t port() const;
    // "http://127.0.0.1:<port>", the value for KESTRUNE_GATEWAY_URL.
    std::string url() const;

    // Scripts the next reply of any path.
    void push(StubReply reply);
    // Scripts the next reply of one path ("/v1/receipts/judge"); taken before the general queue.
    void push_for(std::string path, StubReply reply);
    // The reply once nothing scripted is left.
    void set_default(StubReply reply);
    // Consulted before the queues for every request; called under the stub's lock, so it must
    // not call back into the stub.
    void set_responder(StubResponder responder);

    // Every request received so far, in arrival order (recorded before the reply's wait).
    std::vector<StubRequest> requests() const;
    // The Authorization header of every request so far, in arrival order ("<none>" for a request
    // that came without one).
    std::vector<std::string> authorizations() const;
    std::size_t request_count() const;
    // Waits until at least `count` requests arrived or `timeout` passed; true when they did.
    bool wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const;
    // Ends every reply's wait now (the replies are then sent).
    void release_waits();
    // Stops serving; open connections close. Idempotent; the destructor calls it.
    void stop();

private:
    struct State;
    std::shared_ptr<State> state_;
    std::unique_ptr<net::HttpServer> server_;
};

struct StubGateway::State : std::enable_shared_from_this<StubGateway::State> {
    mutable std::mutex mutex;
    mutable std::condition_variable arrived;
    std::condition_variable released;
    std::vector<StubRequest> requests;
    std::map<std::string, std::deque<StubReply>> by_path;
    std::deque<StubReply> queue;
    StubReply fallback;
    StubResponder responder;
    std::uint64_t release_epoch = 0;
    bool stopping = false;

    StubReply take_reply(const std::string& path) {
        if (auto found = by_path.find(path); found != by_path.end() && !found->second.empty()) {
            StubReply reply = std::move(found->second.front());
            found->second.pop_front();
            return reply;
        }
        if (!queue.empty()) {
            StubReply reply = std::move(queue.front());
            queue.pop_front();
            return reply;
        }
        return fallback;
    }

    net::HttpResponse answer(net::HttpRequest request) {
        StubReply reply;
        {
            std::unique_lock lock(mutex);
            requests.push_back(StubRequest{request.method, request.path, request.query, std::move(request.headers),
                                           std::move(request.body)});
            std::optional<StubReply> chosen = responder ? responder(requests.back()) : std::nullopt;
            reply = chosen ? std::move(*chosen) : take_reply(request.path);
            arrived.notify_all();
            if (reply.delay.count() > 0) {
                const std::uint64_t epoch = release_epoch;
                released.wait_for(lock, reply.delay, [&] { return stopping || release_epoch != epoch; });
            }
        }
        net::HttpResponse response;
        response.status = reply.status;
        if (!reply.content_type.empty()) response.headers.set("Content-Type", reply.content_type);
        if (!reply.chunks.empty()) {
            response.stream = stream_pieces(std::move(reply.chunks), reply.chunk_gap);
            return response;
        }
        response.body = std::move(reply.body);
        return response;
    }

    // Feeds the pieces from a thread of their own, so the answer's head goes out first; the stub
    // stopping ends the wait between pieces.
    std::shared_ptr<net::ResponseStream> stream_pieces(std::vector<std::string> pieces, std::chrono::milliseconds gap) {
        auto stream = std::make_shared<net::ResponseStream>();
        std::thread([this, self = weak_from_this(), stream, pieces = std::move(pieces), gap] {
            for (std::size_t i = 0; i < pieces.size(); ++i) {
                if (i > 0 && gap.count() > 0) {
                    auto live = self.lock();
                    if (!live) break;
                    std::unique_lock lock(mutex);
                    if (released.wait_for(lock, gap, [&] { return stopping; })) break;
                }
                if (!stream->push(pieces[i])) break;
            }
            stream->close();
        }).detach();
        return stream;
    }
};

inline std::optional<std::string> StubRequest::header(std::string_view name) const {
    if (const std::string* value = headers.find(name)) return *value;
    return std::nullopt;
}

inline StubGateway::StubGateway(std::size_t body_limit) : state_(std::make_shared<State>()) {
    std::weak_ptr<State> weak = state_;
    auto started = net::HttpServer::start([weak, body_limit](net::HttpRequest head) -> net::HeadResult {
        return net::NeedBody{body_limit, [weak, head = std::move(head)](net::BodyRead read) mutable {
                                 auto state = weak.lock();
                                 if (!state) return net::HttpResponse{503, {}, "stub gone", nullptr, true};
                                 head.body = std::move(read.body);
                                 return state->answer(std::move(head));
                             }};
    });
    if (!started) throw std::runtime_error("stub gateway: " + started.error().to_string());
    server_ = std::move(*started);
}

inline StubGateway::~StubGateway() { stop(); }

inline std::uint16_t StubGateway::port() const { return server_->port(); }

inline std::string StubGateway::url() const { return "http://127.0.0.1:" + std::to_string(port()); }

inline void StubGateway::push(StubReply reply) {
    std::lock_guard lock(state_->mutex);
    state_->queue.push_back(std::move(reply));
}

inline void StubGateway::push_for(std::string path, StubReply reply) {
    std::lock_guard lock(state_->mutex);
    state_->by_path[std::move(path)].push_back(std::move(reply));
}

inline void StubGateway::set_default(StubReply reply) {
    std::lock_guard lock(state_->mutex);
    state_->fallback = std::move(reply);
}

inline void StubGateway::set_responder(StubResponder responder) {
    std::lock_guard lock(state_->mutex);
    state_->responder = std::move(responder);
}

inline std::vector<StubRequest> StubGateway::requests() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests;
}

inline std::vector<std::string> StubGateway::authorizations() const {
    std::vector<std::string> out;
    for (const auto& request : requests()) out.push_back(request.header("Authorization").value_or("<none>"));
    return out;
}

inline std::size_t StubGateway::request_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->requests.size();
}

inline bool StubGateway::wait_for_requests(std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(state_->mutex);
    return state_->arrived.wait_for(lock, timeout, [&] { return state_->requests.size() >= count; });
}

inline void StubGateway::release_waits() {
    std::lock_guard lock(state_->mutex);
    ++state_->release_epoch;
    state_->released.notify_all();
}

inline void StubGateway::stop() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        state_->released.notify_all();
    }
    if (server_) server_->stop();
}

}  // namespace kestrune::testing
